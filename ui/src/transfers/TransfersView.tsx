import { JobList } from "./JobList";
import { filterJobs, TRANSFER_FILTERS, transferCountText, type TransferJob } from "./queue";
import type { TransferProgress } from "../bridge/records";

interface TransfersViewProps {
  jobs: TransferJob[];
  progress: TransferProgress | null;
  filter: string;
  onFilter(filter: string): void;
  onClearFinished(): void;
  onRetry(job: TransferJob): void;
  onDiscard(job: TransferJob): void;
}

// The queue's page: every job (or those of one filter) with Retry, Cancel and Discard.
export function TransfersView(props: TransfersViewProps) {
  return (
    <section className="content-page transfers">
      <div className="split-head">
        <div>
          <h1>Transfers</h1>
          <p>{transferCountText(props.jobs.length)}</p>
        </div>
        <button
          type="button"
          disabled={!props.jobs.some((j) => j.status === "finished")}
          onClick={props.onClearFinished}
        >
          Clear finished
        </button>
      </div>
      <div className="segments transfer-filters">
        {TRANSFER_FILTERS.map((name) => (
          <button key={name} type="button" aria-pressed={props.filter === name} onClick={() => props.onFilter(name)}>
            {name}
          </button>
        ))}
      </div>
      <JobList
        jobs={filterJobs(props.jobs, props.filter)}
        progress={props.progress}
        onRetry={props.onRetry}
        onDiscard={props.onDiscard}
      />
    </section>
  );
}

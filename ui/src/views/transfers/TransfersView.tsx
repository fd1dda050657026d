import { JobList } from "../../components/JobList";
import type { TransferJob } from "../../lib/queue";
import type { TransferProgress } from "../../lib/types";

interface TransfersViewProps {
  jobs: TransferJob[];
  progress: TransferProgress | null;
  filter: string;
  onFilter(filter: string): void;
  onClearFinished(): void;
  onRetry(job: TransferJob): void;
  onDiscard(job: TransferJob): void;
}

// The queue's page: for now the whole list with its Retry, Cancel and Discard buttons.
export function TransfersView(props: TransfersViewProps) {
  const count = props.jobs.length;
  return (
    <section className="content-page transfers">
      <div className="split-head">
        <div>
          <h1>Transfers</h1>
          <p>{count === 1 ? "1 transfer · direct SFTP" : `${count} transfers · direct SFTP`}</p>
        </div>
        <button
          type="button"
          disabled={!props.jobs.some((j) => j.status === "finished")}
          onClick={props.onClearFinished}
        >
          Clear finished
        </button>
      </div>
      <JobList jobs={props.jobs} progress={props.progress} onRetry={props.onRetry} onDiscard={props.onDiscard} />
    </section>
  );
}

import { statusText, type TransferJob } from "./queue";
import { baseName, sizeText, visibleName, visibleText } from "../lib/text";
import { InlineName } from "../components/InlineName";
import type { TransferProgress } from "../bridge/records";

export const EMPTY_QUEUE_TEXT = "Nothing queued. Select a file in Files to upload or download it.";

interface JobListProps {
  jobs: TransferJob[];
  progress: TransferProgress | null;
  onRetry?: (job: TransferJob) => void;
  onDiscard?: (job: TransferJob) => void;
}

export function JobList({ jobs, progress, onRetry, onDiscard }: JobListProps) {
  if (jobs.length === 0) return <p className="job-empty">{EMPTY_QUEUE_TEXT}</p>;
  return (
    <ul className="job-list">
      {jobs.map((job) => (
        <li key={job.id}>
          <JobCard
            job={job}
            progress={progress?.transferId === job.id ? progress : null}
            onRetry={onRetry}
            onDiscard={onDiscard}
          />
        </li>
      ))}
    </ul>
  );
}

interface JobCardProps {
  job: TransferJob;
  progress: TransferProgress | null;
  onRetry?: ((job: TransferJob) => void) | undefined;
  onDiscard?: ((job: TransferJob) => void) | undefined;
}

function chipText(job: TransferJob, progress: TransferProgress | null): string {
  if (progress?.phase === "checking") return "Checking partial";
  if (progress?.phase === "verifying") return "Verifying bytes";
  return statusText(job.status);
}

export function JobCard({ job, progress, onRetry, onDiscard }: JobCardProps) {
  const upload = job.direction === "upload";
  const word = upload ? "Upload" : "Download";
  const host = typeof job.target?.host === "string" ? job.target.host : "";
  const resumed = progress && progress.resumedBytes > 0 ? progress.resumedBytes : job.resumed;
  const total = progress && progress.total !== 0 ? progress.total : job.size;
  const shown = progress ? progress.bytes : job.done;
  const known = typeof job.status === "string";
  return (
    <article className="job">
      <span className="job-glyph" aria-hidden="true">
        {upload ? "↗" : "↙"}
      </span>
      <div className="job-body">
        <strong className="wrap-anywhere name-wrap">{visibleName(baseName(upload ? job.localPath : job.remotePath))}</strong>
        <span className="mono small wrap-anywhere" title={visibleName(host)}>
          {word} · <InlineName text={host} /> · <InlineName text={job.remotePath} />
        </span>
        {job.error !== undefined && <span className="error-text wrap-anywhere">{visibleText(job.error)}</span>}
        {resumed > 0 && <span className="small">Resumed from {sizeText(resumed)}</span>}
        {job.status === "active" &&
          (progress?.phase === "transferring" ? (
            <progress aria-label="Transfer progress" max={total === 0 ? 1 : total} value={progress.bytes} />
          ) : (
            <progress aria-label="Transfer progress" max={total === 0 ? 1 : total} />
          ))}
      </div>
      <div className="job-status">
        <span className={known ? `chip ${statusText(job.status)}` : "chip"}>{chipText(job, progress)}</span>
        <span className="small">
          {sizeText(shown)} / {sizeText(total)}
        </span>
        {(onRetry || onDiscard) && (
          <div className="job-actions">
            {onRetry && (job.status === "failed" || job.status === "interrupted") && (
              <button type="button" onClick={() => onRetry(job)}>
                Retry
              </button>
            )}
            {onDiscard && job.status === "queued" && (
              <button type="button" onClick={() => onDiscard(job)}>
                Cancel
              </button>
            )}
            {onDiscard && job.status !== "queued" && job.status !== "active" && job.status !== "finished" && (
              <button type="button" onClick={() => onDiscard(job)}>
                Discard
              </button>
            )}
          </div>
        )}
      </div>
    </article>
  );
}

import { useCallback, useEffect, useRef, useState } from "react";
import { command, failureText } from "../lib/commands";
import { subscribeProgress } from "../lib/platform";
import {
  failJob,
  finishJob,
  jobTargets,
  loadJobs,
  makeJob,
  nextJob,
  storedJob,
  withoutError,
  type PendingTransfer,
  type TransferJob,
} from "../lib/queue";
import { insideShell } from "../lib/shell";
import { writeTransfers } from "../lib/storage";
import type { SftpProfile, TransferProgress, TransferReceipt } from "../lib/types";
import { uuidV4 } from "../lib/uuid";

export const RETRY_REFUSED = "Reconnect to the same verified server to retry this transfer.";
export const DISCARD_UPLOAD_REFUSED = "Reconnect to this saved server before discarding the remote partial.";
export const DISCARD_RUNNING_REFUSED = "Wait for this transfer to finish before removing it.";

export interface TransferQueue {
  jobs: TransferJob[];
  progress: TransferProgress | null;
  enqueue(pending: PendingTransfer): void;
  retry(job: TransferJob): void;
  discard(job: TransferJob): Promise<void>;
  clearFinished(): void;
}

interface QueueInputs {
  profile: SftpProfile;
  connected: boolean;
  onFinished: (job: TransferJob, receipt: TransferReceipt) => void;
}

// One job at a time against the connected server; every job carries its id as the transfer ID,
// so a retried job resumes from its checkpoint.
export function useTransferQueue({ profile, connected, onFinished }: QueueInputs): TransferQueue {
  const [jobs, setJobs] = useState<TransferJob[]>(() => loadJobs());
  const [progress, setProgress] = useState<TransferProgress | null>(null);
  const running = useRef<string | null>(null);
  // Jobs put back in the queue by Retry: they may already have a checkpoint and staging file.
  const retried = useRef(new Set<string>());
  const live = useRef({ profile, connected, onFinished });
  live.current = { profile, connected, onFinished };

  useEffect(() => {
    writeTransfers(jobs.map(storedJob));
  }, [jobs]);

  useEffect(() => {
    if (!insideShell()) return;
    return subscribeProgress((event) => {
      if (event && event.transferId === running.current) setProgress(event);
    });
  }, []);

  useEffect(() => {
    if (!connected || running.current !== null) return;
    const job = nextJob(jobs, profile);
    if (!job) return;
    running.current = job.id;
    setProgress(null);
    setJobs((list) => list.map((j) => (j.id === job.id ? withoutError(j, "active") : j)));
    const paths = { localPath: job.localPath, remotePath: job.remotePath };
    const transfer =
      job.direction === "upload"
        ? command("upload_file", {
            profile,
            ...paths,
            transferId: job.id,
            overwrite: false,
            reviewedSha256: job.reviewedSha256,
          })
        : command("download_file", { profile, ...paths, transferId: job.id, overwrite: false });
    transfer.then(
      (receipt) => {
        running.current = null;
        setProgress(null);
        setJobs((list) => list.map((j) => (j.id === job.id ? finishJob(j, receipt) : j)));
        live.current.onFinished(job, receipt);
      },
      (failure: unknown) => {
        running.current = null;
        setProgress(null);
        setJobs((list) => list.map((j) => (j.id === job.id ? failJob(j, failureText(failure)) : j)));
      },
    );
  }, [jobs, profile, connected]);

  const enqueue = useCallback((pending: PendingTransfer) => {
    setJobs((list) => [...list, makeJob(pending, uuidV4())]);
  }, []);

  const retry = useCallback((job: TransferJob) => {
    const { connected: isConnected, profile: current } = live.current;
    if (!isConnected || !jobTargets(job.target, current)) throw new Error(RETRY_REFUSED);
    retried.current.add(job.id);
    setJobs((list) => list.map((j) => (j.id === job.id ? withoutError(j, "queued") : j)));
  }, []);

  const discard = useCallback(async (job: TransferJob) => {
    if (job.status === "active" || running.current === job.id) throw new Error(DISCARD_RUNNING_REFUSED);
    // A queued job that never ran has nothing to discard; one that Retry queued again may have.
    const unfinished =
      job.status === "failed" || job.status === "interrupted" || (job.status === "queued" && retried.current.has(job.id));
    if (unfinished) {
      const { connected: isConnected, profile: current } = live.current;
      const upload = job.direction === "upload";
      if (upload && !(isConnected && jobTargets(job.target, current))) throw new Error(DISCARD_UPLOAD_REFUSED);
      await command("discard_transfer", { profile: upload ? current : null, transferId: job.id });
    }
    retried.current.delete(job.id);
    setJobs((list) => list.filter((j) => j.id !== job.id));
  }, []);

  const clearFinished = useCallback(() => {
    setJobs((list) => list.filter((j) => j.status !== "finished"));
  }, []);

  return { jobs, progress, enqueue, retry, discard, clearFinished };
}

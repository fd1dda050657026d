// The transfer queue's records and the rules that need no component.
import { isRecord, readStored, KEYS } from "../lib/storage";
import type { ServerTarget, SftpProfile, TransferReceipt } from "../bridge/records";

export type KnownJobStatus = "queued" | "active" | "finished" | "failed" | "interrupted";
const KNOWN_STATUSES: Record<KnownJobStatus, true> = { queued: true, active: true, finished: true, failed: true, interrupted: true };

// A stored status that is none of the five is kept as it was stored: shown, and written back unchanged.
export interface UnrecognisedStatus {
  unrecognised: unknown;
}

export type JobStatus = KnownJobStatus | UnrecognisedStatus;

export function decodeJobStatus(value: unknown): JobStatus {
  return typeof value === "string" && Object.hasOwn(KNOWN_STATUSES, value)
    ? (value as KnownJobStatus)
    : { unrecognised: value };
}

// The status as it is stored and shown.
export function statusText(status: JobStatus): string {
  return typeof status === "string" ? status : String(status.unrecognised ?? "");
}

export interface PendingTransfer {
  direction: "upload" | "download";
  localPath: string;
  remotePath: string;
  size: number;
  target: ServerTarget;
  reviewedSha256?: string;
}

export interface TransferJob extends PendingTransfer {
  id: string;
  status: JobStatus;
  done: number;
  resumed: number;
  error?: string;
}

// Stored jobs are kept when their paths, id, target and direction can be used; nothing left
// running or waiting restarts by itself.
export function loadJobs(store?: Pick<Storage, "getItem" | "setItem" | "removeItem">): TransferJob[] {
  const value = readStored(KEYS.transfers, [], store ?? safeLocalStorage());
  if (!Array.isArray(value)) return [];
  const kept: TransferJob[] = [];
  for (const item of value) {
    if (!isRecord(item)) continue;
    if (typeof item.id !== "string" || typeof item.localPath !== "string" || typeof item.remotePath !== "string")
      continue;
    if (!item.target) continue;
    if (item.direction !== "upload" && item.direction !== "download") continue;
    const status = decodeJobStatus(item.status);
    const job = { ...item, status: status === "active" || status === "queued" ? "interrupted" : status } as unknown as TransferJob;
    kept.push(job);
  }
  return kept;
}

function safeLocalStorage() {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

// Members in their stored order; absent optional members are left out.
export function storedJob(job: TransferJob): Record<string, unknown> {
  const out: Record<string, unknown> = {
    direction: job.direction,
    localPath: job.localPath,
    remotePath: job.remotePath,
    size: job.size,
    target: job.target,
  };
  if (job.reviewedSha256 !== undefined) out.reviewedSha256 = job.reviewedSha256;
  out.id = job.id;
  out.status = typeof job.status === "string" ? job.status : job.status.unrecognised;
  out.done = job.done;
  out.resumed = job.resumed;
  if (job.error !== undefined) out.error = job.error;
  return out;
}

export function makeJob(pending: PendingTransfer, id: string): TransferJob {
  const job: TransferJob = {
    direction: pending.direction,
    localPath: pending.localPath,
    remotePath: pending.remotePath,
    size: pending.size,
    target: pending.target,
    id,
    status: "queued",
    done: 0,
    resumed: 0,
  };
  if (pending.reviewedSha256 !== undefined) job.reviewedSha256 = pending.reviewedSha256;
  return job;
}

// Strict member-by-member equality: texts exactly, the port as a number.
export function jobTargets(target: unknown, profile: SftpProfile): boolean {
  if (!isRecord(target)) return false;
  return (
    target.host === profile.host &&
    target.port === profile.port &&
    target.username === profile.username &&
    target.expectedFingerprint === profile.expectedFingerprint
  );
}

export function nextJob(jobs: TransferJob[], profile: SftpProfile): TransferJob | undefined {
  return jobs.find((job) => job.status === "queued" && jobTargets(job.target, profile));
}

export function finishJob(job: TransferJob, receipt: TransferReceipt): TransferJob {
  const { error: _dropped, ...rest } = job;
  return { ...rest, status: "finished", done: receipt.bytes, resumed: receipt.resumedBytes ?? 0 };
}

export function failJob(job: TransferJob, text: string): TransferJob {
  return { ...job, status: "failed", error: text };
}

export function withoutError(job: TransferJob, status: KnownJobStatus): TransferJob {
  const { error: _dropped, ...rest } = job;
  return { ...rest, status };
}

// Jobs still owed work: the sidebar badge counts them.
export function unfinishedCount(jobs: TransferJob[]): number {
  return jobs.filter((job) => job.status !== "finished").length;
}

export function hasActiveJob(jobs: TransferJob[]): boolean {
  return jobs.some((job) => job.status === "active");
}

export const TRANSFER_FILTERS = ["All", "Active", "Needs attention", "Finished"] as const;
export type TransferFilter = (typeof TRANSFER_FILTERS)[number];

const FILTER_STATUSES: Record<Exclude<TransferFilter, "All">, readonly JobStatus[]> = {
  Active: ["active", "queued"],
  "Needs attention": ["failed", "interrupted"],
  Finished: ["finished"],
};

// "All" also shows a job whose stored status is none of the five.
export function filterJobs(jobs: readonly TransferJob[], filter: string): TransferJob[] {
  const statuses = FILTER_STATUSES[filter as Exclude<TransferFilter, "All">];
  return statuses ? jobs.filter((job) => statuses.includes(job.status)) : [...jobs];
}

export function transferCountText(count: number): string {
  return count === 1 ? "1 transfer · direct SFTP" : `${count} transfers · direct SFTP`;
}

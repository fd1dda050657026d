import { useCallback, useState } from "react";
import { useLatest } from "../lib/useLatest";
import type { PendingTransfer } from "./queue";

// The transfer a move button formed, waiting for its confirmation; an archive to upload waits
// first for its review in Archives.
export function usePendingTransfer() {
  const [pending, setPending] = useState<PendingTransfer | null>(null);
  const [archiveWaiting, setArchiveWaiting] = useState(false);
  const latest = useLatest(pending);

  const hold = useCallback((record: PendingTransfer) => {
    setArchiveWaiting(false);
    setPending(record);
  }, []);

  const holdForReview = useCallback((record: PendingTransfer, reviewedSha256: string) => {
    setPending({ ...record, reviewedSha256 });
    setArchiveWaiting(true);
  }, []);

  const drop = useCallback(() => {
    setPending(null);
    setArchiveWaiting(false);
  }, []);

  return { pending, archiveWaiting, latest, hold, holdForReview, drop };
}

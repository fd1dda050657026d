import type { ReviewedArchive } from "../bridge/records";

// An archive under review: where it is and the core's report of it.
export interface Inspection {
  path: string;
  report: ReviewedArchive;
}

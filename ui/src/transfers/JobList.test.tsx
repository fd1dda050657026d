import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { TransferProgress } from "../bridge/records";
import { EMPTY_QUEUE_TEXT, JobCard, JobList } from "./JobList";
import { decodeJobStatus, type TransferJob } from "./queue";

const target = { host: "files.example.org", port: 22, username: "me", expectedFingerprint: "SHA256:x" };
const job = (over: Partial<TransferJob>): TransferJob => ({
  direction: "upload",
  localPath: "/home/me/big.iso",
  remotePath: "./big.iso",
  size: 2048,
  target,
  id: "j1",
  status: "active",
  done: 0,
  resumed: 0,
  ...over,
});
const progress = (over: Partial<TransferProgress>): TransferProgress => ({
  transferId: "j1",
  bytes: 1024,
  total: 4096,
  resumedBytes: 0,
  phase: "transferring",
  ...over,
});

describe("job card", () => {
  it.each([
    ["no event yet", null, "active", null, "0 B / 2 KB"],
    ["preparing", progress({ phase: "preparing", bytes: 0 }), "active", null, "0 B / 4 KB"],
    ["checking", progress({ phase: "checking", bytes: 0, resumedBytes: 512 }), "Checking partial", null, "0 B / 4 KB"],
    ["transferring", progress({}), "active", "1024", "1 KB / 4 KB"],
    ["verifying", progress({ phase: "verifying", bytes: 4096 }), "Verifying bytes", null, "4 KB / 4 KB"],
  ])("%s", (_n, p, chip, value, numbers) => {
    render(<JobCard job={job({})} progress={p} />);
    expect(screen.getByText(chip)).toHaveClass("chip", "active");
    const bar = screen.getByRole("progressbar", { name: "Transfer progress" });
    if (value === null) expect(bar).not.toHaveAttribute("value");
    else expect(bar).toHaveAttribute("value", value);
    expect(screen.getByText(numbers)).toBeInTheDocument();
  });

  it("shows the resumed line from the event first, then from the job", () => {
    const { rerender } = render(<JobCard job={job({ resumed: 0 })} progress={progress({ phase: "checking", resumedBytes: 1536 })} />);
    expect(screen.getByText("Resumed from 1.5 KB")).toBeInTheDocument();
    rerender(<JobCard job={job({ status: "finished", resumed: 1024, done: 2048 })} progress={null} />);
    expect(screen.getByText("Resumed from 1 KB")).toBeInTheDocument();
    expect(screen.getByText("2 KB / 2 KB")).toBeInTheDocument();
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it("a zero-byte file has a bar maximum of 1 and 0 B on both sides", () => {
    render(<JobCard job={job({ size: 0 })} progress={progress({ bytes: 0, total: 0 })} />);
    expect(screen.getByRole("progressbar")).toHaveAttribute("max", "1");
    expect(screen.getByText("0 B / 0 B")).toBeInTheDocument();
  });

  it.each([
    ["queued", ["Cancel"]],
    ["active", []],
    ["finished", []],
    ["failed", ["Retry", "Discard"]],
    ["interrupted", ["Retry", "Discard"]],
    ["odd", ["Discard"]],
  ])("a %s job offers %j", (status, buttons) => {
    render(<JobCard job={job({ status: decodeJobStatus(status) })} progress={null} onRetry={vi.fn()} onDiscard={vi.fn()} />);
    expect(screen.queryAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
  });

  it("names the file and the target, and shows the error of a failed job", () => {
    render(
      <JobCard
        job={job({ direction: "download", status: "failed", localPath: "/home/me/r.bin", remotePath: "/srv/r.bin", error: "[SFTP(2)] no such file" })}
        progress={null}
      />,
    );
    expect(screen.getByText("r.bin")).toBeInTheDocument();
    expect(screen.getByTitle("files.example.org").textContent).toBe("Download · files.example.org · /srv/r.bin");
    expect(screen.getByText("[SFTP(2)] no such file")).toHaveClass("error-text");
    expect(screen.getByText("↙")).toBeInTheDocument();
  });

  it("the dock's list has no buttons, and progress only reaches its own job", () => {
    render(<JobList jobs={[job({ id: "a" }), job({ id: "b", status: "queued" })]} progress={progress({ transferId: "b" })} />);
    expect(screen.queryAllByRole("button")).toEqual([]);
    expect(screen.getAllByText("0 B / 2 KB")).toHaveLength(1);
    expect(screen.getByText("1 KB / 4 KB")).toBeInTheDocument();
  });

  it("an empty list says so", () => {
    render(<JobList jobs={[]} progress={null} />);
    expect(screen.getByText(EMPTY_QUEUE_TEXT)).toBeInTheDocument();
  });
});

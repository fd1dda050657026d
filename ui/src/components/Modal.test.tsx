import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Modal } from "./Modal";

describe("modal dialog", () => {
  function Harness({ onClose, initial }: { onClose: () => void; initial: boolean }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button onClick={() => setOpen(true)}>Open</button>
        {open && (
          <Modal
            title="Example"
            onClose={() => {
              onClose();
              setOpen(false);
            }}
          >
            <input aria-label="first" />
            {initial && <input aria-label="wanted" data-initial-focus />}
          </Modal>
        )}
      </>
    );
  }

  it.each([
    [true, "wanted"],
    [false, "heading"],
  ])("with data-initial-focus %s focuses the %s, and gives focus back on closing", async (initial, target) => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    render(<Harness onClose={onClose} initial={initial} />);
    await user.click(screen.getByRole("button", { name: "Open" }));
    const dialog = screen.getByRole("dialog", { name: "Example" });
    expect(dialog).toHaveAttribute("open");
    if (target === "wanted") expect(screen.getByLabelText("wanted")).toHaveFocus();
    else {
      const heading = screen.getByRole("heading", { level: 2, name: "Example" });
      expect(heading).toHaveFocus();
      expect(heading).toHaveAttribute("tabindex", "-1");
    }
    await user.click(screen.getByRole("button", { name: "Close dialog" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "Open" })).toHaveFocus();
  });

  it("Escape never closes it by itself: the close action decides", () => {
    const onClose = vi.fn();
    render(
      <Modal title="Stays" onClose={onClose}>
        <p>body</p>
      </Modal>,
    );
    const cancel = new Event("cancel", { cancelable: true });
    fireEvent(screen.getByRole("dialog"), cancel);
    expect(cancel.defaultPrevented).toBe(true);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("dialog")).toHaveAttribute("open");
  });
});

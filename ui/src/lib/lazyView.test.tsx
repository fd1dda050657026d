import { act, fireEvent, render, screen } from "@testing-library/react";
import { Suspense } from "react";
import { describe, expect, it, vi } from "vitest";
import { useView } from "../frame/useView";
import { deferred } from "../test/fakeShell";
import { lazyView } from "./lazyView";

function Page({ name }: { name: string }) {
  return <p>page {name}</p>;
}

describe("views loaded on first use", () => {
  it("loads once, on the first render, and draws the view when its code is in", async () => {
    const code = deferred<typeof Page>();
    const load = vi.fn(() => code.promise);
    const page = lazyView(load);
    expect(load).not.toHaveBeenCalled();
    render(
      <Suspense fallback={<p>waiting</p>}>
        <page.View name="a" />
      </Suspense>,
    );
    expect(screen.getByText("waiting")).toBeInTheDocument();
    expect(page.ready()).toBe(false);
    await act(async () => code.resolve(Page));
    expect(screen.getByText("page a")).toBeInTheDocument();
    expect(page.ready()).toBe(true);
    await page.preload();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("once preloaded, draws at its first render without waiting", async () => {
    const page = lazyView(async () => Page);
    await page.preload();
    render(
      <Suspense fallback={<p>waiting</p>}>
        <page.View name="b" />
      </Suspense>,
    );
    expect(screen.queryByText("waiting")).toBeNull();
    expect(screen.getByText("page b")).toBeInTheDocument();
  });

  it("keeps the previous view on screen while the next one's code loads, then shows it", async () => {
    const code = deferred<typeof Page>();
    const page = lazyView(() => code.promise);
    function Harness() {
      const { view, show } = useView((name) => name !== "Transfers" || page.ready());
      return (
        <>
          <button onClick={() => show("Transfers")}>to Transfers</button>
          <button onClick={() => show("Files")}>to Files</button>
          <Suspense fallback={<p>waiting</p>}>
            {view === "Files" ? <p>files</p> : <page.View name="transfers" />}
          </Suspense>
        </>
      );
    }
    render(<Harness />);
    await act(async () => fireEvent.click(screen.getByText("to Transfers")));
    expect(screen.getByText("files")).toBeInTheDocument();
    expect(screen.queryByText("waiting")).toBeNull();
    await act(async () => code.resolve(Page));
    expect(screen.getByText("page transfers")).toBeInTheDocument();
    expect(screen.queryByText("files")).toBeNull();
    // A view whose code is in is shown at once.
    fireEvent.click(screen.getByText("to Files"));
    expect(screen.getByText("files")).toBeInTheDocument();
  });
});

import { act, render, screen } from "@testing-library/react";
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
    let show: (view: "Files" | "Transfers") => void = () => {};
    function Harness() {
      const views = useView((view) => view !== "Transfers" || page.ready());
      show = views.show;
      return (
        <Suspense fallback={<p>waiting</p>}>
          {views.view === "Files" ? <p>files</p> : <page.View name="transfers" />}
        </Suspense>
      );
    }
    render(<Harness />);
    await act(async () => show("Transfers"));
    expect(screen.getByText("files")).toBeInTheDocument();
    expect(screen.queryByText("waiting")).toBeNull();
    await act(async () => code.resolve(Page));
    expect(screen.getByText("page transfers")).toBeInTheDocument();
    expect(screen.queryByText("files")).toBeNull();
    // A view whose code is in is shown at once.
    act(() => show("Files"));
    expect(screen.getByText("files")).toBeInTheDocument();
  });
});

import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { entry } from "../test/fakeShell";
import { FilePane, type FilePaneProps } from "./FilePane";

const listing = [
  entry("docs", "directory"),
  entry("link.zip", "symlink"),
  entry("plain-link", "symlink"),
  entry("notes.txt", "file", "/home/me", 1536),
];

function pane(over: Partial<FilePaneProps> = {}) {
  const props: FilePaneProps = {
    remote: false,
    path: "/home/me",
    entries: listing,
    selected: null,
    onSelect: vi.fn(),
    onOpen: vi.fn(),
    onRead: vi.fn(),
    onChoose: vi.fn(),
    busy: false,
    filter: "",
    showHidden: false,
    ...over,
  };
  const { rerender } = render(<FilePane {...props} />);
  return { props, user: userEvent.setup(), redraw: (next: Partial<FilePaneProps>) => rerender(<FilePane {...props} {...next} />) };
}

describe("file pane", () => {
  it("draws a row per entry with its size and date texts", () => {
    pane();
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows.map((r) => within(r).getAllByRole("cell")[1]!.textContent)).toEqual(["—", "10 B", "10 B", "1.5 KB"]);
    expect(within(rows[3]!).getByRole("button")).toHaveAttribute("title", "notes.txt");
    expect(screen.getByText("4 items")).toBeInTheDocument();
    expect(screen.getByText("/home/me")).toHaveAttribute("title", "/home/me");
  });

  it("a click selects; a double click opens; Enter opens only a folder", async () => {
    const { props, user } = pane();
    await user.click(screen.getByRole("button", { name: /notes\.txt/ }));
    expect(props.onSelect).toHaveBeenLastCalledWith(listing[3]);
    await user.dblClick(screen.getByRole("button", { name: /link\.zip/ }));
    expect(props.onOpen).toHaveBeenLastCalledWith(listing[1]);
    vi.mocked(props.onOpen).mockClear();
    screen.getByRole("button", { name: /notes\.txt/ }).focus();
    await user.keyboard("{Enter}");
    expect(props.onOpen).not.toHaveBeenCalled();
    expect(props.onSelect).toHaveBeenLastCalledWith(listing[3]);
    screen.getByRole("button", { name: /docs/ }).focus();
    await user.keyboard("{Enter}");
    expect(props.onOpen).toHaveBeenCalledWith(listing[0]);
  });

  it("marks the selected entry and offers Open folder for a selected folder", async () => {
    const { props, user } = pane({ selected: listing[0]! });
    expect(screen.getByRole("button", { name: /docs/ })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: /docs/ }).closest("tr")).toHaveClass("selected");
    await user.click(screen.getByRole("button", { name: "Open folder" }));
    expect(props.onOpen).toHaveBeenCalledWith(listing[0]);
  });

  it.each([
    [{ path: "", entries: [] }, "Open a folder to browse local files."],
    [{ entries: [entry(".hidden")] }, "This folder has no visible items."],
    [{ filter: "zzz" }, "No matching items."],
  ])("with %j shows %s and 0 items", (over, text) => {
    pane(over);
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByText("0 items")).toBeInTheDocument();
  });

  it.each([
    ["busy", { busy: true }, { parent: true, refresh: true, choose: true }],
    ["no folder", { path: "" }, { parent: true, refresh: true, choose: false }],
    ["at the root", { path: "/" }, { parent: true, refresh: false, choose: false }],
    ["in a folder", {}, { parent: false, refresh: false, choose: false }],
  ])("title buttons %s", (_n, over, disabled) => {
    pane(over);
    expect(screen.getByRole("button", { name: "Parent local folder" }).hasAttribute("disabled")).toBe(disabled.parent);
    expect(screen.getByRole("button", { name: "Refresh local files" }).hasAttribute("disabled")).toBe(disabled.refresh);
    expect(screen.getByRole("button", { name: "Choose folder" }).hasAttribute("disabled")).toBe(disabled.choose);
  });

  it("the remote pane offers a connection instead while not connected", async () => {
    const onConnect = vi.fn();
    const { user } = pane({ remote: true, path: ".", connected: false, onConnect });
    expect(screen.getByRole("region", { name: "Remote files" })).toHaveTextContent("REMOTE · SFTP");
    expect(screen.getByRole("heading", { name: "Remote files" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Parent remote folder" })).toBeNull();
    expect(screen.queryByRole("table")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Connect to a server" }));
    expect(onConnect).toHaveBeenCalled();
  });

  it("draws only the rows near the view for a large folder, and all of them are counted", () => {
    const many = Array.from({ length: 10_000 }, (_, i) => entry(`f${i}.txt`));
    pane({ entries: many });
    expect(screen.getByText("10000 items")).toBeInTheDocument();
    const drawn = screen.getAllByRole("button", { name: /^f\d+\.txt$/ });
    expect(drawn.length).toBeGreaterThan(20);
    expect(drawn.length).toBeLessThan(100);
    expect(drawn[0]).toHaveTextContent("f0.txt");
  });
});

describe("rows kept whole below the sticky header", () => {
  // A list box from 100 to 250 on the page, its header to 130, rows of 30 below it.
  function geometry() {
    let scrolled = 0;
    const list = () => document.querySelector<HTMLElement>(".file-list")!;
    const place = (top: number, height: number) => ({ top, bottom: top + height, height }) as DOMRect;
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("file-list") ? 150 : 0;
    });
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      if (this.classList.contains("file-list")) return place(100, 150);
      if (this.tagName === "TH") return place(100, 30);
      const rows = [...list().querySelectorAll("tbody tr")];
      return place(130 + rows.indexOf(this as HTMLTableRowElement) * 30 - scrolled, 30);
    });
    vi.spyOn(Element.prototype, "scrollTop", "get").mockImplementation(() => scrolled);
    vi.spyOn(Element.prototype, "scrollTop", "set").mockImplementation((v: number) => void (scrolled = v));
    return { scrolled: () => scrolled, scrollTo: (v: number) => (scrolled = v) };
  }
  const many = Array.from({ length: 12 }, (_, i) => entry(`f${i}.txt`));
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["half under the header", 12, 0, 0],
    ["below the view", 0, 6, 90],
    ["whole in view", 20, 2, 20],
  ])("a row reached with the keyboard %s comes whole into view", (_, from, row, to) => {
    const view = geometry();
    pane({ entries: many });
    view.scrollTo(from);
    screen.getByRole("button", { name: `f${row}.txt` }).focus();
    expect(view.scrolled()).toBe(to);
  });

  it("a newly selected row comes whole into view", () => {
    const view = geometry();
    const { redraw } = pane({ entries: many });
    redraw({ selected: many[5]! });
    expect(view.scrolled()).toBe(60);
  });
});

describe("a listing that repeats a name", () => {
  // What a server sent for "." and then for "./sub": dup.txt twice, so two rows share a path.
  const home = [entry("sub", "directory", "."), entry("dup.txt", "file", ".", 1), entry("dup.txt", "file", ".", 1)];
  const sub = [entry("a.txt", "file", "./sub", 2), entry("b.txt", "file", "./sub", 3)];
  const names = () => screen.getAllByRole("row").slice(1).map((r) => within(r).getByRole("button").textContent);

  it("draws every row, and the next folder shows exactly its own rows", async () => {
    const { props, user, redraw } = pane({ remote: true, connected: true, path: ".", entries: home });
    expect(names()).toEqual(["sub", "dup.txt", "dup.txt"]);
    expect(screen.getByText("3 items")).toBeInTheDocument();

    redraw({ path: "./sub", entries: sub });
    expect(names()).toEqual(["a.txt", "b.txt"]);
    expect(screen.getByText("2 items")).toBeInTheDocument();
    // Every row drawn belongs to sub: a click on any of them selects one of sub's entries.
    for (const button of within(screen.getByRole("table")).getAllByRole("button")) await user.click(button);
    expect(vi.mocked(props.onSelect).mock.calls.map(([e]) => e)).toEqual(sub);

    // And back: both rows of dup.txt again, once each.
    redraw({ path: ".", entries: home });
    expect(names()).toEqual(["sub", "dup.txt", "dup.txt"]);
  });
});

describe("names with white space", () => {
  const sp = "\u27E8U+0020\u27E9";

  it("show runs of blanks as they are and blanks at an end spelled out, in the rows and the path bar", () => {
    const names = ["notes.txt", "notes.txt  ", "a  b.txt", "   "];
    pane({ path: "/home/me/ dl ", entries: names.map((n) => entry(n, "file", "/home/me/ dl ")) });
    const buttons = screen.getAllByRole("row").slice(1).map((r) => within(r).getByRole("button"));
    const shown = ["notes.txt", `notes.txt${sp}${sp}`, "a  b.txt", `${sp}${sp}${sp}`];
    expect(buttons.map((b) => b.textContent)).toEqual(shown);
    expect(buttons.map((b) => b.getAttribute("title"))).toEqual(shown);
    // The name is drawn in an element that keeps runs of white space (white-space: pre).
    expect(buttons.map((b) => b.querySelector(".name-text")?.textContent)).toEqual(shown);
    expect(screen.getByRole("heading", { level: 2 })).toHaveTextContent(`${sp}dl${sp}`);
    expect(document.querySelector(".path")).toHaveTextContent(`/home/me/${sp}dl${sp}`);
    expect(document.querySelector(".path")).toHaveClass("name-text");
  });
});

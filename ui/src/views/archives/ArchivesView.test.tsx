import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { ArchiveOperation, EntryReport } from "../../lib/types";
import { archiveEntry, connect, DANGER, HOME, logText, report, saveServer, startApp, WARNING } from "../../test/app";
import { deferred, entry, type Handlers } from "../../test/fakeShell";

// 400 entries: every 10th blocked, every 10th from the 5th on warned.
const big: EntryReport[] = Array.from({ length: 400 }, (_, i) =>
  archiveEntry(`dir/file-${String(i).padStart(3, "0")}`, i % 10 === 0 ? [DANGER] : i % 10 === 5 ? [WARNING] : [], 1024),
);

// The entry table holds hundreds of rows: these look them up by their labels rather than by
// role, which would compute the accessibility tree of every row on every query.
const rowNames = () => [...document.querySelectorAll(".entry-table .entry-path")].map((cell) => cell.textContent);
const table = () => document.querySelector<HTMLElement>(".entry-table")!;
const listed = () => Number(table().getAttribute("aria-rowcount")) - 1;
// Scrolls the entry list as a person does; rows are drawn near the view only. The test page
// lays nothing out, so every row stands in at the height of one line.
function scrollTo(row: number) {
  table().scrollTop = row * 31;
  fireEvent.scroll(table());
}

function labelled(name: string): HTMLInputElement {
  const found = screen.getByLabelText(name);
  expect(found).toHaveAttribute("type", "checkbox");
  return found as HTMLInputElement;
}
const box = (name: string) => labelled(`Select ${name}`);
const headerBox = () => labelled("Select all eligible entries in this view");
const filter = (name: string) => within(document.querySelector<HTMLElement>(".filterbar")!).getByRole("button", { name });
const more = (remaining: number) => screen.getByText(`Show more entries (${remaining} remaining)`, { selector: "button.more" });

async function openBig(over: Handlers = {}) {
  const app = startApp({
    "plugin:dialog|open": () => "/home/me/data.tar.gz",
    inspect_archive: () => ({ ...report(big), format: "TAR.GZ" }),
    ...over,
  });
  await app.user.click(screen.getByRole("button", { name: "Archives" }));
  await app.user.click(screen.getByRole("button", { name: "Open an archive" }));
  await screen.findByRole("heading", { name: "data.tar.gz" });
  return app;
}

describe("inspection", () => {
  it("shows the report with its verdict, checksum and the recent shelf", async () => {
    const { shell } = await openBig();
    expect(shell.calls("plugin:dialog|open")).toEqual([
      { options: { multiple: false, directory: false, filters: [{ name: "ZIP and TAR archives", extensions: ["zip", "tar", "gz", "tgz"] }] } },
    ]);
    expect(shell.calls("inspect_archive")).toEqual([{ path: "/home/me/data.tar.gz" }]);
    expect(screen.getByText("TAR.GZ · 400 KB unpacked · 400 entries")).toBeInTheDocument();
    const verdict = document.querySelector(".verdict")!;
    expect(verdict).toHaveClass("held");
    expect(verdict).toHaveTextContent("40 blocked · Review archive entries");
    expect(verdict).toHaveTextContent("Blocked entries cannot be extracted. Warning entries remain available for review.");
    const checksum = document.querySelector("details.checksum")!;
    expect(checksum).not.toHaveAttribute("open");
    expect(within(checksum as HTMLElement).getByText("ab".repeat(32))).toBeInTheDocument();
    const shelfItem = screen.getByRole("button", { name: "data.tar.gz" });
    expect(shelfItem).toHaveClass("shelf-item", "current");
    expect(shelfItem).toHaveAttribute("title", "/home/me/data.tar.gz");
    expect(document.querySelector(".topbar")).toHaveTextContent("Archives/data.tar.gz");
  });

  it("pages 150 rows at a time; the filters count the whole report and start again at 150", async () => {
    const { user } = await openBig();
    expect(listed()).toBe(150);
    scrollTo(149);
    expect(rowNames().at(-1)).toBe("dir/file-149");
    await user.click(more(250));
    expect(listed()).toBe(300);
    await user.click(more(100));
    expect(listed()).toBe(400);
    scrollTo(399);
    expect(rowNames().at(-1)).toBe("dir/file-399");
    expect(document.querySelector("button.more")).toBeNull();

    await user.click(filter("Flagged · 80"));
    expect(filter("Flagged · 80")).toHaveAttribute("aria-pressed", "true");
    expect(listed()).toBe(80);
    // Another filter starts at the top of its list.
    expect(rowNames().slice(0, 3)).toEqual(["dir/file-000", "dir/file-005", "dir/file-010"]);
    await user.click(filter("All · 400"));
    expect(listed()).toBe(150);
    expect(more(250)).toBeInTheDocument();
  });

  it("draws only the rows near the view, each with its place in the whole list", async () => {
    const { user } = await openBig();
    await user.click(more(250));
    const drawn = () => [...table().querySelectorAll(".entry-rows > [role=row]")];
    expect(drawn().length).toBeGreaterThan(20);
    expect(drawn().length).toBeLessThan(100);
    expect(drawn()[0]).toHaveAttribute("aria-rowindex", "2");
    scrollTo(200);
    const rows = drawn();
    const places = rows.map((row) => Number(row.getAttribute("aria-rowindex")));
    expect(places).toContain(202);
    expect(places).toEqual(places.map((_, n) => places[0]! + n));
    expect(rows.map((row) => row.querySelector(".entry-path")!.textContent)).toEqual(
      places.map((p) => `dir/file-${String(p - 2).padStart(3, "0")}`),
    );
    // The rows not drawn are held open at their heights, above and below.
    const group = table().querySelector<HTMLElement>(".entry-rows")!;
    expect(parseFloat(group.style.paddingTop)).toBe((places[0]! - 2) * 31);
    expect(parseFloat(group.style.paddingBottom)).toBe((300 - places.at(-1)! + 1) * 31 - 1);
  });

  it("draws findings as chips and a dash for clean entries", async () => {
    await openBig();
    const cells = (name: string) => within(box(name).closest<HTMLElement>('[role="row"]')!).getAllByRole("cell");
    expect(cells("dir/file-001")[3]).toHaveTextContent(/^—$/);
    expect(cells("dir/file-001")[2]).toHaveTextContent("1 KB");
    const blocked = within(cells("dir/file-000")[3]!).getByText(`Blocked · ${DANGER.message}`);
    expect(blocked).toHaveClass("finding", "blocked");
    expect(blocked).toHaveAttribute("title", DANGER.message);
    expect(within(cells("dir/file-005")[3]!).getByText(`Review · ${WARNING.message}`)).toHaveClass("finding", "warn");
    expect(cells("dir/file-005")[1]).toHaveAttribute("title", "dir/file-005");
  });

  it.each([
    [[archiveEntry("a", [WARNING])], "caution", "Review flagged entries"],
    [[archiveEntry("a")], "clear", "No structural warnings found"],
  ])("the verdict of %j is %s", async (entries, look, title) => {
    const app = startApp({ "plugin:dialog|open": () => "/x/a.zip", inspect_archive: () => report(entries, "") });
    await app.user.click(screen.getByRole("button", { name: "Archives" }));
    await app.user.click(screen.getByRole("button", { name: "Open an archive" }));
    await screen.findByRole("heading", { name: "a.zip" });
    expect(document.querySelector(".verdict")).toHaveClass(look);
    expect(document.querySelector(".verdict")).toHaveTextContent(
      `${title}Vellmar checked the archive structure. This check cannot determine whether files contain malware.`,
    );
    expect(screen.getByText("ZIP · 10 B unpacked · 1 entries")).toBeInTheDocument();
    // An empty digest shows no checksum.
    expect(document.querySelector(".checksum")).toBeNull();
  });

  it("says when no row is left", async () => {
    const app = startApp({ "plugin:dialog|open": () => "/x/empty.zip", inspect_archive: () => report([]) });
    await app.user.click(screen.getByRole("button", { name: "Archives" }));
    await app.user.click(screen.getByRole("button", { name: "Open an archive" }));
    expect(await screen.findByText("No archive entries.")).toBeInTheDocument();
    expect(headerBox()).toBeDisabled();
    await app.user.click(filter("Flagged · 0"));
    expect(screen.getByText("No flagged entries.")).toBeInTheDocument();
  });

  it("a failed inspection leaves the shown report and the recent list as they were", async () => {
    let fail = false;
    const { user } = await openBig({
      inspect_archive: () => {
        if (fail) throw "Archive exceeds the 2 GiB review limit";
        return report(big);
      },
      "plugin:dialog|open": () => (fail ? "/home/me/huge.zip" : "/home/me/data.tar.gz"),
    });
    fail = true;
    await user.click(screen.getByRole("button", { name: "Open archive…" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Archive exceeds the 2 GiB review limit");
    expect(screen.getByRole("heading", { name: "data.tar.gz" })).toBeInTheDocument();
    expect(document.querySelectorAll(".shelf-item")).toHaveLength(1);
  });

  it("a click on a recent archive inspects it again and starts the view afresh", async () => {
    const { user, shell } = await openBig();
    await user.click(box("dir/file-001"));
    await user.click(filter("Flagged · 80"));
    scrollTo(60);
    await user.click(screen.getByRole("button", { name: "data.tar.gz" }));
    await waitFor(() => expect(shell.calls("inspect_archive")).toHaveLength(2));
    await waitFor(() => expect(screen.getByText("0 selected")).toBeInTheDocument());
    expect(filter("All · 400")).toHaveAttribute("aria-pressed", "true");
    expect(listed()).toBe(150);
    expect(rowNames()[0]).toBe("dir/file-000");
  });
});

describe("selection", () => {
  it("blocked entries cannot be ticked; the header box takes every eligible entry of the filter", async () => {
    const { user } = await openBig();
    expect(box("dir/file-000")).toBeDisabled();
    expect(box("dir/file-001")).toBeEnabled();
    await user.click(box("dir/file-001"));
    expect(screen.getByText("1 selected")).toBeInTheDocument();

    await user.click(filter("Flagged · 80"));
    expect(headerBox()).not.toBeChecked();
    await user.click(headerBox());
    // 40 warned entries, none of the blocked ones, plus the one ticked before.
    expect(screen.getByText("41 selected")).toBeInTheDocument();
    expect(headerBox()).toBeChecked();
    expect(box("dir/file-000")).not.toBeChecked();
    scrollTo(79);
    expect(box("dir/file-395")).toBeChecked();

    await user.click(headerBox());
    expect(screen.getByText("1 selected")).toBeInTheDocument();
    await user.click(filter("All · 400"));
    expect(box("dir/file-001")).toBeChecked();
  });

  it("the header box in All selects entries not yet shown", async () => {
    const { user } = await openBig();
    await user.click(headerBox());
    expect(screen.getByText("360 selected")).toBeInTheDocument();
    await user.click(more(250));
    await user.click(more(100));
    scrollTo(399);
    expect(box("dir/file-399")).toBeChecked();
    expect(box("dir/file-390")).not.toBeChecked();
  });
});

describe("extraction", () => {
  type Extracted = ArchiveOperation | Promise<ArchiveOperation>;
  async function selectTwo() {
    const extracted = { destination: "/dest/data-extracted", entries: 2, bytes: 2048 };
    let answer: () => Extracted = () => extracted;
    const app = await openBig({
      extract_archive: () => answer(),
      "plugin:dialog|open": ({ options }) =>
        (options as { directory: boolean }).directory ? "/dest" : "/home/me/data.tar.gz",
    });
    await app.user.click(box("dir/file-007"));
    await app.user.click(box("dir/file-002"));
    return { ...app, setAnswer: (f: () => Extracted) => (answer = f) };
  }

  it("proposes the folder, extracts the selection in the order of ticking and keeps it ticked", async () => {
    const { user, shell } = await selectTwo();
    await user.click(screen.getByRole("button", { name: "Extract 2 selected…" }));
    const dialog = await screen.findByRole("dialog", { name: "Extract 2 selected entries?" });
    expect(shell.calls("plugin:dialog|open")[1]).toEqual({ options: { multiple: false, directory: true } });
    expect(dialog).toHaveTextContent("New destination folder");
    expect(within(dialog).getByText("/dest/data-extracted")).toBeInTheDocument();
    expect(dialog).toHaveTextContent("Only the selected entries are written. Existing destination folders are preserved.");
    expect(screen.queryByRole("button", { name: /^Extract 2 selected…/ })).toBeNull();

    await user.click(within(dialog).getByRole("button", { name: "Extract" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(shell.calls("extract_archive")).toEqual([
      { path: "/home/me/data.tar.gz", destination: "/dest/data-extracted", selectedIndices: [7, 2], reviewedSha256: "ab".repeat(32) },
    ]);
    expect(logText()).toContain("Extracted 2 entries to /dest/data-extracted");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(box("dir/file-007")).toBeChecked();
    expect(screen.getByText("2 selected")).toBeInTheDocument();
  });

  it("a refusal stays in the open confirmation with the same folder", async () => {
    const { user, setAnswer } = await selectTwo();
    setAnswer(() => {
      throw "destination already exists; extraction never merges or overwrites";
    });
    await user.click(screen.getByRole("button", { name: "Extract 2 selected…" }));
    const dialog = await screen.findByRole("dialog");
    await user.click(within(dialog).getByRole("button", { name: "Extract" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("destination already exists; extraction never merges or overwrites");
    expect(logText()).toContain("destination already exists; extraction never merges or overwrites");
    expect(screen.getByRole("dialog")).toHaveTextContent("/dest/data-extracted");
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("2 selected")).toBeInTheDocument();
  });

  it("Escape does nothing while the extraction runs, and closes it afterwards", async () => {
    const slow = deferred<ArchiveOperation>();
    const { user, setAnswer } = await selectTwo();
    setAnswer(() => slow.promise);
    await user.click(box("dir/file-002"));
    await user.click(screen.getByRole("button", { name: "Extract 1 selected…" }));
    const dialog = await screen.findByRole("dialog", { name: "Extract 1 selected entries?" });
    await user.click(within(dialog).getByRole("button", { name: "Extract" }));
    expect(within(dialog).getByRole("button", { name: "Cancel" })).toBeDisabled();
    expect(box("dir/file-007")).toBeDisabled();
    fireEvent(dialog, new Event("cancel", { cancelable: true }));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await act(async () => slow.reject("Archive changed after inspection. Inspect the current file and review it again."));
    fireEvent(screen.getByRole("dialog"), new Event("cancel", { cancelable: true }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a cancelled folder choice proposes nothing", async () => {
    const { user, shell } = await openBig({
      "plugin:dialog|open": ({ options }) => ((options as { directory: boolean }).directory ? null : "/home/me/data.tar.gz"),
    });
    await user.click(box("dir/file-001"));
    await user.click(screen.getByRole("button", { name: "Extract 1 selected…" }));
    await waitFor(() => expect(shell.calls("plugin:dialog|open")).toHaveLength(2));
    await waitFor(() => expect(logText()).toContain("Ready"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "Extract 1 selected…" })).toBeEnabled();
  });
});

describe("create", () => {
  function createApp(over: Handlers = {}) {
    const picks: (string | string[])[] = [["/home/me/a.txt", "/home/me/b.txt"], "/home/me/docs", ["/home/me/a.txt", "/home/me/c.txt"]];
    return startApp({
      "plugin:dialog|open": () => picks.shift() ?? null,
      "plugin:dialog|save": () => "/out/new.zip",
      create_zip: () => ({ destination: "/real/out/new.zip", entries: 4, bytes: 99 }),
      ...over,
    });
  }

  it("collects picked sources without repeats, removes one and creates the ZIP", async () => {
    const { user, shell } = createApp();
    await user.click(screen.getByRole("button", { name: "Archives" }));
    await user.click(screen.getByRole("button", { name: "Create" }));
    expect(screen.getByText("Create a ZIP from local files and folders.")).toBeInTheDocument();
    expect(screen.getByText("Add or drop files and folders from this device to build your ZIP.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Create ZIP…" })).toBeDisabled();

    await user.click(screen.getByRole("button", { name: "Add files" }));
    await user.click(await screen.findByRole("button", { name: "Add folder" }));
    await waitFor(() => expect(screen.getByText("ZIP · 3 sources")).toBeInTheDocument());
    await user.click(screen.getByRole("button", { name: "Add files" }));
    await waitFor(() => expect(screen.getByText("ZIP · 4 sources")).toBeInTheDocument());
    expect(shell.calls("plugin:dialog|open").map((c) => c.options)).toEqual([
      { multiple: true, directory: false },
      { multiple: false, directory: true },
      { multiple: true, directory: false },
    ]);
    await user.click(screen.getByRole("button", { name: "Remove b.txt" }));
    expect(screen.getByText("ZIP · 3 sources")).toBeInTheDocument();
    expect([...document.querySelectorAll(".source-path")].map((e) => e.textContent)).toEqual([
      "/home/me/a.txt",
      "/home/me/docs",
      "/home/me/c.txt",
    ]);

    await user.click(screen.getByRole("button", { name: "Create ZIP…" }));
    await waitFor(() => expect(logText()).toContain("Created /out/new.zip"));
    expect(shell.calls("plugin:dialog|save")).toEqual([
      { options: { defaultPath: "archive.zip", filters: [{ name: "ZIP archive", extensions: ["zip"] }] } },
    ]);
    expect(shell.calls("create_zip")).toEqual([
      { sources: ["/home/me/a.txt", "/home/me/docs", "/home/me/c.txt"], destination: "/out/new.zip" },
    ]);
    expect(screen.getByText("ZIP · 0 sources")).toBeInTheDocument();
  });

  it.each([
    ["the core refuses", () => "/out/new.zip", "destination already exists"],
    ["the save panel is cancelled", () => null, null],
  ])("when %s the sources stay", async (_n, save, alert) => {
    const { user, shell } = createApp({
      "plugin:dialog|save": save,
      create_zip: () => {
        throw "destination already exists";
      },
    });
    await user.click(screen.getByRole("button", { name: "Archives" }));
    await user.click(screen.getByRole("button", { name: "Create" }));
    await user.click(screen.getByRole("button", { name: "Add files" }));
    await screen.findByText("ZIP · 2 sources");
    await user.click(screen.getByRole("button", { name: "Create ZIP…" }));
    await waitFor(() => expect(shell.calls("plugin:dialog|save")).toHaveLength(1));
    await waitFor(() => expect(logText()).not.toContain("Creating ZIP"));
    if (alert) expect(screen.getByRole("alert")).toHaveTextContent(alert);
    else expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("ZIP · 2 sources")).toBeInTheDocument();
  });

  it("“Add to archive” in Files replaces the list with that one path", async () => {
    const { user } = createApp();
    await user.click(screen.getByRole("button", { name: "Archives" }));
    await user.click(screen.getByRole("button", { name: "Create" }));
    await user.click(screen.getByRole("button", { name: "Add files" }));
    await screen.findByText("ZIP · 2 sources");
    await user.click(screen.getByRole("button", { name: "Inspect" }));
    await user.click(screen.getByRole("button", { name: "Files" }));
    await user.click(await screen.findByRole("button", { name: /notes\.txt/ }));
    await user.click(screen.getByRole("button", { name: "Add to archive" }));
    expect(screen.getByRole("button", { name: "Create" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByText("ZIP · 1 sources")).toBeInTheDocument();
    expect(screen.getByText(`${HOME}/notes.txt`)).toBeInTheDocument();
  });
});

describe("drops", () => {
  const drop = (shell: ReturnType<typeof startApp>["shell"], paths: string[]) =>
    act(() => shell.emit("vellmar://drag-drop", { paths, position: { x: 1, y: 1 } }));

  it("in Inspect mode one path is inspected; two paths only give a notice", async () => {
    const { shell, user } = startApp({ inspect_archive: () => report([archiveEntry("x")]) });
    await user.click(screen.getByRole("button", { name: "Archives" }));
    await act(async () => {});
    drop(shell, ["/in/a.zip", "/in/b.zip"]);
    expect(logText()).toContain("Drop one archive at a time to inspect it.");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(shell.calls("inspect_archive")).toEqual([]);
    drop(shell, ["/in/a.zip"]);
    expect(await screen.findByRole("heading", { name: "a.zip" })).toBeInTheDocument();
    expect(shell.calls("inspect_archive")).toEqual([{ path: "/in/a.zip" }]);
  });

  it("is ignored while another view is shown and while the extraction confirmation is open", async () => {
    const { shell, user } = await openBig({
      "plugin:dialog|open": ({ options }) => ((options as { directory: boolean }).directory ? "/dest" : "/home/me/data.tar.gz"),
    });
    await user.click(screen.getByRole("button", { name: "Files" }));
    drop(shell, ["/in/other.zip"]);
    await user.click(screen.getByRole("button", { name: "Archives" }));
    await user.click(box("dir/file-001"));
    await user.click(screen.getByRole("button", { name: "Extract 1 selected…" }));
    await screen.findByRole("dialog");
    drop(shell, ["/in/other.zip"]);
    await act(async () => {});
    expect(shell.calls("inspect_archive")).toHaveLength(1);
  });

  it("in Create mode every dropped path joins the list once", async () => {
    const { shell, user } = startApp({ "plugin:dialog|open": () => ["/x/a.txt"] });
    await user.click(screen.getByRole("button", { name: "Archives" }));
    await user.click(screen.getByRole("button", { name: "Create" }));
    await act(async () => {});
    drop(shell, ["/x/a.txt", "/x/dir"]);
    await user.click(screen.getByRole("button", { name: "Add files" }));
    await waitFor(() => expect(screen.getByText("ZIP · 2 sources")).toBeInTheDocument());
    drop(shell, []);
    expect(screen.getByText("ZIP · 2 sources")).toBeInTheDocument();
  });
});

describe("an archive waiting to be sent", () => {
  async function waiting() {
    saveServer();
    const app = startApp({
      list_local: () => [entry("bundle.zip", "file", HOME, 4096)],
      inspect_archive: ({ path }) => {
        if (path !== `${HOME}/bundle.zip`) throw "choose a ZIP, TAR, TAR.GZ or TGZ archive";
        return report([archiveEntry("x")], "cd".repeat(32));
      },
      "plugin:dialog|open": () => "/elsewhere/other.zip",
    });
    await connect(app.user);
    await app.user.click(await screen.findByRole("button", { name: /bundle\.zip/ }));
    await app.user.click(screen.getByRole("button", { name: "Upload selected local file" }));
    await screen.findByText("Send this inspected archive?");
    return app;
  }

  it("keeps the workspace in Inspect mode and refuses Create and drops", async () => {
    const { user, shell } = await waiting();
    expect(screen.getByRole("button", { name: "Create" })).toBeDisabled();
    expect(screen.getByText("The original archive will be transferred, including any flagged entries.")).toBeInTheDocument();
    act(() => shell.emit("vellmar://drag-drop", { paths: ["/in/x.zip"] }));
    await act(async () => {});
    expect(shell.calls("inspect_archive")).toHaveLength(1);
    await user.click(screen.getByRole("button", { name: "Cancel upload" }));
    expect(screen.queryByText("Send this inspected archive?")).toBeNull();
    expect(screen.getByRole("heading", { name: "bundle.zip" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Create" })).toBeEnabled();
  });

  it("is dropped when another archive is opened, even if its inspection fails", async () => {
    const { user } = await waiting();
    await user.click(screen.getByRole("button", { name: "Open archive…" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("choose a ZIP, TAR, TAR.GZ or TGZ archive");
    expect(screen.getByRole("heading", { name: "bundle.zip" })).toBeInTheDocument();
    expect(screen.queryByText("Send this inspected archive?")).toBeNull();
  });

  it("goes on to the transfer dialog and queues the archive with its digest", async () => {
    const { user, shell } = await waiting();
    await user.click(screen.getByRole("button", { name: "Review destination" }));
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Add to queue" }));
    await waitFor(() => expect(shell.calls("upload_file")).toHaveLength(1));
    expect(shell.calls("upload_file")[0]).toMatchObject({ localPath: `${HOME}/bundle.zip`, reviewedSha256: "cd".repeat(32) });
  });
});

import { act, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { KEYS } from "./lib/storage";
import type { TransferReceipt } from "./bridge/records";
import { archiveEntry, connect, HOME, logText, report, saveServer, SERVER, startApp } from "./test/app";
import { deferred, entry, FINGERPRINT, type Handlers } from "./test/fakeShell";

// U+202E makes "invoice‮txt.exe" read as "invoiceexe.txt" wherever it is drawn as it is.
const INVOICE = "invoice\u202Etxt.exe";
const INVOICE_SHOWN = "invoice\u27E8U+202E\u27E9txt.exe";
const ARCHIVE = "pay\u202Epiz.exe.zip";
const ARCHIVE_SHOWN = "pay\u27E8U+202E\u27E9piz.exe.zip";
const FOLDER = "in\u2066box";
const FOLDER_SHOWN = "in\u27E8U+2066\u27E9box";

const RAW = /[\0-\x1F\x7F-\x9F\u200B-\u200F\u202A-\u202E\u2066-\u2069\uFEFF]|\p{Cs}/u;

// Nothing the page draws, and no tooltip or accessible label, may hold a character that hides or
// reorders what is around it. The font licences are preformatted text of their own.
function expectNothingDisguised() {
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.parentElement?.closest(".font-licenses")) expect(node.textContent).not.toMatch(RAW);
  }
  for (const element of document.querySelectorAll("[title], [aria-label]")) {
    expect(element.getAttribute("title") ?? "").not.toMatch(RAW);
    expect(element.getAttribute("aria-label") ?? "").not.toMatch(RAW);
  }
}

const localPane = () => screen.getByRole("region", { name: "Local files" });
const remotePane = () => screen.getByRole("region", { name: "Remote files" });

function files(over: Handlers = {}) {
  saveServer();
  return startApp({
    list_local: () => [entry(INVOICE, "file", HOME, 2048), entry(ARCHIVE, "file", HOME, 4096), entry("notes.txt")],
    list_remote: ({ path }) => (path === "." ? [entry(FOLDER, "directory", ".")] : [entry("x\nbad.txt", "file", path as string)]),
    ...over,
  });
}

describe("names that carry direction-changing or invisible characters", () => {
  it("are spelled out in both panes and their path bars, and the core gets the exact paths", async () => {
    const { shell, user } = files();
    const row = await within(localPane()).findByRole("button", { name: INVOICE_SHOWN });
    expect(row).toHaveAttribute("title", INVOICE_SHOWN);
    expect(row).toHaveTextContent(INVOICE_SHOWN);

    await connect(user);
    await user.dblClick(within(remotePane()).getByRole("button", { name: FOLDER_SHOWN }));
    expect(await within(remotePane()).findByRole("heading", { name: FOLDER_SHOWN })).toBeInTheDocument();
    expect(within(remotePane()).getByTitle(`./${FOLDER_SHOWN}`)).toHaveTextContent(`./${FOLDER_SHOWN}`);
    // A newline in a name is drawn as well: the row is not split or merged with its neighbour.
    expect(within(remotePane()).getByRole("button", { name: "x\u27E8U+000A\u27E9bad.txt" })).toBeInTheDocument();
    expect(shell.calls("list_remote").map((c) => c.path)).toEqual([".", `./${FOLDER}`]);
    expectNothingDisguised();
  });

  it.each([
    ["the character itself", "e\u202Et", 1],
    ["a word across it", "txt.exe", 1],
    ["its spelled-out form", "U+202E", 0],
    ["what the disguise showed", "exe.txt", 0],
  ])("search matches the real name: %s", async (_case, search, count) => {
    const { user } = files();
    await within(localPane()).findByRole("button", { name: INVOICE_SHOWN });
    await user.type(screen.getByRole("textbox", { name: "Find in both panes" }), search);
    expect(within(localPane()).getByText(count === 1 ? "1 item" : "0 items")).toBeInTheDocument();
  });

  it("are spelled out in the selected strip, the upload dialog, the job card and the notice; the upload gets the exact paths", async () => {
    const upload = deferred<TransferReceipt>();
    const { shell, user } = files({ upload_file: () => upload.promise });
    await connect(user);
    await user.click(within(localPane()).getByRole("button", { name: INVOICE_SHOWN }));
    expect(document.querySelector(".selected-strip")).toHaveTextContent(INVOICE_SHOWN);
    await user.click(screen.getByRole("button", { name: "Upload selected local file" }));

    const dialog = screen.getByRole("dialog", { name: "Upload this file?" });
    expect(dialog).toHaveTextContent(`From${HOME}/${INVOICE_SHOWN}`);
    expect(dialog).toHaveTextContent(`To${SERVER.host} · ./${INVOICE_SHOWN}`);
    expectNothingDisguised();
    await user.click(within(dialog).getByRole("button", { name: "Add to queue" }));

    await waitFor(() => expect(shell.calls("upload_file")).toHaveLength(1));
    expect(shell.calls("upload_file")[0]).toMatchObject({ localPath: `${HOME}/${INVOICE}`, remotePath: `./${INVOICE}` });
    expect(JSON.parse(localStorage.getItem(KEYS.transfers)!)[0]).toMatchObject({ localPath: `${HOME}/${INVOICE}` });
    const card = screen.getByText(INVOICE_SHOWN, { selector: ".job-body strong" }).closest("article")!;
    const line = within(card).getByTitle(SERVER.host);
    expect(line.textContent).toBe(`Upload · ${SERVER.host} · ./${INVOICE_SHOWN}`);
    // Isolated left to right, so right-to-left letters in a name cannot move the host or the word.
    expect(within(line).getByText(`./${INVOICE_SHOWN}`).tagName).toBe("BDI");
    expect(within(line).getByText(`./${INVOICE_SHOWN}`)).toHaveAttribute("dir", "ltr");
    expectNothingDisguised();

    await act(async () =>
      upload.resolve({ direction: "upload", source: "", destination: "", bytes: 2048, hostFingerprint: FINGERPRINT, resumedBytes: 0 }),
    );
    await waitFor(() => expect(logText()).toContain(`Upload complete · ${INVOICE_SHOWN} · 2 KB`));
    expectNothingDisguised();
  });

  it("a failed job's card and the discard dialog spell the name out; discarding sends the job's id", async () => {
    saveServer();
    const id = "00000000-0000-4000-8000-000000000001";
    localStorage.setItem(
      KEYS.transfers,
      JSON.stringify([
        {
          direction: "download",
          localPath: `${HOME}/${INVOICE}`,
          remotePath: `./${INVOICE}`,
          size: 10,
          target: SERVER,
          id,
          status: "failed",
          done: 0,
          resumed: 0,
          error: `cannot open ./${INVOICE}`,
        },
      ]),
    );
    const { shell, user } = startApp({ discard_transfer: () => null });
    await user.click(screen.getByRole("button", { name: /^Transfers/ }));
    expect(screen.getByText(`cannot open ./${INVOICE_SHOWN}`)).toHaveClass("error-text");
    await user.click(screen.getByRole("button", { name: "Discard" }));
    const dialog = screen.getByRole("dialog", { name: "Remove this transfer?" });
    expect(dialog).toHaveTextContent(`Remove ${INVOICE_SHOWN} from the queue and discard its unfinished copy.`);
    expectNothingDisguised();
    await user.click(within(dialog).getByRole("button", { name: "Remove transfer" }));
    await waitFor(() => expect(shell.calls("discard_transfer")).toEqual([{ profile: null, transferId: id }]));
  });

  it("are spelled out in the archive's heading, crumb, shelf, rows, findings and destination; the core gets the exact paths", async () => {
    const entries = [
      archiveEntry("docs/evil\u202Efdp.exe", [
        { severity: "warning", code: "executable", message: "Executable or script; review before opening" },
        { severity: "warning", code: "display-control", message: "Control or bidirectional display characters" },
      ]),
      archiveEntry("con.\u200Btxt", [{ severity: "danger", code: "reserved-name", message: "Reserved Windows name: con.\u200Btxt" }]),
      archiveEntry("plain.txt"),
    ];
    const { shell, user } = files({
      inspect_archive: () => report(entries),
      "plugin:dialog|open": () => `${HOME}/out\u2067`,
      extract_archive: () => ({ destination: "/x", entries: 1, bytes: 10 }),
    });
    await user.dblClick(await within(localPane()).findByRole("button", { name: ARCHIVE_SHOWN }));
    expect(await screen.findByRole("heading", { level: 2, name: ARCHIVE_SHOWN })).toBeInTheDocument();
    expect(shell.calls("inspect_archive")).toEqual([{ path: `${HOME}/${ARCHIVE}` }]);
    expect(document.querySelector(".crumb-detail")).toHaveTextContent(ARCHIVE_SHOWN);
    expect(screen.getByTitle(`${HOME}/${ARCHIVE_SHOWN}`)).toHaveTextContent(ARCHIVE_SHOWN);

    const cell = screen.getByText("docs/evil\u27E8U+202E\u27E9fdp.exe", { selector: ".entry-path" });
    expect(cell).toHaveAttribute("title", "docs/evil\u27E8U+202E\u27E9fdp.exe");
    expect(screen.getByText("Blocked · Reserved Windows name: con.\u27E8U+200B\u27E9txt")).toHaveAttribute(
      "title",
      "Reserved Windows name: con.\u27E8U+200B\u27E9txt",
    );
    expect(screen.getByLabelText("Select con.\u27E8U+200B\u27E9txt")).toBeDisabled();
    await user.click(screen.getByLabelText("Select docs/evil\u27E8U+202E\u27E9fdp.exe"));
    await user.click(screen.getByRole("button", { name: "Extract 1 selected…" }));

    const dialog = await screen.findByRole("dialog", { name: "Extract 1 selected entries?" });
    const destination = `${HOME}/out\u2067/pay\u202Epiz.exe-extracted`;
    expect(within(dialog).getByText(`${HOME}/out\u27E8U+2067\u27E9/${"pay\u27E8U+202E\u27E9piz.exe"}-extracted`)).toBeInTheDocument();
    expectNothingDisguised();
    await user.click(within(dialog).getByRole("button", { name: "Extract" }));
    await waitFor(() => expect(shell.calls("extract_archive")).toHaveLength(1));
    expect(shell.calls("extract_archive")[0]).toMatchObject({ path: `${HOME}/${ARCHIVE}`, destination, selectedIndices: [0] });
  });

  it("are spelled out in the ZIP source list, its Remove label, and bookmarks; the core gets the exact paths", async () => {
    const { shell, user } = files({
      "plugin:dialog|open": () => `${HOME}/${FOLDER}`,
      "plugin:dialog|save": () => `${HOME}/out.zip`,
      create_zip: () => ({ destination: `${HOME}/out.zip`, entries: 1, bytes: 2048 }),
    });
    await user.click(await within(localPane()).findByRole("button", { name: INVOICE_SHOWN }));
    await user.click(screen.getByRole("button", { name: "Add to archive" }));
    expect(screen.getByTitle(`${HOME}/${INVOICE_SHOWN}`)).toHaveTextContent(`${HOME}/${INVOICE_SHOWN}`);
    expect(screen.getByRole("button", { name: `Remove ${INVOICE_SHOWN}` })).toBeInTheDocument();
    expectNothingDisguised();
    await user.click(screen.getByRole("button", { name: "Create ZIP…" }));
    await waitFor(() => expect(shell.calls("create_zip")).toEqual([{ sources: [`${HOME}/${INVOICE}`], destination: `${HOME}/out.zip` }]));

    await user.click(screen.getByRole("button", { name: "+ Add a folder" }));
    const place = await screen.findByRole("button", { name: FOLDER_SHOWN });
    expect(place).toHaveAttribute("title", `${HOME}/${FOLDER_SHOWN}`);
    expect(JSON.parse(localStorage.getItem(KEYS.bookmarks)!)[0]).toMatchObject({ label: FOLDER, path: `${HOME}/${FOLDER}` });
    await user.click(screen.getByRole("button", { name: "Settings" }));
    expect(document.querySelector(".bookmark")).toHaveTextContent(`${FOLDER_SHOWN}${HOME}/${FOLDER_SHOWN}`);
    expectNothingDisguised();
    await user.click(place);
    await waitFor(() => expect(shell.calls("list_local").at(-1)).toEqual({ path: `${HOME}/${FOLDER}` }));
  });

  it("a failure that echoes a name is spelled out in the alert strip and the Log footer", async () => {
    const { user } = files({
      list_local: ({ path }) => {
        if (path === HOME) return [entry(FOLDER, "directory", HOME)];
        throw `cannot read ${path as string}: Permission denied (os error 13)`;
      },
    });
    await user.dblClick(await within(localPane()).findByRole("button", { name: FOLDER_SHOWN }));
    const shown = `cannot read ${HOME}/${FOLDER_SHOWN}: Permission denied (os error 13)`;
    expect(await screen.findByRole("alert")).toHaveTextContent(shown);
    expect(logText()).toContain(shown);
    expectNothingDisguised();
  });

  it("a picked key file is kept exact in its field and spelled out beneath it", async () => {
    const key = `${HOME}/.ssh/id\u202E519dne`;
    const { shell, user } = files({ "plugin:dialog|open": () => key });
    await user.click(screen.getByRole("button", { name: "Quick Connect" }));
    const dialog = screen.getByRole("dialog", { name: "Connect to a server" });
    await user.click(within(dialog).getByRole("button", { name: "Private key file" }));
    const field = within(dialog).getByLabelText("Key file");
    expect(within(dialog).queryByText(/\.ssh/)).toBeNull();
    await user.click(within(dialog).getByRole("button", { name: "Browse for key…" }));
    await waitFor(() => expect(field).toHaveValue(key));
    expect(field).toHaveAccessibleDescription(`${HOME}/.ssh/id\u27E8U+202E\u27E9519dne`);
    expectNothingDisguised();
    await user.click(within(dialog).getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(shell.calls("list_remote")).toHaveLength(1));
    expect(shell.calls("list_remote")[0]!.profile).toMatchObject({ privateKeyPath: key });
  });
});

// A byte that is not UTF-8 reaches the page as a lone surrogate in `path` and as U+FFFD in `name`.
const row = (name: string, path: string, size = 10) => ({ name, path, kind: "file" as const, size, modified: 1_700_000_000 });

describe("names that are not UTF-8", () => {
  it("download under the exact name of their path, shown in its visible form; names that show alike stay apart", async () => {
    saveServer();
    const { shell, user } = startApp({
      list_local: () => [],
      list_remote: () => [row("a\uFFFD", "./a\udce9", 3), row("a\uFFFD", "./a\udce8", 4)],
      download_file: ({ remotePath }) => ({
        direction: "download",
        source: remotePath,
        destination: "",
        bytes: 3,
        hostFingerprint: FINGERPRINT,
        resumedBytes: 0,
      }),
    });
    await connect(user);
    for (const [i, source] of ["./a\udce9", "./a\udce8"].entries()) {
      await user.click(screen.getByRole("button", { name: "Files" }));
      await user.click(within(remotePane()).getAllByRole("button", { name: "a\uFFFD" })[i]!);
      await user.click(screen.getByRole("button", { name: "Download selected remote file" }));
      const dialog = screen.getByRole("dialog", { name: "Download this file?" });
      expect(dialog).toHaveTextContent(`From${SERVER.host} · ./a\uFFFD`);
      expect(dialog).toHaveTextContent(`To${HOME}/a\uFFFD`);
      expectNothingDisguised();
      await user.click(within(dialog).getByRole("button", { name: "Add to queue" }));
      await waitFor(() => expect(shell.calls("download_file")).toHaveLength(i + 1));
      expect(shell.calls("download_file")[i]).toMatchObject({ remotePath: source, localPath: `${HOME}/${source.slice(2)}` });
    }
    await waitFor(() => expect(screen.getAllByText("a\uFFFD", { selector: ".job-body strong" })).toHaveLength(2));
    expectNothingDisguised();
  });

  it("upload under the exact name, and an archive among them is inspected by its exact path first", async () => {
    saveServer();
    const { shell, user } = startApp({
      list_local: () => [row("x\uFFFD.txt", `${HOME}/x\udcff.txt`), row("caf\uFFFD.zip", `${HOME}/caf\udce9.zip`)],
      inspect_archive: () => report([archiveEntry("inside.txt")]),
      upload_file: () => deferred<TransferReceipt>().promise,
    });
    await connect(user);
    await user.click(within(localPane()).getByRole("button", { name: "x\uFFFD.txt" }));
    await user.click(screen.getByRole("button", { name: "Upload selected local file" }));
    const dialog = screen.getByRole("dialog", { name: "Upload this file?" });
    expect(dialog).toHaveTextContent(`To${SERVER.host} · ./x\uFFFD.txt`);
    await user.click(within(dialog).getByRole("button", { name: "Add to queue" }));
    await waitFor(() => expect(shell.calls("upload_file")).toHaveLength(1));
    expect(shell.calls("upload_file")[0]).toMatchObject({ localPath: `${HOME}/x\udcff.txt`, remotePath: "./x\udcff.txt" });

    await user.click(screen.getByRole("button", { name: "Files" }));
    await user.click(within(localPane()).getByRole("button", { name: "caf\uFFFD.zip" }));
    await user.click(screen.getByRole("button", { name: "Upload selected local file" }));
    expect(await screen.findByRole("heading", { level: 2, name: "caf\uFFFD.zip" })).toBeInTheDocument();
    expect(shell.calls("inspect_archive")).toEqual([{ path: `${HOME}/caf\udce9.zip` }]);
    await user.click(screen.getByRole("button", { name: "Review destination" }));
    const review = screen.getByRole("dialog", { name: "Upload this file?" });
    expect(review).toHaveTextContent(`To${SERVER.host} · ./caf\uFFFD.zip`);
    expectNothingDisguised();
  });
});

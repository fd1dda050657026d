// In-page timings for the archive benchmark, run in the real window through WebDriver's
// execute_async_script: arguments are the folder of the archives, the large archive, the small
// one, the number of rounds and the callback; it runs after page_timing.js.
const [folder, big, small, rounds, done] = arguments;
const bridge = window.__VELLMAR__;
// The rows listed (drawn or not: only those near the view are drawn).
const rows = () => Number(document.querySelector(".entry-table")?.getAttribute("aria-rowcount") ?? 1) - 1;
const heading = () => document.querySelector(".archive-heading h2")?.textContent ?? "";
const button = (test) => [...document.querySelectorAll("button")].find((b) => test(b.textContent));
const idle = () => document.querySelector(".log-line")?.textContent === "Ready";

function nav(label) {
  [...document.querySelectorAll(".sidebar button")].find((b) => b.querySelector(".nav-label")?.textContent === label).click();
}

const localRow = (name) =>
  [...document.querySelectorAll('section.file-pane[aria-label="Local files"] .file-name')].find(
    (b) => b.getAttribute("title") === name,
  );

// A double click on the archive's name in the local pane opens it in the workspace.
function choose(path) {
  localRow(base(path)).closest("tr").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
}

async function open(path, entries) {
  // The Files view first; the clock starts at the choice of the file.
  nav("Files");
  await until(() => localRow(base(path)));
  const start = performance.now();
  choose(path);
  await until(() => heading() === base(path) && rows() === Math.min(150, entries) && idle());
  await painted();
  return performance.now() - start;
}

// Milliseconds to the change in the page (the interface's own work), and to the first task after
// the frame that shows it (layout and paint too).
async function timed(action, check) {
  const start = performance.now();
  action();
  await until(check);
  const changed = performance.now() - start;
  await painted();
  return [changed, performance.now() - start];
}

async function idleFrame() {
  const start = performance.now();
  await painted();
  return performance.now() - start;
}

// The least a change costs in this window: one word of a note of the benchmark's own, to the
// frame that shows it. What a step takes beyond it is the workspace's.
const note = document.createElement("span");
note.style.cssText = "position: fixed; right: 4px; bottom: 4px; font-size: 11px";
async function wordFrame(i) {
  const start = performance.now();
  note.textContent = `step ${i}`;
  await until(() => note.textContent === `step ${i}`);
  await painted();
  return performance.now() - start;
}

const pressed = (label) => button((t) => t.startsWith(label))?.getAttribute("aria-pressed") === "true";
const press = (label) => () => button((t) => t.startsWith(label)).click();

(async () => {
  try {
    // The local pane lists the archives' folder.
    const listing = await bridge.invoke("list_local", { path: folder });
    if (!listing.some((e) => e.path === big)) throw new Error("the archive is not in " + folder);
    const place = document.querySelector('section.file-pane[aria-label="Local files"] .path')?.textContent;
    if (place !== folder) throw new Error("the local pane shows " + place + ", not " + folder);
    const entries = (await bridge.invoke("inspect_archive", { path: big })).entries.length;
    // A person's pace: the page settles (and the collector finishes with earlier reports) before
    // each step, so that no measurement pays for the garbage of the one before.
    const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const trips = [];
    const firstPage = [];
    for (let i = 0; i < rounds; i++) {
      await pause(1500);
      const t = performance.now();
      await bridge.invoke("inspect_archive", { path: big });
      trips.push(performance.now() - t);
      await open(small, 1);
      await pause(1500);
      firstPage.push(await open(big, entries));
    }
    // Each from the first page: "Show more entries" from 150 rows to 300, then a filter switch
    // back to the first page of the other filter, and so on.
    await pause(2000);
    const more = [];
    const flagged = [];
    const all = [];
    const frames = [];
    const words = [];
    document.body.append(note);
    for (let i = 0; i < rounds; i++) {
      await pause(300);
      frames.push(await idleFrame());
      await pause(300);
      words.push(await wordFrame(i));
      await pause(300);
      more.push(await timed(press("Show more entries"), () => rows() === 300));
      await pause(300);
      flagged.push(await timed(press("Flagged · "), () => pressed("Flagged · ") && rows() === 150));
      await pause(300);
      more.push(await timed(press("Show more entries"), () => rows() === 300));
      await pause(300);
      all.push(await timed(press("All · "), () => pressed("All · ") && rows() === 150));
    }
    note.remove();
    done({ entries, trips, firstPage, more, flagged, all, frames, words });
  } catch (error) {
    done({ error: String(error) });
  }
})();

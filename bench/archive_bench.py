#!/usr/bin/python3
"""The archive workspace in the window, on a ZIP of 100,000 entries (the review's limit), in one run:

1. from the choice of the archive (a double click on its name in the local pane) to the first
   page of rows drawn, against the bridge round trip of inspect_archive alone, alternating;
2. "Show more entries" (150 more rows) and the two filter switches, each to the first painted
   frame that shows the change, against the goal of 50 ms, beside an idle frame and a frame that
   shows one changed word (the least a change costs in this window).

It prints the machine's load: on a loaded machine every figure, the reference frames too, grows.

Usage: archive_bench.py BUILD_DIR DATA_DIR (bench/archive builds what it needs and calls this)."""

import os
import shutil
import statistics
import sys
import zipfile

build, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
import harness  # noqa: E402

ENTRIES = 100_000
# From a click on "Show more entries" or a filter switch to the first painted frame that shows it.
GOAL_MS = 50
rounds = int(os.environ.get("VELLMAR_BENCH_RUNS", "7"))
os.environ["VELLMAR_BINARY"] = os.path.join(build, "app", "vellmar")
os.makedirs(data, exist_ok=True)


def big_zip(folder):
    """100,000 small entries in folders; every 40th a script (a warning), every 250th a name that
    leaves the folder (blocked)."""
    path = os.path.join(folder, "entries-100000.zip")
    if os.path.exists(path):
        return path
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_STORED) as z:
        for i in range(ENTRIES):
            if i % 250 == 0:
                name = f"../outside/escape-{i:06d}.txt"
            elif i % 40 == 0:
                name = f"tools/run-{i:06d}.sh"
            else:
                name = f"data/part-{i // 1000:03d}/file-{i:06d}.txt"
            z.writestr(name, f"{i}\n")
    os.rename(path + ".part", path)
    return path


def small_zip(folder):
    path = os.path.join(folder, "small.zip")
    if not os.path.exists(path):
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("one.txt", "1\n")
    return path


def main():
    store = os.path.join(data, "archives")
    os.makedirs(store, exist_ok=True)
    made = [big_zip(store), small_zip(store)]
    measure = ""
    for path in (os.path.join(here, "page_timing.js"), os.path.join(here, "archive_measure.js")):
        with open(path) as f:
            measure += f.read()
    s = harness.Session()
    # The archives lie in the program's home folder, which the local pane lists at start.
    for path in made:
        shutil.copy(path, s.home)
    big, small = (os.path.join(s.home, os.path.basename(p)) for p in made)
    with s:
        s.driver.set_script_timeout(1200)
        # Without the welcome dialog: the flag, then the page again, listing the home folder.
        s.driver.execute_script("localStorage.setItem('vellmar.welcome.v1', '1'); window.__old = 1; location.reload();")
        harness.wait_for(lambda: s.driver.execute_script(
            "return !window.__old && document.querySelector("
            "'section.file-pane[aria-label=\"Local files\"] .path')?.textContent") == s.home, what="the home listing")
        answer = s.driver.execute_async_script(measure, s.home, big, small, rounds)
        if "error" in answer:
            raise RuntimeError(answer["error"])
    load = os.getloadavg()
    trip, first = statistics.median(answer["trips"]), statistics.median(answer["firstPage"])
    print(f"machine: {os.cpu_count()} cores, load average {load[0]:.1f} / {load[1]:.1f} / {load[2]:.1f}"
          f" (1 / 5 / 15 min) at the end of the run; figures from a loaded machine are not the product's")
    print(f"inspecting a ZIP of {answer['entries']} entries ({os.path.getsize(made[0])} bytes), "
          f"{rounds} alternating runs, medians:")
    print(f"  choice to first page of rows {first:8.1f} ms   inspect_archive round trip {trip:8.1f} ms"
          f"   ratio {first / trip:4.2f}x")
    print(f"  to the change in the page / to the first painted frame that shows it, medians of"
          f" {len(answer['more'])}, {len(answer['flagged'])} and {len(answer['all'])} runs"
          f" (goal for the painted frame: at most {GOAL_MS} ms):")
    for name, key in (("Show more entries", "more"), ("filter to Flagged", "flagged"), ("filter to All", "all")):
        changed = statistics.median(v[0] for v in answer[key])
        shown = statistics.median(v[1] for v in answer[key])
        worst = max(v[1] for v in answer[key])
        verdict = "met" if shown <= GOAL_MS else "NOT met"
        print(f"  {name:<20} {changed:6.1f} ms / {shown:6.1f} ms   goal {GOAL_MS} ms: {verdict}   (slowest {worst:6.1f} ms)")
    print(f"  (an idle frame, nothing changed: {statistics.median(answer['frames']):.1f} ms to the same point;"
          f" one word changed elsewhere in the window: {statistics.median(answer['words']):.1f} ms)")

main()

#!/usr/bin/python3
"""Opening a folder of 10,000 entries in the real window, from the click on its bookmark in the
sidebar to the first task after the frame that shows its rows, against the bridge round trip of
list_local alone on the same folder, measured side by side in one run (alternating, in the page);
then the re-render of each keystroke in the search box while that folder is shown. Prints medians,
the ratio and the machine's load."""
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import Session  # noqa: E402

binary = sys.argv[1]
rounds = int(os.environ.get("VELLMAR_BENCH_RUNS", "15"))
entries = int(os.environ.get("VELLMAR_BENCH_ENTRIES", "10000"))

measure = ""
for name in ("page_timing.js", "ui_measure.js"):
    with open(os.path.join(HERE, name)) as f:
        measure += f.read()

with Session(binary=binary) as s:
    big, small = os.path.join(s.home, "big"), os.path.join(s.home, "small")
    os.makedirs(big)
    os.makedirs(small)
    for i in range(entries):
        with open(os.path.join(big, f"file-{i:05d}.txt"), "wb") as f:
            f.write(b"x" * (i % 4096))
    for i in range(10):
        open(os.path.join(small, f"small-{i}.txt"), "w").close()
    # Two bookmarks in Places and no welcome dialog, then a fresh start of the program.
    marks = [{"id": f"00000000-0000-4000-8000-00000000000{n}", "label": os.path.basename(p), "path": p}
             for n, p in enumerate((big, small))]
    s.driver.execute_script("localStorage.setItem('vellmar.connected-locations.v1', arguments[0]);"
                            "localStorage.setItem('vellmar.welcome.v1', '1');", json.dumps(marks))
    s.restart_app()
    s.driver.set_script_timeout(600)
    result = s.driver.execute_async_script(measure, big, small, rounds)
    if "error" in result:
        sys.exit("measurement failed: " + result["error"])

trip = statistics.median(result["trips"])
opened = statistics.median(result["opens"])
keys = statistics.median(result["keys"])
renders = statistics.median(result["renders"])
load = os.getloadavg()
print(f"folder of {result['bigCount']} entries, {rounds} rounds, {os.cpu_count()} cores, "
      f"load {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
print(f"list_local round trip through the bridge   median {trip:8.1f} ms  "
      f"(min {min(result['trips']):.1f}, max {max(result['trips']):.1f})")
print(f"click on the bookmark to painted rows      median {opened:8.1f} ms  "
      f"(min {min(result['opens']):.1f}, max {max(result['opens']):.1f})")
print(f"ratio click-to-paint / round trip           {opened / trip:8.2f}x  (goal <= 3x)")
print(f"search keystroke to painted re-render      median {keys:8.1f} ms over {len(result['keys'])} keystrokes "
      f"(max {max(result['keys']):.1f}; goal <= 50 ms)")
print(f"  of which the render itself (input event handled)  median {renders:8.1f} ms")

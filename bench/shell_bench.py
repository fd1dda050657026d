#!/usr/bin/python3
"""The application shell against what it stands in for, side by side in one run:

1. start-up to the first paint of the page, and the resident memory of all of the program's
   processes (the program and its WebKit processes), against a minimal WebKitGTK program with one
   window and one page;
2. one bridge round trip of list_local on a 10,000-entry folder (timed in the page) against the
   direct C++ call, without and with the JSON text that the bridge must produce;
3. a 1 GiB upload through upload_file in the window, with the progress events shown in the page,
   against the direct engine call, both to the same loopback sshd.

The start-up and memory ratios are printed beside their goals, with the cores in use.

Usage: shell_bench.py BUILD_DIR DATA_DIR (bench/shell builds what it needs and calls this)."""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_data import pattern_source  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")

runs = int(os.environ.get("VELLMAR_BENCH_RUNS", "5"))
size = int(os.environ.get("VELLMAR_BENCH_BYTES", str(1 << 30)))
program = os.path.join(build, "app", "vellmar")
minimal = os.path.join(build, "bench", "bench_minimal_webview")
lister = os.path.join(build, "bench", "bench_shell_list")
engine = os.path.join(build, "bench", "bench_transfer_run")
os.environ["VELLMAR_BINARY"] = program
os.environ["VELLMAR_SSHD_FIXTURE"] = os.path.join(build, "tests", "vellmar_sshd_fixture")
os.makedirs(data, exist_ok=True)


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += harness.children(p)
    return out


def resident_kib(pids):
    rss = pss = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def first_paint(root, argv, env):
    """Seconds from exec to the first frame with drawn content in the window's top-left corner,
    then the resident memory of the program's processes once it has settled."""
    from gi.repository import Gdk
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    painted = None
    try:
        while time.monotonic() - start < 60:
            pb = Gdk.pixbuf_get_from_window(root, 300, 130, 240, 64)
            pixels = pb.get_pixels() if pb else b""
            # Xvfb's root and an empty window are flat; a drawn page has anti-aliased text there.
            if len(set(pixels)) > 8:
                painted = time.monotonic() - start
                break
            time.sleep(0.005)
        if painted is None:
            raise RuntimeError(argv[0] + " never painted")
        time.sleep(3)
        memory = resident_kib(descendants(proc.pid))
    finally:
        for p in reversed(descendants(proc.pid)):
            try:
                os.kill(p, 9)
            except OSError:
                pass
        proc.wait()
    return painted, memory


def startup():
    from gi.repository import Gdk
    display = harness.Display()
    home = tempfile.mkdtemp(prefix="vellmar-bench-home-", dir=data)
    root = Gdk.Display.open(display.name).get_default_screen().get_root_window()
    try:
        env = dict(os.environ, DISPLAY=display.name, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
        times = {"vellmar": [], "minimal": []}
        rss = {"vellmar": [], "minimal": []}
        pss = {"vellmar": [], "minimal": []}
        for run in range(runs):
            # Which program goes first alternates, so that neither always starts after the other.
            pair = (("vellmar", [program]), ("minimal", [minimal]))
            for name, argv in (pair if run % 2 == 0 else pair[::-1]):
                t, (r, p) = first_paint(root, argv, env)
                times[name].append(t)
                rss[name].append(r)
                pss[name].append(p)
        t_o, t_m = statistics.median(times["vellmar"]), statistics.median(times["minimal"])
        r_o, r_m = statistics.median(rss["vellmar"]), statistics.median(rss["minimal"])
        p_o, p_m = statistics.median(pss["vellmar"]), statistics.median(pss["minimal"])
        # Each run of ours is divided by the minimal program's run beside it, so that a change of
        # the machine's load between rounds moves both halves of a ratio alike.
        t_r, r_r, p_r = (statistics.median(o / m for o, m in zip(d["vellmar"], d["minimal"])) for d in (times, rss, pss))
        goals.append(("start-up to first paint, vellmar / minimal WebKitGTK program", t_r, 1.25))
        goals.append(("resident memory of all processes, vellmar / minimal WebKitGTK program", r_r, 1.10))
        print(f"start-up to first paint, {runs} alternating runs, medians (ratio: median of the pairwise ratios):")
        print(f"  time      vellmar {t_o * 1000:7.1f} ms   minimal WebKitGTK {t_m * 1000:7.1f} ms   ratio {t_r:4.2f}x"
              f"   pairs {' '.join(f'{o / m:.2f}' for o, m in zip(times['vellmar'], times['minimal']))}")
        print(f"  resident  vellmar {r_o / 1024:7.1f} MiB  minimal WebKitGTK {r_m / 1024:7.1f} MiB  ratio {r_r:4.2f}x"
              f"  (all processes; proportional: {p_o / 1024:.1f} vs {p_m / 1024:.1f} MiB, {p_r:4.2f}x)")
    finally:
        display.stop()
        shutil.rmtree(home, ignore_errors=True)


def bridge_and_upload():
    folder = os.path.join(data, "ten-thousand")
    if not os.path.isdir(folder) or len(os.listdir(folder)) != 10000:
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for i in range(9000):
            with open(os.path.join(folder, f"file-{i:05d}.txt"), "w") as f:
                f.write("x" * (i % 100))
        for i in range(1000):
            os.mkdir(os.path.join(folder, f"Folder {i:04d}"))

    src = pattern_source(data, size)

    with harness.Session() as s:
        s.driver.set_script_timeout(600)
        # Alternating: one direct call (in a process of its own, timed inside it), one round trip.
        direct_ms, direct_json_ms, bridge_ms = [], [], []
        for _ in range(max(runs, 5) * 4):
            # Three calls per process: the median is a warm one, as the program's calls are.
            direct = json.loads(subprocess.run([lister, folder, "3"], check=True, capture_output=True,
                                               text=True).stdout)
            direct_ms.append(direct["median_ms"])
            direct_json_ms.append(direct["median_json_ms"])
            trip = s.run_async("""
              const t = performance.now();
              const rows = await window.__VELLMAR__.invoke('list_local', {path: args[0]});
              const ms = performance.now() - t;
              if (rows.length !== 10000) throw 'wrong count ' + rows.length;
              return ms;
            """, folder)
            assert trip["ok"], trip
            bridge_ms.append(trip["value"])
        bridge, call = statistics.median(bridge_ms), statistics.median(direct_ms)
        call_json = statistics.median(direct_json_ms)
        print(f"list_local of {direct['entries']} entries ({direct['json_bytes']} bytes of JSON), "
              f"{len(bridge_ms)} alternating runs, medians:")
        print(f"  bridge round trip {bridge:7.2f} ms   direct call {call:7.2f} ms   direct call with the JSON text"
              f" the bridge sends {call_json:7.2f} ms")
        print(f"  ratio bridge / direct call {bridge / call:4.2f}x   bridge / direct call with its JSON text"
              f" {bridge / call_json:4.2f}x")

        sshd = s.sshd().details
        remote = os.path.join(sshd["dataFolder"], "bench-upload.bin")
        checkpoints = os.path.join(s.root, "direct-transfers")
        window_t, engine_t = [], []
        for _ in range(max(1, runs // 2)):
            if os.path.exists(remote):
                os.remove(remote)
            answer = s.run_async("""
              const [profile, localPath, remotePath] = args;
              let shown = document.getElementById('bench-progress');
              if (!shown) {
                shown = document.createElement('div');
                shown.id = 'bench-progress';
                shown.style.cssText = 'position:fixed;bottom:0;right:0;background:#fff;z-index:99';
                document.body.appendChild(shown);
              }
              let events = 0;
              const stop = await window.__VELLMAR__.listen('vellmar-transfer-progress', (e) => {
                events++;
                shown.textContent = e.payload.phase + ' ' + e.payload.bytes + ' / ' + e.payload.total;
              });
              const t = performance.now();
              await window.__VELLMAR__.invoke('upload_file', {profile, localPath, remotePath, overwrite: true});
              const seconds = (performance.now() - t) / 1000;
              await stop();
              return {seconds, events};
            """, s.sshd().profile(), src, remote)
            assert answer["ok"], answer
            window_t.append(answer["value"]["seconds"])
            os.remove(remote)
            start = time.monotonic()
            subprocess.run([engine, "upload", src, remote, sshd["host"], str(sshd["port"]), sshd["user"],
                            sshd["privateKey"], sshd["fingerprint"], checkpoints], check=True, capture_output=True)
            engine_t.append(time.monotonic() - start)
            os.remove(remote)
        w, e = statistics.median(window_t), statistics.median(engine_t)
        mb = size / 1e6
        print(f"upload of {size} bytes to a loopback sshd, {len(window_t)} alternating runs, medians:")
        print(f"  in the window {w:6.2f} s ({mb / w:6.1f} MB/s, {answer['value']['events']} progress events shown)"
              f"   direct engine {e:6.2f} s ({mb / e:6.1f} MB/s)   ratio {w / e:4.2f}x")


cores = len(os.sched_getaffinity(0))
goals = []

def load():
    return "load average " + " ".join(f"{x:.2f}" for x in os.getloadavg()) + f" on {os.cpu_count()} cores"


print(f"bench/shell: {cores} cores in use, {load()}")
startup()
bridge_and_upload()
print(f"at the end: {load()}")
print()
for what, ratio, at_most in goals:
    print(f"goal {what}: {ratio:.2f} (at most {at_most}) on {cores} cores: {'reached' if ratio <= at_most else 'NOT reached'}")

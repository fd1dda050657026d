#!/usr/bin/python3
"""Times inspect_reviewed_archive (bench_review_inspect) against the listings a user would run
instead, on the same 100,000-entry ZIP and TAR.GZ, side by side in one run; and measures the
resident peak of reviewing a TAR.GZ that unpacks to 2 GiB."""
import io, os, statistics, subprocess, sys, tarfile, time, zipfile, zlib

ours_bin, data = sys.argv[1], sys.argv[2]
runs = int(os.environ.get("VELLMAR_BENCH_RUNS", "5"))
ENTRIES = 100_000
os.makedirs(data, exist_ok=True)

def name(i):
    return f"dir{i // 1000:03d}/file{i:06d}.txt"

def content(i):
    return (f"entry {i} of the benchmark archive\n" * 3).encode()

zip_path = os.path.join(data, "entries-100000.zip")
tgz_path = os.path.join(data, "entries-100000.tar.gz")
big_path = os.path.join(data, "unpacked-2GiB.tar.gz")

if not os.path.exists(zip_path):
    with zipfile.ZipFile(zip_path + ".part", "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(ENTRIES):
            z.writestr(name(i), content(i))
    os.rename(zip_path + ".part", zip_path)

if not os.path.exists(tgz_path):
    with tarfile.open(tgz_path + ".part", "w:gz", format=tarfile.GNU_FORMAT) as t:
        for i in range(ENTRIES):
            body = content(i)
            info = tarfile.TarInfo(name(i))
            info.size = len(body)
            info.mtime = 1700000000
            t.addfile(info, io.BytesIO(body))
    os.rename(tgz_path + ".part", tgz_path)

if not os.path.exists(big_path):
    # One 2 GiB file of zeros. After a full flush the compressor refers to nothing before, so one
    # compressed MiB is repeated instead of compressing 2 GiB.
    size = 2 << 30
    info = tarfile.TarInfo("zeros.bin")
    info.size = size
    header = info.tobuf(tarfile.GNU_FORMAT)
    mib = bytes(1 << 20)
    c = zlib.compressobj(1, zlib.DEFLATED, -15)
    with open(big_path + ".part", "wb") as f:
        f.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03")
        f.write(c.compress(header) + c.flush(zlib.Z_FULL_FLUSH))
        f.write(c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH))
        chunk = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
        for _ in range(1, size >> 20):
            f.write(chunk)
        end = bytes(1024)
        f.write(c.compress(end) + c.flush(zlib.Z_FINISH))
        crc = zlib.crc32(header)
        for _ in range(size >> 20):
            crc = zlib.crc32(mib, crc)
        crc = zlib.crc32(end, crc)
        total = len(header) + size + len(end)
        f.write(crc.to_bytes(4, "little") + (total & 0xFFFFFFFF).to_bytes(4, "little"))
    os.rename(big_path + ".part", big_path)

rss_file = os.path.join(data, "peak-rss")

def run_once(cmd):
    """Wall time and peak resident size (KiB) of one run. GNU time reports the peak of the tool
    alone (a child forked from this interpreter would carry the interpreter's own peak into its
    figure)."""
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file, *cmd],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{p.stderr.decode(errors='replace')}")
    with open(rss_file) as f:
        return elapsed, int(f.read().split()[-1])

py = "/usr/bin/python3"
zip_py = "import zipfile,sys\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.file_size, i.compress_size, i.filename)"
tar_py = "import tarfile,sys\nfor m in tarfile.open(sys.argv[1]): print(m.size, m.type, m.name)"

def table(title, path, rows):
    """Runs the tools in turn, one run each, for one untimed warm-up round and `runs` timed ones;
    the order is reversed every other round, so that no tool always follows the same one. The
    first row is Vellmar; every other row gets the median of the ratios Vellmar / tool of the same
    round."""
    print(f"\n{title}: {os.path.basename(path)}, {os.path.getsize(path):,} bytes")
    times = {label: [] for label, _ in rows}
    peaks = {label: [] for label, _ in rows}
    for r in range(runs + 1):
        order = rows if r % 2 == 0 else rows[::-1]
        for label, cmd in order:
            t, rss = run_once(cmd)
            if r:
                times[label].append(t)
                peaks[label].append(rss)
    ours = rows[0][0]
    print(f"  {'tool':<36}{'median s':>10}{'Vellmar/tool':>14}{'peak RSS MiB':>14}")
    results = {}
    for label, _ in rows:
        t = statistics.median(times[label])
        ratio = None if label == ours else statistics.median(a / b for a, b in zip(times[ours], times[label]))
        results[label] = (t, ratio, max(peaks[label]))
        shown = "" if ratio is None else f"{ratio:.2f}"
        print(f"  {label:<36}{t:>10.3f}{shown:>14}{max(peaks[label]) / 1024:>14.1f}")
    return results

print(f"bench/review: {len(os.sched_getaffinity(0))} cores in use; {runs} rounds after one warm-up round, "
      f"the tools in turn; medians; Vellmar/tool = the median of the ratios of the same round (lower is better)")
ours = "Vellmar inspect (copy+SHA-256+review)"
z = table("ZIP, 100,000 entries", zip_path, [
    (ours, [ours_bin, zip_path]),
    ("unzip -l", ["unzip", "-l", zip_path]),
    ("bsdtar -tvf", ["bsdtar", "-tvf", zip_path]),
    ("python3 zipfile listing", [py, "-c", zip_py, zip_path]),
])
t = table("TAR.GZ, 100,000 entries", tgz_path, [
    (ours, [ours_bin, tgz_path]),
    ("bsdtar -tvf", ["bsdtar", "-tvf", tgz_path]),
    ("tar -tvzf (GNU)", ["tar", "-tvzf", tgz_path]),
    ("python3 tarfile listing", [py, "-c", tar_py, tgz_path]),
])
b = table("TAR.GZ unpacking to 2 GiB (one entry)", big_path, [
    (ours, [ours_bin, big_path]),
    ("bsdtar -tvf", ["bsdtar", "-tvf", big_path]),
])

cores = len(os.sched_getaffinity(0))

def goal(title, results, tool, at_most):
    ratio = results[tool][1]
    print(f"goal {title}: Vellmar/{tool} = {ratio:.2f} (at most {at_most}) on {cores} cores: "
          f"{'reached' if ratio <= at_most else 'NOT reached'} ({results[ours][0]:.3f} s against {results[tool][0]:.3f} s)")

print()
goal("ZIP, 100,000 entries", z, "unzip -l", 0.3)
goal("TAR.GZ, 100,000 entries", t, "bsdtar -tvf", 0.6)
goal("TAR.GZ unpacking to 2 GiB", b, "bsdtar -tvf", 0.9)
print(f"2 GiB-unpacked TAR.GZ reviewed with a resident peak of {b[ours][2] / 1024:.1f} MiB")

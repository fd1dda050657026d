#!/usr/bin/python3
"""Times inspect_reviewed_archive (bench_review_inspect) against the listings a user would run
instead, on the same 100,000-entry ZIP and TAR.GZ, side by side in one run; and measures the
resident peak of reviewing a TAR.GZ that unpacks to 2 GiB."""
import io, os, statistics, subprocess, sys, tarfile, time, zipfile, zlib

ours, data = sys.argv[1], sys.argv[2]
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

def measure(cmd):
    """Median wall time and largest peak resident size (KiB) over the runs, after one warm-up run.
    GNU time reports the peak of the tool alone (a child forked from this interpreter would carry
    the interpreter's own peak into its figure)."""
    times, peaks = [], []
    for r in range(runs + 1):
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file, *cmd],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if p.returncode != 0:
            sys.exit(f"failed: {' '.join(cmd)}\n{p.stderr.decode(errors='replace')}")
        if r:
            times.append(elapsed)
            with open(rss_file) as f:
                peaks.append(int(f.read().split()[-1]))
    return statistics.median(times), max(peaks)

py = "/usr/bin/python3"
zip_py = "import zipfile,sys\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.file_size, i.compress_size, i.filename)"
tar_py = "import tarfile,sys\nfor m in tarfile.open(sys.argv[1]): print(m.size, m.type, m.name)"

def table(title, path, rows):
    print(f"\n{title}: {os.path.basename(path)}, {os.path.getsize(path):,} bytes")
    results = [(label, *measure(cmd)) for label, cmd in rows]
    base = results[0][1]
    print(f"  {'tool':<36}{'median s':>10}{'ratio to tool':>15}{'peak RSS MiB':>14}")
    for label, t, rss in results:
        ratio = "" if label == results[0][0] else f"{t / base:.2f}x"
        print(f"  {label:<36}{t:>10.3f}{ratio:>15}{rss / 1024:>14.1f}")
    return results

print(f"bench/review: {len(os.sched_getaffinity(0))} cores in use; median of {runs} runs each, after one warm-up; ratio = tool time / Vellmar time")
z = table("ZIP, 100,000 entries", zip_path, [
    ("Vellmar inspect (copy+SHA-256+review)", [ours, zip_path]),
    ("unzip -l", ["unzip", "-l", zip_path]),
    ("bsdtar -tvf", ["bsdtar", "-tvf", zip_path]),
    ("python3 zipfile listing", [py, "-c", zip_py, zip_path]),
])
t = table("TAR.GZ, 100,000 entries", tgz_path, [
    ("Vellmar inspect (copy+SHA-256+review)", [ours, tgz_path]),
    ("bsdtar -tvf", ["bsdtar", "-tvf", tgz_path]),
    ("tar -tvzf (GNU)", ["tar", "-tvzf", tgz_path]),
    ("python3 tarfile listing", [py, "-c", tar_py, tgz_path]),
])
b = table("TAR.GZ unpacking to 2 GiB (one entry)", big_path, [
    ("Vellmar inspect (copy+SHA-256+review)", [ours, big_path]),
    ("bsdtar -tvf", ["bsdtar", "-tvf", big_path]),
])

def goal(title, ours, theirs, tool, at_most):
    ratio = ours / theirs
    print(f"goal {title}: Vellmar/{tool} = {ratio:.2f} (at most {at_most}): {'reached' if ratio <= at_most else 'NOT reached'} "
          f"({ours:.3f} s against {theirs:.3f} s)")

print()
goal("ZIP, 100,000 entries", z[0][1], z[1][1], "unzip -l", 0.3)
goal("TAR.GZ, 100,000 entries", t[0][1], t[1][1], "bsdtar -tvf", 0.5)
goal("TAR.GZ unpacking to 2 GiB", b[0][1], b[1][1], "bsdtar -tvf", 1.0)
print(f"2 GiB-unpacked TAR.GZ reviewed with a resident peak of {b[0][2] / 1024:.1f} MiB")

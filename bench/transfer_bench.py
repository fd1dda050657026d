#!/usr/bin/python3
"""Times a 1 GiB upload and download through the transfer engine (bench_transfer_run) against
OpenSSH's sftp put and get of the same file to the same server, fresh destinations each time,
alternating runs; prints medians, ratios, the engine's phase times and peak resident sizes.

The server is a private sshd on 127.0.0.1 with the in-process SFTP server, so that neither client
pays for a login shell starting the subsystem."""
import json, os, shutil, socket, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_data import pattern_source  # noqa: E402

ours, data = sys.argv[1], os.path.abspath(sys.argv[2])
runs = int(os.environ.get("VELLMAR_BENCH_RUNS", "3"))
size = int(os.environ.get("VELLMAR_BENCH_BYTES", str(1 << 30)))
os.makedirs(data, exist_ok=True)

src = pattern_source(data, size)

work = tempfile.mkdtemp(prefix="vellmar-bench-transfer-", dir=data)
sshd = None
try:
    keys = os.path.join(work, "keys")
    os.makedirs(keys)
    for name in ("host", "client"):
        subprocess.run(["/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(keys, name)], check=True)
    shutil.copy(os.path.join(keys, "client.pub"), os.path.join(keys, "authorized_keys"))
    fingerprint = subprocess.run(["/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", os.path.join(keys, "host.pub")],
                                 check=True, capture_output=True, text=True).stdout.split()[1]
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    user = os.environ.get("USER") or subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
    config = os.path.join(work, "sshd_config")
    with open(config, "w") as f:
        f.write(f"""ListenAddress 127.0.0.1:{port}
HostKey {keys}/host
PidFile {work}/sshd.pid
AuthorizedKeysFile {keys}/authorized_keys
Subsystem sftp internal-sftp
UsePAM no
StrictModes no
PermitRootLogin yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UseDNS no
PrintMotd no
LogLevel ERROR
""")
    os.makedirs("/run/sshd", exist_ok=True)
    sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-f", config, "-E", os.path.join(work, "sshd.log")])
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)

    remote_dir = os.path.join(work, "remote")
    local_dir = os.path.join(work, "local")
    os.makedirs(remote_dir)
    os.makedirs(local_dir)
    key = os.path.join(keys, "client")
    sftp = ["/usr/bin/sftp", "-q", "-b", "-", "-i", key, "-P", str(port), "-o", "StrictHostKeyChecking=no",
            "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", f"{user}@127.0.0.1"]

    def run_with_rusage(argv, stdin=None):
        start = time.monotonic()
        p = subprocess.Popen(argv, stdin=subprocess.PIPE if stdin else None, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        if stdin:
            p.stdin.write(stdin.encode())
            p.stdin.close()
        out = p.stdout.read().decode()
        err = p.stderr.read().decode()
        _, status, usage = os.wait4(p.pid, 0)
        elapsed = time.monotonic() - start
        if status != 0:
            sys.exit(f"{argv[0]} failed: {err.strip()}")
        return elapsed, out, usage.ru_maxrss

    def fresh(path):
        if os.path.exists(path):
            os.remove(path)

    remote_file = os.path.join(remote_dir, "up.bin")
    local_file = os.path.join(local_dir, "down.bin")
    checkpoints = os.path.join(work, "transfers")
    results = {k: [] for k in ("ours_up", "ssh_up", "ours_down", "ssh_down")}
    phases = {"up": [], "down": []}
    peaks = {k: [] for k in results}
    # The remote source of every download: the file the uploads write, same bytes as the source.
    down_source = os.path.join(remote_dir, "down-source.bin")
    shutil.copy(src, down_source)
    profile_args = ["127.0.0.1", str(port), user, key, fingerprint]

    def bare(kind, call, window=0):
        """One bare libssh2 loop over the whole file: MB/s."""
        if kind == "read":
            argv = [ours, "bare-read", down_source, *profile_args, str(call), str(window)]
        else:
            fresh(remote_file)
            argv = [ours, "bare-write", str(size), remote_file, *profile_args, str(call)]
        _, out, _ = run_with_rusage(argv)
        return json.loads(out)["bytes"] / 1e6 / json.loads(out)["seconds"]

    # libssh2 alone, by call size and receive window, once each: what the engine's calls should be.
    version = subprocess.run([ours, "libssh2-version"], check=True, capture_output=True, text=True).stdout.strip()
    cores = len(os.sched_getaffinity(0))
    print(f"bare libssh2 {version} loops on the same server, {cores} cores in use (MB/s, one run each):")
    for call in (256 << 10, 1 << 20, 2 << 20, 4 << 20):
        for window in (0, 16 << 20):
            print(f"  read  call {call >> 10:5d} KiB, window {'+16 MiB' if window else 'default':8s} {bare('read', call, window):7.1f}")
    for call in (64 << 10, 256 << 10, 1 << 20, 2 << 20):
        print(f"  write call {call >> 10:5d} KiB                   {bare('write', call):7.1f}")

    bare_rates = {"read": [], "write": []}
    for r in range(runs):
        # The engine's call sizes: 2 MiB reads, 1 MiB writes in flight.
        bare_rates["read"].append(bare("read", 2 << 20))
        bare_rates["write"].append(bare("write", 1 << 20))
        fresh(remote_file)
        t, out, peak = run_with_rusage([ours, "upload", src, remote_file, "127.0.0.1", str(port), user, key,
                                        fingerprint, checkpoints])
        results["ours_up"].append(t); peaks["ours_up"].append(peak); phases["up"].append(json.loads(out))
        fresh(remote_file)
        t, _, peak = run_with_rusage(sftp, f"put {src} {remote_file}\n")
        results["ssh_up"].append(t); peaks["ssh_up"].append(peak)
        fresh(remote_file)
        fresh(local_file)
        t, out, peak = run_with_rusage([ours, "download", local_file, down_source, "127.0.0.1", str(port), user, key,
                                        fingerprint, checkpoints])
        results["ours_down"].append(t); peaks["ours_down"].append(peak); phases["down"].append(json.loads(out))
        fresh(local_file)
        t, _, peak = run_with_rusage(sftp, f"get {down_source} {local_file}\n")
        results["ssh_down"].append(t); peaks["ssh_down"].append(peak)
        fresh(local_file)

    med = {k: statistics.median(v) for k, v in results.items()}
    mb = size / 1e6
    bare_med = {k: statistics.median(v) for k, v in bare_rates.items()}
    print(f"transfer of {size} bytes on loopback with libssh2 {version}, {cores} cores in use, {runs} alternating runs, medians (seconds, MB/s):")
    for way, label in (("up", "upload"), ("down", "download")):
        o, s = med[f"ours_{way}"], med[f"ssh_{way}"]
        print(f"  {label:8s}  vellmar {o:6.2f} s ({mb / o:6.1f} MB/s)   sftp {s:6.2f} s ({mb / s:6.1f} MB/s)"
              f"   ratio {o / s:4.2f}x")
        ph = {k: statistics.median([p[k] for p in phases[way]]) for k in ("connect", "hash", "copy", "verify")}
        print(f"            vellmar phases: connect {ph['connect']:.2f}  hash {ph['hash']:.2f}  copy {ph['copy']:.2f}"
              f"  verify {ph['verify']:.2f}")
        print(f"            peak resident: vellmar {max(peaks[f'ours_{way}']) / 1024:.1f} MiB,"
              f" sftp {max(peaks[f'ssh_{way}']) / 1024:.1f} MiB")
        # The passes that move bytes over SFTP, against the bare loop of the same direction.
        sftp_passes = [("copy", "write"), ("verify", "read")] if way == "up" else [("hash", "read"), ("copy", "read")]
        for phase, kind in sftp_passes:
            rate = mb / ph[phase]
            share = rate / bare_med[kind]
            print(f"            {phase:6s} pass {rate:7.1f} MB/s = {share * 100:5.1f} % of bare libssh2 {kind}"
                  f" ({bare_med[kind]:.1f} MB/s)   goal >= 90 %: {'met' if share >= 0.9 else 'NOT met'}")
        goal = 3.0
        print(f"            goal {label} <= {goal}x sftp: {'met' if o / s <= goal else 'NOT met'}")
finally:
    if sshd:
        sshd.terminate()
        sshd.wait()
    shutil.rmtree(work, ignore_errors=True)

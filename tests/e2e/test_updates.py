#!/usr/bin/python3
"""Updates in the real window, against a loopback HTTPS update server: the program, built with
updater settings that point at that server, shows the offered version; a release with a wrong
signature shows the core's sentence and keeps the running version; a signed release installs over
the installed application folder and the program restarts into the new version."""

import contextlib
import hashlib
import json
import os
import shutil
import signal
import subprocess
import tarfile
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))

import harness  # noqa: E402
from harness import WindowTest, alive, click, dialog, no_dialog, sha256, until, wait_for  # noqa: E402

HOST = "updates.vellmar.test"
APP_ID = "com.halvornesystems.vellmar"  # the application's identifier, the name of its desktop entry
KEYS = os.environ.get("VELLMAR_UPDATE_E2E_DIR", "")
SIGNATURE_REFUSED = "The update signature or signed version could not be verified."


def run(*argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw).stdout


class UpdateServer:
    """The HTTPS test peer on the port the test build connects to, with a certificate for the
    update host signed by the authority the test build trusts."""

    def __init__(self, folder, port):
        self.folder = folder
        self.routes_path = os.path.join(folder, "routes.json")
        self.routes = {}
        self.write_routes()
        # The CA file's path is compiled into the test build; its contents are made here.
        ca = os.path.join(KEYS, "ca.pem")
        ca_key = os.path.join(folder, "ca.key")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run("openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Vellmar Update Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        key, csr, cert, ext = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem", "server.ext"))
        run("openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=" + HOST)
        with open(ext, "w") as f:
            f.write(f"subjectAltName=DNS:{HOST}\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\n")
        run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
            "-days", "2", "-extfile", ext)
        self.log = os.path.join(folder, "requests.log")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(ROOT, "tests", "fixtures", "https_peer.py"), "--cert", cert, "--key", key,
             "--routes", self.routes_path, "--log", self.log, "--port", str(port)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != str(port):
            raise RuntimeError(f"the update server could not listen on port {port}")

    def write_routes(self):
        tmp = self.routes_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(self.routes, f)
        os.replace(tmp, self.routes_path)

    def serve(self, path, body, status=200, content_type="application/octet-stream"):
        name = os.path.join(self.folder, f"body-{len(self.routes)}")
        with open(name, "wb") as f:
            f.write(body)
        self.routes[path] = {"status": status, "body_file": name, "body_size": len(body),
                             "headers": [["Content-Type", content_type]]}
        self.write_routes()

    def nothing_newer(self, path):
        self.routes[path] = {"status": 204, "body_size": 0}
        self.write_routes()

    def requested(self):
        with open(self.log) as f:
            return [json.loads(line)["path"] for line in f if line.strip()]

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def install_folder(prefix, binary):
    """The installed application folder of this build, holding the given program."""
    run("cmake", "--install", os.environ["VELLMAR_BUILD_DIR"], "--prefix", prefix)
    folder = os.path.join(prefix, "lib", "vellmar")
    shutil.copy2(binary, os.path.join(folder, "vellmar"))
    return folder


def base64_of(path):
    return run("base64", "-w0", path)


def programs_at(path):
    """Processes whose program is the file at path."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{pid}/exe") == path and alive(int(pid)):
                found.append(int(pid))
        except OSError:
            pass
    return found


@unittest.skipUnless(KEYS, "needs the update test builds")
class DesktopUpdate(WindowTest):
    def test_offered_version_refused_signature_and_signed_install(self):
        old_version, new_version = os.environ["VELLMAR_UPDATE_INSTALLED_VERSION"], os.environ["VELLMAR_UPDATE_NEXT_VERSION"]
        work = tempfile.mkdtemp(prefix="vellmar-update-e2e-")
        self.addCleanup(shutil.rmtree, work, True)
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            os.environ.pop(name, None)
        server = UpdateServer(work, int(os.environ["VELLMAR_UPDATE_E2E_PORT"]))
        self.addCleanup(server.stop)

        # The installed folder runs this version; the release holds the next one, signed with the
        # release key, and the same bytes signed with another key.
        installed = install_folder(os.path.join(work, "installed"), os.environ["VELLMAR_UPDATE_INSTALLED"])
        program = os.path.join(installed, "vellmar")
        # Started as from a terminal: through the prefix's bin link, outside the folder an update replaces.
        link = os.path.join(work, "installed", "bin", "vellmar")
        next_folder = install_folder(os.path.join(work, "next"), os.environ["VELLMAR_UPDATE_NEXT"])
        artifact = run(os.path.join(ROOT, "scripts", "pack-release"), next_folder, new_version,
                       os.path.join(KEYS, "release.key"), os.path.join(work, "release")).strip()
        with open(artifact, "rb") as f:
            artifact_bytes = f.read()
        stranger = os.path.join(work, "stranger")
        os.makedirs(stranger)
        run("minisign", "-G", "-f", "-W", "-p", os.path.join(stranger, "k.pub"), "-s", os.path.join(stranger, "k.key"))
        forged = os.path.join(stranger, "forged.minisig")
        run("minisign", "-S", "-s", os.path.join(stranger, "k.key"), "-m", artifact, "-x", forged,
            "-t", f"timestamp:{int(time.time())}\tversion:{new_version}")

        digest = hashlib.sha256(artifact_bytes).hexdigest()
        file_path = f"/vellmar/updates/files/{digest}/{os.path.basename(artifact)}"
        server.serve(file_path, artifact_bytes)

        def offer(signature_file):
            manifest = {"version": new_version, "notes": "Next.", "pub_date": "2026-12-01T10:00:00Z",
                        "platforms": {"linux-x86_64": {"url": f"https://{HOST}{file_path}",
                                                       "signature": base64_of(signature_file)}}}
            server.serve(f"/vellmar/updates/stable/linux/x86_64/{old_version}", json.dumps(manifest).encode(),
                         content_type="application/json")

        offer(forged)
        server.nothing_newer(f"/vellmar/updates/stable/linux/x86_64/{new_version}")
        installed_before = sha256(program)

        # The session runs the installed program, not the build's own.
        self.addCleanup(os.environ.__setitem__, "VELLMAR_BINARY", os.environ.get("VELLMAR_BINARY", ""))
        os.environ["VELLMAR_BINARY"] = link
        s = self.start()
        d = s.driver
        self.close_welcome(d)
        settings = lambda: d.find_element(harness.By.XPATH, "//aside//button[normalize-space(span[1])='Settings']")  # noqa: E731
        until(d, lambda: "Update available" in harness.content(d, settings()), what="the badge")
        settings().click()
        status = lambda: harness.text_of(d, ".update-row [role=status]")  # noqa: E731
        until(d, lambda: status() == f"Vellmar {new_version} is available.", what="the offered version")
        self.assertIn(old_version, harness.content(d, d.find_element(harness.By.CSS_SELECTOR, ".settings .version")))

        # A release signed by someone else: the core's sentence, and the running version stays.
        click(d, "Install update")
        click(d, "Install and restart", dialog(d, f"Install Vellmar {new_version}?"))
        until(d, lambda: status() == SIGNATURE_REFUSED, timeout=120, what="the refusal")
        no_dialog(d)
        self.assertEqual(sha256(program), installed_before)
        self.assertTrue(alive(s.app_pid))
        self.assertEqual(sorted(os.listdir(os.path.dirname(installed))), ["vellmar"])
        self.assertEqual(server.requested().count(file_path), 1)

        # The signed release: installed over the folder, then the program starts again from it.
        offer(artifact + ".sig")
        old_pid = s.app_pid
        click(d, "Install update")
        click(d, "Install and restart", dialog(d, f"Install Vellmar {new_version}?"))
        wait_for(lambda: not alive(old_pid), timeout=120, what="the old program to end")
        restarted = wait_for(lambda: [p for p in programs_at(program) if p != old_pid], timeout=60,
                             what="the restarted program")
        self.addCleanup(self.stop, restarted)
        self.assertEqual(sha256(program), sha256(os.environ["VELLMAR_UPDATE_NEXT"]))
        self.assertEqual(sha256(link), sha256(program), "the link starts the new version")
        self.assertEqual(sorted(os.listdir(os.path.dirname(installed))), ["vellmar"])
        # The folder holds what the artifact holds (the next install's folder less its desktop entry);
        # the desktop's entry, outside the folder, still starts the program there.
        with tarfile.open(artifact) as packed:
            released = {name.split("/")[1] for name in packed.getnames() if "/" in name}
        self.assertEqual(sorted(os.listdir(installed)), sorted(released))
        self.assertEqual(sorted(released | {APP_ID + ".desktop"}), sorted(os.listdir(next_folder)))
        with open(os.path.join(work, "installed", "share", "applications", APP_ID + ".desktop")) as f:
            self.assertIn(f'Exec="{program}"\n', f.read())
        def window_of(pid):
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Vellmar$"],
                                   env=s.env(), capture_output=True, text=True)
            return found.stdout.split()
        wait_for(lambda: window_of(restarted[0]), timeout=60, what="the restarted window")
        self.stop(restarted)

        # Started again, it runs the new version and finds nothing newer.
        s.quit_app()
        s.start_app()
        d = s.driver
        settings().click()
        until(d, lambda: status() == "You’re up to date.", what="no further update")
        self.assertEqual(harness.content(d, d.find_element(harness.By.CSS_SELECTOR, ".settings .version")), new_version)
        self.assertEqual(s.invoke("plugin:app|version"), {"ok": True, "value": new_version})

    @staticmethod
    def stop(pids):
        # A process may end between the look and the signal: that is what was wanted.
        for pid in pids:
            if alive(pid):
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGTERM)
        try:
            wait_for(lambda: not any(alive(p) for p in pids), timeout=20, what="the restarted program to end")
        except TimeoutError:
            for pid in pids:
                if alive(pid):
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(pid, signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()

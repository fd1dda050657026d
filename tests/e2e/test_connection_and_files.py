#!/usr/bin/python3
"""The interface in the real window, against the real core and the real sshd on loopback:
host-key trust and the saved profile without secrets, a changed host key, both panes, an upload
and a download through the transfer dialog, the core's authentication text, a name that carries a
right-to-left override, names that are not UTF-8 through the page's bridge and storage and through
transfers under their exact bytes (also into NTFS volumes, which refuse them), downloads into a
local folder whose name holds a backslash and Up from it, and the theme following GTK."""

import errno
import io
import json
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest
import zipfile

import harness
from harness import (GtkTheme, Sshd, WindowTest, click, dialog, field, no_dialog, row, row_names, sha256, stored_items,
                     type_into, until, wait_text)

PROFILE_KEY = "vellmar.connection-profile.v1"


class Forwarder:
    """A loopback TCP port whose connections go to a target that the test can switch, so that one
    host and port can be served by two servers with different host keys."""

    def __init__(self, target_port):
        self.target = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.open = []
        self.running = True
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while self.running:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.target), timeout=10)
            except OSError:
                client.close()
                continue
            server.settimeout(None)
            self.open += [client, server]
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(source, sink):
        try:
            while chunk := source.recv(65536):
                sink.sendall(chunk)
        except OSError:
            pass
        finally:
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self.running = False
        self.listener.close()
        for s in self.open:
            s.close()


def served_fingerprint(port):
    """The fingerprint that ssh-keygen prints for the host key the server at port offers."""
    scan = subprocess.run(["ssh-keyscan", "-t", "ed25519", "-p", str(port), "127.0.0.1"],
                          capture_output=True, text=True, check=True, timeout=30).stdout
    out = subprocess.run(["ssh-keygen", "-l", "-E", "sha256", "-f", "-"], input=scan,
                         capture_output=True, text=True, check=True).stdout
    return out.split()[1]


def shown_names(folder):
    return sorted(n for n in os.listdir(folder) if not n.startswith("."))


def assert_remote_pane_lists(test, d, folder, before):
    """The remote pane lists the folder without its dotfiles. `before` is shown_names(folder) from
    before the pane listed it. Other suites and runs add and remove their folders in a shared home,
    so the first listing must hold every entry that was there before and still is, and no dotfile;
    the pane is then refreshed until it and the folder agree."""
    shown = sorted(row_names(d, True))
    now = shown_names(folder)
    if shown == before == now:
        return
    test.assertEqual(sorted(set(before) & set(now) - set(shown)), [], "entries missing from the pane")
    test.assertEqual([n for n in shown if n.startswith(".")], [], "dotfiles in the pane")
    refresh = "Refresh remote files"
    seen = [None]

    def agree():
        now = shown_names(folder)
        if now != seen[0]:
            seen[0] = now
            click(d, refresh)
            return False
        # Refresh is disabled until its listing has landed.
        return sorted(row_names(d, True)) == now and harness.button(d, refresh).is_enabled()

    until(d, agree, what=f"the pane to list {folder} as it stands")


def raw_storage(session):
    data = b""
    folder = session.local_storage_folder()
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            data += f.read()
    return data


class ConnectionAndFiles(WindowTest):
    def test_trust_storage_panes_and_transfers(self):
        def home(folder):
            os.makedirs(os.path.join(folder, "projects"))
            with open(os.path.join(folder, "upload-me.bin"), "wb") as f:
                f.write(os.urandom(300_000) + b"\0end")
            for i in range(5):
                open(os.path.join(folder, f"note-{i}.txt"), "w").write(f"note {i}\n")
            open(os.path.join(folder, ".hidden"), "w").write("x")

        s = self.start(home)
        d = s.driver
        sshd = s.sshd().details
        user, password = sshd["passwordUser"], sshd["password"]
        # A private folder in the password account's home, where the test writes.
        remote_home = os.path.expanduser(f"~{user}")
        work = tempfile.mkdtemp(prefix="vellmar-e2e-", dir=remote_home)
        self.addCleanup(shutil.rmtree, work, True)
        with open(os.path.join(work, "download-me.bin"), "wb") as f:
            f.write(os.urandom(200_000))
        shutil.chown(work, user)
        shutil.chown(os.path.join(work, "download-me.bin"), user)

        self.close_welcome(d)
        # The local pane lists the real home folder; dotfiles stay hidden.
        until(d, lambda: "upload-me.bin" in row_names(d, False), what="the home listing")
        self.assertEqual(sorted(row_names(d, False)),
                         sorted(n for n in os.listdir(s.home) if not n.startswith(".")))

        # A wrong password: the trust stage first, then the core's own text inline.
        click(d, "Quick Connect")
        self.fill_connect(d, sshd["port"], user, "not-the-password")
        click(d, "Connect", dialog(d, "Connect to a server"))
        box = dialog(d, "Verify this server")
        self.assertEqual(self.offered(box), served_fingerprint(sshd["port"]))
        self.assertEqual(self.offered(box), sshd["fingerprint"])
        field(d, "I verified this fingerprint.", box).click()
        click(d, "Trust and connect", box)
        alert = until(d, lambda: box.find_element(harness.By.CSS_SELECTOR, ".inline-error"), what="the inline error")
        core = s.invoke("list_remote", {"profile": {"host": "127.0.0.1", "port": sshd["port"], "username": user,
                                                    "expectedFingerprint": sshd["fingerprint"],
                                                    "password": "not-the-password"}, "path": "."})
        self.assertFalse(core["ok"])
        self.assertEqual(harness.content(d, alert), core["error"])
        self.assertIsNone(harness.local_storage(d, PROFILE_KEY))
        dialog(d, "Verify this server")
        click(d, "Don’t connect", box)
        no_dialog(d)

        # The right password connects; the profile is stored without it.
        home_before = shown_names(remote_home)
        click(d, "Quick Connect")
        self.fill_connect(d, sshd["port"], user, password)
        click(d, "Connect", dialog(d, "Connect to a server"))
        self.trust(d)
        no_dialog(d)
        wait_text(d, ".log-line", "Connected to 127.0.0.1 · host key verified")
        until(d, lambda: os.path.basename(work) in row_names(d, True), what="the server home listing")
        assert_remote_pane_lists(self, d, remote_home, home_before)

        # Into the private remote folder; an upload through the transfer dialog.
        # Select, then "Open folder": a double click can arrive as two clicks on a loaded machine.
        row(d, True, os.path.basename(work)).click()
        click(d, "Open folder", lambda: harness.pane(d, True))
        until(d, lambda: "download-me.bin" in row_names(d, True), what="the remote folder")
        row(d, False, "upload-me.bin").click()
        click(d, "Upload selected local file")
        box = dialog(d, "Upload this file?")
        self.assertIn(f"127.0.0.1 · ./{os.path.basename(work)}/upload-me.bin", harness.content(d, box))
        click(d, "Add to queue", box)
        no_dialog(d)
        wait_text(d, ".log-line", "Upload complete · upload-me.bin · 293 KB", timeout=60)
        uploaded = os.path.join(work, "upload-me.bin")
        self.assertEqual(sha256(uploaded), sha256(os.path.join(s.home, "upload-me.bin")))

        # A download into the shown local folder, once the refresh after the upload has landed.
        click(d, "Files")
        until(d, lambda: "upload-me.bin" in row_names(d, True), what="the refreshed remote pane")
        row(d, True, "download-me.bin").click()
        click(d, "Download selected remote file")
        box = dialog(d, "Download this file?")
        self.assertIn(f"To{os.path.join(s.home, 'download-me.bin')}", harness.content(d, box))
        click(d, "Add to queue", box)
        no_dialog(d)
        wait_text(d, ".log-line", "Download complete · download-me.bin · 195.3 KB", timeout=60)
        self.assertEqual(sha256(os.path.join(s.home, "download-me.bin")), sha256(os.path.join(work, "download-me.bin")))
        click(d, "Files")
        until(d, lambda: "download-me.bin" in row_names(d, False), what="the refreshed local pane")

        # After quitting, the file on disk holds the four members and no secret.
        s.quit_app()
        items = stored_items(s)
        self.assertEqual(json.loads(items[PROFILE_KEY]), {
            "host": "127.0.0.1", "port": sshd["port"], "username": user, "expectedFingerprint": sshd["fingerprint"]})
        self.assertEqual(items[PROFILE_KEY], json.dumps(json.loads(items[PROFILE_KEY]), separators=(",", ":")))
        raw = raw_storage(s)
        for secret in (password, "not-the-password"):
            self.assertNotIn(secret.encode(), raw)
            self.assertNotIn(secret.encode("utf-16-le"), raw)
        jobs = json.loads(items["vellmar.transfers.v1"])
        self.assertEqual([(j["direction"], j["status"]) for j in jobs], [("upload", "finished"), ("download", "finished")])

    def test_a_changed_host_key_disconnects_and_offers_the_replacement(self):
        s = self.start()
        d = s.driver
        first = s.sshd().details
        second = Sshd()
        self.addCleanup(second.stop)
        forward = Forwarder(first["port"])
        self.addCleanup(forward.close)
        user, password = first["passwordUser"], first["password"]
        self.assertNotEqual(first["fingerprint"], second.details["fingerprint"])

        self.close_welcome(d)
        click(d, "Quick Connect")
        self.fill_connect(d, forward.port, user, password)
        click(d, "Connect", dialog(d, "Connect to a server"))
        self.trust(d)
        no_dialog(d)
        until(d, lambda: "Server home" in harness.content(d, harness.pane(d, True)), what="the connected remote pane")

        # The same host and port now answer with another key.
        forward.target = second.details["port"]
        click(d, "Quick Connect")
        box = dialog(d, "Connect to a server")
        self.assertEqual(field(d, "Session password", box).get_attribute("value"), password)
        click(d, "Connect", box)
        box = dialog(d, "Server host key changed")
        self.assertIn(first["fingerprint"], harness.content(d, box))
        self.assertEqual(self.offered(box), second.details["fingerprint"])
        self.assertEqual(self.offered(box), served_fingerprint(forward.port))
        self.assertIn("No server connected", harness.content(d, harness.pane(d, True)))
        click(d, "Don’t connect", box)
        no_dialog(d)
        self.assertEqual(json.loads(harness.local_storage(d, PROFILE_KEY))["expectedFingerprint"], first["fingerprint"])

        # Replacing it: the disconnect dropped the password, so it is typed again.
        click(d, "Quick Connect")
        box = dialog(d, "Connect to a server")
        click(d, "Password", box)
        self.assertEqual(field(d, "Session password", box).get_attribute("value"), "")
        type_into(d, "Session password", password, box)
        click(d, "Connect", box)
        box = dialog(d, "Server host key changed")
        click(d, "Review replacement", box)
        self.trust(d, "Server host key changed", "Replace key and connect")
        no_dialog(d)
        wait_text(d, ".log-line", "host key verified")
        self.assertEqual(json.loads(harness.local_storage(d, PROFILE_KEY))["expectedFingerprint"],
                         second.details["fingerprint"])


# U+202E turns the end of the name around: drawn as it is, it reads "invoiceexe.txt".
INVOICE = "invoice\u202etxt.exe"
INVOICE_SHOWN = "invoice\u27e8U+202E\u27e9txt.exe"

# The characters of an element in the order the window draws them: line by line, left to right;
# characters that take no room are left out.
LAID_OUT = """
const chars = [];
const walker = document.createTreeWalker(arguments[0], NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  for (let i = 0; i < node.length; i++) {
    const range = document.createRange();
    range.setStart(node, i);
    range.setEnd(node, i + 1);
    const box = range.getBoundingClientRect();
    if (box.width > 0) chars.push({ box, text: node.data[i] });
  }
}
chars.sort((a, b) => (a.box.top + a.box.bottom) - (b.box.top + b.box.bottom));
const lines = [];
for (const c of chars) {
  const line = lines[lines.length - 1];
  if (line && (c.box.top + c.box.bottom) / 2 < line.bottom) line.chars.push(c);
  else lines.push({ bottom: c.box.bottom, chars: [c] });
}
return lines.map((line) => line.chars.sort((a, b) => a.box.left - b.box.left).map((c) => c.text).join("")).join("");
"""


class DisguisedNames(WindowTest):
    def laid_out(self, element):
        return self.driver.execute_script(LAID_OUT, element)

    def test_a_right_to_left_override_in_a_name_is_spelled_out_and_the_file_is_sent_exactly(self):
        def home(folder):
            with open(os.path.join(folder, INVOICE), "wb") as f:
                f.write(b"MZ" + os.urandom(5_000))

        s = self.start(home)
        d = self.driver = s.driver
        sshd = s.sshd().details
        user = sshd["passwordUser"]
        work = tempfile.mkdtemp(prefix="vellmar-e2e-", dir=os.path.expanduser(f"~{user}"))
        self.addCleanup(shutil.rmtree, work, True)
        shutil.chown(work, user)
        self.close_welcome(d)

        # The check itself sees the disguise: the name drawn as it is reads "invoiceexe.txt".
        raw = d.execute_script(
            "const probe = document.createElement('span'); probe.textContent = arguments[0];"
            "document.body.append(probe); return probe;", INVOICE)
        self.assertTrue(self.laid_out(raw).endswith("exe.txt"), self.laid_out(raw))
        d.execute_script("arguments[0].remove()", raw)

        until(d, lambda: INVOICE_SHOWN in row_names(d, False), what="the name spelled out in the local pane")
        name = row(d, False, INVOICE_SHOWN)
        self.assertEqual(self.laid_out(name), INVOICE_SHOWN)
        self.assertEqual(name.get_attribute("title"), INVOICE_SHOWN)
        name.click()
        strip = d.find_element(harness.By.CSS_SELECTOR, ".selected-name")
        self.assertEqual(self.laid_out(strip), INVOICE_SHOWN)

        click(d, "Quick Connect")
        self.fill_connect(d, sshd["port"], user, sshd["password"])
        click(d, "Connect", dialog(d, "Connect to a server"))
        self.trust(d)
        no_dialog(d)
        row(d, True, os.path.basename(work)).click()
        click(d, "Open folder", lambda: harness.pane(d, True))
        until(d, lambda: "0 items" in harness.content(d, harness.pane(d, True)), what="the empty remote folder")

        row(d, False, INVOICE_SHOWN).click()
        click(d, "Upload selected local file")
        box = dialog(d, "Upload this file?")
        terms = box.find_elements(harness.By.CSS_SELECTOR, "dd")
        self.assertEqual(self.laid_out(terms[0]), os.path.join(s.home, INVOICE_SHOWN))
        self.assertEqual(self.laid_out(terms[1]), f"127.0.0.1 · ./{os.path.basename(work)}/{INVOICE_SHOWN}")
        click(d, "Add to queue", box)
        no_dialog(d)
        wait_text(d, ".log-line", f"Upload complete · {INVOICE_SHOWN} · 4.9 KB", timeout=60)
        # Read again should the list re-render between the look and the read.
        shown = until(d, lambda: self.laid_out(d.find_element(harness.By.CSS_SELECTOR, "article.job .job-body strong")),
                      what="the job's name")
        self.assertEqual(shown, INVOICE_SHOWN)

        # The server got the file under its exact name, and its pane spells that name out too.
        self.assertEqual(os.listdir(work), [INVOICE])
        self.assertEqual(sha256(os.path.join(work, INVOICE)), sha256(os.path.join(s.home, INVOICE)))
        click(d, "Files")
        until(d, lambda: row_names(d, True) == [INVOICE_SHOWN], what="the uploaded file in the remote pane")
        self.assertEqual(self.laid_out(row(d, True, INVOICE_SHOWN)), INVOICE_SHOWN)


class NamesThatAreNotUtf8(WindowTest):
    def test_rows_that_look_alike_reach_their_own_files(self):
        # A Latin-1 folder name, and in it two files whose names show alike: x\xff.txt, as old
        # systems name files, and a real x\ufffd.txt.
        files = {b"x\xff.txt": b"Latin-1 name, thirty-eight bytes long.", "x\ufffd.txt".encode(): b"real U+FFFD name"}

        def home(folder):
            inside = os.path.join(os.fsencode(folder), b"d\xe9p")
            os.makedirs(inside)
            for name, data in files.items():
                with open(os.path.join(inside, name), "wb") as f:
                    f.write(data)

        s = self.start(home)
        d = s.driver
        self.close_welcome(d)
        shown = "d\ufffdp"
        until(d, lambda: shown in row_names(d, False), what="the Latin-1 folder")
        # Opened in the pane: the folder's path goes back to the core as the listing gave it.
        row(d, False, shown).click()
        click(d, "Open folder", lambda: harness.pane(d, False))
        until(d, lambda: row_names(d, False) == ["x\ufffd.txt", "x\ufffd.txt"], what="the folder's two rows")

        # Each row's path, sent with JSON.stringify and kept in local storage on the way, names its
        # own file: each goes into a ZIP of its own.
        answer = s.run_async("""
            const invoke = window.__VELLMAR__.invoke;
            const home = await invoke("local_home");
            const above = await invoke("list_local", {path: home});
            const rows = await invoke("list_local", {path: above.find((r) => r.name === args[0]).path});
            const out = [];
            for (const r of rows) {
              localStorage.setItem("vellmar.e2e-path", JSON.stringify(r.path));
              const kept = JSON.parse(localStorage.getItem("vellmar.e2e-path"));
              const made = await invoke("create_zip", {sources: [kept], destination: `${home}/out-${r.size}.zip`});
              out.push({kept: kept === r.path, size: r.size, bytes: made.bytes});
            }
            localStorage.removeItem("vellmar.e2e-path");
            return out;""", shown)
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(sorted(answer["value"], key=lambda e: e["size"]),
                         [{"kept": True, "size": n, "bytes": n} for n in sorted(len(v) for v in files.values())])
        for data in files.values():
            with zipfile.ZipFile(os.path.join(s.home, f"out-{len(data)}.zip")) as z:
                self.assertEqual([z.read(i) for i in z.infolist()], [data])


def mount_ntfs(test, image, folder, owner=None):
    """A fresh NTFS volume, the file system of Windows disks, mounted at folder through ntfs-3g.
    Its names are UTF-16, so it refuses every name that is not UTF-8 with the system's EILSEQ.
    Skips the test, saying why, where no such volume can be mounted here."""
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        test.skipTest("mounting an NTFS volume through FUSE needs root and /dev/fuse")
    if not (shutil.which("mkntfs") and shutil.which("ntfs-3g")):
        test.skipTest("mkntfs and ntfs-3g (the Debian package ntfs-3g) are not installed")
    with open(image, "wb") as f:
        f.truncate(8 * 1024 * 1024)
    subprocess.run(["mkntfs", "-q", "-F", "-f", image], check=True, capture_output=True, timeout=60)
    os.makedirs(folder, exist_ok=True)
    options = ["-o", f"uid={owner[0]},gid={owner[1]}"] if owner else []
    mounted = subprocess.run(["ntfs-3g", *options, image, folder], capture_output=True, text=True, timeout=60)
    if mounted.returncode != 0:
        test.skipTest(f"ntfs-3g could not mount a volume here: {mounted.stderr.strip()}")
    test.addCleanup(subprocess.run, ["umount", folder], check=True, timeout=60)


def remote_work_folder(test, sshd):
    """A private folder in the password account's home, where the test writes."""
    user = sshd["passwordUser"]
    work = tempfile.mkdtemp(prefix="vellmar-e2e-", dir=os.path.expanduser(f"~{user}"))
    test.addCleanup(shutil.rmtree, work, True)
    shutil.chown(work, user)
    return work


def name_rows(driver, remote):
    return harness.pane(driver, remote).find_elements(harness.By.CSS_SELECTOR, "tbody .file-name")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class TransferSteps(WindowTest):
    """Steps of the cases that move files through the transfer dialog."""

    def open_folder(self, d, remote, shown, rows_after):
        row(d, remote, shown).click()
        click(d, "Open folder", lambda: harness.pane(d, remote))
        until(d, lambda: sorted(row_names(d, remote)) == sorted(rows_after), what=f"the rows of {shown}")

    def transfer_terms(self, d, title):
        box = dialog(d, title)
        return box, [harness.content(d, t) for t in box.find_elements(harness.By.CSS_SELECTOR, "dd")]

    def queue(self, d, name_button, upload):
        """Selects a row by its name button (or a function that finds it, should the rows re-render)
        and queues its transfer; answers the dialog's From and To as shown."""
        if callable(name_button):
            until(d, lambda: name_button().click() or True, what="the row selected")
        else:
            name_button.click()
        click(d, "Upload selected local file" if upload else "Download selected remote file")
        box, terms = self.transfer_terms(d, "Upload this file?" if upload else "Download this file?")
        click(d, "Add to queue", box)
        no_dialog(d)
        return terms[:2]

    @staticmethod
    def card(d, index):
        """The index-th job card's text and name, read in one look (the list re-renders as jobs
        change); None while there is no such card."""
        return d.execute_script("""
            const c = document.querySelectorAll('article.job')[arguments[0]];
            return c ? {text: c.textContent, name: c.querySelector('.job-body strong').textContent} : null;""", index)

    def card_text(self, d, index, status):
        """The text of the index-th job card, once it shows the status."""
        return until(d, lambda: (c := self.card(d, index)) is not None and status in c["text"] and c["text"],
                     timeout=60, what=f"job {index + 1} {status}")


class ExactNames(TransferSteps):
    """Names that are not UTF-8 keep their bytes through transfers: the interface joins a new path
    from the exact name in the source's path, and shows that name's visible form."""

    def test_names_that_show_alike_download_into_one_folder_and_uploads_arrive_with_their_bytes(self):
        remote_files = {b"a\xe9": b"the e-acute file\n", b"a\xe8": b"the e-grave file, a longer one\n"}
        text = b"Latin-1 name, thirty-eight bytes long."
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("inside.txt", "reviewed before it leaves\n")

        def home(folder):
            inside = os.path.join(os.fsencode(folder), b"d\xe9p")
            os.makedirs(inside)
            with open(os.path.join(inside, b"x\xff.txt"), "wb") as f:
                f.write(text)
            with open(os.path.join(inside, b"caf\xe9.zip"), "wb") as f:
                f.write(archive.getvalue())

        s = self.start(home)
        d = s.driver
        sshd = s.sshd().details
        work = remote_work_folder(self, sshd)
        for name, data in remote_files.items():
            with open(os.path.join(os.fsencode(work), name), "wb") as f:
                f.write(data)
        local = os.path.join(os.fsencode(s.home), b"d\xe9p")
        shown_local = os.path.join(s.home, "d\ufffdp")
        shown_work = f"./{os.path.basename(work)}"

        self.close_welcome(d)
        until(d, lambda: "d\ufffdp" in row_names(d, False), what="the Latin-1 folder")
        self.open_folder(d, False, "d\ufffdp", ["x\ufffd.txt", "caf\ufffd.zip"])
        self.connect(d, sshd)
        self.open_folder(d, True, os.path.basename(work), ["a\ufffd", "a\ufffd"])

        # Both rows show a\ufffd; each goes into the one local folder under its own bytes.
        for i in range(2):
            click(d, "Files")
            until(d, lambda: len(name_rows(d, True)) == 2, what="both remote rows")
            terms = self.queue(d, lambda: name_rows(d, True)[i], upload=False)
            self.assertEqual(terms, [f"127.0.0.1 · {shown_work}/a\ufffd", f"{shown_local}/a\ufffd"])
            self.card_text(d, i, "finished")
            self.assertEqual(self.card(d, i)["name"], "a\ufffd")
        self.assertEqual({n: read_bytes(os.path.join(local, n)) for n in os.listdir(local) if n.startswith(b"a")},
                         remote_files)

        # An upload of x\xff.txt reaches the server under those bytes.
        click(d, "Files")
        terms = self.queue(d, row(d, False, "x\ufffd.txt"), upload=True)
        self.assertEqual(terms, [f"{shown_local}/x\ufffd.txt", f"127.0.0.1 · {shown_work}/x\ufffd.txt"])
        wait_text(d, ".log-line", f"Upload complete · x\ufffd.txt · {len(text)} B", timeout=60)
        self.assertEqual(read_bytes(os.path.join(os.fsencode(work), b"x\xff.txt")), text)

        # An archive named caf\xe9.zip is reviewed, then sent as the reviewed bytes.
        click(d, "Files")
        row(d, False, "caf\ufffd.zip").click()
        click(d, "Upload selected local file")
        until(d, lambda: harness.content(d, d.find_element(harness.By.CSS_SELECTOR, ".archive-heading h2"))
              == "caf\ufffd.zip", what="the inspection of the archive")
        wait_text(d, ".review-action", "Send this inspected archive?")
        click(d, "Review destination")
        box, terms = self.transfer_terms(d, "Upload this file?")
        self.assertEqual(terms[1], f"127.0.0.1 · {shown_work}/caf\ufffd.zip")
        self.assertIn("The transfer verifies the archive against your inspection.", harness.content(d, box))
        click(d, "Add to queue", box)
        no_dialog(d)
        wait_text(d, ".log-line", f"Upload complete · caf\ufffd.zip · {len(archive.getvalue())} B", timeout=60)
        self.assertEqual(sha256(os.path.join(os.fsencode(work), b"caf\xe9.zip")),
                         sha256(os.path.join(local, b"caf\xe9.zip")))
        self.assertEqual(sorted(os.listdir(os.fsencode(work))), sorted([*remote_files, b"x\xff.txt", b"caf\xe9.zip"]))

    def test_a_destination_that_cannot_hold_the_name_fails_the_transfer_and_nothing_is_written(self):
        def home(folder):
            with open(os.path.join(os.fsencode(folder), b"x\xff.txt"), "wb") as f:
                f.write(b"local\n")

        s = self.start(home)
        d = s.driver
        sshd = s.sshd().details
        work = remote_work_folder(self, sshd)
        with open(os.path.join(os.fsencode(work), b"r\xe9.txt"), "wb") as f:
            f.write(b"remote\n")
        usb = os.path.join(s.home, "usb")
        mount_ntfs(self, os.path.join(s.root, "local.ntfs"), usb)
        account = pwd.getpwnam(sshd["passwordUser"])
        served = os.path.join(work, "usb")
        mount_ntfs(self, os.path.join(s.root, "remote.ntfs"), served, (account.pw_uid, account.pw_gid))
        shown_work = f"./{os.path.basename(work)}"
        refused = f"Invalid or incomplete multibyte or wide character (os error {errno.EILSEQ})"

        self.close_welcome(d)
        until(d, lambda: "x\ufffd.txt" in row_names(d, False), what="the home folder")
        click(d, "Refresh local files")
        until(d, lambda: "usb" in row_names(d, False), what="the NTFS folder")
        self.connect(d, sshd)
        self.open_folder(d, True, os.path.basename(work), ["usb", "r\ufffd.txt"])

        # Into the local NTFS folder: the system's refusal, and nothing there.
        self.open_folder(d, False, "usb", [])
        terms = self.queue(d, row(d, True, "r\ufffd.txt"), upload=False)
        self.assertEqual(terms[1], f"{usb}/r\ufffd.txt")
        self.assertIn(refused, self.card_text(d, 0, "failed"))
        self.assertEqual(os.listdir(usb), [])

        # From the local home into the server's NTFS folder: refused on the server, nothing there.
        click(d, "Files")
        until(d, lambda: row_names(d, False) == [], what="the empty local NTFS folder")
        click(d, "Parent local folder")
        until(d, lambda: "x\ufffd.txt" in row_names(d, False), what="the home folder")
        self.open_folder(d, True, "usb", [])
        terms = self.queue(d, row(d, False, "x\ufffd.txt"), upload=True)
        self.assertEqual(terms[1], f"127.0.0.1 · {shown_work}/usb/x\ufffd.txt")
        # OpenSSH's server reports the system's EILSEQ as its generic failure status.
        self.assertIn("remote destination preflight failed: [SFTP(4)] failure", self.card_text(d, 1, "failed"))
        self.assertEqual(os.listdir(served), [])


class BackslashNames(TransferSteps):
    """A backslash is a character of a local name, never a separator: a folder a\\b is the folder
    that a download into it fills, and Up leaves it for the folder that holds it."""

    def test_downloads_land_inside_a_folder_with_a_backslash_and_up_leaves_it(self):
        folder = "a\\b"

        def home(root):
            os.makedirs(os.path.join(root, folder, "sub"))
            # Where a split at the backslash leads: Up must not list it, nor a download land here.
            os.makedirs(os.path.join(root, "a"))
            with open(os.path.join(root, "a", "decoy.txt"), "w") as f:
                f.write("the other folder\n")

        s = self.start(home)
        d = s.driver
        sshd = s.sshd().details
        work = remote_work_folder(self, sshd)
        data = b"downloaded into the folder that was chosen\n"
        with open(os.path.join(work, "x.txt"), "wb") as f:
            f.write(data)
        inside = os.path.join(s.home, folder)
        heading = lambda: harness.content(d, harness.pane(d, False).find_element(harness.By.CSS_SELECTOR, "h2"))  # noqa: E731

        self.close_welcome(d)
        self.open_folder(d, False, folder, ["sub"])
        self.assertEqual(heading(), folder)
        self.connect(d, sshd)
        self.open_folder(d, True, os.path.basename(work), ["x.txt"])

        for index, (into, shown) in enumerate([(inside, folder), (os.path.join(inside, "sub"), "sub")]):
            click(d, "Files")
            if index:
                self.open_folder(d, False, "sub", [])
                self.assertEqual(heading(), shown)
            terms = self.queue(d, row(d, True, "x.txt"), upload=False)
            self.assertEqual(terms[1], f"{into}/x.txt")
            self.card_text(d, index, "finished")
            self.assertEqual(read_bytes(os.path.join(into, "x.txt")), data)
        self.assertEqual(sorted(os.listdir(inside)), ["sub", "x.txt"])
        self.assertEqual([n for n in os.listdir(s.home) if "x.txt" in n], [])
        self.assertEqual(os.listdir(os.path.join(s.home, "a")), ["decoy.txt"])

        # Up from sub lists a\\b; Up from a\\b lists the home folder, not the folder a.
        click(d, "Files")
        click(d, "Parent local folder")
        until(d, lambda: sorted(row_names(d, False)) == ["sub", "x.txt"], what="the rows of a\\b")
        self.assertEqual(heading(), folder)
        click(d, "Parent local folder")
        until(d, lambda: {"a", folder} <= set(row_names(d, False)), what="the rows of the home folder")
        self.assertEqual(heading(), os.path.basename(s.home))


class Theme(WindowTest):
    def test_the_theme_follows_the_gtk_theme_at_once(self):
        desktop = {}

        def xsettings(session):
            desktop["theme"] = GtkTheme(session.env())
            self.addCleanup(desktop["theme"].stop)

        s = self.start(before_app=xsettings)
        d = s.driver
        theme = lambda: d.execute_script(  # noqa: E731
            "return [document.documentElement.dataset.theme, getComputedStyle(document.body).backgroundColor]")
        until(d, lambda: theme() == ["light", "rgb(255, 255, 255)"], what="the light theme")
        desktop["theme"].set_dark(True)
        until(d, lambda: theme() == ["dark", "rgb(26, 26, 26)"], what="the dark theme")
        self.assertEqual(harness.local_storage(d, "vellmar.theme"), '"system"')
        desktop["theme"].set_dark(False)
        until(d, lambda: theme() == ["light", "rgb(255, 255, 255)"], what="the light theme again")


if __name__ == "__main__":
    unittest.main()

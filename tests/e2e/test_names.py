#!/usr/bin/python3
"""Names as a person sees them in the real window, against the real core: names that differ only
in white space (blanks at the end, a run of blanks inside, a name of blanks alone) in both panes,
the download dialog, the job cards and the notice, each downloaded to its own file from the real
sshd; and a server that lists one name twice (the scripted SFTP peer), whose rows leave nothing
behind in the next folder."""

import os
import unittest

import harness
from harness import ScriptedPeer, click, dialog, no_dialog, row_names, until, wait_text
from test_connection_and_files import LAID_OUT, TransferSteps, read_bytes, remote_work_folder

SP = "\u27e8U+0020\u27e9"
# Four files side by side; with white space collapsed, three of them would look like the first
# one or like no name at all.
FILES = {"notes.txt": b"plain\n", "notes.txt  ": b"two blanks at the end\n", "a  b.txt": b"two blanks inside\n",
         "   ": b"three blanks\n"}
SHOWN = {"notes.txt": "notes.txt", "notes.txt  ": f"notes.txt{SP}{SP}", "a  b.txt": "a  b.txt", "   ": f"{SP}{SP}{SP}"}


def name_buttons(driver, remote):
    return harness.pane(driver, remote).find_elements(harness.By.CSS_SELECTOR, "tbody .file-name")


class NamesWithWhiteSpace(TransferSteps):
    def laid_out(self, element):
        # What the window draws, character by character: collapsed white space takes no room.
        return self.driver.execute_script(LAID_OUT, element)

    def drawn_rows(self, remote):
        return sorted(self.laid_out(b) for b in name_buttons(self.driver, remote))

    def button_showing(self, remote, shown):
        return until(self.driver, lambda: next((b for b in name_buttons(self.driver, remote)
                                                if harness.content(self.driver, b) == shown), None),
                     what=f"the row {shown!r}")

    def test_blanks_in_names_show_as_they_are_and_each_name_downloads_to_its_own_file(self):
        def home(folder):
            os.makedirs(os.path.join(folder, "dl"))
            for name, data in FILES.items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)

        s = self.start(home)
        d = self.driver = s.driver
        sshd = s.sshd().details
        work = remote_work_folder(self, sshd)
        for name, data in FILES.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data[::-1])
        shown = sorted(SHOWN.values())

        self.close_welcome(d)
        until(d, lambda: len(row_names(d, False)) == 5, what="the home listing")
        # The check itself sees the fault: drawn as ordinary text, "a  b.txt" reads "a b.txt".
        probe = d.execute_script("const p = document.createElement('span'); p.textContent = arguments[0];"
                                 "document.body.append(p); return p;", "a  b.txt")
        self.assertEqual(self.laid_out(probe), "a b.txt")
        d.execute_script("arguments[0].remove()", probe)

        self.assertEqual(sorted(n for n in row_names(d, False) if n != "dl"), shown)
        self.assertEqual(self.drawn_rows(False), sorted([*shown, "dl"]))
        self.button_showing(False, "a  b.txt").click()
        self.assertEqual(self.laid_out(d.find_element(harness.By.CSS_SELECTOR, ".selected-name")), "a  b.txt")
        self.open_folder(d, False, "dl", [])

        self.connect(d, sshd)
        self.open_folder(d, True, os.path.basename(work), shown)
        self.assertEqual(self.drawn_rows(True), shown)
        self.assertEqual(sorted(b.get_attribute("title") for b in name_buttons(d, True)), shown)

        local = os.path.join(s.home, "dl")
        remote = f"./{os.path.basename(work)}"
        for i, name in enumerate(sorted(FILES)):
            click(d, "Files")
            self.button_showing(True, SHOWN[name]).click()
            click(d, "Download selected remote file")
            box = dialog(d, "Download this file?")
            terms = box.find_elements(harness.By.CSS_SELECTOR, "dd")
            self.assertEqual(self.laid_out(terms[0]), f"127.0.0.1 · {remote}/{SHOWN[name]}")
            self.assertEqual(self.laid_out(terms[1]), f"{local}/{SHOWN[name]}")
            click(d, "Add to queue", box)
            no_dialog(d)
            wait_text(d, ".log-line", f"Download complete · {SHOWN[name]} · {len(FILES[name])} B", timeout=60)
            self.assertEqual(self.laid_out(d.find_element(harness.By.CSS_SELECTOR, ".log-line")),
                             f"Download complete · {SHOWN[name]} · {len(FILES[name])} B")
            self.card_text(d, i, "finished")
            card = d.find_elements(harness.By.CSS_SELECTOR, "article.job")[i]
            self.assertEqual(self.laid_out(card.find_element(harness.By.CSS_SELECTOR, ".job-body strong")), SHOWN[name])
            self.assertEqual(self.laid_out(card.find_element(harness.By.CSS_SELECTOR, ".job-body .mono")),
                             f"Download · 127.0.0.1 · {remote}/{SHOWN[name]}")

        # Four files, each under its exact name with its own bytes; the local pane shows them all.
        self.assertEqual({n: read_bytes(os.path.join(local, n)) for n in os.listdir(local)},
                         {n: data[::-1] for n, data in FILES.items()})
        click(d, "Files")
        until(d, lambda: sorted(row_names(d, False)) == shown, what="the downloads in the local pane")
        self.assertEqual(self.drawn_rows(False), shown)


class ListingThatRepeatsAName(TransferSteps):
    def test_the_next_folder_shows_exactly_its_own_rows(self):
        sub_files = {"a.txt": b"a" * 2, "b.txt": b"b" * 3}
        dup = {"name": "dup.txt", "size": 1, "permissions": 0o100644, "mtime": 1_700_000_000}
        peer = ScriptedPeer({"rules": [{"op": "opendir", "path": ".", "entries": [
            {"name": "sub", "permissions": 0o40755, "mtime": 1_700_000_000}, dup, dup]}]})
        self.addCleanup(peer.stop)
        os.makedirs(os.path.join(peer.root, "sub"))
        for name, data in sub_files.items():
            with open(os.path.join(peer.root, "sub", name), "wb") as f:
                f.write(data)

        s = self.start(lambda folder: os.makedirs(os.path.join(folder, "dl")))
        d = self.driver = s.driver
        self.close_welcome(d)
        until(d, lambda: row_names(d, False) == ["dl"], what="the home listing")
        self.open_folder(d, False, "dl", [])

        # The peer's host key, pinned as any server's is: the trust stage offers its fingerprint.
        click(d, "Quick Connect")
        self.fill_connect(d, peer.port, peer.username, peer.password)
        click(d, "Connect", dialog(d, "Connect to a server"))
        self.assertEqual(self.offered(dialog(d, "Verify this server")), peer.fingerprint)
        self.trust(d)
        no_dialog(d)
        until(d, lambda: row_names(d, True) == ["sub", "dup.txt", "dup.txt"], what="the listing with dup.txt twice")
        footer = lambda: harness.content(d, harness.pane(d, True).find_element(harness.By.CSS_SELECTOR, ".pane-footer"))  # noqa: E731
        self.assertEqual(footer(), "3 items")

        self.open_folder(d, True, "sub", ["a.txt", "b.txt"])
        self.assertEqual(row_names(d, True), ["a.txt", "b.txt"])
        self.assertEqual(footer(), "2 items")
        self.assertEqual(len(harness.pane(d, True).find_elements(harness.By.CSS_SELECTOR, "tbody tr:not(.spacer)")), 2)
        # Every row offers its own file of sub, and the download brings that file's bytes.
        for i, name in enumerate(sorted(sub_files)):
            click(d, "Files")
            until(d, lambda: len(name_buttons(d, True)) == 2, what="sub's rows")
            terms = self.queue(d, name_buttons(d, True)[i], upload=False)
            self.assertEqual(terms, [f"127.0.0.1 · ./sub/{name}", os.path.join(s.home, "dl", name)])
            self.card_text(d, i, "finished")
        self.assertEqual({n: read_bytes(os.path.join(s.home, "dl", n)) for n in os.listdir(os.path.join(s.home, "dl"))},
                         sub_files)


if __name__ == "__main__":
    unittest.main()

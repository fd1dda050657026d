#!/usr/bin/python3
"""The transfer queue in the real window, against the real core and the real sshd on loopback:
a large upload interrupted by quitting the program is shown interrupted at the next start, and
Retry resumes it from the staged bytes into a byte-identical file; Discard of an interrupted
upload and of an interrupted download removes the checkpoint and the staging file."""

import glob
import json
import math
import os
import shutil
import struct
import tempfile
import unittest
from decimal import ROUND_HALF_UP, Decimal

import harness
from harness import WindowTest, click, dialog, no_dialog, row, sha256, type_into, until, wait_for, wait_text

SIZE = 256 * 1024 * 1024
TRANSFERS_KEY = "vellmar.transfers.v1"


def write_numbered(path, size):
    """A file whose every 64 KiB block starts with its own number, so that bytes resumed at a
    wrong offset cannot go unnoticed."""
    body = bytes(range(256)) * 256
    with open(path, "wb") as f:
        for block in range(size // len(body)):
            f.write(struct.pack(">Q", block) + body[8:])


def size_text(n):
    """The interface's size text in an English locale, halves rounded up as it rounds them (a
    staged size of 1.25 MB, a whole number of blocks, shows as 1.3 MB)."""
    if n < 1024:
        return f"{n} B"
    e = min(4, int(math.log(n) / math.log(1024)))
    value = f"{(Decimal(n) / 1024 ** e).quantize(Decimal('0.1'), rounding=ROUND_HALF_UP):,}".removesuffix(".0")
    return f"{value} {['B', 'KB', 'MB', 'GB', 'TB'][e]}"


def staging_files(folder):
    return glob.glob(os.path.join(folder, ".vellmar-*.partial"))


def nav(driver, name):
    """A sidebar button by its label (the Transfers button also carries a count)."""
    until(driver, lambda: driver.find_element(
        harness.By.XPATH, f"//aside//button[normalize-space(span[1])='{name}']"), what=f"the {name} button").click()


def card(driver, name):
    """The job card of name, found afresh on each call: the list re-renders as jobs change."""
    path = f"//article[contains(@class,'job')][.//div[@class='job-body']/strong[normalize-space(.)='{name}']]"
    return until(driver, lambda: driver.find_element(harness.By.XPATH, path), what=f"the card of {name}")


def cards(driver):
    """Every job card as it shows now, read in one go: name, status chip and text."""
    return driver.execute_script("""
        return [...document.querySelectorAll('article.job')].map((c) => ({
          name: c.querySelector('.job-body strong').textContent.trim(),
          chip: c.querySelector('.chip').textContent, text: c.textContent}));""")


def chip(driver, name):
    """The status chip of the card of name ('' while there is none)."""
    return next((c["chip"] for c in cards(driver) if c["name"] == name), "")


def card_text(driver, name):
    return next((c["text"] for c in cards(driver) if c["name"] == name), "")


def heading(driver, remote):
    return harness.pane(driver, remote).find_element(harness.By.CSS_SELECTOR, ".pane-title h2").get_attribute("textContent")


def open_folder(driver, remote, name):
    # Selected, then "Open folder": a double click can arrive as two clicks on a loaded machine.
    row(driver, remote, name).click()
    click(driver, "Open folder", lambda: harness.pane(driver, remote))
    until(driver, lambda: heading(driver, remote) == name, what=f"the folder {name}")


def jobs(driver):
    return json.loads(harness.local_storage(driver, TRANSFERS_KEY) or "[]")


class QueueAcrossRestarts(WindowTest):
    def connect(self, d, sshd, first=False):
        click(d, "Quick Connect")
        box = self.fill_connect(d, sshd["port"], sshd["passwordUser"], sshd["password"]) if first else dialog(
            d, "Connect to a server")
        if not first:
            # The saved server fills the form; the password is asked again after a restart.
            click(d, "Password", box)
            type_into(d, "Session password", sshd["password"], box)
        click(d, "Connect", box)
        if first:
            self.trust(d)
        no_dialog(d)
        wait_text(d, ".log-line", "host key verified")

    @staticmethod
    def queue(d, name, upload=True):
        """Selects the file in its pane and queues its transfer; answers the new job's id."""
        before = len(jobs(d))
        row(d, not upload, name).click()
        click(d, "Upload selected local file" if upload else "Download selected remote file")
        click(d, "Add to queue", dialog(d, "Upload this file?" if upload else "Download this file?"))
        no_dialog(d)
        # The queue is stored after the list has been drawn.
        until(d, lambda: len(jobs(d)) == before + 1, what="the new job to be stored")
        return jobs(d)[-1]["id"]

    def quit_mid_copy(self, s, staging_folder, total):
        """Quits the program once the running job has staged some but not all of its bytes;
        returns the staged size."""
        d = s.driver
        wait_for(lambda: any(os.path.getsize(p) > 0 for p in staging_files(staging_folder)), timeout=120,
                 interval=0.02, what="bytes in the staging file")
        self.assertEqual([j["status"] for j in jobs(d)][-1], "active")
        s.quit_app()
        # The server writes what it has received until its side of the connection has ended.
        wait_for(lambda: not s.sshd().sessions(), timeout=120, what="the server's sessions to end")
        staged = [os.path.getsize(p) for p in staging_files(staging_folder)]
        self.assertEqual(len(staged), 1, staged)
        self.assertTrue(0 < staged[0] < total, staged)
        return staged[0]

    def test_resume_after_quitting_and_discards_on_both_sides(self):
        def home(folder):
            write_numbered(os.path.join(folder, "big.bin"), SIZE)
            write_numbered(os.path.join(folder, "second.bin"), SIZE)
            os.makedirs(os.path.join(folder, "downloads"))

        s = self.start(home)
        d = s.driver
        sshd = s.sshd().details
        remote_home = os.path.expanduser(f"~{sshd['passwordUser']}")
        work = tempfile.mkdtemp(prefix="vellmar-queue-", dir=remote_home)
        self.addCleanup(shutil.rmtree, work, True)
        shutil.chown(work, sshd["passwordUser"])
        local_big = os.path.join(s.home, "big.bin")

        self.close_welcome(d)
        self.connect(d, sshd, first=True)
        open_folder(d, True, os.path.basename(work))

        # 1. A large upload, interrupted by quitting the program mid-copy.
        job_id = self.queue(d, "big.bin")
        staged = self.quit_mid_copy(s, work, SIZE)
        checkpoint = os.path.join(s.checkpoint_folder(), job_id + ".json")
        self.assertTrue(os.path.exists(checkpoint))
        self.assertFalse(os.path.exists(os.path.join(work, "big.bin")))

        # At the next start it is interrupted and stays so, even once connected.
        s.start_app()
        d = s.driver
        nav(d, "Transfers")
        until(d, lambda: chip(d, "big.bin") == "interrupted", what="the interrupted job")
        self.assertEqual([(j["id"], j["status"]) for j in jobs(d)], [(job_id, "interrupted")])
        self.connect(d, sshd)
        # A job started on connecting is active from the updates that follow the connection's;
        # frames drawn after the Transfers view's show whether it was.
        nav(d, "Transfers")
        until(d, lambda: chip(d, "big.bin") != "", what="the card of big.bin")
        harness.frames(d)
        self.assertEqual(chip(d, "big.bin"), "interrupted")
        self.assertEqual([j["status"] for j in jobs(d)], ["interrupted"])
        self.assertEqual([os.path.getsize(p) for p in staging_files(work)], [staged])

        # Retry resumes with the same id from the staged bytes.
        click(d, "Retry", lambda: card(d, "big.bin"))
        resumed = f"Resumed from {size_text(staged)}"
        until(d, lambda: resumed in card_text(d, "big.bin"), timeout=60, what=resumed)
        until(d, lambda: chip(d, "big.bin") == "finished", timeout=300, what="the resumed upload to finish")
        self.assertIn(resumed, card_text(d, "big.bin"))
        until(d, lambda: jobs(d)[0]["status"] == "finished", what="the finished job to be stored")
        job = jobs(d)[0]
        self.assertEqual((job["id"], job["done"], job["resumed"]), (job_id, SIZE, staged))
        self.assertEqual(sha256(os.path.join(work, "big.bin")), sha256(local_big))
        self.assertEqual(staging_files(work), [])
        self.assertFalse(os.path.exists(checkpoint))

        # 2. An interrupted upload discarded: its checkpoint here and its staging file there go.
        nav(d, "Files")
        open_folder(d, True, os.path.basename(work))
        second_id = self.queue(d, "second.bin")
        self.quit_mid_copy(s, work, SIZE)
        second_checkpoint = os.path.join(s.checkpoint_folder(), second_id + ".json")
        self.assertTrue(os.path.exists(second_checkpoint))
        s.start_app()
        d = s.driver
        self.connect(d, sshd)
        nav(d, "Transfers")
        until(d, lambda: chip(d, "second.bin") == "interrupted", what="the interrupted second job")
        click(d, "Discard", lambda: card(d, "second.bin"))
        box = dialog(d, "Remove this transfer?")
        self.assertIn("Remove second.bin from the queue and discard its unfinished copy.", harness.content(d, box))
        click(d, "Remove transfer", box)
        no_dialog(d)
        until(d, lambda: [j["id"] for j in jobs(d)] == [job_id], what="the discarded job to go")
        self.assertFalse(os.path.exists(second_checkpoint))
        self.assertEqual(staging_files(work), [])
        self.assertFalse(os.path.exists(os.path.join(work, "second.bin")))

        # 3. An interrupted download discarded while disconnected: its local staging file goes too.
        nav(d, "Files")
        open_folder(d, False, "downloads")
        open_folder(d, True, os.path.basename(work))
        download_id = self.queue(d, "big.bin", upload=False)
        downloads = os.path.join(s.home, "downloads")
        self.quit_mid_copy(s, downloads, SIZE)
        download_checkpoint = os.path.join(s.checkpoint_folder(), download_id + ".json")
        self.assertTrue(os.path.exists(download_checkpoint))
        s.start_app()
        d = s.driver
        nav(d, "Transfers")
        until(d, lambda: len(cards(d)) == 2, what="both cards")
        # The download's card is the second; the first is the finished upload, without buttons.
        shown = cards(d)
        self.assertEqual(shown[1]["chip"], "interrupted")
        self.assertIn("Download · 127.0.0.1", shown[1]["text"])
        click(d, "Discard", lambda: d.find_element(harness.By.XPATH, "(//article[contains(@class,'job')])[2]"))
        click(d, "Remove transfer", dialog(d, "Remove this transfer?"))
        no_dialog(d)
        until(d, lambda: [j["id"] for j in jobs(d)] == [job_id], what="the discarded download to go")
        self.assertFalse(os.path.exists(download_checkpoint))
        self.assertEqual(staging_files(downloads), [])
        self.assertEqual(os.listdir(downloads), [])


if __name__ == "__main__":
    unittest.main()

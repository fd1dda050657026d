#!/usr/bin/python3
"""Pictures of the real window under Xvfb, for looking at the interface as a person would, each at
1320 x 820 and 980 x 680, light and dark: the welcome dialog; the Archives view before any
inspection; the connect dialog's form and its trust stage; the transfer dialog; the Connections
view; the Files view with a local folder of 200 entries and a connected remote pane; the
Transfers view with a running upload, a queued, a failed, an interrupted and a finished job; the
Archives view inspecting an archive with blocked and flagged entries (some selected; at the top,
scrolled, and flagged only), its extraction confirmation, an archive waiting to be uploaded, and
creating a ZIP from three sources; the Settings view with two bookmarks, and with the font
licences open.

    VELLMAR_BINARY=... VELLMAR_SSHD_FIXTURE=... tests/e2e/screenshots.py [folder]

The pictures go to the folder (default build/screenshots, which git ignores)."""

import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import uuid
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))

import harness  # noqa: E402
from harness import Display, GtkTheme, Session, click, dialog, field, no_dialog, row, type_into, until  # noqa: E402

SIZES = [(1320, 820), (980, 680)]

# Grabs the main window's area of the X screen: the real window, as the display shows it.
GRAB = """
import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
x, y, w, h = (int(v) for v in sys.argv[2:6])
root = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(root, x, y, w, h).savev(sys.argv[1], "png", [], [])
"""


def shot(session, path):
    session.xdotool("mousemove", "0", "0")  # no hover look or tooltip in the picture
    harness.settle(0.3)
    rect = session.driver.get_window_rect()
    geometry = [str(rect[k]) for k in ("x", "y", "width", "height")]
    subprocess.run(["/usr/bin/python3", "-c", GRAB, path, *geometry], env=session.env(), check=True)


def press(driver, element):
    # After a grab of the screen, WebDriver's own pointer clicks stop reaching the view; a click
    # from the page's side does the same for these buttons and checkboxes.
    driver.execute_script("arguments[0].click()", element)


def look(session, theme, width, height, dark):
    d = session.driver
    rect = d.get_window_rect()
    if (rect["width"], rect["height"]) != (width, height):  # an unchanged size never reports done
        d.set_window_size(width, height)
    until(d, lambda: d.execute_script("return innerWidth") == width, what=f"width {width}")
    theme.set_dark(dark)
    name = "dark" if dark else "light"
    until(d, lambda: d.execute_script("return document.documentElement.dataset.theme") == name,
          what=f"the {name} theme")
    harness.settle(0.4)
    return name


def variants(session, theme, out, name):
    """The current picture at both sizes, light and dark."""
    for width, height in SIZES:
        for dark in (False, True):
            shade = look(session, theme, width, height, dark)
            shot(session, os.path.join(out, f"{name}-{width}x{height}-{shade}.png"))


def search(driver, text):
    """Types into "Find in both panes" from the page's side (see press), so that a row far down
    the local pane's drawn window is there to click."""
    box = field(driver, "Find in both panes")
    driver.execute_script(
        "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(arguments[0], arguments[1]);"
        "arguments[0].dispatchEvent(new Event('input', {bubbles: true}));", box, text)


def local_row(driver, name):
    search(driver, name)
    found = row(driver, False, name)
    press(driver, found)
    return found


def nav(driver, name):
    press(driver, until(driver, lambda: driver.find_element(
        harness.By.XPATH, f"//aside//button[normalize-space(span[1])='{name}']"), what=f"the {name} button"))


def write_archive(path):
    """A TAR.GZ with plain files in folders, scripts (warnings) and blocked entries."""
    with tarfile.open(path, "w:gz") as tar:
        def add(name, data=b"", kind=tarfile.REGTYPE, link=""):
            info = tarfile.TarInfo(name)
            info.type, info.mode, info.size, info.linkname = kind, 0o644, len(data), link
            tar.addfile(info, io.BytesIO(data) if data else None)
        for i in range(24):
            add(f"site/assets/images/photo-{i:02d}.jpg", b"j" * (i * 40_000 + 900))
        for i in range(8):
            add(f"site/pages/chapter-{i}/index.html", b"<p>page</p>\n" * (i * 300 + 4))
        add("site/deploy.sh", b"#!/bin/sh\nrsync -a . /srv/www\n")
        add("site/tools/install.bat", b"@echo off\r\n")
        add("../../etc/profile.d/evil.sh", b"echo hi\n")
        add("site/current", kind=tarfile.SYMTYPE, link="/etc/passwd")
        add("site/a-name-that-goes-on-for-a-long-while-to-see-how-the-path-column-wraps-inside-the-table.txt",
            b"long\n")


def seeded_jobs(home, work, target):
    """Failed and interrupted jobs as a person would find them after a restart."""
    def job(direction, local, remote, size, status, **more):
        return {"direction": direction, "localPath": local, "remotePath": remote, "size": size, "target": target,
                "id": str(uuid.uuid4()), "status": status, "done": 0, "resumed": 0, **more}
    return [
        job("upload", os.path.join(home, "notes from the meeting 010.txt"), f"{work}/notes from the meeting 010.txt",
            2_345_678, "finished", done=2_345_678),
        job("download", os.path.join(home, "server-log-09.txt"), f"{work}/server-log-09.txt", 21_600, "failed",
            error="SSH error: the remote file could not be opened: permission denied"),
        job("upload", os.path.join(home, "report-045.zip"), f"{work}/report-045.zip", 1_094_055, "active"),
    ]


def fill_home(home):
    write_archive(os.path.join(home, "site-release.tar.gz"))
    # Sparse: long enough an upload to picture it running.
    with open(os.path.join(home, "large-upload.bin"), "wb") as f:
        f.truncate(1024 ** 3)
    with zipfile.ZipFile(os.path.join(home, "photos-2025.zip"), "w") as z:
        for i in range(6):
            z.writestr(f"photos/img-{i}.jpg", b"j" * 5000)
    with tarfile.open(os.path.join(home, "old-backup.tar"), "w") as tar:
        tar.add(__file__, arcname="backup/screenshots.py")
    with open(os.path.join(home, "queued-upload.txt"), "w") as f:
        f.write("queued\n")
    for i in range(40):
        os.makedirs(os.path.join(home, f"Project {i:02d}"))
    for i in range(160):
        name = f"report-{i:03d}.zip" if i % 9 == 0 else f"notes from the meeting {i:03d}.txt"
        with open(os.path.join(home, name), "wb") as f:
            f.write(b"x" * (i * 7919 % 3_000_000))


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build", "screenshots"))
    os.makedirs(out, exist_ok=True)
    s = Session()
    theme = None
    work = None
    try:
        fill_home(s.home)
        s.display = Display()
        theme = GtkTheme(s.env())
        s.start_app()
        d = s.driver
        sshd = s.sshd().details
        user = sshd["passwordUser"]
        work = tempfile.mkdtemp(prefix="vellmar-shots-", dir=os.path.expanduser(f"~{user}"))
        for name in ("backups", "releases"):
            os.makedirs(os.path.join(work, name))
        for i in range(12):
            with open(os.path.join(work, f"server-log-{i:02d}.txt"), "w") as f:
                f.write("line\n" * (i * 400))
        for root, dirs, files in os.walk(work):
            for n in dirs + files + [""]:
                shutil.chown(os.path.join(root, n), user)

        # The welcome dialog of a first start, over the listed home folder.
        dialog(d, "What would you like to do first?")
        until(d, lambda: "205 items" in harness.content(d, harness.pane(d, False)), what="205 local entries")
        # The window's first frames may not have reached the screen yet; a resize draws it anew.
        d.set_window_size(*SIZES[1])
        variants(s, theme, out, "welcome")
        click(d, "Browse local files", dialog(d, "What would you like to do first?"))
        no_dialog(d)
        until(d, lambda: "205 items" in harness.content(d, harness.pane(d, False)), what="205 local entries")
        nav(d, "Archives")
        until(d, lambda: "Inspect an archive" in harness.text_of(d, ".archive-detail"), what="the empty workspace")
        variants(s, theme, out, "archives-empty")
        nav(d, "Files")

        # Jobs of an earlier run and two bookmarks, stored, then the page again.
        target = {"host": "127.0.0.1", "port": sshd["port"], "username": user, "expectedFingerprint": sshd["fingerprint"]}
        bookmarks = [{"id": str(uuid.uuid4()), "label": "Project 03", "path": os.path.join(s.home, "Project 03")},
                     {"id": str(uuid.uuid4()), "label": "Shared drive", "path": os.path.join(s.home, "Project 17")}]
        d.execute_script("localStorage.setItem('vellmar.transfers.v1', arguments[0]);"
                         "localStorage.setItem('vellmar.connected-locations.v1', arguments[1]);"
                         "window.__old = 1; location.reload();",
                         json.dumps(seeded_jobs(s.home, work, target)), json.dumps(bookmarks))
        until(d, lambda: not d.execute_script("return window.__old") and
              "205 items" in harness.content(d, harness.pane(d, False)), what="the page again")

        click(d, "Quick Connect")
        box = dialog(d, "Connect to a server")
        type_into(d, "Host", "127.0.0.1", box)
        type_into(d, "Username", user, box)
        type_into(d, "Port", str(sshd["port"]), box)
        click(d, "Password", box)
        type_into(d, "Session password", sshd["password"], box)
        variants(s, theme, out, "connect")
        press(d, harness.button(d, "Connect", box))
        # The trust stage once the server's key is there, not while it is still being fetched.
        box = dialog(d, "Verify this server")
        harness.button(d, "Trust and connect", box)
        variants(s, theme, out, "trust")
        press(d, field(d, "I verified this fingerprint.", box))
        press(d, harness.button(d, "Trust and connect", box))
        no_dialog(d)
        d.execute_script("arguments[0].closest('tr').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))",
                         row(d, True, os.path.basename(work)))
        until(d, lambda: "14 items" in harness.content(d, harness.pane(d, True)), what="the remote folder")
        press(d, row(d, False, "Project 03"))
        press(d, row(d, True, "server-log-03.txt"))

        press(d, harness.button(d, "Download selected remote file"))
        dialog(d, "Download this file?")
        variants(s, theme, out, "transfer")
        press(d, harness.button(d, "Cancel", dialog(d, "Download this file?")))
        press(d, harness.button(d, "Connections"))
        variants(s, theme, out, "connections")
        press(d, harness.button(d, "Files"))
        press(d, row(d, False, "Project 03"))
        press(d, row(d, True, "server-log-03.txt"))
        variants(s, theme, out, "files")

        # Transfers: a large upload running and a small one queued behind it.
        for name in ("large-upload.bin", "queued-upload.txt"):
            nav(d, "Files")  # a queued transfer shows the Transfers view
            local_row(d, name)
            press(d, harness.button(d, "Upload selected local file"))
            press(d, harness.button(d, "Add to queue", dialog(d, "Upload this file?")))
            no_dialog(d)
        nav(d, "Files")
        search(d, "")
        nav(d, "Transfers")
        until(d, lambda: d.execute_script("return document.querySelector('article.job progress[value]') !== null"),
              what="the running upload's progress")
        variants(s, theme, out, "transfers")

        # Archives: an inspection with three of its entries selected, after two other archives.
        nav(d, "Files")
        for name in ("photos-2025.zip", "old-backup.tar", "site-release.tar.gz"):
            local_row(d, name)
            press(d, harness.button(d, "Inspect archive"))
            until(d, lambda: harness.text_of(d, ".archive-heading h2") == name, what=f"the inspection of {name}")
            nav(d, "Files")
        search(d, "")
        nav(d, "Archives")
        for name in ("site/deploy.sh", "site/assets/images/photo-01.jpg", "site/pages/chapter-2/index.html"):
            press(d, harness.entry_box(d, name))
        until(d, lambda: harness.text_of(d, ".filterbar .small") == "3 selected", what="three selected")
        entries = d.find_element(harness.By.CSS_SELECTOR, ".entry-table")
        d.execute_script("arguments[0].scrollTop = 0", entries)
        variants(s, theme, out, "archives-inspect")
        d.execute_script("arguments[0].scrollTop = arguments[0].scrollHeight / 2", entries)
        variants(s, theme, out, "archives-scrolled")
        d.execute_script("arguments[0].scrollTop = 0", entries)
        press(d, harness.button(d, "Flagged · 4"))
        until(d, lambda: len(d.find_elements(harness.By.CSS_SELECTOR, ".entry-table .entry-path")) == 4,
              what="the flagged rows")
        variants(s, theme, out, "archives-flagged")
        press(d, harness.button(d, "All · 37"))
        press(d, harness.button(d, "Extract 3 selected…"))
        s.answer_file_dialog("Open Folder", s.home)
        dialog(d, "Extract 3 selected entries?")
        variants(s, theme, out, "archives-extract")
        press(d, harness.button(d, "Cancel", dialog(d, "Extract 3 selected entries?")))
        no_dialog(d)

        # Create: three sources dropped on the window.
        press(d, harness.button(d, "Create"))
        s.drop_files([os.path.join(s.home, n) for n in ("Project 05", "notes from the meeting 001.txt", "report-018.zip")],
                     at=(700, 400))
        until(d, lambda: "ZIP · 3 sources" in harness.text_of(d, ".create-page"), what="the dropped sources")
        variants(s, theme, out, "archives-create")

        # An archive inspected before its upload, waiting to be sent.
        nav(d, "Files")
        local_row(d, "site-release.tar.gz")
        press(d, harness.button(d, "Upload selected local file"))
        until(d, lambda: "Send this inspected archive?" in harness.text_of(d, ".archive-detail"), what="the waiting archive")
        variants(s, theme, out, "archives-waiting")
        press(d, harness.button(d, "Cancel upload"))
        nav(d, "Files")
        search(d, "")

        nav(d, "Settings")
        until(d, lambda: len(d.find_elements(harness.By.CSS_SELECTOR, ".bookmark")) == 2, what="the bookmarks")
        variants(s, theme, out, "settings")
        d.execute_script("document.querySelector('details.font-licenses').open = true")
        variants(s, theme, out, "settings-licenses")

        print("\n".join(sorted(os.path.join(out, n) for n in os.listdir(out))))
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)
        s.close()
        if theme:
            theme.stop()


if __name__ == "__main__":
    main()

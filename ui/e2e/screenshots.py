#!/usr/bin/python3
"""Pictures of the real window under Xvfb, for looking at the interface as a person would: the
Files view with a local folder of 200 entries and a connected remote pane, at 1320 x 820 and
980 x 680, light and dark, plus the connect dialog's trust stage and the transfer dialog.

    VELLMAR_BINARY=... VELLMAR_SSHD_FIXTURE=... ui/e2e/screenshots.py [folder]

The pictures go to the folder (default build/screenshots, which git ignores)."""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import pages  # noqa: E402
from harness import Display, Session  # noqa: E402
from pages import GtkTheme, click, dialog, field, no_dialog, row, type_into, until  # noqa: E402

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
    pages.settle(0.3)
    rect = session.driver.get_window_rect()
    geometry = [str(rect[k]) for k in ("x", "y", "width", "height")]
    subprocess.run(["/usr/bin/python3", "-c", GRAB, path, *geometry], env=session.env(), check=True)


def press(driver, element):
    # After a grab of the screen, WebDriver's own pointer clicks stop reaching the view; a click
    # from the page's side does the same for these buttons and checkboxes.
    driver.execute_script("arguments[0].click()", element)


def fill_home(home):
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

        click(d, "Browse local files", dialog(d, "What would you like to do first?"))
        no_dialog(d)
        until(d, lambda: "200 items" in pages.content(d, pages.pane(d, False)), what="200 local entries")

        click(d, "Quick Connect")
        box = dialog(d, "Connect to a server")
        type_into(d, "Host", "127.0.0.1", box)
        type_into(d, "Username", user, box)
        type_into(d, "Port", str(sshd["port"]), box)
        click(d, "Password", box)
        type_into(d, "Session password", sshd["password"], box)
        click(d, "Connect", box)
        box = dialog(d, "Verify this server")
        shot(s, os.path.join(out, "trust-1320x820-light.png"))
        press(d, field(d, "I verified this fingerprint.", box))
        press(d, pages.button(d, "Trust and connect", box))
        no_dialog(d)
        d.execute_script("arguments[0].closest('tr').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))",
                         row(d, True, os.path.basename(work)))
        until(d, lambda: "14 items" in pages.content(d, pages.pane(d, True)), what="the remote folder")
        press(d, row(d, False, "Project 03"))
        press(d, row(d, True, "server-log-03.txt"))

        press(d, pages.button(d, "Download selected remote file"))
        dialog(d, "Download this file?")
        pages.settle(0.3)
        shot(s, os.path.join(out, "transfer-1320x820-light.png"))
        press(d, pages.button(d, "Cancel", dialog(d, "Download this file?")))
        press(d, pages.button(d, "Connections"))
        pages.settle(0.3)
        shot(s, os.path.join(out, "connections-1320x820-light.png"))
        press(d, pages.button(d, "Files"))
        press(d, row(d, False, "Project 03"))
        press(d, row(d, True, "server-log-03.txt"))
        for width, height in SIZES:
            rect = d.get_window_rect()
            if (rect["width"], rect["height"]) != (width, height):  # an unchanged size never reports done
                d.set_window_size(width, height)
            until(d, lambda: d.execute_script("return innerWidth") == width, what=f"width {width}")
            for dark in (False, True):
                theme.set_dark(dark)
                name = "dark" if dark else "light"
                until(d, lambda: d.execute_script("return document.documentElement.dataset.theme") == name,
                      what=f"the {name} theme")
                pages.settle(0.4)
                shot(s, os.path.join(out, f"files-{width}x{height}-{name}.png"))

        print("\n".join(sorted(os.path.join(out, n) for n in os.listdir(out))))
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)
        s.close()
        if theme:
            theme.stop()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""scripts/with-display, through which scripts/run opens the window: without a display the command
runs on a virtual display of its own, which it alone may open and which is gone when it ends;
with one, on that display. The command is a small GTK client that tells what it found."""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "with-display")
LINE = re.compile(r"^scripts/run: no display; opening the window on a virtual display \(Xvfb :(\d+)\)$")

# Opens $DISPLAY with GDK, as the program does, and once more in a child without the cookie; prints
# what it saw as one JSON line (with the virtual displays started for it), then sleeps for argv[2]
# seconds and exits with status argv[1].
CLIENT = r"""
import json, os, subprocess, sys, time
import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk

def opens(env):
    code = "import gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk; " \
           "import os, sys; sys.exit(0 if Gdk.Display.open(os.environ['DISPLAY']) else 1)"
    return subprocess.run([sys.executable, "-c", code], env=env, stderr=subprocess.DEVNULL).returncode == 0

# The Xvfb processes that keep their files in $TMPDIR, the test's own folder.
def servers():
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                words = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if os.path.basename(words[0]) == "Xvfb" and any(w.startswith(os.environ["TMPDIR"] + "/") for w in words):
            found.append(int(pid))
    return found

name = os.environ.get("DISPLAY", "")
empty = os.path.join(os.environ.get("TMPDIR", "/tmp"), "no-cookie-%d" % os.getpid())
open(empty, "w").close()
said = {
    "display": name,
    "opened": bool(name) and Gdk.Display.open(name) is not None,
    "opened_without_cookie": bool(name) and opens(dict(os.environ, XAUTHORITY=empty)),
    "servers": servers(),
    "pid": os.getpid(),
}
os.remove(empty)
print(json.dumps(said), flush=True)
time.sleep(float(sys.argv[2]))
sys.exit(int(sys.argv[1]))
"""


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie that nobody reaps is gone too.
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class WithDisplay(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vellmar-with-display-")
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        self.env["TMPDIR"] = self.tmp

    def tearDown(self):
        leftovers = os.listdir(self.tmp)
        os.rmdir(self.tmp)
        self.assertEqual(leftovers, [], "with-display left its folder behind")

    def start(self, status, seconds=0, env=None):
        return subprocess.Popen([SCRIPT, sys.executable, "-c", CLIENT, str(status), str(seconds)],
                                env=env or self.env, text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def said(self, line):
        """What the client printed; whatever it names is ended after the test, should it fail."""
        said = json.loads(line)
        for pid in [said["pid"]] + said["servers"]:
            self.addCleanup(lambda pid=pid: alive(pid) and os.kill(pid, signal.SIGKILL))
        return said

    def assert_gone(self, pid, what):
        deadline = time.monotonic() + 5
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(alive(pid), what + " is still running")

    def assert_virtual_display(self, said, stderr):
        lines = stderr.splitlines()
        self.assertEqual(len(lines), 1, stderr)
        number = LINE.match(lines[0])
        self.assertIsNotNone(number, stderr)
        self.assertEqual(said["display"], ":" + number.group(1))
        self.assertTrue(said["opened"], said)
        # Only the command's own clients, which have the cookie, may open it.
        self.assertFalse(said["opened_without_cookie"], said)
        self.assertEqual(len(said["servers"]), 1, said)

    def test_without_a_display_the_command_runs_on_a_virtual_one(self):
        for status in (0, 7):
            with self.subTest(status=status):
                run = self.start(status)
                stdout, stderr = run.communicate(timeout=60)
                self.assertEqual(run.returncode, status, stderr)
                said = self.said(stdout)
                self.assert_virtual_display(said, stderr)
                self.assert_gone(said["servers"][0], "Xvfb")

    def test_a_signal_ends_the_command_and_its_display(self):
        run = self.start(0, seconds=60)
        self.addCleanup(lambda: run.poll() is None and run.kill())
        said = self.said(run.stdout.readline())
        self.assertEqual(len(said["servers"]), 1, said)
        self.assertTrue(alive(said["pid"]) and alive(said["servers"][0]), said)
        run.send_signal(signal.SIGTERM)
        stderr = run.communicate(timeout=30)[1]
        self.assertEqual(run.returncode, 128 + signal.SIGTERM, stderr)
        self.assert_virtual_display(said, stderr)
        self.assert_gone(said["pid"], "the command")
        self.assert_gone(said["servers"][0], "Xvfb")

    def test_with_a_display_the_command_runs_on_it(self):
        # A display of the test's own (the desktop's stands for any), opened without a cookie.
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-noreset", "-nolisten", "tcp"], pass_fds=(write,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.addCleanup(xvfb.wait, 10)
        self.addCleanup(xvfb.terminate)
        with os.fdopen(read) as r:
            name = ":" + r.readline().strip()
        # What the command finds: the display it was given, or (on Wayland) no X display at all.
        for variable, value, found in (("DISPLAY", name, (name, [], True)),
                                       ("WAYLAND_DISPLAY", "wayland-0", ("", [], False))):
            with self.subTest(variable):
                run = self.start(5, env=dict(self.env, **{variable: value}))
                stdout, stderr = run.communicate(timeout=60)
                self.assertEqual(run.returncode, 5, stderr)
                self.assertEqual(stderr, "")
                said = self.said(stdout)
                self.assertEqual((said["display"], said["servers"], said["opened"]), found)


if __name__ == "__main__":
    unittest.main()

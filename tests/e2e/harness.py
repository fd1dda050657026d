"""Drives the real application window for the end-to-end tests, the screenshots and the
benchmarks: the processes around the program, the page by the names and texts a person sees, and
the base of the window test cases.

    from harness import Session
    with Session() as s:          # Xvfb, WebKitWebDriver and the program with --automation
        s.invoke("local_home")    # -> {"ok": True, "value": ...} through the page's bridge
        s.restart_app()           # quit and start again with the same home and data folders
        s.sshd()                  # the real sshd fixture's details (started on first use)
        s.answer_file_dialog("Open File", "/path/to/file")  # types into a native file dialog
        s.drop_files(["/a", "/b"])  # drags files from another X client onto the window
        click(s.driver, "Connect", dialog(s.driver, "Connect to a server"))

Every process the session starts is stopped when it ends. The program runs with a private HOME
and XDG data home; nothing outside loopback is contacted.

Environment: VELLMAR_BINARY (the program), VELLMAR_SSHD_FIXTURE (the fixture program).
"""

import hashlib
import json
import os
import queue
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.support.ui import WebDriverWait

IDENTIFIER = "com.halvornesystems.vellmar"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listens(pid, port):
    """Whether the process pid listens on the TCP port: a listening socket of that port among its
    open files, not merely someone's."""
    sockets = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        sockets.add(f"socket:[{fields[9]}]")
        except OSError:
            pass
    if not sockets:
        return False
    try:
        names = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for name in names:
        try:
            if os.readlink(f"/proc/{pid}/fd/{name}") in sockets:
                return True
        except OSError:
            pass
    return False


def wait_for(predicate, timeout=20.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise TimeoutError("timed out waiting for " + what)


def children(pid):
    """Direct child process ids of pid."""
    out = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                out += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return out


def descendants(pid):
    """Every process below pid, children first."""
    out = []
    for child in children(pid):
        out += [child] + descendants(child)
    return out


def kill(pid):
    """SIGKILL to pid; one that has ended between the look and the signal is what was wanted."""
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


class Display:
    """A private Xvfb screen of 1920 x 1080."""

    def __init__(self):
        read, write = os.pipe()
        # -noreset: by default the server starts afresh once its last client has gone, as the
        # program does when a test quits it, and a program started again meanwhile can find its
        # connection accepted and never answered.
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-noreset", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.name = ":" + number.decode().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class Sshd:
    """The real OpenSSH server of the C++ fixtures, through its small program."""

    def __init__(self):
        self.proc = subprocess.Popen([os.environ["VELLMAR_SSHD_FIXTURE"]], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the sshd fixture did not start")
        self.details = json.loads(line)

    def sessions(self):
        """The server's processes for its open connections (below its listener)."""
        return [p for child in children(self.proc.pid) for p in descendants(child)]

    def profile(self):
        d = self.details
        return {"host": d["host"], "port": d["port"], "username": d["user"],
                "expectedFingerprint": d["fingerprint"], "privateKeyPath": d["privateKey"]}

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(30)


class ScriptedPeer:
    """The scripted SFTP peer of the C++ fixtures (tests/fixtures/scripted_sftp_peer.py): a server
    that answers as a broken or hostile one would. It serves the folder `root` as "/", takes
    `username` with `password`, and offers a host key made at start whose `fingerprint` a test
    pins like any server's. `script` (the peer's script form) applies to every connection."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "scripted_sftp_peer.py")

    def __init__(self, script):
        # The peer removes this folder when it ends.
        self.folder = tempfile.mkdtemp(prefix="vellmar-peer-")
        self.root = os.path.join(self.folder, "root")
        os.makedirs(self.root)
        self.username, self.password = "peer", os.urandom(8).hex()
        self.events = os.path.join(self.folder, "events.jsonl")
        paths = {"script": os.path.join(self.folder, "script.json"), "events": self.events}
        with open(paths["script"], "w") as f:
            json.dump(script, f)
        config = os.path.join(self.folder, "config.json")
        with open(config, "w") as f:
            json.dump({"root": self.root, "username": self.username, "password": self.password, **paths}, f)
        self.proc = subprocess.Popen(["/usr/bin/python3", "-W", "ignore", self.SCRIPT, "--config", config],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the scripted SFTP peer did not start")
        details = json.loads(line)
        self.port, self.fingerprint = details["port"], details["fingerprint"]

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(30)


class Session:
    """Xvfb + WebKitWebDriver + the program, with private HOME and data folders."""

    def __init__(self, binary=None, extra_env=None):
        self.binary = binary or os.environ["VELLMAR_BINARY"]
        self.extra_env = extra_env or {}
        self.root = tempfile.mkdtemp(prefix="vellmar-e2e-")
        self.home = os.path.join(self.root, "home")
        self.data_home = os.path.join(self.root, "data")
        os.makedirs(self.home)
        os.makedirs(self.data_home)
        self.display = None
        self._sshd = None
        self.driver = None
        self.webdriver_proc = None
        self.app_pid = None
        self.log = None

    # ---- lifecycle -------------------------------------------------------------------------

    def __enter__(self):
        try:
            self.display = Display()
            self.start_app()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def env(self):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display.name,
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
            # The sanitizer build's leak report at exit is about GTK's and WebKit's caches.
            "ASAN_OPTIONS": "detect_leaks=0",
            # A vptr report from inside WebKit's JavaScriptCore would end the program (ubsan.supp).
            "UBSAN_OPTIONS": "print_stacktrace=1:suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "ubsan.supp"),
        })
        env.pop("WAYLAND_DISPLAY", None)
        env.update(self.extra_env)
        return env

    # WebKitWebDriver picks a free loopback port for the program's inspector and lets it go before
    # the program takes it; on a busy machine another process can take it first. The program then
    # says so, and the driver drives whatever answers on that port: another program's window, or
    # none. Such a session is ended and started afresh, a few times.
    INSPECTOR_REFUSED = b"Failed to start remote inspector server"
    STARTS = 5

    def start_app(self, timeout=60):
        """Starts WebKitWebDriver and, through it, the program; returns once the page has loaded
        and answers as this session's program."""
        reasons = []
        for _ in range(self.STARTS):
            reason = self._start_once(timeout)
            if reason is None:
                return
            reasons.append(reason)
            # Said, so that a run shows how often a busy machine needed another start.
            print(f"window session started again: {reason}", file=sys.stderr, flush=True)
            self._abandon()
        raise RuntimeError("no session with the program: " + "; ".join(reasons))

    def _start_once(self, timeout):
        """One start; None once the session drives this program, else why it may not."""
        port = free_port()
        log = os.path.join(self.root, "app.log")
        logged = os.path.getsize(log) if os.path.exists(log) else 0
        if self.log is not None:
            self.log.close()
        self.log = open(log, "ab")
        self.webdriver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=self.env(),
                                               stdout=self.log, stderr=self.log)
        driver = self.webdriver_proc
        wait_for(lambda: driver.poll() is not None or listens(driver.pid, port), what="WebKitWebDriver")
        if driver.poll() is not None:
            # Its port was taken between the look and its start.
            return f"WebKitWebDriver ended with status {driver.returncode} before it listened on port {port}"

        def refused():
            with open(self.log.name, "rb") as f:
                f.seek(logged)
                return self.INSPECTOR_REFUSED in f.read()

        options = ArgOptions()
        options.set_capability("webkitgtk:browserOptions", {"binary": self.binary, "args": ["--automation"]})
        # The new session waits for whatever answers on the inspector's port, where nothing may.
        made = {}

        def connect():
            try:
                made["driver"] = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
            except BaseException as error:  # noqa: BLE001 - raised again below
                made["error"] = error

        connecting = threading.Thread(target=connect, daemon=True)
        connecting.start()
        program = []

        def ended():
            # The program that the driver started, gone before its session began.
            if not program:
                program.extend(children(driver.pid))
                return False
            return not any(alive(p) for p in program)

        wait_for(lambda: not connecting.is_alive() or refused() or ended(), timeout=180, what="a new session")
        if connecting.is_alive():
            if refused():
                return "the program could not open its inspector, and the new session waits for it"
            with open(self.log.name, "rb") as f:
                f.seek(logged)
                raise RuntimeError("the program ended before its session began: " + f.read().decode(errors="replace"))
        try:
            if "error" in made:
                raise made["error"]
            self.driver = made["driver"]
            self.driver.set_script_timeout(timeout)
            self.app_pid = wait_for(lambda: next(iter(children(driver.pid)), None), what="the program")
            wait_for(lambda: self.driver.execute_script("return document.readyState") == "complete",
                     what="the page")
            # Only this session's program has this home folder.
            answer = self.invoke("local_home")
        except (WebDriverException, TimeoutError) as error:
            if refused():
                return f"the program could not open its inspector ({error!r})"
            raise
        if refused():
            return "the program could not open its inspector"
        if answer != {"ok": True, "value": self.home}:
            return f"the window answers for another program ({answer})"
        return None

    def _abandon(self):
        """Ends a session that does not drive its own program. Closing it through the driver could
        close the window of the program that the driver reached instead, so the driver and the
        program that it started are ended as processes."""
        self.driver = None
        pids = []
        if self.webdriver_proc is not None:
            pids = [self.webdriver_proc.pid] + descendants(self.webdriver_proc.pid)
        for pid in pids:
            kill(pid)
        if self.webdriver_proc is not None:
            self.webdriver_proc.wait(10)
            self.webdriver_proc = None
        wait_for(lambda: not any(alive(p) for p in pids), what="the abandoned session's processes to end")
        self.app_pid = None

    def quit_app(self, timeout=20):
        """Closes the main window, which ends the program; returns its pid.

        The web engine's helper processes write the page's storage to disk when the program's
        connection to them closes, so this also waits for them: afterwards the files are final."""
        pid = self.app_pid
        helpers = descendants(pid) if pid is not None else []
        if self.driver is not None:
            try:
                self.driver.close()
            except WebDriverException:
                pass
            self.driver = None
        if pid is not None:
            try:
                wait_for(lambda: not alive(pid), timeout=timeout, what="the program to end")
            finally:
                if alive(pid):
                    kill(pid)
            wait_for(lambda: not any(alive(h) for h in helpers), timeout=timeout,
                     what="the web engine's processes to end")
        self._stop_webdriver()
        self.app_pid = None
        return pid

    def restart_app(self):
        self.quit_app()
        self.start_app()

    def _stop_webdriver(self):
        if self.webdriver_proc is not None:
            self.webdriver_proc.terminate()
            try:
                self.webdriver_proc.wait(10)
            except subprocess.TimeoutExpired:
                self.webdriver_proc.kill()
            self.webdriver_proc = None

    def close(self):
        try:
            if self.app_pid is not None and alive(self.app_pid):
                self.quit_app()
        finally:
            if self.app_pid is not None and alive(self.app_pid):
                kill(self.app_pid)
            self._stop_webdriver()
            if self._sshd is not None:
                self._sshd.stop()
            if self.display is not None:
                self.display.stop()
            if self.log is not None:
                self.log.close()
            shutil.rmtree(self.root, ignore_errors=True)

    # ---- the page --------------------------------------------------------------------------

    def sshd(self):
        if self._sshd is None:
            self._sshd = Sshd()
        return self._sshd

    def run_async(self, body, *args):
        """Runs `body` (an async function's body; `args` are its arguments) in the page."""
        script = ("const done = arguments[arguments.length - 1];"
                  "const args = Array.prototype.slice.call(arguments, 0, -1);"
                  "(async (...args) => {" + body + "})(...args).then("
                  "v => done({ok: true, value: v === undefined ? null : v}),"
                  "e => done({ok: false, error: typeof e === 'string' ? e : 'THROWN ' + String(e)}));")
        return self.driver.execute_async_script(script, *args)

    def invoke(self, command, args=None):
        """The command through the page's bridge: {"ok": True, "value": v} or {"ok": False, "error": t}."""
        if args is None:
            return self.run_async("return await window.__VELLMAR__.invoke(args[0]);", command)
        return self.run_async("return await window.__VELLMAR__.invoke(args[0], args[1]);", command, args)

    def local_storage_folder(self):
        return os.path.join(self.data_home, IDENTIFIER, "localstorage")

    def checkpoint_folder(self):
        return os.path.join(self.data_home, IDENTIFIER, "transfers")

    def window_id(self):
        """The X window of the main window (title "Vellmar")."""
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vellmar$"],
                             env=self.env(), capture_output=True, text=True).stdout.split()
        return out[0] if out else None

    def xdotool(self, *args):
        done = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(args)}: status {done.returncode}: {done.stderr.strip()}")
        return done.stdout

    def _xdotool_or_none(self, *args):
        """xdotool's output, or None where it failed (a window that went or is not yet there)."""
        done = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True)
        return done.stdout if done.returncode == 0 else None

    # ---- the desktop around the window --------------------------------------------------------

    def native_dialog(self, title, timeout=60.0):
        """The X window of a visible native dialog with this title, once it has the keyboard focus:
        a window found on its way to the screen cannot take it yet, nor keys."""
        def focused():
            found = (self._xdotool_or_none("search", "--onlyvisible", "--name", "^" + title + "$") or "").split()
            for window in found:
                self._xdotool_or_none("windowfocus", window)
            focus = (self._xdotool_or_none("getwindowfocus") or "").strip()
            return focus if focus in found else None

        return wait_for(focused, timeout=timeout, what=f"the dialog {title!r} to take the keyboard focus")

    def answer_file_dialog(self, title, typed, save=False):
        """Types a path into a native open or save panel and confirms it, as a person does."""
        window = self.native_dialog(title)
        if not save and typed.startswith("/"):
            # Out of the "Recent" view, where a typed folder is not taken.
            self.xdotool("key", "--window", window, "alt+Home")
            time.sleep(0.3)
        # An open panel takes a typed location after Ctrl+L; a save panel's name field is focused.
        self.xdotool("key", "--window", window, "ctrl+a" if save else "ctrl+l")
        self.xdotool("type", "--window", window, "--delay", "5", typed)
        # The location entry completes a folder's only child inline, selected: drop that.
        time.sleep(0.5)
        self.xdotool("key", "--window", window, "Delete")
        self.xdotool("key", "--window", window, "Return")

    def dismiss_dialog(self, title, key="Escape"):
        self.xdotool("key", "--window", self.native_dialog(title), key)

    def drop_files(self, paths, at=(800, 500)):
        """Drags `paths` from a small GTK window of another process onto the screen point `at`
        (inside the main window), through the X drag-and-drop protocol."""
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")
        source = subprocess.Popen([sys.executable, script, *paths], env=self.env(), stdout=subprocess.PIPE, text=True)

        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line.strip()) for line in source.stdout], daemon=True).start()

        def said(word, timeout=60):
            try:
                line = lines.get(timeout=timeout)
            except queue.Empty:
                line = None
            if line != word:
                raise RuntimeError(f"the drag source said {line!r}, not {word!r}")

        try:
            said("ready")
            window = wait_for(lambda: (self._xdotool_or_none("search", "--onlyvisible", "--name", "^drag source$")
                                       or "").split(), what="the drag source")[0]
            self.xdotool("windowmove", "--sync", window, "20", "20")
            self.xdotool("mousemove", "60", "60")
            self.xdotool("mousedown", "1")
            x, y = at
            for fx, fy in [(70, 70), (120, 110)]:
                self.xdotool("mousemove", str(fx), str(fy))
            said("begun")
            # A hand's pace over the window, so that it hears of the drag before the drop.
            for fx, fy in [(x // 3, y // 3), (x - 10, y - 10), (x, y), (x + 10, y + 5)]:
                self.xdotool("mousemove", str(fx), str(fy))
                time.sleep(0.15)
            self.xdotool("mouseup", "1")
            said("ended")
        finally:
            source.terminate()
            source.wait(5)


# ---- the page, by the names and texts a person sees ----------------------------------------

# Generous: the window tests share a loaded machine with the other suites.
WAIT = 60


def _literal(text):
    """An XPath string literal for any text (texts here carry ’ and quotes)."""
    if "'" not in text:
        return f"'{text}'"
    if '"' not in text:
        return f'"{text}"'
    parts = text.split("'")
    return "concat(" + ", \"'\", ".join(f"'{p}'" for p in parts) + ")"


def until(driver, check, timeout=WAIT, what="condition"):
    def attempt(_):
        try:
            return check()
        except (StaleElementReferenceException, WebDriverException):
            return None

    return WebDriverWait(driver, timeout, poll_frequency=0.05).until(attempt, f"timed out waiting for {what}")


def _button(driver, name, scope):
    # A scope that re-renders is given as a function that finds it afresh.
    root = (scope() if callable(scope) else scope) or driver
    path = f".//button[@aria-label={_literal(name)} or (not(@aria-label) and normalize-space(.)={_literal(name)})]"
    found = root.find_elements(By.XPATH, path)
    # WebDriver's visibility test can miss a button whose label is cut with an ellipsis.
    return next((e for e in found if e.is_displayed()), found[0] if found else None)


def button(driver, name, scope=None, timeout=WAIT):
    """The visible button whose accessible name (label or text) is `name`; scope is an element or
    a function that finds it."""
    return until(driver, lambda: _button(driver, name, scope), timeout, f"button {name!r}")


def click(driver, name, scope=None):
    """Clicks the button once it is enabled; found again should it re-render meanwhile (a click
    on a stale element is refused, not made)."""
    def attempt():
        element = _button(driver, name, scope)
        if element is None or not element.is_enabled():
            return None
        element.click()
        return element

    return until(driver, attempt, what=f"{name!r} enabled, clicked")


def field(driver, label, scope=None):
    """The input named by a label's text, wrapping it or pointing at it."""
    root = scope or driver
    text = _literal(label)
    path = (
        f".//label[normalize-space(span)={text}]//input | .//label[normalize-space(.)={text}]//input"
        f" | .//input[@id=//label[normalize-space(.)={text}]/@for] | .//input[@aria-label={text}]"
    )
    return until(driver, lambda: root.find_element(By.XPATH, path), what=f"field {label!r}")


def type_into(driver, label, text, scope=None):
    element = field(driver, label, scope)
    element.clear()
    element.send_keys(text)
    return element


def dialog(driver, title, timeout=WAIT):
    path = f"//dialog[@open][.//h2[normalize-space(.)={_literal(title)}]]"
    return until(driver, lambda: driver.find_element(By.XPATH, path), timeout, f"dialog {title!r}")


def no_dialog(driver, timeout=WAIT):
    until(driver, lambda: not driver.find_elements(By.XPATH, "//dialog[@open]"), timeout, "no open dialog")


def text_of(driver, css):
    return driver.execute_script("return document.querySelector(arguments[0])?.textContent ?? ''", css)


def wait_text(driver, css, expected, timeout=WAIT):
    return until(driver, lambda: expected in text_of(driver, css), timeout, f"{expected!r} in {css}")


def content(driver, element):
    """An element's text content (WebDriver's visible-text rule drops text cut with an ellipsis)."""
    return driver.execute_script("return arguments[0].textContent", element)


def pane(driver, remote):
    name = "Remote files" if remote else "Local files"
    return driver.find_element(By.CSS_SELECTOR, f'section.file-pane[aria-label="{name}"]')


def row_names(driver, remote):
    return driver.execute_script(
        "return [...arguments[0].querySelectorAll('tbody .file-name')].map((e) => e.textContent)", pane(driver, remote))


def row(driver, remote, name, timeout=WAIT):
    # One look from the document: a pane found first may re-render before the row is looked for.
    section = "Remote files" if remote else "Local files"
    path = (f"//section[contains(@class,'file-pane')][@aria-label='{section}']"
            f"//button[contains(@class,'file-name')][@title={_literal(name)}]")
    return until(driver, lambda: driver.find_element(By.XPATH, path), timeout, f"row {name!r}")


def entry_box(driver, name, timeout=WAIT):
    """The checkbox "Select {name}" of the archive's entry table. Only rows near the view are
    drawn, so this scrolls the list down from the top, as a person looking for the row would,
    until the row is there, and brings it into the middle of the list."""
    label = "Select " + name
    script = """
        const [label, done] = arguments;
        const table = document.querySelector('.entry-table');
        const find = () => [...table.querySelectorAll('input[type=checkbox]')].find((b) => b.getAttribute('aria-label') === label);
        const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        (async () => {
          let box = find();
          if (!box) {
            table.scrollTop = 0;
            await frame();
            while (!(box = find()) && table.scrollTop + table.clientHeight < table.scrollHeight) {
              table.scrollTop += table.clientHeight / 2;
              await frame();
            }
          }
          if (box) {
            box.scrollIntoView({block: 'center'});
            await frame();
          }
          done(find() ?? null);
        })();"""
    return until(driver, lambda: driver.execute_async_script(script, label), timeout, f"the entry {name!r}")


def local_storage(driver, key):
    return driver.execute_script("return window.localStorage.getItem(arguments[0])", key)


def frames(driver, count=2):
    """Returns once the page has drawn count more frames: the work it had queued before is done."""
    driver.execute_async_script("""
        const [count, done] = arguments;
        (async () => {
          for (let i = 0; i < count; i++)
            await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          done(null);
        })();""", count)


def settle(seconds=0.2):
    time.sleep(seconds)


class GtkTheme:
    """The desktop's GTK theme under Xvfb, served by xsettingsd, so a test can switch it while the
    program runs, as a person switches the desktop to its dark variant."""

    def __init__(self, env, dark=False):
        handle, self.path = tempfile.mkstemp(suffix=".conf", prefix="vellmar-xsettings-")
        os.close(handle)
        self._write(dark)
        self.proc = subprocess.Popen(["xsettingsd", "-c", self.path], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _write(self, dark):
        with open(self.path, "w") as f:
            f.write('Net/ThemeName "Adwaita-dark"\n' if dark else 'Net/ThemeName "Adwaita"\n')

    def set_dark(self, dark):
        self._write(dark)
        self.proc.send_signal(1)  # SIGHUP: xsettingsd reads its file again and tells every client

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        os.unlink(self.path)


# ---- what the program leaves on disk ----------------------------------------------------------

def stored_items(session):
    """The page's local storage as the web view left it on disk: key -> text."""
    folder = session.local_storage_folder()
    items = {}
    for name in os.listdir(folder):
        if not name.endswith(".localstorage"):
            continue
        with sqlite3.connect(f"file:{os.path.join(folder, name)}?mode=ro", uri=True) as db:
            for key, value in db.execute("SELECT key, value FROM ItemTable"):
                items[key] = value.decode("utf-16-le") if isinstance(value, bytes) else value
    return items


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


# ---- window test cases ------------------------------------------------------------------------

class WindowTest(unittest.TestCase):
    """A case with a program of its own, and the steps through the interface that many cases take."""

    def start(self, prepare_home=None, before_app=None):
        session = Session()
        self.addCleanup(session.close)
        if prepare_home:
            prepare_home(session.home)
        session.display = Display()
        if before_app:
            before_app(session)
        session.start_app()
        self.addCleanup(self.describe_failure, session)
        return session

    def describe_failure(self, session):
        # What the window showed and what the program wrote, when a step failed, for the test log.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None or not any(test is self for test, _ in result.errors + result.failures):
            return
        if session.driver is not None:
            try:
                print("\nwindow text at failure:\n" + session.driver.execute_script("return document.body.innerText"))
            except Exception as error:  # noqa: BLE001 - the window may be gone
                print(f"\nno window text: {error!r}")
        def print_end(title, path, lines):
            try:
                with open(path, errors="replace") as f:
                    print(title + ":\n" + "".join(f.readlines()[-lines:]))
            except OSError:
                pass

        print_end("program output", os.path.join(session.root, "app.log"), 40)
        # The server's side of a connection that failed, while its folder is still there.
        if session._sshd is not None:
            print_end("server log", session._sshd.details["logPath"], 60)

    def close_welcome(self, d):
        click(d, "Browse local files", dialog(d, "What would you like to do first?"))
        no_dialog(d)

    def fill_connect(self, d, port, user, password, host="127.0.0.1"):
        box = dialog(d, "Connect to a server")
        type_into(d, "Host", host, box)
        type_into(d, "Username", user, box)
        type_into(d, "Port", str(port), box)
        click(d, "Password", box)
        type_into(d, "Session password", password, box)
        return box

    def connect(self, d, sshd):
        """Quick Connect with the fixture's password user, trusting its key."""
        click(d, "Quick Connect")
        self.fill_connect(d, sshd["port"], sshd["passwordUser"], sshd["password"])
        click(d, "Connect", dialog(d, "Connect to a server"))
        self.trust(d)
        no_dialog(d)
        wait_text(d, ".log-line", "host key verified")

    def trust(self, d, title="Verify this server", submit="Trust and connect"):
        box = dialog(d, title)
        field(d, "I verified this fingerprint.", box).click()
        click(d, submit, box)
        return box

    def offered(self, box):
        code = box.find_element(By.XPATH, ".//div[@class='fingerprint'][contains(., 'Offered fingerprint')]/code")
        return code.get_attribute("textContent")

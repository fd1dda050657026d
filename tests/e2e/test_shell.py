"""The shell in the real window under Xvfb, driven through WebKitWebDriver: the window's size and
place, the page's policy and navigation, commands and shell services through the bridge, messages
of any depth, progress events, drops, native dialogs, and the page's storage and transfers when the
program ends."""

import base64
import hashlib
import http.server
import json
import os
import re
import threading
import time
import unittest

from harness import Session, alive, stored_items, wait_for

GATE = "An update is in progress. Try the file operation after the restart."
PHASES = ["preparing", "checking", "transferring", "verifying"]


class Recorder(http.server.ThreadingHTTPServer):
    """A loopback server that only counts what reaches it."""

    def __init__(self):
        self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(h):  # noqa: N805
                self.paths.append(h.path)
                body = b"window.__fromOtherOrigin = true;"
                h.send_response(200)
                h.send_header("Content-Type", "text/javascript")
                h.send_header("Access-Control-Allow-Origin", "*")
                h.send_header("Content-Length", str(len(body)))
                h.end_headers()
                h.wfile.write(body)

            def log_message(h, *a):  # noqa: N805
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server_address[1]}"
        threading.Thread(target=self.serve_forever, daemon=True).start()


def expected_policy():
    dist = os.environ["VELLMAR_DIST"]
    with open(os.path.join(dist, "index.html")) as f:
        script = re.search(r'<script[^>]* src="/([^"]+)"', f.read()).group(1)
    with open(os.path.join(dist, script), "rb") as f:
        digest = base64.b64encode(hashlib.sha256(f.read()).digest()).decode()
    return ("default-src 'self'; base-uri 'self'; object-src 'none'; "
            "img-src 'self' asset: http://asset.localhost data:; font-src 'self' data:; "
            "style-src 'self' 'unsafe-inline'; "
            f"script-src 'self' 'sha256-{digest}'; connect-src ipc: http://ipc.localhost")


def check_engine_order(test, events, transfer_id, total):
    test.assertGreaterEqual(len(events), 3, events)
    test.assertEqual(events[0]["phase"], "preparing")
    rank, last = 0, 0
    for e in events:
        test.assertEqual(e["transferId"], transfer_id)
        r = PHASES.index(e["phase"])
        test.assertGreaterEqual(r, rank, events)
        rank = r
        if e["phase"] == "transferring":
            test.assertGreaterEqual(e["bytes"], last, events)
            last = e["bytes"]
    test.assertEqual(last, total)


def write_pattern(path, size):
    block = bytes((i * 7) & 0xFF for i in range(1 << 16))
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


class SharedWindow(unittest.TestCase):
    """Cases sharing one program instance."""

    @classmethod
    def setUpClass(cls):
        cls.s = Session().__enter__()
        cls.recorder = Recorder()

    @classmethod
    def tearDownClass(cls):
        cls.recorder.shutdown()
        cls.s.__exit__(None, None, None)

    def page(self, body, *args):
        answer = self.s.run_async(body, *args)
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def test_window_size_minimum_and_position(self):
        d = self.s.driver
        self.assertEqual(d.get_window_rect(), {"x": 300, "y": 130, "width": 1320, "height": 820})
        self.assertEqual(d.title, "Vellmar · Halvorne Systems")
        d.set_window_rect(width=600, height=400)
        rect = wait_for(lambda: (r := d.get_window_rect()) and r["width"] != 1320 and r, what="a resize")
        self.assertEqual((rect["width"], rect["height"]), (980, 680))
        d.set_window_rect(width=1500, height=900)
        rect = wait_for(lambda: (r := d.get_window_rect()) and r["width"] == 1500 and r, what="a resize")
        self.assertEqual(rect["height"], 900)
        d.set_window_rect(width=1320, height=820)

    def test_policy_refuses_and_allows(self):
        other = self.recorder.url
        result = self.page("""
          const [other] = args;
          const violations = [];
          let policy = null;
          document.addEventListener('securitypolicyviolation', (e) => {
            violations.push(e.effectiveDirective); policy = e.originalPolicy; });
          const settle = () => new Promise((r) => setTimeout(r, 400));
          const inline = document.createElement('script');
          inline.textContent = 'window.__inline = true;';
          document.head.appendChild(inline);
          const foreign = document.createElement('script');
          foreign.src = other + '/foreign.js';
          document.head.appendChild(foreign);
          const object = document.createElement('object');
          object.data = other + '/object';
          document.body.appendChild(object);
          const embed = document.createElement('embed');
          embed.src = other + '/embed';
          document.body.appendChild(embed);
          const base = document.createElement('base');
          base.href = other + '/';
          document.head.appendChild(base);
          const fetched = {};
          for (const url of [other + '/fetch', '/index.html', 'http://ipc.localhost/x']) {
            try { await fetch(url); fetched[url] = 'loaded'; } catch (e) { fetched[url] = 'refused'; }
          }
          const image = await new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve(img.naturalWidth);
            img.onerror = () => resolve('refused');
            img.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
          });
          const own = {};
          for (const path of ['/vellmar-icon.svg', '/missing.svg', '/assets/../vellmar-icon.svg.map']) {
            own[path] = await new Promise((resolve) => {
              const img = new Image();
              img.onload = () => resolve('loaded');
              img.onerror = () => resolve('failed');
              img.src = path;
            });
          }
          const styled = document.createElement('div');
          styled.setAttribute('style', 'width: 123px');
          document.body.appendChild(styled);
          const sheet = document.createElement('style');
          sheet.textContent = '#probe-inline { height: 17px; display: block; }';
          document.head.appendChild(sheet);
          const probe = document.createElement('span');
          probe.id = 'probe-inline';
          document.body.appendChild(probe);
          await settle();
          const out = {
            inline: window.__inline === true, foreign: window.__fromOtherOrigin === true,
            fetched, image, own, width: getComputedStyle(styled).width,
            height: getComputedStyle(probe).height, violations, policy,
            baseHref: document.baseURI,
          };
          for (const el of [inline, foreign, object, embed, base, styled, sheet, probe]) el.remove();
          return out;
        """, other)
        self.assertFalse(result["inline"], "inline script ran")
        self.assertFalse(result["foreign"], "other-origin script ran")
        self.assertEqual(set(result["fetched"].values()), {"refused"}, result["fetched"])
        self.assertEqual(self.recorder.paths, [], "a request left the page")
        self.assertEqual(result["image"], 1, "data: image refused")
        self.assertEqual(result["own"], {"/vellmar-icon.svg": "loaded", "/missing.svg": "failed",
                                         "/assets/../vellmar-icon.svg.map": "failed"})
        self.assertEqual(result["width"], "123px", "inline style refused")
        self.assertEqual(result["height"], "17px", "inline style sheet refused")
        for directive in ["script-src-elem", "object-src", "base-uri", "connect-src"]:
            self.assertIn(directive, result["violations"])
        self.assertTrue(result["baseHref"].startswith("vellmar://localhost/"), result["baseHref"])
        self.assertEqual(result["policy"], expected_policy())

    def test_navigation_outside_the_app_is_refused(self):
        d = self.s.driver
        d.execute_script("window.location.href = arguments[0]", self.recorder.url + "/away")
        time.sleep(0.5)
        self.assertEqual(d.current_url, "vellmar://localhost/index.html")
        self.assertEqual(self.page("return window.open(args[0]) === null;", self.recorder.url + "/popup"), True)
        self.assertEqual(self.recorder.paths, [])

    def test_commands_and_shell_services_through_the_bridge(self):
        s = self.s
        self.assertEqual(s.invoke("local_home"), {"ok": True, "value": s.home})
        self.assertEqual(s.invoke("plugin:app|version"), {"ok": True, "value": "0.3.2"})
        for name in ["no_such_command", "Local_home", "local_home "]:
            self.assertEqual(s.invoke(name), {"ok": False, "error": f"Command {name} not found"})
        for name in ["check", "download", "install", "download_and_install"]:
            command = "plugin:updater|" + name
            self.assertEqual(s.invoke(command, {}),
                             {"ok": False, "error": f'Command {command} is not allowed in the window "main"'})
        self.assertEqual(s.invoke("list_local", {}), {
            "ok": False,
            "error": "invalid args `path` for command `list_local`: command list_local missing required key path"})
        listing = s.invoke("list_local", {"path": s.root})
        self.assertTrue(listing["ok"], listing)
        self.assertIn("home", [e["name"] for e in listing["value"]])
        # Raw bytes reach the command as a bytes payload.
        self.assertEqual(s.run_async("try { await window.__VELLMAR__.invoke('list_local', new Uint8Array([1, 2])); }"
                                     "catch (e) { return e; }"),
                         {"ok": True, "value": "invalid args `path` for command `list_local`: command list_local "
                                               "expected a value for key path but the IPC call used a bytes payload"})

    def test_a_message_of_any_depth_is_answered(self):
        # 400,000 nested arrays around one byte escape, and without it, posted as the page's bridge
        # posts its messages: each is answered, and the program goes on answering.
        replies = self.page(r"""
            const deep = (leaf) => "[".repeat(400000) + leaf + "]".repeat(400000);
            const post = (text) => window.webkit.messageHandlers.vellmar.postMessage(text).then(JSON.parse);
            const out = [];
            for (const leaf of ['"\\udcff"', '"x"']) out.push(await post(`{"cmd":"list_local","args":{"path":${deep(leaf)}}}`));
            return out;""")
        refused = {"ok": False,
                   "error": "invalid args `path` for command `list_local`: invalid type: sequence, expected a string"}
        self.assertEqual(replies, [refused, refused])
        self.assertEqual(self.s.invoke("local_home"), {"ok": True, "value": self.s.home})

    def test_progress_events_of_a_real_upload_arrive_in_order(self):
        sshd = self.s.sshd()
        source = os.path.join(self.s.root, "upload.bin")
        size = 24 * 1024 * 1024 + 5
        write_pattern(source, size)
        remote = os.path.join(sshd.details["dataFolder"], "window-upload.bin")
        transfer_id = "9a3c1f4e-2b7d-4e8a-9c6f-1d2e3f4a5b6c"
        result = self.page("""
          const [profile, localPath, remotePath, transferId] = args;
          const first = [], second = [], late = [];
          const b = window.__VELLMAR__;
          const stop1 = await b.listen('vellmar-transfer-progress', (e) => first.push(e.payload));
          const stop2 = await b.listen('vellmar-transfer-progress', (e) => second.push(e.payload));
          const receipt = await b.invoke('upload_file',
            {profile, localPath, remotePath, overwrite: true, transferId});
          await stop1(); await stop2();
          const stop3 = await b.listen('vellmar-transfer-progress', (e) => late.push(e.payload));
          await stop3();
          return {receipt, first, second};
        """, sshd.profile(), source, remote, transfer_id)
        self.assertEqual(result["receipt"]["bytes"], size)
        self.assertEqual(result["first"], result["second"])
        check_engine_order(self, result["first"], transfer_id, size)
        self.assertEqual(os.path.getsize(remote), size)

    def test_dropped_file_reaches_a_drop_listener(self):
        dropped = os.path.join(self.s.root, "dropped file.zip")
        with open(dropped, "wb") as f:
            f.write(b"PK\x05\x06" + b"\0" * 18)
        self.page("""
          window.__drops = [];
          for (const name of ['enter', 'over', 'drop', 'leave'])
            await window.__VELLMAR__.listen('vellmar://drag-' + name,
              (e) => window.__drops.push({event: e.event, payload: e.payload}));
        """)
        self.s.drop_files([dropped], at=(800, 500))
        drops = wait_for(lambda: [d for d in self.s.driver.execute_script("return window.__drops")
                                  if d["event"] == "vellmar://drag-drop"], timeout=60, what="the drop")
        events = [d["event"] for d in self.s.driver.execute_script("return window.__drops")]
        self.assertEqual(events[0], "vellmar://drag-enter")
        self.assertNotIn("vellmar://drag-leave", events)
        self.assertEqual(drops[0]["payload"]["paths"], [dropped])
        self.assertEqual(set(drops[0]["payload"]["position"]), {"x", "y"})
        self.assertEqual(self.s.driver.current_url, "vellmar://localhost/index.html", "the drop navigated")

    def test_native_dialogs_answered_for_real(self):
        s = self.s
        target = os.path.join(s.root, "chosen.txt")
        with open(target, "w") as f:
            f.write("x")
        # The panels open in the session's folder, so that only a file name is typed.
        cases = [
            ("plugin:dialog|open", {"options": {"title": "Pick one", "defaultPath": s.root}}, "Pick one",
             "chosen.txt", target),
            ("plugin:dialog|open", {"options": {"multiple": True, "title": "Pick some", "defaultPath": s.root,
                                                 "filters": [{"name": "Text", "extensions": ["txt"]}]}},
             "Pick some", "chosen.txt", [target]),
            ("plugin:dialog|save", {"options": {"title": "Save as", "defaultPath": os.path.join(s.root, "archive.zip")}},
             "Save as", "new.zip", os.path.join(s.root, "new.zip")),
            # A bare name, or none, opens in the home folder, not in the program's working folder.
            ("plugin:dialog|open", {"options": {"title": "Pick by name", "defaultPath": "at-home.txt"}}, "Pick by name",
             "at-home.txt", os.path.join(s.home, "at-home.txt")),
            ("plugin:dialog|save", {"options": {"title": "Save by name", "defaultPath": "archive.zip"}}, "Save by name",
             "named.zip", os.path.join(s.home, "named.zip")),
            ("plugin:dialog|save", {"options": {"title": "Save anywhere"}}, "Save anywhere", "unnamed.zip",
             os.path.join(s.home, "unnamed.zip")),
        ]
        with open(os.path.join(s.home, "at-home.txt"), "w") as f:
            f.write("x")
        for command, args, title, typed, expected in cases:
            s.driver.execute_script("window.__dialog = undefined; window.__VELLMAR__.invoke(arguments[0], arguments[1])"
                                    ".then(v => window.__dialog = {v}, e => window.__dialog = {e});", command, args)
            s.answer_file_dialog(title, typed, save=command.endswith("save"))
            answer = wait_for(lambda: s.driver.execute_script("return window.__dialog"), timeout=60,
                              what="the answer of " + title)
            self.assertEqual(answer, {"v": expected}, command)
        # Cancelling answers null; a message box answers null when dismissed.
        s.driver.execute_script("window.__dialog = undefined; window.__VELLMAR__.invoke('plugin:dialog|open',"
                                "{options: {title: 'Cancel me'}}).then(v => window.__dialog = {v});")
        s.dismiss_dialog("Cancel me")
        self.assertEqual(wait_for(lambda: s.driver.execute_script("return window.__dialog"), what="cancel"), {"v": None})
        s.driver.execute_script("window.__dialog = undefined; window.__VELLMAR__.invoke('plugin:dialog|message',"
                                "{message: 'Hello', title: 'Note'}).then(v => window.__dialog = {v});")
        s.dismiss_dialog("Note", key="Return")
        self.assertEqual(wait_for(lambda: s.driver.execute_script("return window.__dialog"), what="ok"), {"v": None})


class RestartTest(unittest.TestCase):
    """Cases that end the program."""

    def test_local_storage_survives_a_restart(self):
        with Session() as s:
            s.driver.execute_script("localStorage.setItem('vellmar.theme', '\"dark\"');"
                                    "localStorage.setItem('e2e.kept', 'kept across the restart');")
            s.restart_app()
            self.assertEqual(s.driver.execute_script("return [localStorage.getItem('vellmar.theme'),"
                                                     "localStorage.getItem('e2e.kept')]"),
                             ['"dark"', "kept across the restart"])
            self.assertTrue(os.path.isdir(s.local_storage_folder()), os.listdir(os.path.dirname(s.local_storage_folder())))

    def test_storage_written_just_before_quitting_is_on_disk_once_the_program_has_ended(self):
        with Session() as s:
            # About what the interface writes at most in one go (the queue of several jobs), many times.
            s.driver.execute_script("for (let i = 0; i < 20; i++) localStorage.setItem('e2e.bulk' + i, 'x'.repeat(20000));"
                                    "localStorage.setItem('e2e.last', 'written last');")
            s.quit_app()
            stored = stored_items(s)
            self.assertEqual(stored.get("e2e.last"), "written last")
            self.assertEqual(len([k for k in stored if k.startswith("e2e.bulk")]), 20)

    def test_quitting_during_a_transfer_keeps_its_checkpoint_and_staging_file(self):
        with Session() as s:
            sshd = s.sshd()
            source = os.path.join(s.root, "large.bin")
            write_pattern(source, 256 * 1024 * 1024)
            transfer_id = "3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7"
            remote = os.path.join(sshd.details["dataFolder"], "interrupted.bin")
            s.driver.execute_script("""
              window.__seen = [];
              window.__VELLMAR__.listen('vellmar-transfer-progress', (e) => window.__seen.push(e.payload.phase))
                .then(() => window.__VELLMAR__.invoke('upload_file', {profile: arguments[0], localPath: arguments[1],
                  remotePath: arguments[2], overwrite: false, transferId: arguments[3]}))
                .then(() => window.__seen.push('finished'), (e) => window.__seen.push('failed ' + e));
            """, sshd.profile(), source, remote, transfer_id)
            wait_for(lambda: "transferring" in s.driver.execute_script("return window.__seen"), timeout=120,
                     what="the copy to start")
            self.assertNotIn("finished", s.driver.execute_script("return window.__seen"))
            started = time.monotonic()
            pid = s.quit_app(timeout=10)
            self.assertLess(time.monotonic() - started, 10)
            self.assertFalse(alive(pid))
            checkpoint = os.path.join(s.checkpoint_folder(), transfer_id + ".json")
            self.assertTrue(os.path.exists(checkpoint))
            with open(checkpoint) as f:
                journal = json.load(f)
            staging = os.path.join(sshd.details["dataFolder"], ".vellmar-" + journal["partial_id"] + ".partial")
            self.assertTrue(os.path.exists(staging))
            self.assertFalse(os.path.exists(remote))
            s.start_app()
            self.assertEqual(s.invoke("local_home"), {"ok": True, "value": s.home})
            self.assertTrue(os.path.exists(checkpoint))
            self.assertTrue(os.path.exists(staging))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""The archive workspace in the real window, against the real core: an archive with traversal
names, a link and a device entry is inspected, its blocked entries cannot be selected, a selection
is extracted into exactly those files and a second extraction into the same folder is refused;
a ZIP made from dropped and picked sources passes `unzip -t`; an archive with the longest name a
file may have, in a folder whose name holds a backslash, is extracted inside that folder."""

import io
import os
import subprocess
import tarfile
import unittest
import zipfile

import harness
from harness import WindowTest, click, dialog, no_dialog, row, until, wait_text

# name, type, content; the last four are blocked (traversal, absolute, link, device).
ENTRIES = [
    ("readme.txt", tarfile.REGTYPE, b"read me first\n"),
    ("docs/guide.txt", tarfile.REGTYPE, b"a guide\n"),
    ("docs/run.sh", tarfile.REGTYPE, b"#!/bin/sh\necho hello\n"),
    ("notes/todo.txt", tarfile.REGTYPE, b"to do\n"),
    ("../escape.txt", tarfile.REGTYPE, b"out of the folder\n"),
    ("/etc/cron.d/evil", tarfile.REGTYPE, b"* * * * * root true\n"),
    ("docs/passwd", tarfile.SYMTYPE, b""),
    ("dev/console", tarfile.CHRTYPE, b""),
]
BLOCKED = ["../escape.txt", "/etc/cron.d/evil", "docs/passwd", "dev/console"]


def write_hostile_tar(path):
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as tar:
        for name, kind, data in ENTRIES:
            info = tarfile.TarInfo(name)
            info.type = kind
            info.mode = 0o644
            info.size = len(data)
            if kind == tarfile.SYMTYPE:
                info.linkname = "/etc/passwd"
            if kind == tarfile.CHRTYPE:
                info.devmajor, info.devminor = 5, 1
            tar.addfile(info, io.BytesIO(data) if data else None)


def tree(folder):
    """Every item below folder: relative path -> file bytes, or None for a folder."""
    out = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, folder)
            if os.path.islink(path) or not (os.path.isfile(path) or os.path.isdir(path)):
                out[rel] = "not a plain file or folder"
            elif os.path.isdir(path):
                out[rel] = None
            else:
                with open(path, "rb") as f:
                    out[rel] = f.read()
    return out


def box(driver, name):
    return harness.entry_box(driver, name)


def proposed(driver, confirm):
    return harness.content(driver, confirm.find_element(harness.By.CSS_SELECTOR, ".fingerprint code"))


def selected_count(driver):
    return driver.find_element(harness.By.CSS_SELECTOR, ".filterbar .small").get_attribute("textContent")


class ArchiveTest(WindowTest):
    def extract(self, s, count, folder, destination):
        """Extracts the count selected entries into the folder chosen in the panel, where the
        confirmation proposes destination."""
        d = s.driver
        click(d, f"Extract {count} selected…")
        s.answer_file_dialog("Open Folder", folder)
        confirm = dialog(d, f"Extract {count} selected entries?")
        self.assertEqual(proposed(d, confirm), destination)
        click(d, "Extract", confirm)
        no_dialog(d)
        wait_text(d, ".log-line", f"Extracted {count} entries to {destination}")


class ArchiveWorkspace(ArchiveTest):
    def test_inspect_select_extract_and_create(self):
        def home(folder):
            write_hostile_tar(os.path.join(folder, "hostile.tar"))
            # The chosen folder holds two items already: they stay as they are (and no single
            # child is there for the panel's location entry to complete a typed path into).
            os.makedirs(os.path.join(folder, "out", "kept"))
            with open(os.path.join(folder, "out", "earlier.txt"), "w") as f:
                f.write("here before\n")
            with open(os.path.join(folder, "dropped.txt"), "w") as f:
                f.write("dropped on the window\n")
            with open(os.path.join(folder, "picked.txt"), "w") as f:
                f.write("picked in the panel\n")
            os.makedirs(os.path.join(folder, "album", "sub"))
            with open(os.path.join(folder, "album", "a.txt"), "w") as f:
                f.write("a\n")
            with open(os.path.join(folder, "album", "sub", "b.txt"), "w") as f:
                f.write("b\n")

        s = self.start(home)
        d = s.driver
        self.close_welcome(d)

        # "Inspect archive" for the archive selected in the local pane.
        row(d, False, "hostile.tar").click()
        click(d, "Inspect archive")
        until(d, lambda: d.find_element(harness.By.CSS_SELECTOR, ".archive-heading h2").text == "hostile.tar",
              what="the inspection")
        verdict = d.find_element(harness.By.CSS_SELECTOR, ".verdict")
        self.assertIn("held", verdict.get_attribute("class"))
        self.assertIn("4 blocked · Review archive entries", harness.content(d, verdict))
        self.assertIn(f"TAR · {len(b''.join(e[2] for e in ENTRIES))} B unpacked · 8 entries",
                      harness.content(d, d.find_element(harness.By.CSS_SELECTOR, ".archive-heading")))

        # Blocked entries cannot be ticked; the header box takes only the eligible ones.
        for name in BLOCKED:
            self.assertFalse(box(d, name).is_enabled(), name)
        d.find_element(harness.By.XPATH, "//input[@aria-label='Select all eligible entries in this view']").click()
        until(d, lambda: selected_count(d) == "4 selected", what="four selected")
        for name in BLOCKED:
            self.assertFalse(box(d, name).is_selected(), name)
        box(d, "docs/run.sh").click()
        until(d, lambda: selected_count(d) == "3 selected", what="three selected")

        # Extracting the selection into a new folder inside the chosen one.
        out = os.path.join(s.home, "out")
        destination = os.path.join(out, "hostile-extracted")
        self.extract(s, 3, out, destination)
        self.assertEqual(tree(out), {
            "kept": None,
            "earlier.txt": b"here before\n",
            "hostile-extracted": None,
            "hostile-extracted/readme.txt": b"read me first\n",
            "hostile-extracted/docs": None,
            "hostile-extracted/docs/guide.txt": b"a guide\n",
            "hostile-extracted/notes": None,
            "hostile-extracted/notes/todo.txt": b"to do\n",
        })
        self.assertFalse(os.path.exists(os.path.join(s.home, "escape.txt")))
        self.assertEqual(selected_count(d), "3 selected")

        # The same folder again: the core refuses, the confirmation stays open.
        click(d, "Extract 3 selected…")
        s.answer_file_dialog("Open Folder", out)
        confirm = dialog(d, "Extract 3 selected entries?")
        self.assertEqual(proposed(d, confirm), destination)
        click(d, "Extract", confirm)
        refusal = "destination already exists; extraction never merges or overwrites"
        wait_text(d, ".alert", refusal)
        wait_text(d, ".log-line", refusal)
        confirm = dialog(d, "Extract 3 selected entries?")
        self.assertEqual(proposed(d, confirm), destination)
        click(d, "Cancel", confirm)
        no_dialog(d)
        self.assertEqual(sorted(os.listdir(out)), ["earlier.txt", "hostile-extracted", "kept"])

        # A ZIP from a dropped file, a picked file and a picked folder.
        click(d, "Create")
        s.drop_files([os.path.join(s.home, "dropped.txt")])
        until(d, lambda: "ZIP · 1 sources" in harness.content(d, d.find_element(harness.By.CSS_SELECTOR, ".create-page")),
              what="the dropped source")
        click(d, "Add files")
        s.answer_file_dialog("Open File", os.path.join(s.home, "picked.txt"))
        until(d, lambda: "ZIP · 2 sources" in harness.content(d, d.find_element(harness.By.CSS_SELECTOR, ".create-page")),
              what="the picked file")
        click(d, "Add folder")
        s.answer_file_dialog("Open Folder", os.path.join(s.home, "album"))
        until(d, lambda: "ZIP · 3 sources" in harness.content(d, d.find_element(harness.By.CSS_SELECTOR, ".create-page")),
              what="the picked folder")
        self.assertEqual([e.get_attribute("textContent") for e in d.find_elements(harness.By.CSS_SELECTOR, ".source-path")],
                         [os.path.join(s.home, n) for n in ("dropped.txt", "picked.txt", "album")])
        made = os.path.join(s.home, "made.zip")
        click(d, "Create ZIP…")
        # Only a name is typed: the panel opens in the home folder.
        s.answer_file_dialog("Save File", "made.zip", save=True)
        wait_text(d, ".log-line", f"Created {made}")
        self.assertIn("ZIP · 0 sources", harness.content(d, d.find_element(harness.By.CSS_SELECTOR, ".create-page")))
        checked = subprocess.run(["unzip", "-t", made], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertIn("No errors detected", checked.stdout)
        names = subprocess.run(["unzip", "-Z1", made], capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(sorted(names), sorted(["dropped.txt", "picked.txt", "album/", "album/a.txt", "album/sub/",
                                                "album/sub/b.txt"]))
        self.assertEqual(subprocess.run(["unzip", "-p", made, "album/sub/b.txt"], capture_output=True,
                                        check=True).stdout, b"b\n")


class LongAndBackslashNames(ArchiveTest):
    def test_an_archive_named_with_255_bytes_extracts_into_the_folder_with_a_backslash_that_holds_it(self):
        folder = "a\\b"
        name = "n" * 251 + ".zip"
        entries = {"inside.txt": b"kept\n", "docs/more.txt": b"more\n"}

        def home(root):
            os.makedirs(os.path.join(root, folder))
            with zipfile.ZipFile(os.path.join(root, folder, name), "w") as z:
                for entry, data in entries.items():
                    z.writestr(entry, data)
            # Where a join at the backslash would put the folder.
            os.makedirs(os.path.join(root, "a"))

        s = self.start(home)
        d = s.driver
        self.close_welcome(d)
        row(d, False, folder).click()
        click(d, "Open folder", lambda: harness.pane(d, False))
        row(d, False, name).click()
        click(d, "Inspect archive")
        until(d, lambda: harness.content(d, d.find_element(harness.By.CSS_SELECTOR, ".archive-heading h2")) == name,
              what="the inspection")
        d.find_element(harness.By.XPATH, "//input[@aria-label='Select all eligible entries in this view']").click()
        until(d, lambda: selected_count(d) == "2 selected", what="both selected")

        # The proposed folder's name is cut to the 255 bytes a name may take.
        inside = os.path.join(s.home, folder)
        destination = os.path.join(inside, "n" * 245 + "-extracted")
        self.extract(s, 2, inside, destination)
        self.assertEqual(tree(destination), {"inside.txt": b"kept\n", "docs": None, "docs/more.txt": b"more\n"})
        self.assertEqual(sorted(os.listdir(inside)), sorted([name, os.path.basename(destination)]))
        self.assertEqual(os.listdir(os.path.join(s.home, "a")), [])


if __name__ == "__main__":
    unittest.main()

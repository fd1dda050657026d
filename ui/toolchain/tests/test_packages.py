#!/usr/bin/python3
"""The interface's npm packages are installed once for the source tree, whatever the number of build
folders that build it, one after the other or at the same time.

The same small project around a copy of ui/ as test_node.py, with the stand-in npm: its `ci`
removes node_modules and lays it down anew as npm ci does, and its `run` and `exec` fail as the
shell does when node_modules/.bin lacks the tool.
"""
import os
import subprocess
import sys
import tempfile
import shutil
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_node import CMAKE, Machine, step  # noqa: E402

COMMENT = "Checking the interface's npm packages"


class Packages(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vellmar-packages-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def machine(self, name):
        # A node on the PATH new enough: the build runs under it, no install of its own.
        return Machine(os.path.join(self.root, name), "v22.12.0\n", True)

    def build(self, machine, folder, target="vellmar_ui_packages"):
        """Builds target in folder; the npm steps it took and the build's own output."""
        before = len(machine.records())
        built = machine.run(CMAKE, "--build", folder, "--target", target)
        self.assertEqual(built.returncode, 0, built.stdout)
        return [step(r) for r in machine.records()[before:]], built.stdout

    def test_a_later_build_folder_leaves_the_packages_alone(self):
        for first_generator, second_generator in (("Unix Makefiles", "Ninja"), ("Ninja", "Unix Makefiles")):
            with self.subTest(first=first_generator, second=second_generator):
                machine = self.machine(first_generator[0] + second_generator[0])
                ui = os.path.join(machine.src, "ui")
                modules = os.path.join(ui, "node_modules")
                stamp = os.path.join(modules, ".vellmar-installed")
                first = os.path.join(machine.src, "build", "first")
                second = os.path.join(machine.src, "build", "second")

                self.assertEqual(machine.configure(first, generator=first_generator).returncode, 0)
                self.assertEqual(self.build(machine, first)[0], ["npm ci"])
                marker = os.path.join(modules, "placed-by-the-test")
                open(marker, "w").close()
                installed = (os.stat(modules).st_ino, os.stat(stamp).st_mtime_ns)

                # The second folder sees the packages there and installs nothing, nor touches the
                # stamp (the first folder's page would be built again); neither folder runs the
                # check again once it has.
                self.assertEqual(machine.configure(second, generator=second_generator).returncode, 0)
                self.assertEqual(self.build(machine, second)[0], [])
                for folder in (first, second):
                    steps, output = self.build(machine, folder)
                    self.assertEqual(steps, [])
                    self.assertNotIn(COMMENT, output)
                self.assertTrue(os.path.exists(marker))
                self.assertEqual((os.stat(modules).st_ino, os.stat(stamp).st_mtime_ns), installed)

                # A lock touched but the same: nothing installed, and the check is not repeated.
                lock = os.path.join(ui, "package-lock.json")
                os.utime(lock)
                self.assertGreater(os.stat(lock).st_mtime_ns, os.stat(stamp).st_mtime_ns)
                self.assertEqual(self.build(machine, second)[0], [])
                self.assertEqual(self.build(machine, first)[0], [])
                for folder in (first, second):
                    self.assertNotIn(COMMENT, self.build(machine, folder)[1])
                self.assertTrue(os.path.exists(marker))

                # A changed lock: the first folder that builds installs it; the other then leaves it.
                with open(lock, "a") as f:
                    f.write("\n")
                self.assertEqual(self.build(machine, second)[0], ["npm ci"])
                self.assertFalse(os.path.exists(marker))
                self.assertEqual(self.build(machine, first)[0], [])
                # Both build the page on what is installed.
                for folder in (first, second):
                    self.assertEqual(self.build(machine, folder, "vellmar_ui_assets")[0],
                                     ["npm run build", "tool vite", "npm run build:bridge", "tool vite"])

    def test_two_new_build_folders_at_once_install_once(self):
        machine = self.machine("together")
        # Long enough an install that the other build meets it under way.
        machine.env["STAND_IN_CI_SECONDS"] = "3"
        folders = []
        for name, generator in (("one", "Ninja"), ("two", "Unix Makefiles"), ("three", "Ninja")):
            folder = os.path.join(machine.src, "build", name)
            self.assertEqual(machine.configure(folder, generator=generator).returncode, 0)
            folders.append(folder)
        builds = [subprocess.Popen([CMAKE, "--build", folder, "--target", "vellmar_ui_assets"],
                                   env=machine.env, text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                  for folder in folders]
        for build in builds:
            output = build.communicate(timeout=600)[0]
            self.assertEqual(build.returncode, 0, output)
        steps = [step(r) for r in machine.records()]
        self.assertEqual(steps.count("npm ci"), 1, steps)
        self.assertEqual(steps.count("tool vite"), 2 * len(folders), steps)
        for folder in folders:
            self.assertTrue(os.path.isfile(os.path.join(folder, "ui", "generated", "ui_assets.cpp")))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""The interface at the window's smallest size (and its starting size), as a person looks at it:
the archive workspace keeps the selection count and the extract action in view and uncovered
while its one scroll area of entries moves; sizes and dates show whole; the keyboard focus ring
shows whole inside its row; checkboxes take the theme's colours."""

import io
import os
import re
import tarfile
import time
import unittest
import zipfile

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

import harness  # noqa: E402
from harness import WindowTest, click, row, until  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

SIZES = [(980, 680), (1320, 820)]
LONG = "assets/" + "a-name-that-goes-on-and-on-without-a-single-break-" * 5 + "end.txt"
ARCHIVE = "release-bundle-with-a-rather-long-name-for-its-heading-" + "x" * 60 + ".tar"
ENTRIES = 400


def write_archive(path):
    """400 entries, the long name first; every 10th a script (a warning), every 50th blocked."""
    with tarfile.open(path, "w") as tar:
        for i in range(ENTRIES):
            if i == 0:
                name = LONG
            elif i % 50 == 0:
                name = f"../outside-{i:03d}.txt"
            elif i % 10 == 0:
                name = f"tools/run-{i:03d}.sh"
            else:
                name = f"data/part-{i // 100}/file-{i:03d}.bin"
            data = b"#!/bin/sh\n" if name.endswith(".sh") else b"d" * (i * 613)
            info = tarfile.TarInfo(name)
            info.size, info.mode = len(data), 0o644
            tar.addfile(info, io.BytesIO(data))


# The widest texts of an English locale: a two-digit September day and sizes with four digits
# and a fraction digit.
SEPTEMBER = time.mktime((2024, 9, 28, 12, 0, 0, 0, 0, -1))
SIZED = {"00 two hundred.bin": 205_312, "01 nearly a gigabyte.bin": int(1023.9 * 1024 ** 2), "02 small.txt": 1023}


def fill_home(home):
    write_archive(os.path.join(home, ARCHIVE))
    for name, size in SIZED.items():
        with open(os.path.join(home, name), "wb") as f:
            f.truncate(size)  # sparse
    for i in range(60):
        path = os.path.join(home, f"a file with a long name to be cut at the end {i:02d}.txt")
        with open(path, "wb") as f:
            f.write(b"x" * (i * 40_961))
    os.makedirs(os.path.join(home, "Folder"))
    for name in os.listdir(home):
        os.utime(os.path.join(home, name), (SEPTEMBER, SEPTEMBER))


# A small ZIP to send: plain files, a script (a warning) and two blocked entries.
WAITING = "site-release-2025-11-candidate.zip"
WAITING_ENTRIES = 7


def fill_waiting(home):
    with zipfile.ZipFile(os.path.join(home, WAITING), "w") as z:
        for i in range(4):
            z.writestr(f"site/pages/chapter-{i}/index.html", "<p>page</p>\n" * (i * 300 + 4))
        z.writestr("site/deploy.sh", "#!/bin/sh\nrsync -a . /srv/www\n")
        z.writestr("../outside/profile.txt", "echo hi\n")
        z.writestr("/etc/cron.d/job", "* * * * * root true\n")


# Each drawn row of a list against the part of the list that its sticky header leaves.
ROWS_SHOWN = """
const [scroller, rowCss, headCss] = arguments;
const box = scroller.getBoundingClientRect();
let top = box.top + scroller.clientTop;
const bottom = top + scroller.clientHeight;
const head = scroller.querySelector(headCss);
if (head) top = Math.max(top, head.getBoundingClientRect().bottom);
return [...scroller.querySelectorAll(rowCss)].map((r) => {
  const b = r.getBoundingClientRect();
  return {name: r.querySelector('[title]')?.getAttribute('title') ?? r.textContent, top: b.top, bottom: b.bottom, viewTop: top, viewBottom: bottom,
          selected: r.classList.contains('selected')};
});
"""

# Where an element is, and whether it is the one found at its own centre.
AT_CENTRE = """
const e = arguments[0];
const r = e.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return {top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: innerWidth, height: innerHeight,
        hit: hit !== null && (hit === e || e.contains(hit)), found: hit ? hit.outerHTML.slice(0, 80) : null};
"""

# The scrollable ancestors of an element, and how far each has been scrolled.
SCROLLERS = """
const out = [];
for (let e = arguments[0].parentElement; e; e = e.parentElement) {
  const style = getComputedStyle(e);
  if (/auto|scroll/.test(style.overflowY) && e.scrollHeight > e.clientHeight)
    out.push({name: e.className, top: e.scrollTop});
  else if (e.scrollTop !== 0) out.push({name: e.className, top: e.scrollTop});
}
return out;
"""

# The focused element's outline box against its row and the part of the row that its scroller
# shows between the bars that stay at its top and bottom.
RING = """
const e = document.activeElement;
const style = getComputedStyle(e);
const grow = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
const r = e.getBoundingClientRect();
const ring = {top: r.top - grow, bottom: r.bottom + grow, left: r.left - grow, right: r.right + grow};
const row = e.closest(arguments[0]).getBoundingClientRect();
const scroller = e.closest(arguments[1]);
const view = scroller.getBoundingClientRect();
let top = view.top + scroller.clientTop, bottom = view.top + scroller.clientTop + scroller.clientHeight;
for (const css of arguments[2]) {
  for (const bar of scroller.querySelectorAll(css)) {
    if (bar.contains(e)) continue;
    const b = bar.getBoundingClientRect();
    if (b.top + b.height / 2 < r.top + r.height / 2) top = Math.max(top, b.bottom);
    else bottom = Math.min(bottom, b.top);
  }
}
const visible = {top: Math.max(row.top, top), bottom: Math.min(row.bottom, bottom),
                 left: Math.max(row.left, view.left), right: Math.min(row.right, view.right)};
return {ring, visible, style: style.outlineStyle, color: style.outlineColor, width: style.outlineWidth,
        label: e.getAttribute('aria-label') || e.textContent, scrolled: scroller.scrollTop};
"""


def set_size(d, width, height):
    rect = d.get_window_rect()
    if (rect["width"], rect["height"]) != (width, height):  # an unchanged size never reports done
        d.set_window_size(width, height)
    until(d, lambda: d.execute_script("return [innerWidth, innerHeight]") == [width, height], what=f"{width} x {height}")


def set_theme(d, name):
    click(d, "Settings")
    click(d, name)  # shown with a capital, written in lower case
    until(d, lambda: d.execute_script("return document.documentElement.dataset.theme") == name, what=f"the {name} theme")


def pixels(png):
    """The (r, g, b) pixels of a PNG."""
    loader = GdkPixbuf.PixbufLoader.new_with_type("png")
    loader.write(png)
    loader.close()
    image = loader.get_pixbuf()
    data, stride, n = image.get_pixels(), image.get_rowstride(), image.get_n_channels()
    return [tuple(data[y * stride + x * n:y * stride + x * n + 3])
            for y in range(image.get_height()) for x in range(image.get_width())]


def share(found, colour, tolerance=24):
    return sum(all(abs(a - b) <= tolerance for a, b in zip(p, colour)) for p in found) / len(found)


class MinimumSize(WindowTest):
    def assert_in_view(self, d, element, what):
        place = d.execute_script(AT_CENTRE, element)
        self.assertGreaterEqual(place["top"], 0, what)
        self.assertGreaterEqual(place["left"], 0, what)
        self.assertLessEqual(place["bottom"], place["height"], what)
        self.assertLessEqual(place["right"], place["width"], what)
        self.assertTrue(place["hit"], f"{what} is covered by {place['found']}")

    def assert_ring_inside(self, d, row_css, scroller_css, bars):
        ring = d.execute_script(RING, row_css, scroller_css, bars)
        label = ring["label"]
        self.assertEqual((ring["style"], ring["width"]), ("solid", "2px"), label)
        for side in ("top", "left"):
            self.assertGreaterEqual(ring["ring"][side], ring["visible"][side] - 0.01, f"{side} of the ring of {label!r}")
        for side in ("bottom", "right"):
            self.assertLessEqual(ring["ring"][side], ring["visible"][side] + 0.01, f"{side} of the ring of {label!r}")
        return ring

    def test_files_show_sizes_and_dates_whole_and_the_focus_ring_inside_its_row(self):
        s = self.start(fill_home)
        d = s.driver
        self.close_welcome(d)
        until(d, lambda: "65 items" in harness.content(d, harness.pane(d, False)), what="the home listing")
        until(d, lambda: harness.text_of(d, ".workspace-line .mono") != "", what="the version")
        for width, height in SIZES:
            set_size(d, width, height)
            cut = d.execute_script("""
                const out = [];
                for (const cell of document.querySelectorAll('.file-list td:nth-child(2), .file-list td:nth-child(3)'))
                  if (cell.scrollWidth > cell.clientWidth) out.push(cell.textContent);
                for (const e of document.querySelectorAll('.workspace-line span')) {
                  const r = e.getBoundingClientRect(), side = e.closest('.sidebar').getBoundingClientRect();
                  if (e.scrollWidth > e.clientWidth || r.right > side.right || r.left < side.left) out.push(e.textContent);
                }
                return out;""")
            self.assertEqual(cut, [], f"cut at {width} x {height}")
            # The name column keeps what the sizes and dates leave, not an even share.
            share = d.execute_script("""
                const t = document.querySelector('.file-list table');
                return t.querySelector('thead th').getBoundingClientRect().width / t.getBoundingClientRect().width;""")
            self.assertGreater(share, 0.45, f"the name column's share at {width} x {height}")
            sizes = d.execute_script("return [...document.querySelectorAll('.file-list td:nth-child(2)')].map(c => c.textContent)")
            self.assertIn("200.5 KB", sizes)
            self.assertTrue(any(re.fullmatch(r"1\D?023\.9 MB", t) for t in sizes), sizes)
            self.assertIn("Sep 28, 2024", d.execute_script(
                "return [...document.querySelectorAll('.file-list td:nth-child(3)')].map(c => c.textContent)"))

        # From the search box along the local pane's rows with the keyboard, past the first view.
        set_size(d, *SIZES[0])
        for theme in ("light", "dark"):
            if theme == "dark":
                set_theme(d, "dark")
                click(d, "Files")
                until(d, lambda: row(d, False, "Folder"), what="the pane again")
            d.execute_script("arguments[0].focus()", harness.button(d, "Choose folder"))
            keys = ActionChains(d)
            colours = set()
            for _ in range(40):
                keys.send_keys(Keys.TAB).perform()
                self.assertTrue(d.execute_script("return document.activeElement.classList.contains('file-name')"))
                ring = self.assert_ring_inside(d, "tr", ".file-list", ["thead"])
                colours.add(ring["color"])
            self.assertGreater(ring["scrolled"], 0, "the rows reached with the keyboard scroll the list")
            # And back up, where the rows come into view under the header.
            for _ in range(30):
                keys.key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
                ring = self.assert_ring_inside(d, "tr", ".file-list", ["thead"])
                colours.add(ring["color"])
            self.assertEqual(len(colours), 1, colours)

    def assert_row_whole(self, row, what):
        self.assertGreaterEqual(row["top"], row["viewTop"] - 0.01, f"{what}: top of {row['name']!r}")
        self.assertLessEqual(row["bottom"], row["viewBottom"] + 0.01, f"{what}: bottom of {row['name']!r}")

    def test_a_row_clicked_near_the_bottom_stays_in_view_as_the_selected_strip_comes_in(self):
        s = self.start(fill_home)
        d = s.driver
        self.close_welcome(d)
        until(d, lambda: "65 items" in harness.content(d, harness.pane(d, False)), what="the home listing")
        set_size(d, *SIZES[0])
        harness.frames(d)
        self.assertEqual(d.find_elements(harness.By.CSS_SELECTOR, ".selected-strip"), [])
        listing = d.find_element(harness.By.CSS_SELECTOR, 'section[aria-label="Local files"] .file-list')
        rows = d.execute_script(ROWS_SHOWN, listing, "tbody tr:not(.spacer)", "thead th")
        # The lowest row shown whole, where the strip comes in over a row's height.
        picked = [r for r in rows if r["top"] >= r["viewTop"] and r["bottom"] <= r["viewBottom"]][-1]["name"]
        row(d, False, picked).click()
        until(d, lambda: d.find_elements(harness.By.CSS_SELECTOR, ".selected-strip"), what="the selected strip")
        harness.frames(d)
        shown = [r for r in d.execute_script(ROWS_SHOWN, listing, "tbody tr:not(.spacer)", "thead th") if r["selected"]]
        self.assertEqual([r["name"] for r in shown], [picked])
        self.assert_row_whole(shown[0], "the clicked row with the strip under the panes")

    def test_an_archive_waiting_to_be_sent_keeps_its_checksum_verdict_and_decision_in_view(self):
        s = self.start(fill_waiting)
        d = s.driver
        self.close_welcome(d)
        self.connect(d, s.sshd().details)
        set_size(d, *SIZES[0])
        row(d, False, WAITING).click()
        click(d, "Upload selected local file")
        until(d, lambda: "Send this inspected archive?" in harness.text_of(d, ".archive-detail"), what="the waiting archive")
        table = d.find_element(harness.By.CSS_SELECTOR, ".entry-table")
        summary = d.find_element(harness.By.CSS_SELECTOR, ".checksum summary")
        for width, height in SIZES:
            set_size(d, width, height)
            harness.frames(d)
            at = f"at {width} x {height}"
            self.assert_in_view(d, summary, f"the checksum disclosure {at}")
            self.assert_in_view(d, d.find_element(harness.By.CSS_SELECTOR, ".verdict strong"), f"the verdict {at}")
            for name in ("Flagged · 3", "Extract 0 selected…", "Cancel upload", "Review destination"):
                self.assert_in_view(d, harness.button(d, name), f"{name!r} {at}")
            # The heading, verdict and checksum keep their room: no area of their own that scrolls.
            self.assertTrue(d.execute_script(
                "const e = document.querySelector('.detail-top'); return e.scrollHeight <= e.clientHeight"), at)
            # The entries from the first, none under the header, at least the table's four lines.
            rows = d.execute_script(ROWS_SHOWN, table, ".entry-rows [role=row]", ".entry-head")
            self.assertEqual(len(rows), WAITING_ENTRIES)
            whole = [r for r in rows if r["top"] >= r["viewTop"] - 0.01 and r["bottom"] <= r["viewBottom"] + 0.01]
            self.assertEqual(whole, rows[:len(whole)], at)
            self.assertGreaterEqual(len(whole), 4, at)

        # Opened, its 64 characters show whole, and the decision's buttons stay in view.
        set_size(d, *SIZES[0])
        summary.click()
        code = d.find_element(harness.By.CSS_SELECTOR, ".checksum code")
        until(d, lambda: code.is_displayed(), what="the checksum")
        harness.frames(d)
        self.assertRegex(harness.content(d, code), r"^[0-9a-f]{64}$")
        self.assert_in_view(d, code, "the opened checksum")
        for name in ("Cancel upload", "Review destination"):
            self.assert_in_view(d, harness.button(d, name), f"{name!r} with the checksum open")

    def test_the_dialog_a_move_button_opens_is_not_covered_by_the_button_s_tooltip(self):
        def home(root):
            with open(os.path.join(root, "notes.txt"), "w") as f:
                f.write("notes\n")

        s = self.start(home)
        d = s.driver
        self.close_welcome(d)
        self.connect(d, s.sshd().details)
        set_size(d, *SIZES[0])
        row(d, False, "notes.txt").click()
        upload = harness.button(d, "Upload selected local file")
        until(d, upload.is_enabled, what="the upload button")

        def tooltips():
            found = (s._xdotool_or_none("search", "--onlyvisible", "--name", ".") or "").split()
            return [w for w in found if (s._xdotool_or_none("getwindowname", w) or "").strip() == "vellmar"]

        # The pointer rests on the button until its tooltip shows, then clicks it there.
        at = d.execute_script("const r = arguments[0].getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]",
                              upload)
        rect = d.get_window_rect()
        x, y = int(rect["x"] + at[0]), int(rect["y"] + at[1])
        s.xdotool("mousemove", str(x - 4), str(y - 4))
        s.xdotool("mousemove", str(x), str(y))
        harness.wait_for(tooltips, timeout=30, what="the button's tooltip")
        s.xdotool("click", "1")
        box = harness.dialog(d, "Upload this file?")
        harness.frames(d)
        harness.settle(1.0)  # a tooltip's show delay
        self.assertEqual(tooltips(), [], "a tooltip over the dialog")
        self.assert_in_view(d, box.find_element(harness.By.XPATH, ".//*[normalize-space(.)='To']"), "the dialog's To")

    def test_archive_keeps_its_count_and_extract_action_in_view(self):
        s = self.start(fill_home)
        d = s.driver
        self.close_welcome(d)
        set_size(d, *SIZES[0])
        harness.type_into(d, "Find in both panes", "release-bundle")
        row(d, False, ARCHIVE).click()
        click(d, "Inspect archive")
        until(d, lambda: harness.text_of(d, ".archive-heading h2") == ARCHIVE, what="the inspection")
        extract = harness.button(d, "Extract 0 selected…")
        count = d.find_element(harness.By.CSS_SELECTOR, ".filterbar .small")
        first = d.find_element(harness.By.XPATH, f"//input[@aria-label={harness._literal('Select ' + LONG)}]")

        # As it opens, before anything is scrolled.
        self.assertEqual([s for s in d.execute_script(SCROLLERS, first) if s["top"] != 0], [])
        self.assert_in_view(d, extract, "the extract action as the archive opens")
        self.assert_in_view(d, count, "the selection count as the archive opens")
        # One scroll area for the entries.
        self.assertEqual([s["name"] for s in d.execute_script(SCROLLERS, first)], ["entry-table"])
        table = d.find_element(harness.By.CSS_SELECTOR, ".entry-table")
        length = d.execute_script("return arguments[0].scrollHeight", table)

        # Rows found and ticked by their labels, also far below the view and after "Show more
        # entries"; the list is as long before its rows have been in view as after.
        click(d, "Show more entries (250 remaining)")
        far = harness.entry_box(d, "data/part-2/file-299.bin")
        far.click()
        until(d, lambda: count.text == "1 selected", what="one selected")
        self.assertTrue(far.is_selected())
        self.assertTrue(d.execute_script(AT_CENTRE, far)["hit"])
        harness.entry_box(d, LONG).click()
        until(d, lambda: count.text == "2 selected", what="two selected")
        extract = harness.button(d, "Extract 2 selected…")
        longer = d.execute_script("return arguments[0].scrollHeight", table)
        self.assertGreater(longer, length)
        walked = d.execute_async_script("""
            const [t, done] = arguments;
            (async () => {
              for (let y = 0; y <= t.scrollHeight; y += t.clientHeight / 2) {
                t.scrollTop = y;
                await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
              }
              done(t.scrollHeight);
            })();""", table)
        self.assertEqual(walked, longer, "the list's length changed as its rows came into view")

        for width, height in SIZES:
            set_size(d, width, height)
            for where in ("0", "arguments[0].scrollHeight / 2", "arguments[0].scrollHeight"):
                d.execute_script(f"arguments[0].scrollTop = {where}", table)
                harness.frames(d)
                self.assert_in_view(d, extract, f"the extract action at {width} x {height}, scrolled to {where}")
                self.assert_in_view(d, count, f"the selection count at {width} x {height}, scrolled to {where}")
                self.assertEqual(d.execute_script("""
                    return [...document.querySelectorAll('.entry-size')].filter(c => c.getBoundingClientRect().height > 0
                      && c.scrollWidth > c.clientWidth).map(c => c.textContent)"""), [])
            drawn = d.find_element(harness.By.CSS_SELECTOR, ".entry-rows .entry-row")
            self.assertEqual([s["name"] for s in d.execute_script(SCROLLERS, drawn)], ["entry-table"])

        # The keyboard along the row boxes, down and back up: each ring whole and clear of the
        # table's header.
        set_size(d, *SIZES[0])
        d.execute_script("arguments[0].scrollTop = 0", table)
        d.execute_script("arguments[0].focus()", d.find_element(
            harness.By.XPATH, "//input[@aria-label='Select all eligible entries in this view']"))
        keys = ActionChains(d)
        for _ in range(30):
            keys.send_keys(Keys.TAB).perform()
            ring = self.assert_ring_inside(d, '[role="row"]', ".entry-table", [".entry-head"])
        self.assertGreater(ring["scrolled"], 0, "the rows reached with the keyboard scroll the list")
        d.execute_script("arguments[0].scrollTop += 400", table)
        for _ in range(20):
            keys.key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
            ring = self.assert_ring_inside(d, '[role="row"]', ".entry-table", [".entry-head"])

        # Checkboxes in the theme's colours: unticked, ticked and disabled (a blocked entry).
        looks = {}
        for theme in ("light", "dark"):
            set_theme(d, theme)
            click(d, "Archives")
            until(d, lambda: harness.text_of(d, ".archive-heading h2") == ARCHIVE, what="the inspection again")
            harness.frames(d)
            looks[theme] = {name: pixels(harness.entry_box(d, entry).screenshot_as_png) for name, entry in
                            (("ticked", LONG), ("unticked", "data/part-0/file-001.bin"),
                             ("disabled", "../outside-050.txt"))}
        light_bg, dark_bg, light_accent, dark_accent = (255, 255, 255), (26, 26, 26), (0x69, 0x5c, 0), (0x8a, 0x76, 3)
        self.assertGreater(share(looks["light"]["unticked"], light_bg), 0.4)
        self.assertGreater(share(looks["dark"]["unticked"], dark_bg), 0.4)
        self.assertLess(share(looks["dark"]["unticked"], light_bg, 40), 0.05, "a white box in the dark theme")
        self.assertGreater(share(looks["light"]["ticked"], light_accent), 0.4)
        self.assertGreater(share(looks["dark"]["ticked"], dark_accent), 0.4)
        for theme in ("light", "dark"):
            self.assertNotEqual(looks[theme]["disabled"], looks[theme]["unticked"], f"disabled looks enabled ({theme})")


if __name__ == "__main__":
    unittest.main()

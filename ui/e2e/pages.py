"""How the end-to-end tests and the benchmark reach the interface in the real window: by the names
and texts a person sees, through WebDriver."""

import os
import subprocess
import tempfile
import time

from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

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


def button(driver, name, scope=None, timeout=WAIT):
    """The visible button whose accessible name (label or text) is `name`."""
    root = scope or driver
    path = f".//button[@aria-label={_literal(name)} or (not(@aria-label) and normalize-space(.)={_literal(name)})]"

    def find():
        found = root.find_elements(By.XPATH, path)
        # WebDriver's visibility test can miss a button whose label is cut with an ellipsis.
        return next((e for e in found if e.is_displayed()), found[0] if found else None)

    return until(driver, find, timeout, f"button {name!r}")


def click(driver, name, scope=None):
    element = button(driver, name, scope)
    until(driver, element.is_enabled, what=f"{name!r} enabled")
    element.click()
    return element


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
    path = f".//button[contains(@class,'file-name')][@title={_literal(name)}]"
    return until(driver, lambda: pane(driver, remote).find_element(By.XPATH, path), timeout, f"row {name!r}")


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


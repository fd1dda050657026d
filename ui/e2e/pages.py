"""How the end-to-end tests and the benchmark reach the interface in the real window: by the names
and texts a person sees, through WebDriver."""

import time

from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

WAIT = 20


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
        for element in root.find_elements(By.XPATH, path):
            if element.is_displayed():
                return element
        return None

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
    return driver.find_element(By.CSS_SELECTOR, css).text


def wait_text(driver, css, expected, timeout=WAIT):
    return until(driver, lambda: expected in text_of(driver, css), timeout, f"{expected!r} in {css}")


def pane(driver, remote):
    name = "Remote files" if remote else "Local files"
    return driver.find_element(By.CSS_SELECTOR, f'section.file-pane[aria-label="{name}"]')


def row_names(driver, remote):
    return [e.text for e in pane(driver, remote).find_elements(By.CSS_SELECTOR, "tbody .file-name")]


def row(driver, remote, name, timeout=WAIT):
    path = f".//button[contains(@class,'file-name')][@title={_literal(name)}]"
    return until(driver, lambda: pane(driver, remote).find_element(By.XPATH, path), timeout, f"row {name!r}")


def wait_idle(driver, timeout=WAIT):
    """No labelled operation running: the Log footer is back to a message or Ready."""
    until(
        driver,
        lambda: driver.execute_script("return document.querySelector('.log-line').textContent")
        not in {"Opening folder", "Reading folder", "Opening remote folder", "Reading remote folder"},
        timeout,
        "the running operation to end",
    )


def local_storage(driver, key):
    return driver.execute_script("return window.localStorage.getItem(arguments[0])", key)


def settle(seconds=0.2):
    time.sleep(seconds)

#!/usr/bin/python3
"""A writer's session in a real browser (Chromium, headless, driven by Selenium) against
loomwick-cli --serve: open the site, follow a link, edit the input and see the page change with no
action; break the rules and see the errors over the page; mend them and see the page again.

    browser_test.py LOOMWICK_CLI

Exits 77 (a skip for ctest) only when Selenium or Chromium cannot start here."""
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
EDIT_GOAL = 2
EDIT_SHOWN_WITHIN = 15
RULES_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site-rules.toml")


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.common.exceptions import StaleElementReferenceException
except ImportError as error:
    skip(f"Selenium is not installed for {sys.executable} ({error})")


def start_browser():
    options = Options()
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage"):
        options.add_argument(argument)
    try:
        return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    except WebDriverException as error:
        skip(f"Chromium cannot start here: {error.msg}")
    except OSError as error:
        skip(f"Chromium cannot start here: {error}")


def start_server(cli, work):
    """Starts --serve on a free loopback port; returns the process and the site's address."""
    server = subprocess.Popen(
        [cli, "--rules", os.path.join(work, "rules.toml"), "--serve", "--port", "0",
         os.path.join(work, "in") + "," + os.path.join(work, "out")],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # Read from the descriptor itself: a buffered readline can take the ready line along with the
    # one before it, and select then waits for data that already came.
    deadline = time.monotonic() + 60
    seen = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([server.stderr], [], [], 1)
        if not ready:
            continue
        chunk = os.read(server.stderr.fileno(), 65536)
        if not chunk:
            break
        seen += chunk
        found = re.search(rb"at (http://127\.0\.0\.1:\d+/) \(watching", seen)
        if found:
            return server, found.group(1).decode()
    server.kill()
    raise AssertionError("no ready line from the server: " + seen.decode(errors="replace"))


def settled(driver):
    # A live reload can replace the page between finding an element and reading it.
    return WebDriverWait(driver, EDIT_SHOWN_WITHIN,
                         ignored_exceptions=(StaleElementReferenceException,))


def body_text(driver):
    return driver.find_element(By.TAG_NAME, "body").text


def write(path, text):
    # Written beside and renamed, as editors save, so a run never reads half a file.
    with open(path + ".new", "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(path + ".new", path)


def main():
    cli = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        os.mkdir(os.path.join(work, "in"))
        with open(RULES_FILE, encoding="utf-8") as file:
            good_rules = file.read()
        rules = os.path.join(work, "rules.toml")
        write(rules, good_rules)
        note = os.path.join(work, "in", "first.txt")
        write(note, "First note\nhello from the first note\n")
        write(os.path.join(work, "in", "second.txt"), "Second note\nthe second\n")
        driver = start_browser()
        server, site = start_server(cli, work)
        try:
            driver.get(site)
            assert "First note" in body_text(driver), body_text(driver)
            driver.find_element(By.LINK_TEXT, "First note").click()
            settled(driver).until(lambda d: d.current_url.endswith("/lwfirst.htm"))
            assert "hello from the first note" in body_text(driver), body_text(driver)

            # The page must change with no action. It does in well under 2 s (the goal, printed
            # here); the bound is wider so that a loaded CI machine does not fail the test.
            started = time.monotonic()
            write(note, "First note\nnew words, seen without a reload by hand\n")
            settled(driver).until(lambda d: "new words" in body_text(d))
            shown = time.monotonic() - started
            print(f"the edit showed after {shown:.2f} s (goal: {EDIT_GOAL} s)")

            write(rules, good_rules + "[[GlobalDefs]\nbroken\n")
            # Found afresh on each try: a reload between finding and reading it makes it stale.
            overlay_text = settled(driver).until(lambda d: next(
                (e.text for e in d.find_elements(By.ID, "loomwick-errors") if e.is_displayed()),
                None))
            assert "rules.toml" in overlay_text, overlay_text
            assert "new words" in body_text(driver)

            write(rules, good_rules)
            settled(driver).until(
                lambda d: not d.find_elements(By.ID, "loomwick-errors"))
            settled(driver).until(lambda d: "new words" in body_text(d))
        finally:
            driver.quit()
            server.send_signal(signal.SIGINT)
            try:
                status = server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                server.kill()
                raise AssertionError("the server did not end after Ctrl-C")
        said = server.stderr.read().decode(errors="replace")
        assert status == 0, f"the server ended with status {status}: {said}"
    print("browser: passed")


if __name__ == "__main__":
    main()

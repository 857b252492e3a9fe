#!/usr/bin/env python3
# Opens a report page of fyrn-report in headless Chromium (through
# chromedriver and Selenium) from file:// and checks it as a reader would
# use it: every picture loads, one row per marked frame, the keys move from
# one marked frame to the next and back, and the console stays clean.
#   browser_check.py INDEX.html MARKED-FRAMES [--screenshot PNG]
# MARKED-FRAMES: the frames the log marks, comma-separated, in order; "-"
# takes the page's rows as they are (for a picture of a page only).
# Exits 0 when all holds, 1 with the failures listed, 77 when no browser
# can be started here.
import os
import shutil
import sys
import tempfile
import time


def main(argv):
    if len(argv) < 3:
        print("usage: browser_check.py INDEX.html MARKED-FRAMES [--screenshot PNG]", file=sys.stderr)
        return 2
    page = os.path.abspath(argv[1])
    wanted = None if argv[2] == "-" else [int(f) for f in argv[2].split(",") if f]
    screenshot = argv[argv.index("--screenshot") + 1] if "--screenshot" in argv else None
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
    except ImportError:
        print("no python3-selenium: skipped (scripts/setup.sh --tests installs it)")
        return 77
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    driver_path = shutil.which("chromedriver")
    if not browser or not driver_path:
        print("no chromium or chromedriver: skipped (scripts/setup.sh --tests installs them)")
        return 77

    profile = tempfile.mkdtemp(prefix="fyrn-report-browser-")
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}", "--window-size=1280,860"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox does not start as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    failures = []
    try:
        try:
            driver = webdriver.Chrome(service=Service(driver_path), options=options)
        except Exception as e:  # a browser that is installed but cannot start here
            print(f"chromium did not start: skipped ({str(e).splitlines()[0] if str(e) else type(e).__name__})")
            return 77
        try:
            driver.set_page_load_timeout(60)
            driver.get("file://" + page)
            # The load event comes after every picture has loaded or failed.
            deadline = time.time() + 30
            while driver.execute_script("return document.readyState") != "complete" and time.time() < deadline:
                time.sleep(0.1)
            pictures = driver.execute_script(
                "return Array.from(document.images).map(i => [i.getAttribute('src'), i.complete, i.naturalWidth]);")
            if not pictures:
                failures.append("the page has no pictures")
            for src, complete, width in pictures:
                if not complete or not width:
                    failures.append(f"picture {src} did not load")
            rows = driver.find_elements(By.CSS_SELECTOR, "tr.marked")
            frames = [int(r.get_attribute("data-frame")) for r in rows]
            if wanted is None:
                wanted = frames
            if frames != wanted:
                failures.append(f"marked rows {frames}, the log marks {wanted}")

            def current():
                return driver.execute_script("return document.body.getAttribute('data-current');")

            def in_view():
                return driver.execute_script(
                    "const r = document.querySelector('tr.current'); if (!r) return false;"
                    "const b = r.getBoundingClientRect(); return b.top >= 0 && b.top < window.innerHeight;")

            body = driver.find_element(By.TAG_NAME, "body")
            seen = []
            for key in ["j"] * min(3, len(wanted)) + ["k"] + ["n", "p"]:
                body.send_keys(key)
                seen.append(current())
            expected_path = []
            at = -1
            for key in ["j"] * min(3, len(wanted)) + ["k"] + ["n", "p"]:
                at = min(len(wanted) - 1, at + 1) if key in "jn" else max(0, at - 1)
                expected_path.append(str(wanted[at]) if wanted else None)
            if seen != expected_path:
                failures.append(f"keys went to frames {seen}, not {expected_path}")
            if wanted and not in_view():
                failures.append("the current marked frame is not in view")
            if wanted:
                # Every row can be reached, and the last key stops at the last one.
                for _ in range(len(wanted) + 2):
                    body.send_keys("j")
                if current() != str(wanted[-1]):
                    failures.append(f"j stops at frame {current()}, not at the last marked frame {wanted[-1]}")
                body.send_keys("k")
                body.send_keys("k")
            if screenshot:
                # The page as a reader sees it after two presses of j.
                driver.get("file://" + page)
                body = driver.find_element(By.TAG_NAME, "body")
                for _ in range(min(2, len(wanted))):
                    body.send_keys("j")
                driver.save_screenshot(screenshot)
            for entry in driver.get_log("browser"):
                if entry.get("level") in ("SEVERE", "WARNING"):
                    failures.append(f"console: {entry.get('level')} {entry.get('message')}")
        finally:
            driver.quit()
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print(f"browser: {len(pictures)} pictures loaded, {len(wanted)} marked rows, keys and console fine")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

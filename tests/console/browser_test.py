#!/usr/bin/python3
"""The web console in a real browser: Debian's Chromium, headless, driven
by Selenium through chromedriver, against a real velko-console on a free
loopback port with a private store of 10,000 registrations stored by the
store's own Add (velko-fill-store) and a private console store.

browser_test.py --bin BUILD/bin --scripts SOURCE/service/scripts --out DIR

A screenshot of every page it visits goes to DIR (test output kept by the
build). Everything it starts (the console, chromedriver, Chromium) ends
with it, and its files are removed.
"""
import argparse
import csv
import datetime
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

ARGS = None
EDITOR = ("ed", "editor-password-1")
VIEWER = ("vi", "viewer-password-1")
REGISTRATIONS = 10000


# A row of velko-tool paper read: position, tag, value, confidence, verdict.
READ_ROW = re.compile(r'^\s+\d+\.\d+\s+<(.{4})>\s+"(.*)"\s+(\d+) %\s+(certain|doubtful: (.*))$')


def faxed_page(folder):
    """A registration printed by the wizard's print path, faxed at 204 x 98
    dpi (velko-paper-sim) and read by the paper reader (velko-tool paper
    read): the picture's path and its values as the store keeps them."""
    sim = os.path.join(ARGS.bin, "velko-paper-sim")
    pdf, tif = os.path.join(folder, "page.pdf"), os.path.join(folder, "fax-0007.tif")
    # A page whose tags all read right: a review corrects values, not tags,
    # so a page that misread its product's tag is no page to end a review on.
    run([sim, "print", "9", "fax", pdf])
    run([sim, "fax", pdf, "98", "9", tif])
    values = []
    for line in run([os.path.join(ARGS.bin, "velko-tool"), "paper", "read", tif]).splitlines():
        row = READ_ROW.match(line)
        if row:
            values.append({"tag": row.group(1), "value": row.group(2),
                           "confidence": int(row.group(3)) / 100,
                           "certain": row.group(4) == "certain", "doubt": row.group(5) or ""})
    if not values or all(v["certain"] for v in values):
        raise RuntimeError("the faxed page should read with some values in doubt")
    return tif, values


def read(path):
    with open(path) as f:
        return f.read()


def run(args, stdin=None):
    done = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {done.stderr}")
    return done.stdout


class ConsoleProcess:
    """A velko-console on a free loopback port, stopped by stop()."""

    def __init__(self, folder, *extra):
        self.log_path = os.path.join(folder, f"console{len(os.listdir(folder))}.log")
        self.log = open(self.log_path, "w+")
        self.process = subprocess.Popen(
            [os.path.join(ARGS.bin, "velko-console"), "--port", "0",
             "--store", os.path.join(folder, "registrations.sqlite"),
             "--console-store", os.path.join(folder, "console.sqlite"),
             "--scripts", os.path.join(folder, "scripts"), *extra],
            stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        self.port = None
        while time.monotonic() < deadline and self.process.poll() is None:
            with open(self.log_path) as f:
                found = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", f.read())
            if found:
                self.port = int(found.group(1))
                break
            time.sleep(0.05)
        if not self.port:
            self.stop()
            with open(self.log_path) as f:
                raise RuntimeError("velko-console did not start: " + f.read())

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def chromium():
    found = shutil.which("chromium")
    driver = shutil.which("chromedriver")
    if not found or not driver:
        raise RuntimeError("chromium and chromedriver must be on PATH (Debian's chromium and "
                           "chromium-driver: scripts/deps.sh test installs them)")
    return found, driver


class Browser:
    def __init__(self, folder):
        binary, driver = chromium()
        self.profile = tempfile.mkdtemp(prefix="profile-", dir=folder)
        self.downloads = os.path.join(folder, "downloads")
        os.makedirs(self.downloads, exist_ok=True)
        options = webdriver.ChromeOptions()
        options.binary_location = binary
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1280,1000",
                     f"--user-data-dir={self.profile}"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.service = Service(executable_path=driver, log_path=os.path.join(folder, "driver.log"))
        self.driver = webdriver.Chrome(service=self.service, options=options)
        self.driver.set_page_load_timeout(60)
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})

    def quit(self):
        try:
            self.driver.quit()
        except WebDriverException:
            pass


class ConsoleInABrowser(unittest.TestCase):
    """One console and one browser for the whole run, cases in order."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="velko-console-test-")
        cls.shots = ARGS.out
        os.makedirs(cls.shots, exist_ok=True)
        shutil.copytree(ARGS.scripts, os.path.join(cls.folder, "scripts"))
        today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
        fax, cls.fax_values = faxed_page(cls.folder)
        registrations = os.path.join(cls.folder, "registrations.sqlite")
        run([os.path.join(ARGS.bin, "velko-fill-store"), "--store", registrations, "--count",
             str(REGISTRATIONS), "--last-day", today, "--days", "60"])
        # The faxed page comes in as a fax server's file does.
        run([os.path.join(ARGS.bin, "velko-paper-intake"), "--store", registrations, fax])
        store = os.path.join(cls.folder, "console.sqlite")
        tool = os.path.join(ARGS.bin, "velko-tool")
        run([tool, "console", "user", "add", EDITOR[0], "--role", "editor", "--console-store",
             store], stdin=EDITOR[1] + "\n")
        run([tool, "console", "user", "add", VIEWER[0], "--console-store", store],
            stdin=VIEWER[1] + "\n")
        cls.console = ConsoleProcess(cls.folder)
        cls.browser = Browser(cls.folder)
        cls.driver = cls.browser.driver

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.console.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    # --- helpers -------------------------------------------------------------

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(self.shots, name + ".png"))

    def go(self, path):
        self.driver.get(self.console.url(path))

    def follow(self, element):
        """Clicks a link or button and waits for the page it leads to."""
        page = self.driver.find_element(By.TAG_NAME, "html")
        element.click()

        # The old page's element is gone (Chromium may say so as a stale
        # element or as a node of no document).
        def gone(_):
            try:
                page.is_enabled()
                return False
            except WebDriverException:
                return True

        WebDriverWait(self.driver, 60).until(gone)

    def find(self, by, what):
        return self.driver.find_element(by, what)

    def h1(self):
        return self.driver.find_element(By.TAG_NAME, "h1").text

    def login(self, who, console=None):
        self.driver.get((console or self.console).url("/login"))
        self.driver.find_element(By.ID, "user").send_keys(who[0])
        self.driver.find_element(By.ID, "password").send_keys(who[1])
        self.follow(self.driver.find_element(By.CSS_SELECTOR, "button[type=submit]"))

    def logout(self):
        self.follow(self.driver.find_element(By.XPATH, "//button[text()='Log out']"))
        self.assertEqual(self.h1(), "Log in")

    def assert_accessible(self):
        """Every field has a label, the page has one h1 and a language."""
        d = self.driver
        self.assertEqual(len(d.find_elements(By.TAG_NAME, "h1")), 1)
        self.assertEqual(d.find_element(By.TAG_NAME, "html").get_attribute("lang"), "en")
        for field in d.find_elements(By.CSS_SELECTOR, "input:not([type=hidden]), select, textarea"):
            ident = field.get_attribute("id")
            self.assertTrue(ident, field.get_attribute("outerHTML"))
            self.assertTrue(d.find_elements(By.CSS_SELECTOR, f"label[for='{ident}']"),
                            f"no label for {ident}")
        # Readable on a phone: nothing wider than the screen but what scrolls inside.
        width = d.execute_script("return document.documentElement.scrollWidth")
        self.assertLessEqual(width, d.execute_script("return window.innerWidth") + 1)

    def rows(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#registrations tr td:first-child a")

    def ids(self):
        """The ids of the page's rows, read in one call."""
        return [int(i) for i in self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#registrations tr td:first-child a'),"
            " a => a.textContent);")]

    def wait_for_download(self, name):
        path = os.path.join(self.browser.downloads, name)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.exists(path) and not os.path.exists(path + ".crdownload"):
                return path
            time.sleep(0.1)
        self.fail(f"{name} was not downloaded")

    # --- the cases -------------------------------------------------------------

    def test_01_only_the_login_page_without_a_session(self):
        for path in ("/", "/registrations/1", "/dashboard", "/scripts", "/review", "/audit",
                     "/export.csv"):
            self.go(path)
            self.assertEqual(self.driver.current_url, self.console.url("/login"), path)
        self.assertEqual(self.h1(), "Log in")
        self.assert_accessible()
        self.shot("01-login")
        self.login(("ed", "not the password"))
        self.assertIn("Wrong user name or password", self.driver.page_source)
        self.shot("01-login-refused")

    def test_02_log_in_and_search(self):
        self.login(EDITOR)
        self.assertEqual(self.h1(), "Registrations")
        self.assertEqual(len(self.rows()), 50)
        self.assert_accessible()
        self.shot("02-registrations")
        box = self.driver.find_element(By.ID, "q")
        box.send_keys("lovelace")
        self.follow(self.find(By.XPATH, "//button[text()='Show']"))
        names = [r.text for r in self.driver.find_elements(
            By.CSS_SELECTOR, "#registrations tr td:nth-child(6)")]
        self.assertTrue(names)
        self.assertTrue(all(n.endswith("Lovelace") for n in names), names)
        Select(self.driver.find_element(By.ID, "channel")).select_by_value("e-mail")
        Select(self.driver.find_element(By.ID, "type")).select_by_value("Order")
        self.follow(self.find(By.XPATH, "//button[text()='Show']"))
        cells = self.driver.find_elements(By.CSS_SELECTOR, "#registrations tr td")
        self.assertTrue(cells)
        for row in self.driver.find_elements(By.CSS_SELECTOR, "#registrations tr")[1:]:
            values = [c.text for c in row.find_elements(By.TAG_NAME, "td")]
            self.assertEqual(values[2], "e-mail")
            self.assertEqual(values[4], "Order")
            self.assertTrue(values[5].endswith("Lovelace"))
        self.shot("02-search-and-filters")

    def test_03_open_a_registration(self):
        self.go("/?q=turing")
        first = self.rows()[0]
        ident = first.text
        self.follow(first)
        self.assertEqual(self.h1(), f"Registration {ident}")
        page = self.driver.page_source
        for shown in ("First name", "Turing", "Country", "Record type packet", "The reply",
                      "TCMD"):
            self.assertIn(shown, page)
        self.assertTrue(re.search(r"000000  [0-9a-f]{2} ", page), "a hex dump of the packets")
        self.assert_accessible()
        self.shot("03-registration")
        # A copy shows its first, and the first its copies.
        self.go("/?n=200")
        copy = self.find(By.XPATH, "//td[contains(., '(copy)')]/a")
        copy_id = copy.text
        self.follow(copy)
        self.assertIn("A copy of", self.driver.page_source)
        self.follow(self.find(By.PARTIAL_LINK_TEXT, "registration "))
        self.assertIn("Copies of this registration", self.driver.page_source)
        self.assertTrue(self.driver.find_elements(By.LINK_TEXT, f"registration {copy_id}"))
        self.shot("03-registration-with-a-copy")

    def test_04_page_through_ten_thousand(self):
        self.go("/?n=1000")
        seen = []
        pages = 0
        while True:
            pages += 1
            seen += self.ids()
            older = self.driver.find_elements(By.LINK_TEXT, "Older")
            if not older:
                break
            if pages == 5:
                self.shot("04-a-page-deep-in-the-list")
            self.follow(older[0])
        self.assertEqual(seen, list(range(REGISTRATIONS, 0, -1)))
        self.assertEqual(pages, 10)
        self.follow(self.find(By.LINK_TEXT, "Newer"))
        self.assertEqual(self.ids(), list(range(2000, 1000, -1)))
        self.shot("04-the-last-pages")

    def test_05_export_what_a_filter_shows(self):
        self.go("/?q=hopper&type=Order&n=1000")
        shown = len(self.rows())
        self.assertGreater(shown, 0)
        self.driver.find_element(By.LINK_TEXT, "CSV").click()
        path = self.wait_for_download("registrations.csv")
        with open(path, newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual(len(rows), shown)
        for row in rows:
            self.assertEqual(row["field.LNAM"], "Hopper")
            self.assertEqual(row["record_type"], "Order")
        self.driver.find_element(By.LINK_TEXT, "JSON").click()
        path = self.wait_for_download("registrations.json")
        with open(path) as f:
            elements = json.load(f)
        self.assertEqual(sorted(e["id"] for e in elements), sorted(int(r["id"]) for r in rows))
        self.shot("05-export")

    def test_06_dashboard(self):
        self.go("/dashboard")
        self.assertEqual(self.h1(), "Dashboard")
        bars = self.driver.find_elements(By.CSS_SELECTOR, "svg.chart rect")
        self.assertGreater(len(bars), 30)
        page = self.driver.page_source
        for shown in ("Orders and registrations", "Top countries", "Top products",
                      "failed (10.0%)"):
            self.assertIn(shown, page)
        self.assert_accessible()
        self.shot("06-dashboard")
        self.driver.set_window_size(390, 844)
        self.assert_accessible()
        self.shot("06-dashboard-on-a-phone")
        self.go("/")
        self.assert_accessible()
        self.shot("06-registrations-on-a-phone")
        self.driver.set_window_size(1280, 1000)

    def test_07_review_and_correct(self):
        self.go("/review")
        self.shot("07-review-queue")
        self.follow(self.find(By.LINK_TEXT, "kept-aside 1"))
        page = self.driver.page_source
        self.assertIn("(doubtful)", page)
        self.assertIn("the field block has no end line", page)
        self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, "tr.doubtful"))
        self.assert_accessible()
        country = self.driver.find_element(By.CSS_SELECTOR, "tr.doubtful input[value='Austrla']")
        country.clear()
        country.send_keys("Austria")
        self.follow(self.find(By.XPATH, "//button[text()='Store corrections']"))
        self.assertIn("1 value corrected", self.driver.page_source)
        cells = [c.text for c in self.driver.find_elements(By.CSS_SELECTOR, "table:last-of-type td")]
        self.assertIn("ed", cells)
        self.assertIn("Austrla", cells)
        self.assertIn("Austria", cells)
        self.shot("07-review-corrected")

    def test_07a_review_a_faxed_page(self):
        doubtful = [v for v in self.fax_values if not v["certain"]]
        self.go("/review")
        self.assertIn(f"{len(doubtful)} of {len(self.fax_values)} values read are in doubt",
                      self.driver.page_source)
        self.follow(self.find(By.PARTIAL_LINK_TEXT, "page 1"))
        self.assertEqual(self.h1(), "Page 1")
        self.assertIn("A fax-back page, fax-0007.tif", self.driver.page_source)
        # The fax's picture beside the values: its TIFF at 204 x 98 dpi comes
        # as PNG with square dots, a letter page upright.
        picture = self.find(By.CSS_SELECTOR, "img.page")
        WebDriverWait(self.driver, 30).until(
            lambda d: d.execute_script("return arguments[0].complete", picture))
        width, height = self.driver.execute_script(
            "return [arguments[0].naturalWidth, arguments[0].naturalHeight]", picture)
        self.assertGreater(width, 1000)
        self.assertAlmostEqual(height / width, 11 / 8.5, delta=0.05)
        # Each value with its confidence; those the reader was not certain
        # of marked, with its reason.
        rows = self.driver.find_elements(By.CSS_SELECTOR, "form table tr")[1:]
        self.assertEqual(len(rows), len(self.fax_values))
        marked = self.driver.find_elements(By.CSS_SELECTOR, "tr.doubtful")
        self.assertEqual(len(marked), len(doubtful))
        for row, value in zip(rows, self.fax_values):
            cells = row.find_elements(By.TAG_NAME, "td")
            self.assertEqual(cells[0].text, value["tag"])
            self.assertEqual(cells[3].text, f"{round(value['confidence'] * 100)}%")
            if not value["certain"]:
                self.assertIn("(doubtful)", cells[2].text)
                self.assertIn(value["doubt"], cells[2].text)
        self.assert_accessible()
        self.shot("07a-fax-page-for-review")
        # An editor corrects the first doubtful value and ends the review.
        index = self.fax_values.index(doubtful[0])
        field = self.find(By.ID, f"value-{index}")
        field.clear()
        field.send_keys("Corrected by a person")
        self.follow(self.find(By.CSS_SELECTOR, "button[value=end]"))
        page = self.driver.page_source
        self.assertIn("1 value corrected. The review is ended.", page)
        self.assertIn("Its review was ended by ed at", page)
        # Ended, it takes no more corrections.
        self.assertFalse(self.driver.find_elements(By.CSS_SELECTOR,
                                                   "form[action^='/review/'] button"))
        self.assertEqual(self.find(By.ID, f"value-{index}").get_attribute("readonly"), "true")
        cells = [c.text for c in self.driver.find_elements(By.CSS_SELECTOR, "table:last-of-type td")]
        self.assertIn(doubtful[0]["tag"], cells)
        self.assertIn("Corrected by a person", cells)
        self.shot("07a-fax-page-reviewed")
        # The store keeps who ended it and the values as left, what the
        # reader had read beside the one changed; the page is out of the
        # queue.
        with sqlite3.connect(os.path.join(self.folder, "registrations.sqlite")) as db:
            state, reviewer, registration = db.execute(
                "SELECT review, reviewer, registration_id FROM paper_reads WHERE id = 1"
            ).fetchone()
            left = db.execute("SELECT tag, value, read_value FROM paper_values WHERE page_id = 1 "
                              "ORDER BY position").fetchall()
        self.assertEqual((state, reviewer), ("reviewed", b"ed"))
        self.assertEqual(left[index], (doubtful[0]["tag"].encode(), b"Corrected by a person",
                                       doubtful[0]["value"].encode()))
        self.assertEqual(len(left), len(self.fax_values))
        self.assertIsNotNone(registration)
        self.go("/review")
        self.assertFalse(self.driver.find_elements(By.PARTIAL_LINK_TEXT, "page 1"))
        # The registration stored from it shows the page.
        self.go(f"/registrations/{registration}")
        self.assertIn("reviewed by ed", self.driver.page_source)
        picture = self.find(By.CSS_SELECTOR, "img.page")
        WebDriverWait(self.driver, 30).until(
            lambda d: d.execute_script("return arguments[0].complete", picture))
        self.assertGreater(self.driver.execute_script("return arguments[0].naturalWidth", picture),
                           1000)
        self.shot("07a-registration-from-a-page")

    def script_path(self):
        return os.path.join(self.folder, "scripts", "thank-you.reply")

    def test_08_edit_a_script_as_editor(self):
        self.go("/scripts")
        self.assert_accessible()
        self.shot("08-scripts")
        self.follow(self.find(By.LINK_TEXT, "thank-you.reply"))
        self.assertIn("The saved script compiles", self.driver.page_source)
        text = self.driver.find_element(By.ID, "text")
        before = read(self.script_path())
        # A script with an error is not saved, and the list shows the error.
        text.send_keys("\nNOPE ____\n")
        self.follow(self.find(By.CSS_SELECTOR, "button[value=save]"))
        self.assertIn("Not saved", self.driver.page_source)
        self.assertEqual(read(self.script_path()), before)
        self.shot("08-script-refused-with-its-error")
        self.go("/scripts")
        self.assertIn("NOPE", self.driver.page_source)
        self.follow(self.find(By.LINK_TEXT, "thank-you.reply"))
        text = self.driver.find_element(By.ID, "text")
        text.send_keys("\n# checked in the console\n")
        self.follow(self.find(By.CSS_SELECTOR, "button[value=save]"))
        self.assertIn("Saved.", self.driver.page_source)
        self.assertIn("# checked in the console", read(self.script_path()))
        history = [c.text for c in self.driver.find_elements(By.CSS_SELECTOR, "table td")]
        self.assertIn("ed", history)
        self.shot("08-script-saved")

    def test_09_a_viewer_cannot_change_a_script(self):
        self.logout()
        self.login(VIEWER)
        self.go("/scripts/thank-you.reply")
        before = read(self.script_path())
        self.assertEqual(self.driver.find_element(By.ID, "text").get_attribute("readonly"), "true")
        self.follow(self.find(By.CSS_SELECTOR, "button[value=save]"))
        self.assertIn("needs the editor role", self.driver.page_source)
        self.assertEqual(read(self.script_path()), before)
        self.shot("09-viewer-refused")
        self.go("/audit")
        self.assertIn("for the editor role", self.driver.page_source)

    def test_10_a_form_without_the_sessions_token_is_refused(self):
        self.logout()
        self.login(EDITOR)
        self.go("/scripts/thank-you.reply")
        before = read(self.script_path())
        self.driver.execute_script(
            "document.querySelector('form[action^=\"/scripts/\"] input[name=csrf]').value ="
            " 'forged';"
            "document.getElementById('text').value += '\\n# forged\\n';")
        self.follow(self.find(By.CSS_SELECTOR, "button[value=save]"))
        self.assertIn("did not carry this session's token", self.driver.page_source)
        self.assertEqual(read(self.script_path()), before)
        self.shot("10-csrf-refused")
        self.go("/audit")
        page = self.driver.page_source
        for action in ("login refused", "export CSV", "script changed", "corrected",
                       "review ended", "refused"):
            self.assertIn(action, page)
        self.shot("10-audit-log")

    def test_11_logged_out_when_the_session_ends(self):
        self.logout()
        self.go("/")
        self.assertEqual(self.h1(), "Log in")
        short = ConsoleProcess(self.folder, "--session-idle", "2")
        try:
            self.login(EDITOR, short)
            self.assertEqual(self.h1(), "Registrations")
            time.sleep(3)
            self.driver.get(short.url("/dashboard"))
            self.assertEqual(self.h1(), "Log in")
            self.shot("11-session-ended")
        finally:
            short.stop()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--scripts", required=True)
    parser.add_argument("--out", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

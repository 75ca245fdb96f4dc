#!/usr/bin/env python3
"""The whole program end to end, as a player uses it, driven through WebKitGTK's WebDriver under Xvfb.

Starts a private display, window manager and session bus, the fake service on the test flavour's service
address with a catalog written here (one managed build, its package and release file), and the real program.
Then, through the page: opens the build's packages, chooses the game folder in the real folder chooser,
installs with visible progress, launches the game, stops it, reads the run in the history, backs up and
restores a save, and uninstalls. A screenshot of each step lands in the artefact folder.

    program_e2e_test.py <program> <fake service> <repository root> <artefact folder>
"""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_gui_test import Failure, HOOK, WebDriver, WindowTest, free_port, run_test, start_desktop, wait_for  # noqa: E402

OVERALL_SECONDS = 240
SERVICE_PORT = 47631  # the test flavour's compiled-in service and update address
BUILD_ID = "tidewright-vzk6"

# Clicks the button with the given text inside the element matched by the selector.
CLICK = """
const [selector, label] = arguments;
const root = document.querySelector(selector);
if (!root) return 'no ' + selector;
const button = [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
if (!button) return 'no button ' + label;
if (button.disabled) return 'disabled ' + label;
button.click();
return 'ok';
"""

TEXT = "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;"


class ProgramTest(WindowTest):
    def __init__(self, program, service, root, artefacts):
        super().__init__("quillmere-program-e2e-", "en_US", GTK_USE_PORTAL="0")
        self.program = program
        self.service_binary = service
        self.root = root
        self.artefacts = artefacts
        self.fixtures = os.path.join(self.home, "fixtures")
        self.game = os.path.join(self.home, "Games", "VZK6")
        self.save_folder = os.path.join(self.home, "Documents", "VZK6", "saves")
        self.service_log = []
        self.wid = None

    # --- fixtures ----------------------------------------------------------------------------------------

    def write_fixtures(self):
        """A catalog of one managed build whose package is a zip with a small native program."""
        os.makedirs(self.fixtures)
        os.makedirs(self.game)
        os.makedirs(self.save_folder)
        with open(os.path.join(self.save_folder, "slot1.sav"), "wb") as f:
            f.write(b"progress: chapter 3\n")
        # The player's own game folder: the primary executable is a native program, the other files sized.
        shutil.copy("/bin/true", os.path.join(self.game, "VZK6.exe"))
        with open(os.path.join(self.game, "common.rpf"), "wb") as f:
            f.truncate(4096)
        release = os.path.join(self.home, "release.zip")
        with zipfile.ZipFile(release, "w", zipfile.ZIP_STORED) as z:
            z.write("/bin/sleep", "bin/tidewright.exe")
            z.writestr("bin/padding.dat", os.urandom(3 * 1024 * 1024))
        data = open(release, "rb").read()
        digest = hashlib.sha256(data).hexdigest()
        with open(os.path.join(self.fixtures, f"release-{digest}.bin"), "wb") as f:
            f.write(data)
        origin = f"https://127.0.0.1:{SERVICE_PORT}"
        package = {
            "schemaVersion": 1, "buildId": BUILD_ID, "buildName": "Tidewright", "availability": "available",
            "releaseId": "rel-1", "sharedProject": False, "version": "1.0.0", "publishedAt": "2026-11-01T00:00:00Z",
            "trustTier": "upstream_release", "stale": False, "manifestSignature": "sig",
            "files": [{
                "assetId": "asset-1", "id": 1, "name": "tidewright-1.0.0.zip", "bytes": len(data),
                "estimatedExtractedBytes": len(data), "digest": f"sha256:{digest}", "guided": False,
                "supplement": False, "label": "Standard", "verifiedEntries": ["bin/tidewright.exe"], "gameBase": "vzk6",
                "gameDirMode": {"kind": "environment", "environmentVariable": "VZK6_GAME_DIR"},
                "runtime": {"format": "zip", "arguments": ["60"], "launchOptions": []},
                "urls": [f"https://github.com/tidewright/vzk6-port/releases/download/v1/tidewright-1.0.0.zip",
                         f"{origin}/builds/sha256/{digest}"],
            }],
        }
        with open(os.path.join(self.fixtures, f"packages-{BUILD_ID}.json"), "w") as f:
            json.dump(package, f)
        for lang in ("en", "zh"):
            with open(os.path.join(self.root, "frontend", "src", "catalog", "seed", f"{lang}.json")) as f:
                doc = json.load(f)
            doc["stale"] = False
            doc["builds"] = [dict(doc["builds"][0], packageAvailability="available", hasManagedPackages=True)]
            doc["games"] = {"vzk6": {"name": "VZK VI", "primaryExe": "VZK6.exe",
                                     "requiredFiles": [{"path": "VZK6.exe", "minBytes": 1024},
                                                       {"path": "common.rpf", "minBytes": 4096}]}}
            doc["clientPolicy"] = dict(doc["clientPolicy"], anonymousPlaytests=True)
            with open(os.path.join(self.fixtures, f"bootstrap-{lang}.json"), "w") as f:
                json.dump(doc, f)

    # --- environment -------------------------------------------------------------------------------------

    def service_command(self):
        return [self.service_binary, "--port", str(SERVICE_PORT), "--scenario", "window", "--fixtures", self.fixtures,
                "--until-stdin-closes"]

    def start_service(self):
        service = self.processes.start(self.service_command(), self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        origin = service.stdout.readline().strip()
        if not origin.startswith("https://127.0.0.1:"):
            raise Failure(f"the fake service did not start ({origin!r}); is port {SERVICE_PORT} taken?")
        threading.Thread(target=lambda: [self.service_log.append(line.strip()) for line in service.stdout],
                         daemon=True).start()

    def start_program(self, arguments=()):
        port = free_port()
        # The driver's and the program's own messages (a sanitizer's report among them) go to a log file.
        os.makedirs(self.artefacts, exist_ok=True)
        self.program_log = open(os.path.join(self.artefacts, "program.log"), "w")
        self.processes.start(["WebKitWebDriver", f"--port={port}"], self.env, stdout=self.program_log,
                             stderr=subprocess.STDOUT)
        self.driver = WebDriver(port)
        wait_for("WebKitWebDriver", lambda: self.driver.request("GET", "/status", timeout=2).get("ready"))
        self.driver.start(self.program, arguments)
        wait_for("the page's script interface", lambda: self.driver.run(HOOK), timeout=30)
        def window_id():
            out = subprocess.run(["wmctrl", "-l"], env=self.env, capture_output=True, text=True, timeout=5).stdout
            return next((line.split()[0] for line in out.splitlines() if line.endswith("Quillmere")), None)

        self.wid = wait_for("the window", window_id)
        wait_for("the catalog from the fake service",
                 lambda: self.driver.run("return document.querySelector('.launcher-shell')?.dataset.source") == "live",
                 timeout=45)

    # --- helpers -----------------------------------------------------------------------------------------

    def click(self, selector, label, timeout=20.0):
        wait_for(f"“{label}” in {selector}", lambda: self.driver.run(CLICK, selector, label) == "ok", timeout=timeout)

    def text_of(self, selector):
        return self.driver.run(TEXT, selector) or ""

    def wait_text(self, selector, needle, timeout=30.0):
        return wait_for(f"“{needle}” in {selector}", lambda: needle in self.text_of(selector) and self.text_of(selector),
                        timeout=timeout)

    def screenshot(self, name, whole=False):
        """The window's area of the screen, or the whole screen."""
        os.makedirs(self.artefacts, exist_ok=True)
        path = os.path.join(self.artefacts, name)
        target = "root" if whole or not self.wid else self.wid
        subprocess.run(["import", "-window", target, path], env=self.env,
                       timeout=20, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def expect(self, condition, message):
        if not condition:
            raise Failure(message)

    # --- the player's road -------------------------------------------------------------------------------

    def open_manage(self, menu, item):
        """Opens the build's packages through the launch console's menu."""
        wait_for(f"the menu “{menu}”", lambda: self.driver.run(
            "const b = [...document.querySelectorAll('button')].find((x) => x.getAttribute('aria-label') === arguments[0]);"
            "if (!b) return false; b.click(); return true;", menu))
        wait_for(f"the menu item “{item}”", lambda: self.driver.run(
            "const b = [...document.querySelectorAll('[role=menuitem]')].find((x) => x.textContent.trim() === arguments[0]);"
            "if (!b) return false; b.click(); return true;", item))

    def open_packages(self):
        """Opens the build library from the rail, shows the current build and prepares its installation."""
        self.driver.run("document.querySelector('.right-utility-rail button').click();")
        # The current build's row says so to a screen reader.
        wait_for("the current build in the build library", lambda: self.driver.run("""
          const d = document.getElementById('builds-dialog');
          const row = d && d.open && [...d.querySelectorAll('.build-list li button')]
            .find((b) => b.querySelector('.visually-hidden')?.textContent.trim() === 'Current build');
          if (!row) return false;
          row.click();
          return row.getAttribute('aria-pressed') === 'true';"""))
        self.wait_text("#builds-dialog", "Prepare installation")
        self.screenshot("e2e-0-library.png")
        self.click("#builds-dialog", "Prepare installation")
        self.wait_text("#packages-dialog", "Version to install 1.0.0")
        self.wait_text("#packages-dialog .managed-game-folder", "Choose the game folder containing VZK6.exe.")
        self.wait_text("#managed-install-hint", "Choose or find the game folder to continue.")
        return self.screenshot("e2e-1-packages.png")

    def answer_chooser(self, folder):
        """Picks `folder` in the folder chooser that the page or the core opened over the window."""
        def chooser():
            out = subprocess.run(["wmctrl", "-l"], env=self.env, capture_output=True, text=True, timeout=5).stdout
            return next((line.split()[0] for line in out.splitlines()
                         if int(line.split()[0], 16) != int(self.wid, 16)), None)

        window = wait_for("the folder chooser", chooser)

        def focused():
            subprocess.run(["xdotool", "windowactivate", "--sync", window], env=self.env, timeout=10, check=False)
            active = subprocess.run(["xdotool", "getactivewindow"], env=self.env, capture_output=True, text=True,
                                    timeout=5).stdout.strip()
            return active and int(active) == int(window, 16)

        wait_for("the folder chooser to take the keyboard", focused)
        time.sleep(0.5)
        # A typed "/" opens the chooser's location field; the whole path with a closing slash and Return opens
        # that folder, and "Open" then takes the folder shown.
        subprocess.run(["xdotool", "type", "/"], env=self.env, timeout=20, check=True)
        time.sleep(0.6)
        subprocess.run(["xdotool", "key", "ctrl+a"], env=self.env, timeout=10, check=True)
        subprocess.run(["xdotool", "type", "--delay", "20", folder + "/"], env=self.env, timeout=20, check=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "Return"], env=self.env, timeout=10, check=True)
        time.sleep(0.8)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+o"], env=self.env, timeout=10, check=True)
        wait_for("the folder chooser to close", lambda: chooser() is None, timeout=10)

    def choose_game_folder(self):
        self.click("#packages-dialog", "Choose game folder")
        self.answer_chooser(self.game)
        self.wait_text("#packages-dialog .managed-game-folder", "Required files found.")
        self.expect(self.game in self.text_of("#packages-dialog .managed-game-folder"), "the chosen folder is not shown")
        return self.screenshot("e2e-2-game-folder.png")

    def install(self):
        self.click("#packages-dialog", "Download and install")
        wait_for("the download's progress past its start", lambda: int(self.driver.run(
            "return document.querySelector('#packages-dialog .job-progress[data-phase=downloading] .job-percent')"
            "?.textContent.trim().replace('%', '') ?? '0'") or 0) >= 20, timeout=60, interval=0.05)
        shot = self.screenshot("e2e-3-install-progress.png")
        self.wait_text("#packages-dialog .managed-feedback", "Installation complete", timeout=90)
        self.wait_text("#packages-dialog .managed-installed", "Installed version 1.0.0")
        self.screenshot("e2e-4-installed.png")
        return shot

    def launch_and_stop(self):
        self.click("#packages-dialog", "Launch")
        wait_for("the launch to start or fail", lambda: "Running" in self.text_of("#packages-dialog .managed-status") or
                 "Could not launch" in self.text_of("#packages-dialog .managed-installed"), timeout=30)
        if "Running" not in self.text_of("#packages-dialog .managed-status"):
            self.screenshot("e2e-5-launch-refused.png")
            raise Failure(f"the launch failed: {self.text_of('#packages-dialog .managed-installed')}")
        self.screenshot("e2e-5-running.png")
        self.click("#packages-dialog", "Stop build")
        self.click("#stop-build-dialog", "Confirm stop")
        self.wait_text("#packages-dialog .managed-status", "Stopped", timeout=30)
        return self.screenshot("e2e-6-stopped.png")

    def game_pids(self):
        """Processes running a program from this test's own data folder: the launched game, nothing else."""
        data = os.path.realpath(self.env["XDG_DATA_HOME"]) + os.sep
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.path.realpath(os.readlink(f"/proc/{entry}/exe")).startswith(data):
                    pids.append(int(entry))
            except OSError:
                continue
        return pids

    def run_history(self):
        self.click("#packages-dialog", "Local run history")
        self.wait_text("#run-history", "Stopped by player", timeout=20)
        shot = self.screenshot("e2e-7-run-history.png")
        self.driver.run("document.querySelector('#run-history .modal-header .icon-button').click()")
        # A game that dies of a segmentation fault: the dialog says it exited unexpectedly and why.
        self.click("#packages-dialog", "Launch")
        self.wait_text("#packages-dialog .managed-status", "Running", timeout=30)
        pids = wait_for("the game's process", self.game_pids, timeout=10)
        for pid in pids:
            os.kill(pid, signal.SIGSEGV)
        self.wait_text("#packages-dialog .managed-status", "exited unexpectedly", timeout=30)
        self.wait_text("#packages-dialog .run-caution", "1.0.0 ·", timeout=20)
        self.screenshot("e2e-8-crashed.png")
        self.click("#packages-dialog .run-caution", "Preview and copy diagnostic")
        diagnostic = self.wait_text("#run-diagnostic pre", "Outcome")
        self.expect(self.home not in diagnostic, f"the copied diagnostic names a local path: {diagnostic!r}")
        self.screenshot("e2e-8-diagnostic.png")
        self.driver.run("document.querySelector('#run-diagnostic .modal-header .icon-button').click()")
        return shot

    def saves(self):
        self.click("#packages-dialog", "Saves and backups")
        wait_for("the saves listing", lambda: self.text_of("#build-saves-dialog .modal-content").strip(), timeout=20)
        self.screenshot("e2e-9-saves.png")
        if self.save_folder not in self.text_of("#build-saves-dialog"):
            self.click("#build-saves-dialog", "Locate saves")
            self.answer_chooser(self.save_folder)
            self.wait_text("#build-saves-dialog", self.save_folder)
        self.driver.run("""
          const input = document.querySelector('#build-saves-dialog input');
          const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
          set.call(input, 'Before the boss'); input.dispatchEvent(new Event('input', { bubbles: true }));""")
        self.click("#build-saves-dialog", "Back up")
        self.wait_text("#build-saves-dialog", "Backup created and verified.")
        self.wait_text("#build-saves-dialog .saves-backups", "Before the boss")
        with open(os.path.join(self.save_folder, "slot1.sav"), "wb") as f:
            f.write(b"progress: lost\n")
        self.driver.run("""[...document.querySelectorAll('#build-saves-dialog .saves-backups li')]
          .find((li) => li.textContent.includes('Before the boss')).querySelector('.secondary-button').click()""")
        self.wait_text("#restore-saves-dialog", self.save_folder)
        self.click("#restore-saves-dialog", "Restore now")
        self.wait_text("#build-saves-dialog", "Progress restored and verified.")
        with open(os.path.join(self.save_folder, "slot1.sav"), "rb") as f:
            self.expect(f.read() == b"progress: chapter 3\n", "the restored save is not the backed-up one")
        shot = self.screenshot("e2e-9-saves-restored.png")
        self.driver.run("document.querySelector('#build-saves-dialog .modal-header .icon-button').click()")
        return shot

    def uninstall(self):
        self.click("#packages-dialog", "Uninstall this build")
        self.click("#uninstall-dialog", "Confirm uninstall")
        self.wait_text("#packages-dialog", "Build uninstalled.", timeout=30)
        return self.screenshot("e2e-10-uninstalled.png")

    def both_languages(self):
        """The packages and settings dialogs in both languages in the 1280 x 720 window (its size is fixed; the
        narrow layouts are the Chromium suite's)."""
        shots = []
        def close():
            # Dialogs stack (the packages over the library they were opened from): close them all.
            for _ in range(5):
                if not self.driver.run("return !!document.querySelector('dialog[open]')"):
                    return
                self.driver.run("const all = document.querySelectorAll('dialog[open] .modal-header .icon-button');"
                                "all[all.length - 1]?.click();")
                time.sleep(0.2)

        for size in ((1280, 720),):
            wait_for("the page at the window's size",
                     lambda: self.driver.run("return [innerWidth, innerHeight]") == list(size))
            for language, manage, title in (("en", ("Build management menu", "Manage current build"), "Launcher settings"),
                                            ("zh-Hans", ("构建管理菜单", "管理当前构建"), "启动器设置")):
                close()
                # The rail's settings button, in whichever language the page shows now.
                wait_for("the settings button", lambda: self.driver.run(
                    "const b = [...document.querySelectorAll('button')].find((x) => arguments[0].includes("
                    "x.getAttribute('aria-label')));"
                    "if (!b) return false; b.click(); return true;", ["Launcher settings", "启动器设置"]))
                self.click("#settings-dialog", {"en": "English", "zh-Hans": "简体中文"}[language])
                self.wait_text("#settings-dialog-title", title)
                tag = f"{language}-{size[0]}x{size[1]}"
                shots.append(self.screenshot(f"e2e-settings-{tag}.png"))
                close()
                self.open_manage(*manage)
                self.wait_text("#packages-dialog-title", {"en": "Install and manage", "zh-Hans": "安装与管理"}[language])
                wait_for("the packages dialog", lambda: self.text_of("#packages-dialog .packages-build"))
                time.sleep(0.3)
                shots.append(self.screenshot(f"e2e-packages-{tag}.png"))
                overflow = self.driver.run("""
                  const out = [];
                  for (const el of document.querySelectorAll('dialog[open] *')) {
                    if (!(el instanceof HTMLElement) || el.offsetParent === null || el.children.length > 0) continue;
                    if (['PRE', 'CODE'].includes(el.tagName) || el.classList.contains('visually-hidden')) continue;
                    if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) out.push(el.textContent.slice(0, 40));
                  }
                  return out;""")
                self.expect(not overflow, f"text overflows at {tag}: {overflow}")
        close()
        return f"{len(shots)} screenshots"

    # --- run ---------------------------------------------------------------------------------------------

    def on_failure(self):
        self.screenshot(f"e2e-failed-{len(self.results)}.png", whole=True)
        try:
            print("  page:", (self.text_of("dialog[open]") or "")[-400:], flush=True)
        except Exception:
            pass
        print("  service:", self.service_log[-6:], flush=True)
        try:
            print("  errors:", self.driver.run(
                "return (window.__shellTest?.messages ?? []).filter((m) => 'err' in m).slice(-4)"), flush=True)
        except Exception:
            pass

    def steps(self):
        self.write_fixtures()
        start_desktop(self.processes, self.env)
        self.start_service()
        self.start_program()
        # Each step names the step whose outcome it builds on.
        road = [
            ("packages", "the build's packages open from the fake service", self.open_packages, None),
            ("folder", "the game folder is chosen in the folder chooser and verified", self.choose_game_folder,
             "packages"),
            ("install", "the build installs with visible progress", self.install, "folder"),
            ("launch", "the game launches and stops", self.launch_and_stop, "install"),
            ("history", "the runs are in the history, a crashed one with its diagnosis", self.run_history, "launch"),
            ("saves", "a save is backed up and restored", self.saves, "install"),
            ("uninstall", "the build uninstalls", self.uninstall, "install"),
            ("languages", "both languages without overflowing text", self.both_languages, None),
        ]
        outcome = {}
        for key, name, check, needs in road:
            if needs and not outcome.get(needs):
                print(f"skip {name}: it needs “{needs}”, which did not happen", flush=True)
                continue
            outcome[key] = self.step(name, check)


def main():
    return run_test(ProgramTest, 4, OVERALL_SECONDS, __doc__)


if __name__ == "__main__":
    sys.exit(main())

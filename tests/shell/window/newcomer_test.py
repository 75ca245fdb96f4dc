#!/usr/bin/env python3
"""The road a newcomer takes, on the demo that scripts/run serves, driven through WebKitGTK's WebDriver.

The service and the program start as scripts/run starts them: tools/demo/serve with the demo fixture folder
(which also makes the demo's game folder under the fresh private home), and the program with the arguments
the demo lists. Then, through the page, with the game-folder search's default choices: checks compatibility,
opens a build's packages (the recommended one, else the demo's first build picked in the library), finds the
game folder with the search, installs the older version
with visible progress, launches it (the game's own window is looked up on the display by its title), stops
it, reads the run in the history, backs up the save the game wrote, changes it, restores it (bytes checked
on disk), updates to the newer version, rolls back and uninstalls. A screenshot of each step lands in the
artefact folder, and the clicks from the first window to "Running" are counted and printed.

    newcomer_test.py <program> <fake service> <repository root> <demo fixture folder> <artefact folder>
"""

import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_e2e_test import ProgramTest  # noqa: E402
from shell_gui_test import WindowTest, run_test, start_desktop, wait_for  # noqa: E402

OVERALL_SECONDS = 280


class NewcomerTest(ProgramTest):
    def __init__(self, program, service, root, demo, artefacts):
        WindowTest.__init__(self, "quillmere-newcomer-", "en_US", GTK_USE_PORTAL="0")
        self.program = program
        self.service_binary = service
        self.root = root
        self.artefacts = artefacts
        self.service_log = []
        self.wid = None
        self.demo = demo
        with open(os.path.join(root, "tools", "demo", "scenario.json"), encoding="utf-8") as f:
            self.scenario = json.load(f)
        with open(os.path.join(demo, "program-arguments"), encoding="utf-8") as f:
            self.arguments = [line.rstrip("\n") for line in f if line.strip()]
        self.game = os.path.join(self.home, self.scenario["gameFolder"])
        self.clicks = 0
        self.counting = True
        self.build = None
        self.save_folder = None
        self.last_save = None
        self.shots = 0

    # --- environment: as scripts/run starts it ----------------------------------------------------------

    def service_command(self):
        return [os.path.join(self.root, "tools", "demo", "serve"), self.demo, self.service_binary]

    # --- helpers -----------------------------------------------------------------------------------------

    def click(self, selector, label, timeout=30.0):
        """Clicks the button as a player does; counted on the way to the first run."""
        super().click(selector, label, timeout)
        if self.counting:
            self.clicks += 1

    def pick_in_library(self, name):
        """Selects the build's row in the open build library."""
        wait_for(f"{name} in the build library", lambda: self.driver.run("""
          const d = document.getElementById('builds-dialog');
          const row = d && d.open && [...d.querySelectorAll('.build-list li button')]
            .find((b) => b.textContent.includes(arguments[0]));
          if (!row) return false;
          row.click();
          return row.getAttribute('aria-pressed') === 'true';""", name), timeout=20)
        if self.counting:
            self.clicks += 1

    def shot(self, name, focus=None):
        """The window as the step leaves it, with `focus` (a selector) scrolled into the middle of its dialog."""
        if focus:
            self.driver.run("document.querySelector(arguments[0])?.scrollIntoView({ block: 'center' });", focus)
            time.sleep(0.3)
        self.shots += 1
        return self.screenshot(f"{self.shots:02d}-{name}.png")

    def close_dialog(self, selector):
        self.driver.run(f"document.querySelector('{selector} .modal-header .icon-button').click()")
        wait_for(f"{selector} to close", lambda: not self.driver.run(
            f"return !!document.querySelector('{selector}')?.open"), timeout=10)

    def save_file(self):
        return os.path.join(self.save_folder, "saves", "profile.sav")

    # --- the road ----------------------------------------------------------------------------------------

    def first_window(self):
        self.expect(os.path.isdir(self.game), f"the demo made no game folder at {self.game}")
        wait_for("the console's main button", lambda: self.driver.run(
            "return document.querySelector('[data-primary-cta]')?.dataset.kind") == "fit", timeout=30)
        return self.shot("first-window")

    def compatibility(self):
        self.driver.run("document.querySelector('[data-primary-cta]').click()")
        self.clicks += 1
        wait_for("the compatibility result", lambda: self.driver.run("""
          const d = document.getElementById('fit-dialog');
          const state = d && d.open && d.querySelector('.fit-outcome')?.dataset.state;
          return state && state !== 'checking' && !!d.querySelector('.fit-actions button');"""), timeout=60)
        # The rows the verdict rests on, open for the screenshot (not a step of the road, so not counted).
        self.driver.run("document.querySelector('#fit-dialog details:not([open]) summary')?.click()")
        time.sleep(0.3)
        shot = self.shot("compatibility")
        rows = self.driver.run("""return [...document.querySelectorAll('#fit-dialog .hardware-checks li')]
          .map((li) => [li.firstElementChild.textContent, li.querySelector('.check-status').dataset.status]);""")
        self.expect(rows, "the compatibility check shows no rows")
        self.expect(not any("Windows 11" in label for label, _ in rows), f"a Windows 11 row on Linux: {rows}")
        # This machine can tell its memory, free space and instruction set; any other row it cannot fail.
        told = ("RAM", "free", "AVX2")
        unmet = [label for label, status in rows if status == "incompatible" and not any(t in label for t in told)]
        self.expect(not unmet, f"rows this machine cannot tell shown as unmet: {unmet}")
        if not any(status == "incompatible" for _, status in rows):
            text = self.text_of("#fit-dialog")
            self.expect("does not meet" not in text, f"the verdict says the PC does not meet: {text[:300]}")
        return f"{shot} ({'; '.join(f'{label}: {status}' for label, status in rows)})"

    def packages(self):
        if "Prepare installation" in self.text_of("#fit-dialog .fit-actions"):
            self.click("#fit-dialog", "Prepare installation")
        else:
            # No recommendation: the player picks the demo's first build in the library.
            self.click("#fit-dialog", "Choose a build myself")
            name = self.build_name(self.scenario["builds"][0]["buildId"])
            self.pick_in_library(name)
            self.click("#builds-dialog", "Prepare installation")
        self.wait_text("#packages-dialog", "Version to install", timeout=30)
        name = self.text_of("#packages-dialog h3").strip()
        self.build = next(b for b in self.scenario["builds"] if self.build_name(b["buildId"]) == name)
        self.expect(len(self.build["releases"]) >= 2, f"the build {name} has one version only")
        return self.shot("packages")

    def build_name(self, build_id):
        with open(os.path.join(self.demo, "bootstrap-en.json"), encoding="utf-8") as f:
            return next(b["name"] for b in json.load(f)["builds"] if b["buildId"] == build_id)

    def find_game_folder(self):
        self.click("#packages-dialog", "Find game folder")
        roots = wait_for("the search's preselected folders", lambda: self.driver.run(
            "return [...document.querySelectorAll('#game-search-dialog button[aria-pressed=true]')]"
            ".map((b) => b.textContent.trim())"), timeout=20)
        self.shot("search")
        self.click("#game-search-dialog", "Start scan")
        self.wait_text("#game-search-dialog", self.game, timeout=90)
        self.shot("search-found")
        self.click("#game-search-dialog", "Use this folder")
        self.wait_text("#packages-dialog .managed-game-folder", "Required files found.", timeout=30)
        return f"{self.shot('game-folder')} (searched {', '.join(roots)})"

    def install(self):
        older = self.build["releases"][0]["version"]
        self.driver.run("document.querySelector('#packages-dialog details.older-versions summary').click()")
        self.clicks += 1
        self.click("#packages-dialog .older-versions", older)
        self.wait_text("#packages-dialog", f"Version to install {older}")
        self.click("#packages-dialog", "Download and install")
        wait_for("the download's progress past its start", lambda: int(self.driver.run(
            "return document.querySelector('#packages-dialog .job-progress[data-phase=downloading] .job-percent')"
            "?.textContent.trim().replace('%', '') ?? '0'") or 0) >= 20, timeout=60, interval=0.05)
        shot = self.shot("install-progress")
        self.wait_text("#packages-dialog .managed-feedback", "Installation complete", timeout=120)
        self.wait_text("#packages-dialog .managed-installed", f"Installed version {older}")
        self.shot("installed", "#packages-dialog .managed-installed")
        return shot

    def launch(self):
        self.click("#packages-dialog", "Launch")
        self.wait_text("#packages-dialog .managed-status", "Running", timeout=60)
        self.counting = False
        def game_window():
            out = subprocess.run(["wmctrl", "-l"], env=self.env, capture_output=True, text=True, timeout=5).stdout
            return next((line.split(None, 3)[3] for line in out.splitlines()
                         if len(line.split(None, 3)) == 4 and line.endswith(" fps")), None)

        title = wait_for("the game's window on the display", game_window, timeout=30)
        self.expect(self.build["releases"][0]["version"] in title, f"the game window's title: {title!r}")
        shot = self.screenshot(f"{self.shots + 1:02d}-running.png", whole=True)
        self.shots += 1
        return f"{self.clicks} clicks from the first window to “Running”; the game's window is “{title}”; {shot}"

    def stop(self):
        self.click("#packages-dialog", "Stop build")
        self.click("#stop-build-dialog", "Confirm stop")
        self.wait_text("#packages-dialog .managed-status", "Stopped", timeout=30)
        return self.shot("stopped", "#packages-dialog .managed-installed")

    def history(self):
        self.click("#packages-dialog", "Local run history")
        self.wait_text("#run-history", "Stopped by player", timeout=30)
        shot = self.shot("run-history")
        self.close_dialog("#run-history")
        return shot

    def saves(self):
        self.click("#packages-dialog", "Saves and backups")
        located = wait_for("the saves' location", lambda: self.driver.run(
            "return document.querySelector('#build-saves-dialog code, #build-saves-dialog pre')?.textContent"),
            timeout=30)
        self.shot("saves")
        self.save_folder = located.strip()
        self.expect(os.path.isfile(self.save_file()), f"the game wrote no save into {located!r}")
        before = open(self.save_file(), "rb").read()
        self.driver.run("""
          const input = document.querySelector('#build-saves-dialog input');
          const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
          set.call(input, 'First evening'); input.dispatchEvent(new Event('input', { bubbles: true }));""")
        self.click("#build-saves-dialog", "Back up")
        self.wait_text("#build-saves-dialog", "Backup created and verified.", timeout=30)
        self.wait_text("#build-saves-dialog .saves-backups", "First evening")
        self.shot("backed-up", "#build-saves-dialog .saves-backups")
        with open(self.save_file(), "wb") as f:
            f.write(b"a save gone wrong\n")
        self.driver.run("""[...document.querySelectorAll('#build-saves-dialog .saves-backups li')]
          .find((li) => li.textContent.includes('First evening')).querySelector('.secondary-button').click()""")
        self.wait_text("#restore-saves-dialog", "Restore now")
        self.click("#restore-saves-dialog", "Restore now")
        self.wait_text("#build-saves-dialog", "Progress restored and verified.", timeout=30)
        with open(self.save_file(), "rb") as f:
            self.expect(f.read() == before, "the restored save is not the backed-up one")
        shot = self.shot("restored", "#build-saves-dialog .saves-backups")
        self.close_dialog("#build-saves-dialog")
        return shot

    def update(self):
        newer = self.build["releases"][-1]["version"]
        before = open(self.save_file(), "rb").read()
        if f"Version to install {newer}" not in self.text_of("#packages-dialog"):
            self.driver.run("document.querySelector('#packages-dialog details.older-versions summary')?.click()")
            self.click("#packages-dialog .older-versions", f"{newer} (latest)")
        self.wait_text("#packages-dialog", f"Version to install {newer}")
        self.click("#packages-dialog", "Download and update")
        self.wait_text("#packages-dialog .managed-installed", f"Installed version {newer}", timeout=120)
        shot = self.shot("updated", "#packages-dialog .managed-installed")
        # The save went along into the new version's own data folder, byte for byte.
        versions = os.path.dirname(os.path.dirname(os.path.dirname(self.save_folder)))
        moved = [os.path.join(versions, v, "data", "7952987A", "saves", "profile.sav") for v in os.listdir(versions)]
        moved = [p for p in moved if os.path.isfile(p) and not p.startswith(self.save_folder + os.sep)]
        self.expect(moved and all(open(p, "rb").read() == before for p in moved),
                    f"the save did not go along with the update: {moved}")
        return shot

    def rollback(self):
        older = self.build["releases"][0]["version"]
        self.click("#packages-dialog", f"Roll back to {older}")
        self.wait_text("#packages-dialog .managed-installed", f"Installed version {older}", timeout=60)
        with open(self.save_file(), "rb") as f:
            self.last_save = f.read()
        return self.shot("rolled-back", "#packages-dialog .managed-installed")

    def uninstall(self):
        self.click("#packages-dialog", "Uninstall this build")
        self.click("#uninstall-dialog", "Confirm uninstall")
        self.wait_text("#packages-dialog", "Build uninstalled.", timeout=60)
        self.expect(os.path.isfile(os.path.join(self.game, "VZK6.exe")), "the uninstall touched the game folder")
        # The save lived in the version's folder, which is gone: its backup taken on the way out is kept.
        kept = [os.path.join(folder, name) for folder, _, names in os.walk(self.env["XDG_DATA_HOME"])
                if "save-backups" in folder.split(os.sep) for name in names if name == "profile.sav"]
        self.expect(any(open(p, "rb").read() == self.last_save for p in kept),
                    f"no backup holds the save the player had at the uninstall: {kept}")
        return self.shot("uninstalled", "#packages-dialog .managed-installed, #packages-dialog .form-success")

    def manual_file(self):
        """The demo's build that is installed by hand offers its release file, as the core read and checked the
        demo's listing."""
        with open(os.path.join(self.demo, "downloads-listing.json"), encoding="utf-8") as f:
            release = json.load(f)["items"][0]
        self.close_dialog("#packages-dialog")
        # The library is still open beneath when the packages came from it, else it opens from the rail.
        if not self.driver.run("return !!document.getElementById('builds-dialog')?.open"):
            self.driver.run("document.querySelector('.right-utility-rail button').click();")
        name = self.build_name(release["buildId"])
        self.pick_in_library(name)
        self.click("#builds-dialog", "Choose a file")
        offered = self.wait_text("#packages-dialog .manual-download", release["files"][0]["name"], timeout=30)
        self.expect(release["tag"] in offered, f"the manual release offered: {offered!r}")
        return self.shot("manual-file", "#packages-dialog .manual-download")

    def on_failure(self):
        self.screenshot(f"failed-{len(self.results)}.png", whole=True)
        super().on_failure()

    def steps(self):
        shutil.rmtree(self.artefacts, ignore_errors=True)
        start_desktop(self.processes, self.env)
        self.start_service()
        self.start_program(self.arguments)
        road = [
            ("first", "the first window, with the demo's game folder made under the home", self.first_window),
            ("fit", "the compatibility check tells nothing unmet that Linux cannot tell", self.compatibility),
            ("packages", "a build's packages open, the recommended one or one picked in the library", self.packages),
            ("folder", "the search finds the game folder with its default choices", self.find_game_folder),
            ("install", "the older version installs with visible progress", self.install),
            ("launch", "the game runs and its window is on the display", self.launch),
            ("stop", "the game stops", self.stop),
            ("history", "the run is in the history", self.history),
            ("saves", "the game's save is backed up, changed and restored", self.saves),
            ("update", "the build updates to the newer version", self.update),
            ("rollback", "the build rolls back to the older version", self.rollback),
            ("uninstall", "the build uninstalls and leaves the game folder", self.uninstall),
            ("manual", "a build installed by hand offers its release file", self.manual_file),
        ]
        # The road is one walk: a step that fails leaves nothing for the next to build on, except a
        # compatibility verdict, after which the player can still choose a build.
        for index, (key, name, check) in enumerate(road):
            if not self.step(name, check) and key != "fit":
                for _, rest, _ in road[index + 1:]:
                    print(f"skip {rest}: an earlier step failed", flush=True)
                break


def main():
    return run_test(NewcomerTest, 5, OVERALL_SECONDS, __doc__)


if __name__ == "__main__":
    sys.exit(main())

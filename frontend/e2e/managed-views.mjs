// The views of the player's own machine in Chromium over the fake shell: the install road, launch settings, the
// game-folder search, saves, the downloads settings, self-update lines, run history and playtests.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const fakeShellSource = readFileSync(new URL("./fake-shell.js", import.meta.url), "utf8");
const buildId = "tidewright-vzk6";

// Screenshots for review go beside the native tests' artefacts when the tree is built, else with the suite's.
const buildArtifacts = fileURLToPath(new URL("../../build/test-artifacts/frontend-views/", import.meta.url));
const shotsIn = (artifacts) => {
  if (!existsSync(fileURLToPath(new URL("../../build/", import.meta.url)))) return artifacts;
  mkdirSync(buildArtifacts, { recursive: true });
  return buildArtifacts;
};

function bootstrapFor(lang) {
  const document = { ...JSON.parse(readFileSync(new URL(`../src/catalog/seed/${lang}.json`, import.meta.url), "utf8")), stale: false };
  document.clientPolicy = { ...document.clientPolicy, anonymousPlaytests: true };
  document.builds = document.builds.map((b, i) => (i === 0 ? { ...b, packageAvailability: "available", hasManagedPackages: true } : b));
  return document;
}
export const managedBootstrap = { zh: bootstrapFor("zh"), en: bootstrapFor("en") };

const digest = `sha256:${"ab".repeat(32)}`;
export const packageFile = (over = {}) => ({
  assetId: "asset-main",
  id: 1,
  name: "tidewright-2.0.0.zip",
  bytes: 4000000,
  estimatedExtractedBytes: 8000000,
  digest,
  guided: false,
  supplement: false,
  label: "Standard",
  verifiedEntries: ["Tidewright.exe"],
  gameBase: "vzk6",
  gameDirMode: { kind: "argument" },
  runtime: { format: "zip", launchOptions: ["console"] },
  urls: ["https://downloads.quillmere.app/a.zip"],
  ...over,
});
export const packagesDoc = (over = {}) => ({
  schemaVersion: 1,
  buildId,
  buildName: "Tidewright",
  availability: "available",
  releaseId: "rel-2",
  sharedProject: false,
  version: "2.0.0",
  publishedAt: "2026-11-01T00:00:00Z",
  trustTier: "upstream_release",
  stale: false,
  manifestSignature: "sig",
  files: [packageFile()],
  ...over,
});

export const installed = {
  buildId,
  current: { releaseId: "rel-2", version: "2.0.0", assetId: "asset-main", digest, variantId: null },
  previousVersion: "1.0.0",
  previousDigest: `sha256:${"cd".repeat(32)}`,
  gameBase: "vzk6",
  gameDirectory: "/games/VZK6",
  running: false,
  stoppedByUser: false,
  exitCode: null,
  cleanupPending: false,
  launchSettings: { options: ["console", "orvik-controls"], defaults: { console: "series-s" }, selected: {} },
};

export async function open(browser, { scenario = {}, lang = "en", viewport = { width: 1280, height: 720 } } = {}) {
  const context = await browser.newContext({ viewport, serviceWorkers: "block", locale: lang === "en" ? "en-US" : "zh-CN" });
  await context.route("**/*", (route) => {
    const host = new URL(route.request().url()).hostname;
    return host === "127.0.0.1" ? route.continue() : route.abort("internetdisconnected");
  });
  await context.grantPermissions(["clipboard-read", "clipboard-write"]).catch(() => {});
  const full = { languages: [lang === "en" ? "en-US" : "zh-CN"], bootstrap: managedBootstrap, packages: { [buildId]: packagesDoc() }, ...scenario };
  await context.addInitScript({ content: `${fakeShellSource};installFakeShell(${JSON.stringify(full)});` });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  return { context, page, errors };
}

const sent = (page, cmd) => page.evaluate((name) => window.__fakeShell.requests.filter((r) => r.cmd === name).map((r) => r.args), cmd);
const text = (locator) => locator.innerText();

export async function boot(page, origin) {
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => document.querySelector(".launcher-shell")?.dataset.sync);
}

export async function openPackages(page) {
  await page.getByRole("button", { name: /^(Build management menu|构建管理菜单)$/ }).click();
  await page.getByRole("menuitem", { name: /^(Manage current build|管理当前构建)$/ }).click();
  await page.locator("#packages-dialog").waitFor();
}

/** Folder checks as the core answers them: nothing known without a choice, problems for a folder named broken. */
const folderHandler = () =>
  window.__fakeShell.handle("managed_game_directory", (args) =>
    args.selectedPath
      ? { path: args.selectedPath, reused: false, problems: args.selectedPath.includes("broken") ? [{ path: "common.rpf", kind: "too-small" }] : [] }
      : null,
  );

async function noOverflow(page, selector) {
  const overflowing = await page.evaluate((sel) => {
    const out = [];
    for (const el of document.querySelectorAll(`${sel} *`)) {
      if (!(el instanceof HTMLElement) || el.offsetParent === null) continue;
      const style = getComputedStyle(el);
      if (style.overflowX !== "visible" || el.tagName === "PRE" || el.tagName === "CODE") continue;
      if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0 && el.children.length === 0) out.push(`${el.tagName}.${el.className}: ${el.textContent.slice(0, 40)}`);
    }
    return out;
  }, selector);
  assert.deepEqual(overflowing, [], `overflowing text in ${selector}`);
}

export const managedTests = [
  {
    name: "install road: the game folder first, then an install with progress, then launch, in both languages and two sizes",
    async run({ browser, origin, artifacts: suiteArtifacts }) {
      const artifacts = shotsIn(suiteArtifacts);
      for (const lang of ["en", "zh"]) {
        for (const viewport of [{ width: 1280, height: 720 }, { width: 640, height: 900 }]) {
          const { context, page, errors } = await open(browser, { lang, viewport, scenario: { pickedFolders: ["/games/VZK6"], transfer: { bytes: 4000000, chunk: 250000, tickMs: 40 } } });
          try {
            await boot(page, origin);
            await page.evaluate(folderHandler);
            await openPackages(page);
            const dialog = page.locator("#packages-dialog");
            const hint = dialog.locator("#managed-install-hint");
            const install = dialog.getByRole("button", { name: /^(Download and install|下载并安装)$/ });
            await hint.waitFor();
            assert.equal(await text(hint), lang === "en" ? "Choose or find the game folder to continue." : "请选择或查找游戏目录以继续。");
            assert.equal(await install.isDisabled(), true);
            const tag = `${lang}-${viewport.width}`;
            await page.screenshot({ path: `${artifacts}packages-folder-${tag}.png` });
            await noOverflow(page, "#packages-dialog");
            await dialog.getByRole("button", { name: /^(Choose game folder|选择游戏目录)$/ }).click();
            await dialog.locator(".managed-game-folder .form-success").waitFor();
            assert.equal(await install.isDisabled(), false);
            await install.click();
            await dialog.locator(".job-progress[data-phase=downloading]").waitFor();
            await page.screenshot({ path: `${artifacts}packages-progress-${tag}.png` });
            const done = dialog.locator(".managed-feedback .form-success");
            await done.waitFor({ timeout: 10000 });
            assert.match(await text(done), lang === "en" ? /Installation complete 1\.0\.0/ : /安装完成 1\.0\.0/);
            await dialog.getByRole("button", { name: /^(Launch|启动)$/ }).waitFor();
            await page.screenshot({ path: `${artifacts}packages-installed-${tag}.png` });
            const [request] = await sent(page, "managed_install");
            assert.deepEqual(request.request, {
              buildId,
              releaseId: "rel-2",
              assetId: "asset-main",
              digest,
              gameDirectory: "/games/VZK6",
              speedCapMbps: 0,
            });
            assert.deepEqual(errors, []);
          } finally {
            await context.close();
          }
        }
      }
    },
  },
  {
    name: "install road: blockers in order, an older version needs its confirmation and another package turns it off",
    async run({ browser, origin }) {
      const fallback = { latestVersion: "2.1.0", verifiedAt: "2026-11-02T10:00:00Z", reason: "asset_renamed" };
      const docs = { [buildId]: packagesDoc({ fallback, files: [packageFile(), packageFile({ assetId: "asset-lite", name: "tidewright-lite.zip", label: "Lite", gameDirMode: { kind: "none" } })] }) };
      const { context, page } = await open(browser, { scenario: { packages: docs } });
      try {
        await boot(page, origin);
        await page.evaluate(folderHandler);
        await openPackages(page);
        const dialog = page.locator("#packages-dialog");
        await dialog.getByRole("button", { name: /Lite/ }).click();
        const hint = dialog.locator("#managed-install-hint");
        await hint.waitFor();
        assert.equal(await text(hint), "Confirm the older version first.");
        const install = dialog.getByRole("button", { name: "Download and install" });
        assert.equal(await install.isDisabled(), true);
        const confirm = dialog.getByRole("switch", { name: "Install older version 2.0.0" });
        await confirm.click();
        assert.equal(await confirm.getAttribute("aria-checked"), "true");
        assert.equal(await install.isDisabled(), false);
        assert.equal(await dialog.locator(".managed-notice").innerText().then((t) => t.includes("Version 2.1.0 is under review")), true);
        await dialog.getByRole("button", { name: /Standard/ }).click();
        assert.equal(await confirm.getAttribute("aria-checked"), "false");
        assert.equal(await text(hint), "Confirm the older version first.");
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "installed build: launch settings save and reset, stop confirmation, and the uninstall outcome",
    async run({ browser, origin, artifacts: suiteArtifacts }) {
      const artifacts = shotsIn(suiteArtifacts);
      const { context, page } = await open(browser, { scenario: { states: { [buildId]: installed }, packages: { [buildId]: packagesDoc() } } });
      try {
        await boot(page, origin);
        await openPackages(page);
        const dialog = page.locator("#packages-dialog");
        await dialog.locator(".runtime-tools summary").click();
        await dialog.getByRole("button", { name: "Series X" }).click();
        await dialog.getByRole("button", { name: "Controller" }).click();
        await dialog.getByRole("button", { name: "Save settings" }).click();
        await dialog.getByText("Settings saved.").waitFor();
        const [saved] = await sent(page, "managed_launch_settings");
        assert.deepEqual(saved.request, { buildId, releaseId: "rel-2", assetId: "asset-main", digest, variantId: null, selected: { console: "series-x", controls: "pad" } });
        await dialog.getByRole("button", { name: "Reset to defaults" }).click();
        assert.equal(await dialog.getByRole("button", { name: "Series X" }).getAttribute("aria-pressed"), "false");
        assert.equal((await sent(page, "managed_launch_settings")).length, 1);
        await page.screenshot({ path: `${artifacts}packages-launch-settings-en-1280.png` });

        await dialog.getByRole("button", { name: "Launch" }).click();
        await dialog.getByRole("button", { name: "Stop build" }).click();
        const stop = page.locator("#stop-build-dialog");
        await stop.waitFor();
        assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
        await stop.getByRole("button", { name: "Confirm stop" }).click();
        await dialog.getByText("Stopped", { exact: true }).waitFor();

        await dialog.getByRole("button", { name: "Uninstall this build" }).click();
        await page.locator("#uninstall-dialog").getByRole("button", { name: "Confirm uninstall", exact: true }).click();
        await dialog.getByText("Build uninstalled.").waitFor();
        assert.deepEqual((await sent(page, "managed_build_action")).map((a) => a.action), ["launch", "stop", "uninstall"]);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "game-folder search: a cancelled scan's late answer is dropped and the next scan waits for the cancel",
    async run({ browser, origin }) {
      const { context, page } = await open(browser, { scenario: {} });
      try {
        await boot(page, origin);
        await page.evaluate(() => {
          const shell = window.__fakeShell;
          shell.handle("managed_game_directory", () => null);
          shell.handle("fixed_game_drives", () => ["/", "/mnt/games"]);
          shell.log = [];
          let calls = 0;
          shell.handle("search_game_drives", (args) => {
            calls += 1;
            shell.log.push(`search ${calls}`);
            const candidates =
              calls === 1
                ? [{ path: "/late/VZK6", problems: [], archiveMismatch: false }]
                : [
                    { path: "/mnt/games/broken", problems: [{ path: "common.rpf", kind: "missing" }, { path: "VZK6.exe", kind: "invalid-executable" }], archiveMismatch: false },
                    { path: "/mnt/games/VZK6", problems: [], archiveMismatch: true },
                    { path: "/mnt/games/VZK6-b", problems: [], archiveMismatch: false },
                  ];
            const reply = { candidates, visited: 20000, elapsedMs: 5, limited: false, cancelled: false, skipped: 2, id: args.id };
            return new Promise((resolve) => setTimeout(() => resolve(reply), calls === 1 ? 600 : 10));
          });
          shell.handle("cancel_game_search", () => new Promise((resolve) => setTimeout(() => (shell.log.push("cancelled"), resolve(null)), 100)));
        });
        await openPackages(page);
        await page.locator("#packages-dialog").getByRole("button", { name: "Find game folder" }).click();
        const search = page.locator("#game-search-dialog");
        await search.getByRole("button", { name: "/mnt/games" }).click();
        await search.getByRole("button", { name: "Start scan" }).click();
        await search.getByRole("button", { name: "Cancel scan" }).click();
        await search.getByRole("button", { name: "Start scan" }).click();
        await search.locator(".search-results li").first().waitFor();
        await page.waitForTimeout(800);
        const rows = await search.locator(".search-results > li").evaluateAll((list) => list.map((li) => [li.dataset.result, li.querySelector("code").textContent]));
        assert.deepEqual(rows, [
          ["ready", "/mnt/games/VZK6-b"],
          ["difference", "/mnt/games/VZK6"],
          ["blocked", "/mnt/games/broken"],
        ]);
        assert.deepEqual(await page.evaluate(() => window.__fakeShell.log), ["search 1", "cancelled", "search 2"]);
        assert.match(await text(search.locator(".search-status")), /20,000 folders scanned · 2 selectable/);
        assert.match(await text(search.locator(".search-results > li").nth(2)), /1 more file issue/);
        await search.getByRole("button", { name: "Use this folder" }).first().click();
        await search.waitFor({ state: "detached" });
        const checks = await sent(page, "managed_game_directory");
        assert.equal(checks.at(-1).selectedPath, "/mnt/games/VZK6-b");
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "game folder: the home folder is preselected, the same folder chosen again is checked again, and a reopened dialog keeps the choice",
    async run({ browser, origin }) {
      const { context, page } = await open(browser, { scenario: { pickedFolders: ["/home/p/Games/VZK6", "/home/p/Games/VZK6"] } });
      try {
        await boot(page, origin);
        await page.evaluate(() => {
          const shell = window.__fakeShell;
          let picked = 0;
          // The first check finds a file missing; the player mends it and picks the same folder again.
          shell.handle("managed_game_directory", (args) =>
            args.selectedPath
              ? { path: args.selectedPath, reused: false, problems: ++picked === 1 ? [{ path: "common.rpf", kind: "missing" }] : [] }
              : null,
          );
          shell.handle("fixed_game_drives", () => ["/home/p/", "/", "/mnt/games"]);
        });
        await openPackages(page);
        const dialog = page.locator("#packages-dialog");
        await dialog.getByRole("button", { name: "Find game folder" }).click();
        const search = page.locator("#game-search-dialog");
        await search.getByRole("button", { name: "/mnt/games" }).waitFor();
        const pressed = await search.locator(".drive-toggle").evaluateAll((list) => list.map((b) => [b.textContent, b.getAttribute("aria-pressed")]));
        assert.deepEqual(pressed, [
          ["/home/p/", "true"],
          ["/", "false"],
          ["/mnt/games", "false"],
        ]);
        await page.keyboard.press("Escape");
        await search.waitFor({ state: "detached" });

        const selectedChecks = async () => (await sent(page, "managed_game_directory")).filter((a) => a.selectedPath === "/home/p/Games/VZK6").length;
        await dialog.getByRole("button", { name: "Choose game folder" }).click();
        await dialog.locator(".managed-game-folder .managed-directory-problems").waitFor();
        assert.equal(await selectedChecks(), 1);
        await dialog.getByRole("button", { name: "Change game folder" }).click();
        await dialog.getByText("Required files found.").waitFor();
        assert.equal(await selectedChecks(), 2);

        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        await openPackages(page);
        await dialog.getByText("Required files found.").waitFor();
        assert.equal(await text(dialog.locator(".managed-game-folder code")), "/home/p/Games/VZK6");
        assert.equal(await selectedChecks(), 3);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "saves: each action sends its request, shows its status, and each error code its own text",
    async run({ browser, origin, artifacts: suiteArtifacts }) {
      const artifacts = shotsIn(suiteArtifacts);
      const { context, page } = await open(browser, { scenario: { states: { [buildId]: installed } } });
      try {
        await boot(page, origin);
        await page.evaluate(() => {
          const listing = {
            path: "/saves/7952987A",
            hasData: true,
            skipped: false,
            canLocate: true,
            shared: ["lanternfall-vzk6"],
            revision: "rev-1",
            backups: [
              { id: "b1", sourceBuild: null, version: "2.0.0", path: "/backups/b1", time: 1766000000000, name: "Before boss", bytes: 123456, legacy: false, compatible: true },
              { id: "b2", sourceBuild: "old-build", version: null, path: "/backups/b2", time: 1765000000000, name: null, bytes: 10, legacy: true, compatible: false },
            ],
            exported: null,
          };
          window.__fakeShell.failNext = [];
          window.__fakeShell.handle("managed_save_action", (args) => {
            const code = window.__fakeShell.failNext.shift();
            if (code) throw code;
            if (args.request.kind === "locate") return null;
            if (args.request.kind === "export") return { ...listing, exported: "/home/p/Exported" };
            if (args.request.kind === "search") return { ...listing, skipped: 2 };
            return listing;
          });
        });
        await openPackages(page);
        await page.locator("#packages-dialog").getByRole("button", { name: "Saves and backups" }).click();
        const saves = page.locator("#build-saves-dialog");
        await saves.getByText("/saves/7952987A").waitFor();
        // Builds go by their library names; an id the catalog does not know stays as it is.
        assert.match(await text(saves), /Restoring also affects Lanternfall\n/);
        assert.match(await text(saves), /Tidewright · 2\.0\.0 · /);
        assert.match(await text(saves), /old-build · Unknown version · /);
        assert.equal(await saves.getByRole("button", { name: "Back up" }).isDisabled(), true);
        await saves.getByRole("textbox", { name: "Backup name" }).fill("   ");
        assert.equal(await saves.getByRole("button", { name: "Back up" }).isDisabled(), true);
        await saves.getByRole("textbox", { name: "Backup name" }).fill("  Boss fight ");
        await saves.getByRole("button", { name: "Back up" }).click();
        await saves.getByText("Backup created and verified.").waitFor();
        await saves.getByRole("button", { name: "Import folder" }).click();
        await saves.getByText("Backup created and verified.").waitFor();
        await saves.getByRole("button", { name: "Export" }).click();
        await saves.getByText("Exported to /home/p/Exported").waitFor();
        await saves.getByRole("button", { name: "Find previous saves" }).click();
        await saves.getByText("Skipped unreadable folders and folders with links or program files.").waitFor();
        await saves.getByRole("button", { name: "Export" }).click();
        await saves.getByText("Exported to /home/p/Exported").waitFor();
        await saves.getByRole("button", { name: "Locate saves" }).click();
        await page.waitForTimeout(100);
        assert.match(await text(saves), /Exported to \/home\/p\/Exported/);
        assert.equal(await saves.locator("[data-legacy=true]").getByRole("button", { name: "Export" }).count(), 0);
        assert.equal(await saves.locator("[data-legacy=true]").getByRole("button", { name: "Restore progress" }).isDisabled(), true);
        await page.screenshot({ path: `${artifacts}saves-en-1280.png` });
        const texts = {
          busy: "Stop running builds and wait for downloads to finish.",
          "unsafe-path": "The location does not match, or contains links or programs. Check the save folder.",
          "missing-entry": "No save data found. Locate your save folder first.",
          "insufficient-space": "Free up disk space and retry.",
          "digest-mismatch": "Verification failed. Check the files or choose another backup.",
          io: "Cannot read or write saves. Check disk space and folder permissions.",
        };
        for (const [code, message] of Object.entries(texts)) {
          await page.evaluate((c) => window.__fakeShell.failNext.push(c), code);
          await saves.getByRole("button", { name: "Refresh" }).click();
          assert.equal(await text(saves.locator(".modal-footer [role=alert]")), message, code);
        }
        await saves.locator("[data-legacy=false]").getByRole("button", { name: "Restore progress" }).click();
        const restore = page.locator("#restore-saves-dialog");
        await page.evaluate(() => window.__fakeShell.failNext.push("changed"));
        await restore.getByRole("button", { name: "Restore now" }).click();
        await restore.getByText("Files or shared builds changed. Refresh and confirm again.").waitFor();
        await restore.getByRole("button", { name: "Restore now" }).click();
        await saves.getByText("Progress restored and verified.").waitFor();
        const requests = (await sent(page, "managed_save_action")).map((a) => a.request);
        assert.deepEqual(requests.slice(0, 7), [
          { kind: "list" },
          { kind: "backup", name: "Boss fight" },
          { kind: "import", name: "Imported save" },
          { kind: "export", id: "b1" },
          { kind: "search" },
          { kind: "export", id: "b1" },
          { kind: "locate" },
        ]);
        assert.deepEqual(requests.at(-1), { kind: "restore", id: "b1", revision: "rev-1" });
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "settings: the speed cap is entered in MB/s and stored in Mbit/s; leftovers clean what was listed; update lines",
    async run({ browser, origin, artifacts: suiteArtifacts }) {
      const artifacts = shotsIn(suiteArtifacts);
      for (const [lang, viewport] of [["en", { width: 1280, height: 720 }], ["en", { width: 640, height: 900 }], ["zh", { width: 1280, height: 720 }], ["zh", { width: 640, height: 900 }]]) {
        const { context, page, errors } = await open(browser, { lang, viewport });
        try {
          await boot(page, origin);
          await page.evaluate(() => {
            let scans = 0;
            window.__fakeShell.handle("install_directory_free_bytes", () => 123456789012);
            window.__fakeShell.handle("managed_install_residue", (args) => {
              scans += 1;
              if (args.revision && scans > 2) throw "residue-changed";
              if (args.revision) return { locations: [], revision: "rev-2", skipped: 0, removed: 3, failed: 0 };
              return { locations: [{ path: "/home/p/.local/share/quillmere/managed-builds/.staging", items: 3, bytes: 5 * 1048576 }], revision: "rev-1", skipped: 1, removed: 0, failed: 0 };
            });
            let checks = 0;
            window.__fakeShell.handle("check_self_update", () => {
              checks += 1;
              if (checks === 1) throw "update-config-invalid";
              if (checks === 2) throw "timeout";
              return { kind: "available", version: "1.2.0", notes: "Faster installs." };
            });
          });
          const tag = `${lang}-${viewport.width}`;
          const en = lang === "en";
          await page.getByRole("button", { name: en ? "Launcher settings" : "启动器设置", exact: true }).first().click();
          const settings = page.locator("#settings-dialog");
          await page.screenshot({ path: `${artifacts}settings-general-${tag}.png` });
          await noOverflow(page, "#settings-dialog");
          await page.keyboard.press("End");
          assert.equal(await settings.locator("[role=tab][aria-selected=true]").getAttribute("id"), "settings-tab-about");
          await page.keyboard.press("ArrowDown");
          assert.equal(await settings.locator("[role=tab][aria-selected=true]").getAttribute("id"), "settings-tab-general");
          await page.keyboard.press("ArrowUp");
          await page.keyboard.press("ArrowUp");
          assert.equal(await settings.locator("[role=tab][aria-selected=true]").getAttribute("id"), "settings-tab-diagnostics");
          await page.keyboard.press("ArrowUp");
          const panel = settings.locator("#settings-panel-downloads");
          const help = panel.getByRole("button", { name: en ? "About downloads and folders" : "关于下载与文件夹" });
          await help.focus();
          await page.locator("#download-setting-note").waitFor();
          await page.keyboard.press("Escape");
          await page.locator("#download-setting-note").waitFor({ state: "detached" });
          assert.equal(await settings.evaluate((d) => d.open), true);
          await panel.getByRole("button", { name: en ? "Custom" : "自定义" }).click();
          const field = panel.locator(".speed-form input");
          for (const bad of ["0", "-3", ""]) {
            await field.fill(bad);
            await panel.locator(".speed-form button").click();
            await panel.locator("[role=alert]").waitFor();
          }
          await field.fill("5");
          await panel.locator(".speed-form button").click();
          await panel.getByText(en ? "Current limit: 5 MB/s" : "当前限速 5 MB/s").waitFor();
          const stored = await page.evaluate(() => Object.entries(localStorage).find(([k]) => k.includes("settings"))?.[1]);
          assert.match(stored, /"speedCapMbps":40/);
          await page.screenshot({ path: `${artifacts}settings-downloads-${tag}.png` });
          await noOverflow(page, "#settings-dialog");

          await panel.getByRole("button", { name: en ? "Scan for installation leftovers" : "扫描安装残留" }).click();
          const residue = page.locator("#install-residue-dialog");
          await residue.locator(".residue-locations li").waitFor();
          await page.screenshot({ path: `${artifacts}settings-leftovers-${tag}.png` });
          await residue.locator(".modal-footer .primary-button").click();
          await residue.getByText(en ? /Cleaned 3 leftover items/ : /已清理 3 项安装残留/).waitFor();
          await residue.locator(".modal-footer .quiet-button").first().click();
          await residue.locator(".residue-locations li").waitFor();
          await residue.locator(".modal-footer .primary-button").click();
          await residue.locator("[role=alert]").waitFor();
          const calls = await sent(page, "managed_install_residue");
          assert.deepEqual(calls.map((c) => c.revision ?? null), [null, "rev-1", null, "rev-1"]);
          await residue.locator(".modal-footer .secondary-button").click();

          await settings.locator("#settings-tab-about").click();
          const about = settings.locator("#settings-panel-about");
          const check = about.getByRole("button", { name: en ? "Check for updates" : "检查更新" });
          await check.click();
          await about.locator(".update-status[data-status=error]").waitFor();
          assert.equal(await text(about.locator(".update-status")), en ? "The update channel is misconfigured." : "更新渠道配置无效。");
          await check.click();
          await page.waitForFunction(() => document.querySelector(".update-status")?.textContent?.includes("update service") || document.querySelector(".update-status")?.textContent?.includes("更新服务"));
          await check.click();
          await about.getByText(en ? "Update available · v1.2.0" : "发现更新 v1.2.0").waitFor();
          await about.getByRole("button", { name: en ? "Update and restart" : "更新并重启" }).waitFor();
          await page.screenshot({ path: `${artifacts}settings-about-${tag}.png` });
          assert.deepEqual(errors, []);
        } finally {
          await context.close();
        }
      }
    },
  },
  {
    name: "run history: diagnosis of a failed run, and a playtest submission with every error code",
    async run({ browser, origin, artifacts: suiteArtifacts }) {
      const artifacts = shotsIn(suiteArtifacts);
      const now = Date.now();
      const reports = [
        {
          id: "run-2", createdAt: now - 60000, version: "2.0.0", buildId, variantId: "", appVersion: "1.0.0", result: "failed", role: "game",
          code: -1073741819, entryCode: null, category: "access-violation", consecutive: 2, gpu: "NVIDIA GeForce RTX 4070 Laptop GPU",
        },
        {
          id: "run-1", createdAt: now - 3600000, version: "2.0.0", buildId, releaseId: "rel-2", variantId: "", appVersion: "1.0.0", result: "completed", role: "game",
          code: 0, submissionId: "sub-1", settingsHash: "h1", consoleMode: "series-s", scene: "city", resolution: "1440p", upscale: "unknown", frameGen: "off",
          rtEnabled: null, mods: "none_detected", gpu: "RTX 4070", waitingSeconds: 3, gamingSeconds: 400, seconds: 403, peakWorkingSet: 4294967296, peakRamPct: 61, peakVramMb: 7800,
          hardware: { cpuTier: "c3", gpuTier: "g4", vramBucket: "12", ramBucket: "32" },
          metrics: { source: "title", warmup: "excluded", sampleCount: 280, sourceSwitches: 0, effectiveSeconds: 280, missingSeconds: 0, avgFps: 61.26, medianFps: 60.04, bandSeconds: [0, 10, 200, 70], series: [[0, 55], [60, 61], [120, 63], [180, 58]] },
        },
      ];
      const { context, page, errors } = await open(browser, { scenario: { states: { [buildId]: { ...installed, exitCode: -1073741819 } } } });
      try {
        await boot(page, origin);
        await page.evaluate((list) => {
          window.__fakeShell.handle("managed_run_history", () => ({ recording: true, reports: list, shaderStatus: null }));
          window.__fakeShell.codes = ["invalid_request", "rate_limited", "expired", "unavailable", "something_else", "not_started", "receipt_not_saved"];
          window.__fakeShell.handle("submit_playtest", () => {
            throw window.__fakeShell.codes.shift();
          });
          window.__fakeShell.handle("playtest_groups", () => ({ groups: [] }));
        }, reports);
        await openPackages(page);
        const dialog = page.locator("#packages-dialog");
        await dialog.locator(".managed-exit-diagnostic").waitFor();
        assert.match(await dialog.locator(".managed-exit-diagnostic").textContent(), /0xC0000005 · Access violation/);
        await dialog.locator(".run-caution").waitFor();
        assert.match(await text(dialog.locator(".run-caution")), /2\.0\.0 · Access violation · 2 consecutive failures/);
        await dialog.locator(".run-caution button").click();
        const preview = page.locator("#run-diagnostic");
        const diagnostic = await text(preview.locator("pre"));
        assert.match(diagnostic, /GPU {2}Unknown/);
        assert.match(diagnostic, /Exit code {2}0xC0000005 · Access violation/);
        assert.doesNotMatch(diagnostic, /NVIDIA|\//);
        await preview.getByRole("button", { name: "Copy diagnostic" }).click();
        await preview.getByText(/^(Copied|Select the summary and copy it manually\.)$/).waitFor();
        await preview.getByRole("button", { name: /^Close/ }).click();

        await dialog.getByRole("button", { name: "Local run history" }).click();
        const history = page.locator("#run-history");
        await history.locator(".run-record").nth(1).locator("summary").click();
        await page.screenshot({ path: `${artifacts}run-history-en-1280.png` });
        await history.getByRole("button", { name: "Submit an anonymous playtest" }).click();
        const submit = page.locator("#anonymous-report-dialog");
        await submit.getByText("Confirm ray tracing to preview. If unsure, keep the report local.").waitFor();
        await submit.getByRole("group", { name: "Ray tracing" }).getByRole("button", { name: "OFF" }).click();
        await submit.getByRole("group", { name: "Upscaling" }).getByRole("button", { name: "DLSS" }).click();
        const json = JSON.parse(await text(submit.locator("pre")));
        assert.equal(json.rtEnabled, false);
        assert.equal(json.upscale, "dlss");
        assert.equal(json.source, "window");
        assert.equal(json.avgFps, 61.3);
        await page.screenshot({ path: `${artifacts}playtest-en-1280.png` });
        const status = submit.locator(".playtest-status");
        await submit.getByRole("button", { name: "Confirm and send" }).click();
        await status.getByText("Report or version changed. Reopen the report.").waitFor();
        // Pinned by the core: no more choices, the same summary on every retry.
        assert.equal(await submit.getByRole("group", { name: "Ray tracing" }).count(), 0);
        const expected = [
          "Rate limited. Try again later.",
          "The retry window has expired.",
          "Service unavailable. The report stays local. No automatic retry.",
          "Service unavailable. The report stays local. No automatic retry.",
          "Nothing sent. Check the service and report settings.",
          "Received. Local receipt unavailable. Retrying will not count twice.",
        ];
        for (const message of expected) {
          await submit.getByRole("button", { name: "Confirm and send" }).click();
          await status.getByText(message).waitFor();
        }
        assert.equal(await submit.getByRole("button", { name: "Confirm and send" }).count(), 0);
        await submit.getByRole("button", { name: "Compare reports" }).click();
        await status.getByText("No comparable group with at least 10 reports.").waitFor();
        const summaries = (await sent(page, "submit_playtest")).map((a) => JSON.stringify(a.summary));
        assert.equal(new Set(summaries).size, 1);
        await submit.getByRole("button", { name: "Close", exact: true }).click();
        await history.getByRole("button", { name: "Received · View summary" }).waitFor();
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "packages: the compact requirement check, the manual release row and the hand-off to the build list",
    async run({ browser, origin }) {
      const manualReleases = [{ buildId, projectId: "tidewright__vzk6-port", tag: "v2.0.0", files: [{ name: "tidewright-setup.exe", bytes: 2097152, digest: `sha256:${"ef".repeat(32)}` }] }];
      // Offered as a managed install: the requirement check sits in the install side, the manual files behind "other".
      let { context, page, errors } = await open(browser, { scenario: { manualReleases } });
      try {
        await boot(page, origin);
        await openPackages(page);
        const dialog = page.locator("#packages-dialog");
        await dialog.locator(".packages-install").getByRole("heading", { name: "PC compatibility" }).waitFor();
        const other = dialog.locator("details.manual-other");
        assert.equal(await other.getAttribute("open"), null);
        await other.locator("summary", { hasText: "Other download options" }).click();
        await other.getByRole("heading", { name: /Manual installation · v2\.0\.0/ }).waitFor();
        await other.getByRole("button", { name: "Download" }).click();
        await page.waitForFunction(() => window.__fakeShell.requests.some((r) => r.cmd === "download_manual_file"));
        const [download] = await sent(page, "download_manual_file");
        assert.equal(download.request.name, "tidewright-setup.exe");
        assert.equal(download.request.tag, "v2.0.0");

        await dialog.getByRole("button", { name: "Choose another build" }).click();
        const library = page.locator("#builds-dialog");
        await library.waitFor();
        assert.equal(await page.locator("#packages-dialog").count(), 0);
        assert.equal(await library.getByRole("tab", { name: "Build list" }).getAttribute("aria-selected"), "true");
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
      // Without a managed package the manual release row is the dialog's content, and nothing is offered to install.
      ({ context, page, errors } = await open(browser, { scenario: { manualReleases, packages: {} } }));
      try {
        await boot(page, origin);
        await openPackages(page);
        const dialog = page.locator("#packages-dialog");
        await dialog.locator(".packages-build section.manual-download").waitFor();
        assert.equal(await dialog.locator("details.manual-other").count(), 0);
        assert.equal(await dialog.locator(".packages-install").count(), 0);
        assert.equal(await dialog.locator(".packages-build .manual-download .primary-button").count(), 1);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "graphics settings on Windows: the program path is shown and copied, a failed opener says where to go, and the menu has no such item elsewhere",
    async run({ browser, origin, artifacts: suiteArtifacts }) {
      const artifacts = shotsIn(suiteArtifacts);
      const exe = "C:\\Games\\Tidewright\\Tidewright.exe";
      let { context, page, errors } = await open(browser, { scenario: { platform: "Windows", states: { [buildId]: installed } } });
      try {
        await boot(page, origin);
        await page.evaluate((path) => {
          window.__fakeShell.openFails = ["io"];
          window.__fakeShell.handle("managed_build_executable_path", () => path);
          window.__fakeShell.handle("open_windows_graphics_settings", () => {
            const code = window.__fakeShell.openFails.shift();
            if (code) throw code;
            return null;
          });
        }, exe);
        const openDialog = async () => {
          await page.getByRole("button", { name: "Build management menu" }).click();
          await page.getByRole("menuitem", { name: "Set high-performance GPU" }).click();
          await page.locator("#graphics-dialog").waitFor();
          return page.locator("#graphics-dialog");
        };
        let dialog = await openDialog();
        assert.equal(await dialog.locator("code.graphics-exe-path").innerText(), exe);
        assert.deepEqual(await sent(page, "managed_build_executable_path"), [{ buildId }]);
        const copy = dialog.getByRole("button", { name: "Copy path and open Windows graphics settings" });
        await copy.click();
        await dialog.getByText("Program path copied. Could not open Graphics settings. Go to Windows Settings → System → Display → Graphics.").waitFor();
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), exe);
        await copy.click();
        await dialog.getByText("Program path copied.", { exact: true }).waitFor();
        await page.screenshot({ path: `${artifacts}graphics-dialog-en-1280.png` });
        assert.equal((await sent(page, "open_windows_graphics_settings")).length, 2);
        await page.keyboard.press("Escape");
        await page.locator("#graphics-dialog").waitFor({ state: "detached" }).catch(() => {});

        // A path the core cannot give is an error in the dialog, and nothing can be copied.
        await page.evaluate(() => window.__fakeShell.handle("managed_build_executable_path", () => { throw "entry-changed"; }));
        dialog = await openDialog();
        await dialog.getByRole("alert").getByText("Could not read the executable path for this build. Check the local installation.").waitFor();
        assert.equal(await copy.isDisabled(), true);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
      ({ context, page, errors } = await open(browser, { scenario: { states: { [buildId]: installed } } }));
      try {
        await boot(page, origin);
        await page.getByRole("button", { name: "Build management menu" }).click();
        await page.getByRole("menuitem", { name: "Manage current build" }).waitFor();
        assert.equal(await page.getByRole("menuitem", { name: "Set high-performance GPU" }).count(), 0);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
];

// Every view and dialog state walked in both languages: at the four review sizes no text is cut or wraps where it
// is laid out on one line, axe-core finds no accessibility violation, and the screens are kept for review.
// Keyboard tests: every Tab stop shows its focus ring, the focus order follows the layout, a list is one Tab stop
// moved by the arrow keys, and the build library's main action is a few key presses away.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { boot, installed, open, openPackages } from "./managed-views.mjs";
import { reviewSizes, textFitProblems } from "./text-fit.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const reviewShots = fileURLToPath(new URL("../../build/test-artifacts/views/", import.meta.url));
const buildId = "tidewright-vzk6";

export const hardware = {
  os: "linux-x64",
  cpuName: "AMD Ryzen 7 5800X 8-Core Processor",
  x86_64V3: true,
  avx2: true,
  ramGb: 32,
  gpus: [{ name: "NVIDIA GeForce RTX 3070", vramGb: 8, dx12: true, meshShaders: true, shaderModel: "6.6", enhancedBarriers: true, resourceBindingTier: 3, wave32: true }],
  drives: [{ id: "/", label: "/", isSystem: true, isSsd: true, freeGb: 212.4 }],
};

const now = Date.UTC(2026, 11, 18, 20, 0);
export const runReports = [
  // Stopped from the launcher: the exit code the stop gave the game says nothing.
  { id: "run-3", createdAt: now - 60000, version: "2.0.0", buildId, variantId: "", appVersion: "1.0.0", result: "stopped", role: "game", code: 1, entryCode: null, category: null, seconds: 95, gamingSeconds: 90, peakWorkingSet: 2147483648, peakJobBytes: 0, sourceCoverage: "job", mods: "none_detected" },
  {
    id: "run-2", createdAt: now - 3600000, version: "2.0.0", buildId, variantId: "", appVersion: "1.0.0", result: "completed", role: "game", code: 0, consoleMode: "series-s", scene: "city",
    resolution: "1440p", upscale: "off", frameGen: "off", rtEnabled: false, mods: "none_detected", gpu: "RTX 3070", waitingSeconds: 3, gamingSeconds: 400, seconds: 403,
    peakWorkingSet: 4294967296, peakRamPct: 61, peakVramMb: 7800, sourceCoverage: "job", peakJobBytes: 5368709120,
    metrics: { source: "title", warmup: "excluded", sampleCount: 280, sourceSwitches: 0, effectiveSeconds: 280, missingSeconds: 0, avgFps: 61.26, medianFps: 60.04, bandSeconds: [0, 10, 200, 70], series: [[0, 55], [60, 61], [120, 63], [180, 58]] },
  },
];

export const saveListing = {
  path: "/home/player/.local/share/vzk6/saves",
  hasData: true,
  skipped: false,
  canLocate: true,
  shared: ["lanternfall-vzk6"],
  revision: "rev-1",
  backups: [{ id: "b1", sourceBuild: buildId, version: "2.0.0", path: "/home/player/.local/share/quillmere/backups/b1", time: now - 86400000, name: "Before the boss", bytes: 10, legacy: false, compatible: true }],
  exported: null,
};

/** Violations axe-core finds in the page as it is now, one line each. */
export async function axeViolations(page) {
  // Evaluated by the test driver, so the page's script policy (no inline scripts) stays as it ships.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
  return results.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(" ")).slice(0, 3).join(", ")})`);
}

async function escape(page, id) {
  await page.keyboard.press("Escape");
  await page.locator(`#${id}`).waitFor({ state: "detached" });
}

/** The views to walk, each opened from the home screen (or from the one before it) and closed again. */
function states(en) {
  const rail = (page, index) => page.locator(".right-utility-rail button").nth(index).click();
  return [
    { name: "home", async enter() {} },
    {
      name: "library",
      async enter(page) {
        await rail(page, 0);
        await page.locator("#builds-dialog .build-details").waitFor();
      },
      leave: (page) => escape(page, "builds-dialog"),
    },
    {
      name: "this-pc",
      async enter(page) {
        await rail(page, 1);
        await page.locator("#builds-panel .hardware-list").waitFor();
        if (!(await page.locator("#builds-panel .gpu-groups").count())) {
          await page.locator("#builds-panel .detail-actions .secondary-button").click();
          await page.locator("#builds-panel .gpu-groups").waitFor();
        }
      },
      leave: (page) => escape(page, "builds-dialog"),
    },
    {
      name: "hardware-tiers",
      async enter(page) {
        await rail(page, 1);
        await page.locator("#builds-tab-reference").click();
        await page.locator("#builds-panel table").waitFor();
      },
      leave: (page) => escape(page, "builds-dialog"),
    },
    {
      name: "queue",
      async enter(page) {
        await rail(page, 2);
        await page.locator("#tasks-dialog").waitFor();
      },
      leave: (page) => escape(page, "tasks-dialog"),
    },
    {
      name: "map",
      async enter(page) {
        await rail(page, 3);
        await page.locator("#map-dialog iframe").waitFor({ state: "attached" });
      },
      leave: (page) => escape(page, "map-dialog"),
    },
    {
      name: "gallery",
      async enter(page) {
        await rail(page, 4);
        await page.locator("#atlas-dialog .atlas-thumbnails button").nth(3).click();
        await page.evaluate(() => Promise.all([...document.querySelectorAll("#atlas-dialog img")].map((img) => img.decode().catch(() => {}))));
      },
      leave: (page) => escape(page, "atlas-dialog"),
    },
    {
      name: "official",
      async enter(page) {
        await rail(page, 5);
        await page.locator("#official-dialog").waitFor();
      },
      leave: (page) => escape(page, "official-dialog"),
    },
    ...["general", "downloads", "diagnostics", "about"].map((tab, index) => ({
      name: `settings-${tab}`,
      async enter(page) {
        await page.locator(".titlebar-controls .icon-button").first().click();
        await page.locator("#settings-dialog [role=tab]").nth(index).click();
        await page.locator(`#settings-panel-${tab}`).waitFor();
      },
      leave: (page) => escape(page, "settings-dialog"),
    })),
    {
      name: "close",
      async enter(page) {
        await page.locator(".titlebar-close").click();
        await page.locator("#close-dialog").waitFor();
      },
      leave: (page) => escape(page, "close-dialog"),
    },
    {
      name: "fit",
      async enter(page) {
        await page.locator(".console-menu > button").click();
        await page.getByRole("menuitem", { name: en ? "Check compatibility" : /兼容/ }).click();
        await page.locator("#fit-dialog .fit-actions button").first().waitFor();
      },
      leave: (page) => escape(page, "fit-dialog"),
    },
    {
      name: "packages",
      async enter(page) {
        await openPackages(page);
        await page.locator("#packages-dialog .run-history-trigger").waitFor();
      },
      leave: (page) => escape(page, "packages-dialog"),
    },
    {
      name: "run-history",
      async enter(page) {
        await openPackages(page);
        await page.locator("#packages-dialog .run-history-trigger > .secondary-button").click();
        await page.locator("#run-history .run-record").first().waitFor();
      },
      async leave(page) {
        await escape(page, "run-history");
        await escape(page, "packages-dialog");
      },
    },
    {
      name: "saves",
      async enter(page) {
        await openPackages(page);
        await page.locator("#packages-dialog").getByRole("button", { name: en ? "Saves and backups" : "存档与备份" }).click();
        await page.locator("#build-saves-dialog .saves-backups li").waitFor();
      },
      async leave(page) {
        await escape(page, "build-saves-dialog");
        await escape(page, "packages-dialog");
      },
    },
    {
      name: "restore",
      async enter(page) {
        await openPackages(page);
        await page.locator("#packages-dialog").getByRole("button", { name: en ? "Saves and backups" : "存档与备份" }).click();
        await page.locator("#build-saves-dialog .saves-backups li .secondary-button").click();
        await page.locator("#restore-saves-dialog").waitFor();
      },
      async leave(page) {
        await escape(page, "restore-saves-dialog");
        await escape(page, "build-saves-dialog");
        await escape(page, "packages-dialog");
      },
    },
  ];
}

async function openReview(browser, origin, lang, viewport) {
  const scenario = { states: { [buildId]: installed }, hardware };
  const session = await open(browser, { scenario, lang, viewport });
  await boot(session.page, origin);
  await session.page.evaluate(
    ({ reports, listing }) => {
      window.__fakeShell.handle("managed_run_history", () => ({ recording: true, reports, shaderStatus: null }));
      window.__fakeShell.handle("managed_save_action", () => listing);
    },
    { reports: runReports, listing: saveListing },
  );
  await session.page.locator(".launch-console [data-kind=launch]").waitFor();
  return session;
}

/** The visible focus ring of the focused element: its own outline, or the marker it draws for its focus. */
const focusRing = (page) =>
  page.evaluate(async () => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    // A ring that fades in is judged once its fade has ended.
    const fades = document.getAnimations().filter((a) => a.effect?.target instanceof Element && (a.effect.target === el || el.contains(a.effect.target) || a.effect.target.contains(el)) && a.effect.getTiming().iterations !== Infinity);
    await Promise.all(fades.map((a) => a.finished.catch(() => {})));
    const drawn = (node) => {
      const style = getComputedStyle(node);
      return style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1 && style.visibility !== "hidden" && parseFloat(style.opacity) > 0;
    };
    const box = el.getBoundingClientRect();
    const ring = drawn(el) ? el : [...el.querySelectorAll("*")].find(drawn);
    const name = el.getAttribute("aria-label") || el.textContent.trim().slice(0, 40) || el.tagName;
    return { name, ring: !!ring && box.width > 0 && box.height > 0, top: box.top, left: box.left, region: el.closest("header, section, nav, aside, dialog, [role=group]")?.className ?? "" };
  });

export const reviewTests = [
  {
    name: "review: every view and dialog at the four sizes in both languages, no text cut or wrapped, no accessibility violation",
    async run({ browser, origin }) {
      mkdirSync(reviewShots, { recursive: true });
      const problems = [];
      for (const lang of ["en", "zh"]) {
        for (const [width, height] of reviewSizes) {
          const { context, page, errors } = await openReview(browser, origin, lang, { width, height });
          try {
            for (const state of states(lang === "en")) {
              await state.enter(page);
              const where = `${state.name} ${width}x${height} ${lang}`;
              for (const problem of await textFitProblems(page)) problems.push(`${where}: ${problem}`);
              // Accessibility does not change with the window size; one size in each language is enough.
              if (width === 1280) for (const violation of await axeViolations(page)) problems.push(`${where}: ${violation}`);
              await page.screenshot({ path: `${reviewShots}${state.name}-${width}x${height}-${lang}.png` });
              await state.leave?.(page);
            }
            assert.deepEqual(errors, []);
          } finally {
            await context.close();
          }
        }
      }
      if (problems.length > 0) console.log(problems.join("\n"));
      assert.equal(problems.length, 0, `${problems.length} problems, listed above`);
    },
  },
  {
    name: "keyboard: focus rings on every Tab stop, the Tab order follows the layout, lists are one stop, the library's main action within ten presses",
    async run({ browser, origin }) {
      const { context, page, errors } = await openReview(browser, origin, "en", { width: 1280, height: 720 });
      try {
        // The home screen: one lap of Tab stops, each with its ring, in the order they are laid out.
        const stops = [];
        for (let i = 0; i < 40; i++) {
          await page.keyboard.press("Tab");
          const stop = await focusRing(page);
          if (!stop || (stops.length > 0 && stop.name === stops[0].name)) break;
          stops.push(stop);
        }
        assert.deepEqual(stops.filter((s) => !s.ring).map((s) => s.name), [], "stops without a focus ring");
        const names = stops.map((s) => s.name);
        const order = ["Launcher settings", "Allow", "Selvane Belcarro", "Build library and compatibility", "Launch"].map((n) => names.indexOf(n));
        assert.ok(order.every((i, k) => i >= 0 && (k === 0 || i > order[k - 1])), `home Tab order: ${names.join(" | ")}`);
        // The news tabs and the news rows are one stop each; the arrow keys move inside.
        assert.equal(names.filter((n) => ["All", "Porting", "VZK", "Hardware", "Notices"].includes(n)).length, 1);
        await page.locator(".news-tabs button").first().focus();
        await page.keyboard.press("ArrowRight");
        assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Porting");
        await page.keyboard.press("End");
        assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Notices");

        // The library: the 27 builds are one stop moved by the arrow keys, and the installed build's main action
        // is reached within ten presses of opening it.
        await page.locator(".right-utility-rail button").first().click();
        await page.locator("#builds-dialog .build-details").waitFor();
        let presses = 0;
        while (presses < 10 && (await page.evaluate(() => document.activeElement?.textContent?.trim())) !== "Manage this build") {
          await page.keyboard.press("Tab");
          presses += 1;
          assert.equal((await focusRing(page))?.ring, true, `stop ${presses} in the library has no ring`);
        }
        assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), "Manage this build", `reached after ${presses} presses`);
        const rows = page.locator("#builds-dialog .build-list > li > button");
        assert.equal(await page.locator("#builds-dialog .build-list > li > button[tabindex='0']").count(), 1);
        await rows.first().focus();
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("ArrowDown");
        assert.equal(await page.evaluate(() => document.activeElement === document.querySelectorAll("#builds-dialog .build-list > li > button")[2]), true);
        await page.keyboard.press("End");
        assert.equal(await page.evaluate(() => document.activeElement === [...document.querySelectorAll("#builds-dialog .build-list > li > button")].at(-1)), true);
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => !!document.activeElement?.closest(".build-details")), true);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
];

reviewTests.push({
  name: "mended views: this PC and the tiers in words of the interface, a stopped run, the restore confirmation, a map that cannot load, a steady console",
  async run({ browser, origin }) {
    for (const lang of ["en", "zh"]) {
      const en = lang === "en";
      const { context, page, errors } = await openReview(browser, origin, lang, { width: 1280, height: 720 });
      try {
        await page.locator(".right-utility-rail button").nth(1).click();
        await page.locator("#builds-panel .detail-actions .secondary-button").click();
        await page.locator("#builds-panel .gpu-groups").waitFor();
        const terms = await page.locator("#builds-panel .hardware-list dt").allInnerTexts();
        assert.deepEqual(terms, en ? ["Operating system", "Processor", "x86-64-v3", "AVX2", "RAM"] : ["操作系统", "处理器", "x86-64-v3", "AVX2", "内存"]);
        assert.equal(await page.locator("#builds-panel .hardware-list dd").first().innerText(), en ? "Linux (64-bit)" : "Linux（64 位）");
        await page.locator("#builds-tab-reference").click();
        const tiers = await page.locator("#builds-panel tbody th").allInnerTexts();
        assert.equal(tiers[0], en ? "1080p Low" : "1080p 低画质");
        if (!en) assert.doesNotMatch(tiers.slice(0, 6).join(" "), /Low|High/);
        assert.match(await page.locator("#builds-panel > article > p.muted").innerText(), en ? /\. Blank tiers/ : /。空白档位/);
        await page.keyboard.press("Escape");

        // A tooltip never stays drawn over a dialog that opened since.
        const railButton = page.locator(".right-utility-rail button").nth(4);
        await railButton.hover();
        await page.waitForFunction(() => getComputedStyle(document.querySelectorAll(".right-utility-rail button")[4], "::after").content !== "none");
        await railButton.click();
        await page.locator("#atlas-dialog").waitFor();
        assert.equal(await page.evaluate(() => getComputedStyle(document.querySelectorAll(".right-utility-rail button")[4], "::after").display), "none");
        await page.keyboard.press("Escape");

        await openPackages(page);
        await page.locator("#packages-dialog .run-history-trigger > .secondary-button").click();
        const history = page.locator("#run-history");
        const stopped = history.locator(".run-record").first();
        await stopped.waitFor();
        const details = await stopped.locator(".run-details").innerText();
        assert.doesNotMatch(details, en ? /Exit code|Job peak|Unknown|Windows/ : /退出码|作业内存峰值|未知|Windows/);
        assert.match(details, en ? /Stopped by the player/ : /由玩家/);
        assert.equal((details.match(en ? /left out/g : /不在表中/g) ?? []).length, 1);
        assert.match(await stopped.locator(".run-table").innerText(), /2048 MiB/);
        assert.doesNotMatch(await history.innerText(), en ? /Recording starts on the next launch/ : /从下次启动开始记录/);
        await page.keyboard.press("Escape");

        await page.locator("#packages-dialog").getByRole("button", { name: en ? "Saves and backups" : "存档与备份" }).click();
        await page.locator("#build-saves-dialog .saves-backups li .secondary-button").click();
        const restore = page.locator("#restore-saves-dialog");
        await restore.waitFor();
        const body = await restore.locator(".modal-content").innerText();
        assert.equal(body.split("/home/player/.local/share/vzk6/saves").length, 2, "the live folder once");
        assert.doesNotMatch(body, /backups\/b1/);
        assert.match(body, /Before the boss\n+Tidewright · 2\.0\.0 · /);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }

    // A new player's console: the fit entry from the first paint on, never a checking line in between; and a
    // map page that never answers gives way to the reload and the browser.
    const { context, page, errors } = await open(browser, { lang: "en" });
    try {
      await context.addInitScript(() => {
        window.__consoleTexts = [];
        new MutationObserver(() => {
          const text = document.querySelector("[data-primary-cta]")?.textContent;
          if (text && window.__consoleTexts.at(-1) !== text) window.__consoleTexts.push(text);
        }).observe(document, { subtree: true, childList: true, characterData: true });
      });
      await context.route("https://quillmere.app/map**", () => {});
      await boot(page, origin);
      await page.locator("[data-primary-cta][data-kind=fit]").waitFor();
      await page.waitForTimeout(500);
      assert.deepEqual(await page.evaluate(() => window.__consoleTexts), ["Check compatibility"]);
      await page.locator(".right-utility-rail button").nth(3).click();
      await page.locator("#map-dialog .map-modal-status").waitFor();
      await page.locator("#map-dialog .map-modal-fallback[role=alert]").waitFor({ timeout: 20000 });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  },
});

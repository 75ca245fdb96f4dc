// End-to-end tests of the home screen and its dialogs in Chromium, through the fake shell: the dialog rules, the
// menus, the toast, the build library, the queue, the map, the news, the compatibility dialog, the account, the
// failure states, and reviewed screenshots at the supported window sizes with a check that no text overflows.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { managedBootstrap, packagesDoc } from "./managed-views.mjs";

const fakeShellSource = readFileSync(new URL("./fake-shell.js", import.meta.url), "utf8");
const seed = (lang) => ({ ...JSON.parse(readFileSync(new URL(`../src/catalog/seed/${lang}.json`, import.meta.url), "utf8")), stale: false });
const live = () => ({ zh: seed("zh"), en: seed("en") });
const serviceOrigin = "https://quillmere.app";
const reviewShots = fileURLToPath(new URL("../../build/test-artifacts/", import.meta.url));

/** Both documents changed the same way. */
const withBoth = (change) => {
  const docs = live();
  return { zh: change(docs.zh, "zh"), en: change(docs.en, "en") };
};

async function open(browser, url, shell, { width = 1280, height = 720, locale, reducedMotion } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, serviceWorkers: "block", locale, reducedMotion });
  await context.route("**/*", (route) => {
    const host = new URL(route.request().url()).hostname;
    return host === "127.0.0.1" || host === "localhost" ? route.continue() : route.abort("internetdisconnected");
  });
  await context.addInitScript({ content: `${fakeShellSource};installFakeShell(${JSON.stringify(shell)});` });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    // Refused off-machine pictures are the routing above, not the page's fault.
    if (message.type() === "error" && !/ERR_INTERNET_DISCONNECTED|Failed to load resource/.test(message.text())) errors.push(message.text());
  });
  await page.goto(url);
  await page.waitForFunction(() => document.querySelector(".launcher-shell")?.dataset.sync);
  return { context, page, errors };
}

const requests = (page, cmd) => page.evaluate((name) => window.__fakeShell.requests.filter((r) => r.cmd === name), cmd);
const rail = (page, index) => page.locator(".right-utility-rail button").nth(index);
const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? "");
const isOpen = (page, id) => page.evaluate((dialogId) => !!document.getElementById(dialogId)?.open, id);

/**
 * Text that spills out of its own box or out of the window. Boxes that scroll or cut their text with an ellipsis
 * on purpose are fine; every other text element must fit.
 */
async function overflowingText(page) {
  return page.evaluate(() => {
    const found = [];
    const width = document.documentElement.clientWidth;
    if (document.documentElement.scrollWidth > width + 1) found.push(`page is ${document.documentElement.scrollWidth}px wide`);
    const scrolls = (el) => {
      for (let node = el; node && node !== document.body; node = node.parentElement) {
        const style = getComputedStyle(node);
        if (/(auto|scroll|hidden|clip)/.test(style.overflowX) && node !== el) return true;
      }
      return false;
    };
    for (const el of document.querySelectorAll("body *")) {
      if (!(el instanceof HTMLElement) || el.offsetParent === null) continue;
      const hasText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "");
      if (!hasText) continue;
      const style = getComputedStyle(el);
      const cut = style.textOverflow === "ellipsis" || /(auto|scroll|hidden|clip)/.test(style.overflowX);
      if (!cut && el.scrollWidth > el.clientWidth + 1 && style.display !== "inline") found.push(`${el.className || el.tagName}: "${el.textContent.trim().slice(0, 40)}" is wider than its box`);
      const box = el.getBoundingClientRect();
      if (!scrolls(el) && (box.right > width + 1 || box.left < -1)) found.push(`${el.className || el.tagName}: "${el.textContent.trim().slice(0, 40)}" leaves the window`);
    }
    return found;
  });
}

export const viewTests = [
  {
    name: "dialogs: Escape from the search field, backdrop press and release rules, focus return, no menu over a dialog",
    async run({ browser, origin }) {
      const { context, page, errors } = await open(browser, `${origin}/`, { languages: ["en-US"], bootstrap: live() });
      try {
        await rail(page, 0).click();
        assert.equal(await focusedId(page), "builds-tab-compare");
        await page.locator("#builds-dialog input[type=search]").fill("tidewright");
        assert.equal(await page.locator("#builds-dialog .build-list > li").count(), 1);
        await page.keyboard.press("Escape");
        await page.locator("#builds-dialog").waitFor({ state: "detached" });
        assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Build library and compatibility");

        // A press in the text field released over the backdrop leaves the dialog open; a click on the backdrop closes it.
        await rail(page, 0).click();
        const field = await page.locator("#builds-dialog input[type=search]").boundingBox();
        await page.mouse.move(field.x + 10, field.y + 10);
        await page.mouse.down();
        await page.mouse.move(4, 4);
        await page.mouse.up();
        assert.equal(await isOpen(page, "builds-dialog"), true);
        await page.mouse.click(4, 4, { button: "right" });
        assert.equal(await page.locator(".desktop-context").count(), 0);
        await page.mouse.click(4, 4);
        await page.locator("#builds-dialog").waitFor({ state: "detached" });

        // The gallery: Escape inside, focus back on the rail's button.
        await rail(page, 4).click();
        await page.locator("#atlas-dialog .atlas-thumbnails button").nth(2).click();
        assert.equal(await page.locator("#atlas-dialog figcaption").innerText(), "Speedboat in a storm");
        await page.keyboard.press("Escape");
        assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Wallpaper gallery");
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "home: the context menu is clamped inside the window, its items open dialogs, Escape in the console menu keeps focus",
    async run({ browser, origin }) {
      const { context, page, errors } = await open(browser, `${origin}/`, { languages: ["en-US"], bootstrap: live() });
      try {
        await page.mouse.click(1278, 718, { button: "right" });
        const box = await page.locator(".desktop-context .action-menu").boundingBox();
        assert.ok(box.x >= 8 && box.x + box.width <= 1280 - 8 + 0.5, `menu left ${box.x} width ${box.width}`);
        assert.ok(box.y >= 8 && box.y + box.height <= 720 - 8 + 0.5, `menu top ${box.y} height ${box.height}`);
        assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("role")), "menuitem");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("Enter");
        await page.locator("#settings-dialog").waitFor();
        assert.equal(await page.locator(".desktop-context").count(), 0);
        await page.keyboard.press("Escape");

        const trigger = page.locator(".console-menu > button");
        await trigger.click();
        assert.equal(await trigger.getAttribute("aria-expanded"), "true");
        const items = await page.locator(".console-menu [role=menuitem]").allInnerTexts();
        assert.deepEqual(items, ["Change build", "Check compatibility", "Hardware check", "Manage current build", "Download queue"]);
        await page.keyboard.press("End");
        assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Download queue");
        await page.keyboard.press("Escape");
        assert.equal(await page.locator(".console-menu [role=menu]").count(), 0);
        assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Build management menu");
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "home: a newer toast replaces the shown one and lasts its own 3600 ms",
    async run({ browser, origin }) {
      const { context, page, errors } = await open(browser, `${origin}/`, { languages: ["en-US"], bootstrap: live(), refuseMinimize: true });
      try {
        await page.locator(".news-site-link").click();
        const toast = page.locator(".toast");
        await toast.waitFor();
        const first = await toast.innerText();
        await page.waitForTimeout(2000);
        await page.locator(".titlebar-controls button[aria-label=Minimize]").click();
        await page.waitForFunction((text) => document.querySelector(".toast")?.textContent !== text, first);
        const second = await toast.innerText();
        assert.notEqual(second, first);
        await page.waitForTimeout(2600); // 4600 ms after the first, 2600 ms after the second
        assert.equal(await toast.innerText(), second);
        await toast.waitFor({ state: "detached", timeout: 2000 });
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "build library: Ctrl+F from the this-PC tab, arrow keys on the tabs, filters and the reference table",
    async run({ browser, origin }) {
      const { context, page, errors } = await open(browser, `${origin}/`, { languages: ["en-US"], bootstrap: live() });
      try {
        await rail(page, 1).click();
        assert.equal(await page.locator("#builds-tab-local").getAttribute("aria-selected"), "true");
        await page.keyboard.press("ArrowRight");
        await page.waitForFunction(() => document.activeElement?.id === "builds-tab-reference");
        const rows = await page.locator("#builds-panel tbody th").allInnerTexts();
        // The six fixed tiers first (the seed lacks three of them), then the catalog's own targets.
        assert.deepEqual(rows.slice(0, 6), ["1080p Low", "1080p High", "1440p Low", "1440p High", "2160p Low", "2160p High"]);
        assert.equal(await page.locator('#builds-panel tr[data-tier="2160p-high"] td').first().innerText(), "—");
        assert.ok(rows.length > 6);
        await page.keyboard.press("ArrowRight");
        assert.equal(await focusedId(page), "builds-tab-compare");
        await page.keyboard.press("ArrowLeft");
        await page.keyboard.press("ArrowLeft");
        assert.equal(await focusedId(page), "builds-tab-local");
        await page.keyboard.press("Control+f");
        await page.waitForFunction(() => document.activeElement?.matches("#builds-dialog input[type=search]"));
        assert.equal(await page.locator("#builds-tab-compare").getAttribute("aria-selected"), "true");

        // Without a hardware snapshot the "compatible" filter offers the check; with search text it does not.
        await page.locator(".filter-buttons button").nth(1).click();
        assert.equal(await page.locator("#builds-panel .empty-state h3").innerText(), "This PC has not been checked yet");
        await page.locator("#builds-dialog input[type=search]").fill("x");
        assert.equal(await page.locator("#builds-panel .empty-state h3").innerText(), "No matching builds");
        await page.locator("#builds-panel .empty-state button").click();
        assert.equal(await page.locator("#builds-dialog input[type=search]").inputValue(), "");
        await page.locator(".filter-buttons button").nth(3).click();
        const rtx = await page.locator("#builds-dialog .build-list > li").count();
        assert.ok(rtx > 0 && rtx < 27, `${rtx} builds ask for RTX`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "download queue: a managed job through all its phases with pause, resume and cancel, then a failed one cleaned up",
    async run({ browser, harnessOrigin }) {
      const shell = { languages: ["en-US"], bootstrap: live(), transfer: { bytes: 3000000, chunk: 100000, tickMs: 15, holdAt: 1000000 } };
      const { context, page, errors } = await open(browser, `${harnessOrigin}/views.html`, shell);
      try {
        await page.evaluate(() => {
          window.__done = window.__views.store
            .getState()
            .installManagedBuild({ buildId: "alpha", releaseId: "r1", assetId: "a", speedCapMbps: 0 }, "Alpha 1.0", 3000000, "install")
            .catch((error) => error);
        });
        await rail(page, 2).click();
        const item = page.locator("#tasks-dialog .download-queue > li").first();
        await item.locator(".transfer-progress[data-phase=downloading]").waitFor();
        assert.equal(await item.locator("h3").innerText(), "Alpha 1.0");
        assert.match(await item.locator(".transfer-line").innerText(), /Downloading package…\s*\d+%/);
        await item.getByRole("button", { name: "Pause" }).waitFor();
        await page.waitForFunction(() => !document.querySelector("#tasks-dialog .build-source-actions button")?.disabled);
        await item.getByRole("button", { name: "Pause" }).click();
        await item.locator(".transfer-progress[data-phase=paused]").waitFor();
        assert.match(await item.locator(".transfer-bytes").innerText(), /^0\.\d \/ 2\.9 MiB|^\d\.\d \/ 2\.9 MiB/);
        await item.getByRole("button", { name: "Resume" }).click();
        await item.locator(".transfer-progress:is([data-phase=preparing], [data-phase=resuming])").waitFor();
        await page.waitForFunction(() => !document.querySelector("#tasks-dialog .build-source-actions button")?.disabled);
        await item.getByRole("button", { name: "Cancel download" }).click();
        await item.locator(".transfer-progress[data-phase=cancelled]").waitFor();
        assert.equal(await page.evaluate(() => window.__done), "download-cancelled");
        assert.equal(await item.locator(".build-source-actions").count(), 0);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
      // A failure offers the clean-up; afterwards the focus lands on the line that says it is done.
      const failing = { languages: ["en-US"], bootstrap: live(), transfer: { bytes: 3000000, chunk: 100000, tickMs: 10, failAt: 300000, failCode: "download" } };
      const second = await open(browser, `${harnessOrigin}/views.html`, failing);
      try {
        const { page } = second;
        await page.evaluate(() => {
          void window.__views.store
            .getState()
            .installManagedBuild({ buildId: "beta", releaseId: "r1", assetId: "a", speedCapMbps: 0 }, "Beta", 3000000, "install")
            .catch(() => {});
        });
        await rail(page, 2).click();
        const item = page.locator("#tasks-dialog .download-queue > li").first();
        await item.locator(".transfer-progress[data-phase=failed]").waitFor();
        assert.equal(await item.locator(".transfer-error").innerText(), "The package download failed. Try again.");
        assert.equal(await item.locator(".download-help").count(), 1);
        await item.getByRole("button", { name: "Clean up temporary files" }).click();
        assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
        await page.locator("#download-cleanup-dialog .primary-button").click();
        await page.locator("#download-cleanup-dialog").waitFor({ state: "detached" });
        await page.waitForFunction(() => document.activeElement?.classList.contains("cleanup-done"));
        assert.equal(await isOpen(page, "tasks-dialog"), true);
        assert.deepEqual(second.errors, []);
      } finally {
        await second.context.close();
      }
    },
  },
  {
    name: "map: the embedded address follows consent, and one ready message per load counts, only from the map's own window and origin",
    async run({ browser, origin }) {
      const { context, page, errors } = await open(browser, `${origin}/`, { languages: ["en-US"], bootstrap: live() });
      try {
        let loads = 0;
        await context.route(`${serviceOrigin}/map**`, (route) => {
          loads += 1;
          // The service's map page says it is ready twice; the launcher must count it once.
          const body = `<!doctype html><title>map</title><script>parent.postMessage("qvz:map-ready", "*");parent.postMessage("qvz:map-ready", "*");</script>`;
          return route.fulfill({ status: 200, contentType: "text/html", body });
        });
        await page.getByRole("button", { name: "Allow", exact: true }).click();
        await rail(page, 3).click();
        const frame = page.locator("#map-dialog iframe.map-modal-frame");
        assert.equal(await frame.getAttribute("src"), `${serviceOrigin}/map?lang=en&from=launcher`);
        assert.equal(await frame.getAttribute("sandbox"), "allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox");
        assert.equal(await frame.getAttribute("referrerpolicy"), "no-referrer");
        await page.locator("#map-dialog .map-modal-status").waitFor({ state: "detached" });
        // The page itself posting the same text is another origin and another window.
        await page.evaluate(() => window.postMessage("qvz:map-ready", "*"));
        await page.waitForTimeout(200);
        const mapEvents = () =>
          page.evaluate(() => (JSON.parse(localStorage.getItem("qvz:anonymous-usage:v1") ?? "{}").state?.events ?? []).filter((e) => e.action === "map_ready").length);
        assert.equal(await mapEvents(), 1);
        await page.locator("#map-dialog .modal-header button[aria-label='Reload map']").click();
        await page.waitForFunction(() => !document.querySelector("#map-dialog .map-modal-status"));
        await page.waitForTimeout(200);
        assert.equal(loads, 2);
        assert.equal(await mapEvents(), 2);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "news: catalog highlights with hostile links and pictures, the carousel wraps, a failing category and a foreign-language title",
    async run({ browser, origin }) {
      const item = (slug, extra) => ({ slug, title: `Story ${slug}`, category: "tech_bench", categoryCode: "tech_bench", publishedAt: "2026-04-02", coverURL: "", webURL: "", ...extra });
      const bootstrap = withBoth((doc) => ({
        ...doc,
        newsHighlights: [
          item("inside", { webURL: `${serviceOrigin}/news/inside?lang=zh`, coverURL: `${serviceOrigin}/covers/inside.jpg` }),
          item("elsewhere", { webURL: "https://evil.example/news/elsewhere", coverURL: "https://evil.example/x.jpg", titleLanguage: "en" }),
          item("sneaky", { webURL: `${serviceOrigin}/news/other-slug`, coverURL: "javascript:alert(1)" }),
        ],
      }));
      const { context, page, errors } = await open(browser, `${origin}/`, { languages: ["zh-CN"], bootstrap, news: "fail" });
      try {
        const picture = readFileSync(new URL("../dist/posters/news-driver.jpg", import.meta.url));
        await context.route(`${serviceOrigin}/covers/**`, (route) => route.fulfill({ status: 200, contentType: "image/jpeg", body: picture }));
        await page.reload();
        await page.waitForFunction(() => document.querySelector(".launcher-shell")?.dataset.sync);
        assert.equal(await page.locator(".news-slide-dots span").count(), 3);
        const title = page.locator("#news-feature-title");
        assert.equal(await title.innerText(), "Story inside");
        assert.equal(await page.locator(".news-feature img").getAttribute("src"), `${serviceOrigin}/covers/inside.jpg`);
        const next = page.locator(".carousel-controls button").last();
        await next.click();
        // Another origin: no picture from it and no link to it; the title only exists in English.
        assert.equal(await page.locator(".news-feature img").getAttribute("src"), "/posters/news-storm-boat.jpg");
        assert.equal(await page.locator("#news-feature-title .news-original-language").innerText(), "EN");
        assert.equal(await page.locator("#news-feature-title .news-original-language").getAttribute("title"), "英文标题");
        await next.click();
        assert.equal(await page.locator(".news-feature img").getAttribute("src"), "/posters/news-causeway.jpg");
        await page.locator(".news-feature").click();
        await page.locator("#detail-dialog").waitFor();
        assert.equal(await page.locator("#detail-dialog h2").innerText(), "Story sneaky");
        assert.equal(await page.locator("#detail-dialog .news-detail button").count(), 0);
        await page.keyboard.press("Escape");
        await next.click();
        assert.equal(await title.innerText(), "Story inside");

        // The story on the service opens in the browser with the campaign parameters.
        await page.locator(".news-feature").click();
        await page.waitForFunction(() => window.__fakeShell.requests.some((r) => r.cmd === "plugin:opener|open_url"));
        const [opened] = await requests(page, "plugin:opener|open_url");
        assert.equal(opened.args.url, `${serviceOrigin}/news/inside?lang=zh&utm_source=launcher&utm_medium=desktop_app&utm_content=news_banner`);

        await page.locator(".news-tabs button").nth(1).click();
        await page.locator(".news-empty").waitFor();
        await page.waitForFunction(() => document.querySelector(".news-empty")?.textContent !== "正在加载资讯…");
        assert.equal(await page.locator(".news-empty").innerText(), "暂时无法加载该分类");
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "compatibility dialog: a failed probe, an unverifiable package and an offline catalog each show their outcome",
    async run({ browser, origin }) {
      const outcome = async (shell, expected) => {
        const { context, page, errors } = await open(browser, `${origin}/`, { languages: ["en-US"], ...shell });
        try {
          const main = page.locator("[data-primary-cta]");
          assert.equal(await main.getAttribute("data-kind"), "fit");
          await main.click();
          await page.locator("#fit-dialog").waitFor();
          await page
            .waitForFunction((heading) => document.querySelector("#fit-dialog .fit-outcome h3")?.textContent === heading, expected.heading, { timeout: 5000 })
            .catch(async () => assert.fail(`fit dialog shows: ${await page.locator("#fit-dialog .fit-outcome").innerText()}`));
          const buttons = await page.locator("#fit-dialog .fit-actions button").allInnerTexts();
          assert.deepEqual(buttons, expected.buttons);
          if (expected.check) await expected.check(page);
          assert.deepEqual(errors, []);
          return page;
        } finally {
          await context.close();
        }
      };
      await outcome({ bootstrap: live() }, { heading: "Could not read this PC’s hardware", buttons: ["Choose a build myself", "Check hardware again"] });
      const hardware = { os: "windows-x64", cpuName: "Test CPU", ramGb: 32, avx2: true, gpus: [{ id: "g1", name: "Test GPU", vramGb: 12 }], drives: [] };
      await outcome({ bootstrap: live(), hardware }, { heading: "More information is needed to recommend a build.", buttons: ["Choose a build myself"] });
      // A build that should have packages, whose package list cannot be read.
      const installable = withBoth((doc) => ({ ...doc, builds: doc.builds.map((b, i) => (i === 0 ? { ...b, packageAvailability: "available", hasManagedPackages: true } : b)) }));
      await outcome({ bootstrap: installable, hardware }, { heading: "Packages could not be verified", buttons: ["Choose a build myself", "Check packages again"] });
      await outcome({ bootstrapError: "network-unavailable", hardware }, { heading: "The latest build list is unavailable", buttons: ["Choose a build myself", "Try again"] });
      // What the Linux probe tells: 64-bit Windows is met by this 64-bit Linux, Windows 11 is no row, and what
      // Linux cannot tell (Direct3D, the disk kind of a virtual drive) stays unconfirmed, never unmet.
      const linuxPc = { os: "linux-x64", cpuName: "Test CPU", ramGb: 32, avx2: true, x86_64V3: true, gpus: [{ id: "g1", name: "Test GPU" }], drives: [{ id: "/", label: "/", isSystem: true, freeGb: 200 }] };
      await outcome(
        { bootstrap: managedBootstrap, packages: { [packagesDoc().buildId]: packagesDoc() }, hardware: linuxPc },
        {
          heading: "More information is needed to recommend a build.",
          buttons: ["Choose a build myself"],
          check: async (page) => {
            const rows = await page.locator("#fit-dialog .check-status").evaluateAll((list) => list.map((el) => [el.closest("li")?.textContent ?? "", el.dataset.status]));
            assert.ok(rows.length > 0, "no requirement rows");
            assert.ok(rows.some(([label, status]) => label.includes("64-bit Linux") && status === "compatible"), JSON.stringify(rows));
            assert.deepEqual(rows.filter(([label, status]) => status === "incompatible" || label.includes("Windows 11")), []);
            await page.locator("#fit-dialog summary").first().click();
            await page.screenshot({ path: `${reviewShots}fit-linux-en.png` });
          },
        },
      );
    },
  },
  {
    name: "account: following a project while signed out signs in first, then follows",
    async run({ browser, origin }) {
      const account = { profile: { id: "player-0000-abcdefgh-1234", emailHint: "r***@example.com", accountCode: "K7Q2M9XZ" } };
      const { context, page, errors } = await open(browser, `${origin}/`, { languages: ["en-US"], bootstrap: live(), account });
      try {
        const entry = page.locator(".player-entry");
        await entry.waitFor();
        assert.equal(await entry.innerText(), "Sign in");
        await rail(page, 0).click();
        const follow = page.locator("#builds-dialog .player-follow");
        assert.equal(await follow.getAttribute("aria-pressed"), "false");
        await follow.click();
        await page.waitForFunction(() => document.querySelector("#builds-dialog .player-follow")?.getAttribute("aria-pressed") === "true");
        assert.deepEqual((await requests(page, "account_follow")).map((r) => r.args), [{ projectId: "tidewright__vzk6-port" }]);
        assert.equal((await requests(page, "account_login")).length, 1);
        await page.keyboard.press("Escape");
        assert.equal(await page.locator(".player-mark").innerText(), "R");
        assert.equal(await entry.getAttribute("aria-label"), "Account menu · r***@example.com · #K7Q2M9XZ");
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "account: saving this PC asks before dropping an edited name, and a retried save sends the same idempotency key",
    async run({ browser, origin }) {
      const account = { profile: { id: "player-0000-abcdefgh-1234", emailHint: "r***@example.com", accountCode: "K7Q2M9XZ" } };
      const hardware = { os: "windows-x64", cpuName: "Test CPU", ramGb: 32, avx2: true, gpus: [{ id: "g1", name: "Test GPU", vramGb: 12 }], drives: [] };
      const { context, page, errors } = await open(browser, `${origin}/`, { languages: ["en-US"], bootstrap: live(), account, hardware });
      try {
        await page.evaluate(() => {
          window.__fakeShell.createFails = ["network-unavailable"];
          window.__fakeShell.handle("account_create_device", (args) => {
            const code = window.__fakeShell.createFails.shift();
            if (code) throw code;
            return { id: `pc-${window.__fakeShell.requests.length}`, version: 1, ...args.draft };
          });
        });
        await rail(page, 0).click();
        await page.locator("#builds-dialog").getByRole("tab", { name: "This PC" }).click();
        await page.locator("#builds-dialog").getByRole("button", { name: "Run hardware check" }).click();
        const save = page.locator("#builds-dialog").getByRole("button", { name: "Save this PC" });
        await save.click();
        const prompt = page.locator("#player-action");
        await prompt.waitFor();
        assert.equal((await requests(page, "account_login")).length, 1, "saving while signed out signs in first");
        const name = prompt.getByRole("textbox", { name: "Configuration name" });
        assert.equal(await name.inputValue(), "My PC");

        // An edited name is not dropped without a question; keeping on editing keeps it.
        await name.fill("Desk rig");
        await prompt.getByRole("button", { name: "Cancel" }).click();
        const discard = page.locator("#player-discard");
        await discard.waitFor();
        await discard.getByRole("button", { name: "Keep editing" }).click();
        await discard.waitFor({ state: "detached" });
        assert.equal(await name.inputValue(), "Desk rig");

        // A failed save and its retry are one request to the service: the same key both times.
        await prompt.getByRole("button", { name: "Confirm" }).click();
        await page.waitForFunction(() => window.__fakeShell.requests.filter((r) => r.cmd === "account_create_device").length === 1);
        assert.equal(await prompt.isVisible(), true, "a failed save keeps the prompt");
        await prompt.getByRole("button", { name: "Confirm" }).click();
        await prompt.waitFor({ state: "detached" });
        const [first, retry] = (await requests(page, "account_create_device")).map((r) => r.args);
        assert.equal(first.draft.name, "Desk rig");
        assert.equal(retry.idempotencyKey, first.idempotencyKey);

        // Another save is another request with its own key; Escape on an edited name asks too, and discarding sends nothing.
        await save.click();
        await prompt.waitFor();
        await name.fill("Couch rig");
        await prompt.getByRole("button", { name: "Confirm" }).click();
        await prompt.waitFor({ state: "detached" });
        const third = (await requests(page, "account_create_device")).map((r) => r.args)[2];
        assert.notEqual(third.idempotencyKey, first.idempotencyKey);
        await save.click();
        await prompt.waitFor();
        await name.fill("Never sent");
        await name.press("Escape");
        await discard.waitFor();
        await discard.getByRole("button", { name: "Discard changes" }).click();
        await prompt.waitFor({ state: "detached" });
        assert.equal((await requests(page, "account_create_device")).length, 3);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "bad input: an empty library, a revoked build, a 60-character name and a failing service show their states",
    async run({ browser, origin }) {
      const empty = withBoth((doc) => ({ ...doc, builds: [], newsHighlights: [] }));
      let session = await open(browser, `${origin}/`, { languages: ["en-US"], bootstrap: empty });
      try {
        const { page, errors } = session;
        assert.equal(await page.locator("[data-primary-cta]").getAttribute("data-kind"), "fit");
        await rail(page, 0).click();
        assert.equal(await page.locator("#builds-panel .empty-state h3").innerText(), "No builds recorded yet");
        assert.equal(await page.locator("#builds-panel .empty-state button").count(), 0);
        // Four built-in stories stand in for the missing news.
        await page.keyboard.press("Escape");
        assert.equal(await page.locator(".news-rows > li").count(), 4);
        assert.deepEqual(errors, []);
      } finally {
        await session.context.close();
      }

      const longName = "Saltmarsh Relay Community Edition With An Extremely Long Nam";
      assert.equal(longName.length, 60);
      const revoked = withBoth((doc) => ({
        ...doc,
        clientPolicy: { ...doc.clientPolicy, revokedBuildIds: [doc.builds[0].buildId] },
        builds: doc.builds.map((b, i) => (i === 1 ? { ...b, name: longName } : b)),
      }));
      session = await open(browser, `${origin}/`, { languages: ["en-US"], bootstrap: revoked });
      try {
        const { page, errors } = session;
        await rail(page, 0).click();
        await page.locator("#builds-dialog .build-list button").nth(0).click();
        assert.match(await page.locator(".build-package-status strong").innerText(), /^Distribution withdrawn|^Package withdrawn|withdrawn/i);
        assert.equal(await page.locator(".build-package-status button").count(), 0);
        await page.locator("#builds-dialog .build-list button").nth(1).click();
        await page.getByRole("button", { name: "Set as current build" }).click();
        await page.locator("#builds-dialog").waitFor({ state: "detached" });
        assert.equal(await page.locator(".console-build strong").innerText(), longName);
        assert.deepEqual(await overflowingText(page), []);
        assert.deepEqual(errors, []);
      } finally {
        await session.context.close();
      }

      session = await open(browser, `${origin}/`, { languages: ["en-US"], bootstrapError: "network-unavailable" });
      try {
        const { page, errors } = session;
        await rail(page, 0).click();
        const source = await page.locator("#builds-dialog .build-source").innerText();
        assert.match(source, /Bundled rankings/);
        assert.match(source, /Could not connect to the service/);
        assert.ok((await page.locator("#builds-dialog .build-list > li").count()) > 0);
        assert.deepEqual(errors, []);
      } finally {
        await session.context.close();
      }
    },
  },
  {
    name: "close: remembering the tray, the tray bar, the tray-restored event, and an exit that cannot be dismissed",
    async run({ browser, origin }) {
      const { context, page, errors } = await open(browser, `${origin}/`, { languages: ["en-US"], bootstrap: live(), exitDelayMs: 600 });
      try {
        await page.evaluate(() => window.__fakeShell.emit("launcher://close-requested", null));
        await page.locator("#close-dialog").waitFor();
        assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
        await page.locator("#close-dialog .check-field input").check();
        await page.getByRole("button", { name: "Minimize to tray" }).click();
        await page.locator(".tray-bar").waitFor();
        assert.equal(await page.locator(".tray-bar span").innerText(), "The launcher is in the system tray.");
        assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("quillmere/settings-v1"))).closePref, "tray");
        await page.evaluate(() => window.__fakeShell.emit("launcher://tray-restored", null));
        await page.locator(".launch-console").waitFor();
        assert.equal((await requests(page, "restore_window")).length, 0);
        // The remembered choice hides without asking.
        await page.evaluate(() => window.__fakeShell.emit("launcher://close-requested", null));
        await page.locator(".tray-bar").waitFor();
        assert.equal(await page.locator("#close-dialog").count(), 0);
        assert.equal((await requests(page, "hide_to_tray")).length, 2);
        await page.locator(".tray-bar button").click();
        await page.locator(".launch-console").waitFor();
        assert.equal((await requests(page, "restore_window")).length, 1);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
      // Exiting: the dialog says so, keeps its close button disabled and ignores Escape until the launcher has gone.
      const second = await open(browser, `${origin}/`, { languages: ["en-US"], bootstrap: live(), exitDelayMs: 800 });
      try {
        const { page } = second;
        await page.locator(".titlebar-close").click();
        await page.getByRole("button", { name: "Exit", exact: true }).click();
        await page.locator("#close-dialog p[role=status]").waitFor();
        assert.equal(await page.locator("#close-dialog p[role=status]").innerText(), "Exiting…");
        assert.equal(await page.locator("#close-dialog .modal-header .icon-button").isDisabled(), true);
        await page.keyboard.press("Escape");
        assert.equal(await isOpen(page, "close-dialog"), true);
        await page.locator(".tray-bar").waitFor();
        assert.equal(await page.locator(".tray-bar span").innerText(), "The launcher has exited.");
        assert.equal(await page.locator(".tray-bar button").innerText(), "Reopen");
        assert.deepEqual(second.errors, []);
      } finally {
        await second.context.close();
      }
    },
  },
  {
    name: "home: reduced motion turns parallax off, a toast inside a dialog, and the menu counts running downloads in full-width parentheses",
    async run({ browser, harnessOrigin }) {
      const shell = { languages: ["zh-CN"], bootstrap: live(), transfer: { bytes: 3000000, chunk: 100000, tickMs: 15, holdAt: 500000 } };
      const { context, page, errors } = await open(browser, `${harnessOrigin}/views.html`, shell, { reducedMotion: "reduce", locale: "zh-CN" });
      try {
        const stage = page.locator(".stage-viewport");
        await page.waitForFunction(() => document.querySelector(".stage-viewport")?.dataset.decoded === "true");
        assert.equal(await stage.getAttribute("data-parallax"), "false");
        assert.equal(await page.locator(".stage-drift-lights").count(), 0);
        await page.evaluate(() => window.__views.store.getState().setPreference("wallpaperMotionOverride", true));
        await page.waitForFunction(() => document.querySelector(".stage-viewport")?.dataset.parallax === "true");
        assert.equal(await stage.getAttribute("data-motion-override"), "true");

        await page.evaluate(() => {
          for (const id of ["alpha", "beta"]) {
            void window.__views.store
              .getState()
              .installManagedBuild({ buildId: id, releaseId: "r1", assetId: "a", speedCapMbps: 0 }, id, 3000000, "install")
              .catch(() => {});
          }
        });
        await page.waitForFunction(() => window.__views.store.getState().transferJobs.filter((j) => j.phase === "downloading").length === 2);
        await page.locator(".console-menu > button").click();
        assert.equal(await page.locator(".console-menu [role=menuitem]").last().innerText(), "下载队列（2）");
        await page.keyboard.press("Escape");

        // A toast raised while a dialog is open shows inside it, not on the home screen.
        await rail(page, 5).click();
        await page.locator("#official-dialog .official-links button").first().click();
        await page.locator("#official-dialog .modal-notice").waitFor();
        assert.equal(await page.locator(".toast").count(), 0);
        await page.mouse.click(10, 10, { button: "right" });
        assert.equal(await page.locator(".desktop-context").count(), 0);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "home: the drift lights step together at a low rate outside the frame loop, hold still without the focus and go on with input",
    async run({ browser, harnessOrigin }) {
      const { context, page, errors } = await open(browser, `${harnessOrigin}/views.html`, { languages: ["en-US"], bootstrap: live() });
      try {
        await page.locator(".stage-drift-lights[data-drifting=true]").waitFor();
        const sample = () =>
          page.evaluate(() =>
            [...document.querySelectorAll(".stage-drift-lights span")].map((s) => {
              const [a] = s.getAnimations();
              return { state: a.playState, time: Number(a.currentTime) };
            }),
          );
        const first = await sample();
        assert.equal(first.length, 6);
        assert.ok(first.every((l) => l.state === "paused"), JSON.stringify(first));
        // Every light moves by the same whole steps, never on a display frame of its own.
        await page.waitForFunction((t) => {
          const [a] = document.querySelector(".stage-drift-lights span").getAnimations();
          return Number(a.currentTime) > t + 300;
        }, first[0].time);
        const later = await sample();
        const moved = later.map((l, i) => l.time - first[i].time);
        assert.ok(moved.every((d) => Math.abs(d - moved[0]) < 1), JSON.stringify(moved));

        await page.evaluate(() => window.dispatchEvent(new Event("blur")));
        await page.locator(".stage-drift-lights[data-drifting=false]").waitFor();
        const held = await sample();
        await page.waitForTimeout(400);
        assert.deepEqual(await sample(), held);

        await page.evaluate(() => window.dispatchEvent(new Event("focus")));
        await page.mouse.move(300, 300);
        await page.locator(".stage-drift-lights[data-drifting=true]").waitFor();
        await page.waitForFunction((t) => {
          const [a] = document.querySelector(".stage-drift-lights span").getAnimations();
          return Number(a.currentTime) > t;
        }, held[0].time);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "build library: project dossiers, an empty repository, and showing a build from a dossier resets the compare search",
    async run({ browser, origin }) {
      const library = (doc) => ({
        projects: [
          {
            id: doc.builds[0].projectId,
            title: "Tidewright port",
            description: "A community port.",
            repository: "https://github.com/tidewright/vzk6-port",
            state: "available",
            checked: "2026-04-10",
            version: "0.3.0",
            buildIds: [doc.builds[0].buildId],
            testedOn: "2026-04-10",
            setup: "Reference PC",
            works: ["Main story"],
            blocks: [],
            notes: [{ kind: "setup", text: "Copy the files.", source: "README", date: "2026-04-01", retained: false }],
          },
          { id: "lonely__project", title: "Lonely project", description: "", repository: "", state: "external", checked: "2026-04-01", version: "", buildIds: [], testedOn: "", setup: "", works: [], blocks: [], notes: [] },
        ],
        lab: { updated: "2026-04-12T00:00:00Z", reference: "Reference rig", builds: [{ id: doc.builds[0].buildId, name: "Tidewright", modes: [{ rt: "off", fps: 71.5, reports: 12, testers: 3, withEvidence: 4, fpsRange: [60, 80] }] }] },
      });
      const bootstrap = withBoth((doc) => ({ ...doc, projectLibrary: library(doc) }));
      const { context, page, errors } = await open(browser, `${origin}/`, { languages: ["en-US"], bootstrap });
      try {
        await rail(page, 0).click();
        await page.locator("#builds-dialog input[type=search]").fill("lantern");
        await page.locator("#builds-tab-projects").click();
        assert.equal(await page.locator("#builds-panel [role=status]").innerText(), "2 projects");
        const rows = await page.locator("#builds-panel .build-list button small").allInnerTexts();
        assert.deepEqual(rows, ["tidewright", "External project"]);
        assert.match(await page.locator("#builds-panel .project-modes").innerText(), /71\.5 FPS/);
        // The project's findings: its one observation, and no heading for limitations it has none of.
        assert.deepEqual(await page.locator("#builds-panel .report-findings li").allInnerTexts(), ["Main story"]);
        assert.equal(await page.locator("#builds-panel .report-findings").count(), 1);
        await page.locator("#builds-panel input[type=search]").fill("nothing like it");
        assert.equal(await page.locator("#builds-panel .empty-state h3").innerText(), "No matching projects");
        await page.locator("#builds-panel .empty-state button").click();
        await page.getByRole("button", { name: "Show build" }).click();
        await page.waitForFunction(() => document.activeElement?.id === "builds-tab-compare");
        assert.equal(await page.locator("#builds-dialog input[type=search]").inputValue(), "");
        assert.equal(await page.locator("#builds-dialog .build-details h3").first().innerText(), "Tidewright");
        // With a project in the library the build details show its lab results and documents.
        assert.equal(await page.locator("#builds-dialog .build-details .project-docs").count(), 1);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "screenshots of the home screen, the build library, the queue, the compatibility and close dialogs at 1280x720, 820x900, 640x900 and 375x800 in both languages, no text overflowing",
    async run({ browser, origin }) {
      mkdirSync(reviewShots, { recursive: true });
      const problems = [];
      for (const [width, height] of [
        [1280, 720],
        [820, 900],
        [640, 900],
        [375, 800],
      ]) {
        for (const [lang, tag] of [
          ["en-US", "en"],
          ["zh-CN", "zh"],
        ]) {
          const { context, page, errors } = await open(browser, `${origin}/`, { languages: [lang], bootstrap: live() }, { width, height });
          try {
            await page.evaluate(() => Promise.all([...document.images].map((img) => img.decode().catch(() => {}))));
            for (const issue of await overflowingText(page)) problems.push(`home ${width} ${tag}: ${issue}`);
            await page.screenshot({ path: `${reviewShots}home-${width}x${height}-${tag}.png`, fullPage: true });
            await rail(page, 0).click();
            await page.locator("#builds-dialog .build-details").waitFor();
            for (const issue of await overflowingText(page)) problems.push(`library ${width} ${tag}: ${issue}`);
            await page.screenshot({ path: `${reviewShots}library-${width}x${height}-${tag}.png` });
            await page.keyboard.press("Escape");
            await rail(page, 2).click();
            await page.screenshot({ path: `${reviewShots}queue-${width}x${height}-${tag}.png` });
            await page.keyboard.press("Escape");
            await page.locator("[data-primary-cta]").click();
            await page.locator("#fit-dialog .fit-actions button").first().waitFor();
            for (const issue of await overflowingText(page)) problems.push(`fit ${width} ${tag}: ${issue}`);
            await page.screenshot({ path: `${reviewShots}fit-${width}x${height}-${tag}.png` });
            await page.keyboard.press("Escape");
            await page.locator(".titlebar-close").click();
            await page.locator("#close-dialog").waitFor();
            for (const issue of await overflowingText(page)) problems.push(`close ${width} ${tag}: ${issue}`);
            await page.screenshot({ path: `${reviewShots}close-${width}x${height}-${tag}.png` });
            assert.deepEqual(errors, []);
          } finally {
            await context.close();
          }
        }
      }
      assert.deepEqual(problems, []);
    },
  },
];

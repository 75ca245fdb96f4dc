import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";

const seed = (lang) => ({ ...JSON.parse(readFileSync(new URL(`../src/catalog/seed/${lang}.json`, import.meta.url), "utf8")), stale: false, snapshotId: `live-${lang}` });
const liveBootstrap = { zh: seed("zh"), en: seed("en") };

// What the fake service answers: the seed documents as live ones, cut to a few builds so the page plainly shows
// the service's document rather than its own seed.
const serviceDocument = (lang, builds) => {
  const document = seed(lang);
  return { ...document, snapshotId: `fake-service-${lang}`, builds: document.builds.slice(0, builds) };
};
export const serviceDocuments = {
  "bootstrap-en.json": serviceDocument("en", 3),
  "bootstrap-zh.json": serviceDocument("zh", 4),
  // The home screen asks for the news beside the catalog; an empty feed leaves the built-in stories.
  "news-feed.json": { items: null, total: 0 },
};

/** The fake service's ETag of a document it serves: the first 8 bytes of the body's SHA-256, quoted. */
const serviceEtag = (name) => `"${createHash("sha256").update(JSON.stringify(serviceDocuments[name])).digest("hex").slice(0, 16)}"`;

/** Waits until the fake service has printed `count` request lines past `from`, and answers them. */
async function serviceRequests(service, from, count) {
  const catalogRequests = () => service.requests.slice(from).filter((line) => !line.includes("/api/news")).length;
  for (let waited = 0; catalogRequests() < count && waited < 3000; waited += 50) await new Promise((r) => setTimeout(r, 50));
  // The news lists are asked for beside the catalog; these tests are about the catalog's requests.
  return service.requests
    .slice(from)
    .map((line) => line.replace(/ conn=\d+$/, ""))
    .filter((line) => !line.includes("/api/news"));
}

const fakeShellSource = readFileSync(new URL("./fake-shell.js", import.meta.url), "utf8");

/**
 * A page in a fresh context; every request off this machine is refused before it leaves. The routes do that
 * unless `offMachine` is "unrouted": intercepting requests makes Playwright answer CORS preflights itself, so the
 * tests against the fake service use a browser that resolves no host name instead.
 */
async function openPage(browser, { shell, origin, locale, javaScriptEnabled = true, offMachine = "routed" } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, serviceWorkers: "block", locale, javaScriptEnabled });
  if (offMachine === "routed") {
    await context.route("**/*", (route) => {
      const url = new URL(route.request().url());
      if (url.hostname === "127.0.0.1" || url.hostname === "localhost") return route.continue();
      return route.abort("internetdisconnected");
    });
  }
  if (shell) await context.addInitScript({ content: `${fakeShellSource};installFakeShell(${JSON.stringify(shell)});` });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  return { context, page, errors, url: origin };
}

const shellState = (page) => page.evaluate(() => ({ requests: window.__fakeShell.requests, problems: window.__fakeShell.problems }));
const shellAttr = (page, name) => page.locator(".launcher-shell").getAttribute(name);

/** The number of builds the build library lists, read by opening it and closing it again. */
async function listedBuilds(page) {
  await page.locator(".right-utility-rail button").first().click();
  await page.locator("#builds-dialog .build-list > li").first().waitFor();
  const count = await page.locator("#builds-dialog .build-list > li").count();
  await page.keyboard.press("Escape");
  await page.locator("#builds-dialog").waitFor({ state: "detached" });
  return count;
}

async function waitForSync(page) {
  await page.waitForFunction(() => document.querySelector(".launcher-shell")?.dataset.sync);
}

const pictures = [
  ["/brand/quillmere.png", "image/png", 160, 160],
  ["/brand/tamsel-account.png", "image/png", 90, 88],
  ["/brand/account-waterfront.webp", "image/webp", 1672, 941],
  ["/posters/hero-duo.jpg", "image/jpeg", 1376, 768],
  ["/posters/news-driver.jpg", "image/jpeg", 1376, 768],
  ["/posters/news-storm-boat.jpg", "image/jpeg", 1376, 768],
  ["/posters/news-causeway.jpg", "image/jpeg", 1376, 768],
  ["/posters/offline-bayou-tower.jpg", "image/jpeg", 1376, 768],
  ["/stage/waterfront.webp", "image/webp", 1376, 768],
  ["/stage/car-base.webp", "image/webp", 1376, 768],
  ["/stage/palms-and-lights.webp", "image/webp", 1376, 768],
  ["/stage/selvane.webp", "image/webp", 1376, 768],
  ["/stage/tavrin.webp", "image/webp", 1376, 768],
];

export const tests = [
  {
    name: "desktop mode boots through the shell in English and reaches the core",
    async run({ browser, origin, artifacts }) {
      const { context, page, errors } = await openPage(browser, { shell: { languages: ["en-US"], bootstrap: liveBootstrap } });
      try {
        await page.goto(`${origin}/`);
        await waitForSync(page);
        assert.equal(await page.getAttribute("html", "lang"), "en");
        assert.equal(await shellAttr(page, "data-native"), "true");
        assert.equal(await shellAttr(page, "data-source"), "live");
        assert.equal(await shellAttr(page, "data-sync"), "synced");
        assert.equal(await listedBuilds(page), 27);
        assert.match(await page.locator(".brand-version").innerText(), /Desktop v1\.0\.0/);
        const { requests, problems } = await shellState(page);
        assert.deepEqual(problems, []);
        assert.equal(requests[0].cmd, "get_preferred_languages");
        assert.deepEqual(requests.find((r) => r.cmd === "get_bootstrap").args, { lang: "en", etag: null });
        await page.screenshot({ path: `${artifacts}desktop-en.png` });
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "desktop mode picks Simplified Chinese and revalidates its cached document after a reload",
    async run({ browser, origin }) {
      const { context, page, errors } = await openPage(browser, { shell: { languages: ["zh-TW", "zh-CN"], bootstrap: liveBootstrap } });
      try {
        await page.goto(`${origin}/`);
        await waitForSync(page);
        assert.equal(await page.getAttribute("html", "lang"), "zh-Hans");
        assert.equal(await shellAttr(page, "data-sync"), "synced");
        assert.equal(await listedBuilds(page), 27);
        assert.equal(await page.locator(".launch-console button").first().innerText(), "自己选择构建");
        await page.reload();
        await waitForSync(page);
        assert.equal(await shellAttr(page, "data-sync"), "revalidated");
        assert.equal(await shellAttr(page, "data-source"), "live");
        const { requests } = await shellState(page);
        assert.deepEqual(requests.find((r) => r.cmd === "get_bootstrap").args, { lang: "zh", etag: '"snap-zh"' });
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "desktop mode shows the seed when the core cannot reach the service",
    async run({ browser, origin }) {
      const { context, page } = await openPage(browser, { shell: { languages: [], bootstrapError: "network-unavailable" }, locale: "en-GB" });
      try {
        await page.goto(`${origin}/`);
        await waitForSync(page);
        assert.equal(await page.getAttribute("html", "lang"), "en");
        assert.equal(await shellAttr(page, "data-source"), "seed");
        assert.equal(await shellAttr(page, "data-sync"), "network-unavailable");
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "browser preview without the shell boots offline from the seed",
    async run({ browser, origin }) {
      const { context, page, errors } = await openPage(browser, { locale: "zh-CN" });
      try {
        await page.goto(`${origin}/`);
        await waitForSync(page);
        assert.equal(await page.getAttribute("html", "lang"), "zh-Hans");
        assert.equal(await shellAttr(page, "data-native"), "false");
        assert.equal(await shellAttr(page, "data-source"), "seed");
        assert.equal(await shellAttr(page, "data-sync"), "network-unavailable");
        assert.ok(errors.every((e) => e.includes("ERR_INTERNET_DISCONNECTED")), errors.join("\n"));
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "browser preview reads the catalog from the fake service in English and revalidates it through a preflight",
    uses: "service",
    async run({ browser, origin, service, artifacts }) {
      const { context, page, errors } = await openPage(browser, { locale: "en-US", offMachine: "unrouted" });
      const bootstrap = "/api/v1/launcher/bootstrap?lang=en&hardware=1";
      try {
        const before = service.requests.length;
        await page.goto(`${origin}/`);
        await waitForSync(page);
        assert.equal(await page.getAttribute("html", "lang"), "en");
        assert.equal(await shellAttr(page, "data-native"), "false");
        assert.equal(await shellAttr(page, "data-source"), "live");
        assert.equal(await shellAttr(page, "data-sync"), "synced");
        // Without an ETag the request is a simple one: no preflight.
        assert.deepEqual(await serviceRequests(service, before, 1), [`GET ${bootstrap}`]);
        // The ETag reached the page only because the service exposes it to this origin.
        const cached = await page.evaluate(() => JSON.parse(localStorage.getItem("quillmere/bootstrap-v1/hardware-1/web/en")));
        assert.equal(cached.etag, serviceEtag("bootstrap-en.json"));
        assert.equal(cached.data.snapshotId, "fake-service-en");
        await page.screenshot({ path: `${artifacts}preview-service-en.png` });

        const reloaded = service.requests.length;
        await page.reload();
        await waitForSync(page);
        assert.equal(await shellAttr(page, "data-sync"), "revalidated");
        assert.equal(await shellAttr(page, "data-source"), "live");
        // If-None-Match is not a simple header: the browser asks first, then sends the conditional GET (304).
        assert.deepEqual(await serviceRequests(service, reloaded, 2), [`OPTIONS ${bootstrap}`, `GET ${bootstrap}`]);
        // Checked last: opening the library asks the service again.
        assert.equal(await listedBuilds(page), 3);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "browser preview picks Simplified Chinese and reads its document from the fake service",
    uses: "service",
    async run({ browser, origin, service }) {
      const { context, page, errors } = await openPage(browser, { locale: "zh-CN", offMachine: "unrouted" });
      try {
        const before = service.requests.length;
        await page.goto(`${origin}/`);
        await waitForSync(page);
        assert.equal(await page.getAttribute("html", "lang"), "zh-Hans");
        assert.equal(await shellAttr(page, "data-source"), "live");
        assert.equal(await shellAttr(page, "data-sync"), "synced");
        assert.deepEqual(await serviceRequests(service, before, 1), ["GET /api/v1/launcher/bootstrap?lang=zh&hardware=1"]);
        assert.equal(await listedBuilds(page), 4);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "every picture is served in its format and size",
    async run({ browser, origin }) {
      const { context, page } = await openPage(browser, {});
      try {
        await page.goto(`${origin}/`);
        for (const [path, type, width, height] of pictures) {
          const response = await page.request.get(`${origin}${path}`);
          assert.equal(response.status(), 200, path);
          assert.equal(response.headers()["content-type"], type, path);
          const size = await page.evaluate(async (src) => {
            const image = new Image();
            image.src = src;
            await image.decode();
            return [image.naturalWidth, image.naturalHeight];
          }, path);
          assert.deepEqual(size, [width, height], path);
        }
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "the page without its scripts is an empty dark page",
    async run({ browser, origin }) {
      const { context, page } = await openPage(browser, { javaScriptEnabled: false });
      try {
        await page.goto(`${origin}/`);
        assert.equal((await page.locator("body").innerText()).trim(), "");
        assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor), "rgb(12, 13, 27)");
        assert.equal(await page.title(), "Quillmere · VZK VI 桌面启动器");
      } finally {
        await context.close();
      }
    },
  },
];

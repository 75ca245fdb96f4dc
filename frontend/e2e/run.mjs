// Runs the end-to-end suite against the built page in Debian's Chromium. Non-interactive; exits non-zero when a
// test fails. Builds the page first when dist/ is missing.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./browser.mjs";
import { startServicePreview } from "./fake-service.mjs";
import { serveFolder } from "./server.mjs";
import { logicTests } from "./logic-tests.mjs";
import { managedTests } from "./managed-views.mjs";
import { reviewTests } from "./review-views.mjs";
import { serviceDocuments, tests as pageTests } from "./tests.mjs";
import { viewTests } from "./view-tests.mjs";

const tests = [...pageTests, ...viewTests, ...logicTests, ...managedTests, ...reviewTests];

const here = fileURLToPath(new URL(".", import.meta.url));
const dist = fileURLToPath(new URL("../dist/", import.meta.url));
const harnessDist = fileURLToPath(new URL("./harness-dist/", import.meta.url));
const artifacts = fileURLToPath(new URL("./artifacts/", import.meta.url));
mkdirSync(artifacts, { recursive: true });

if (!existsSync(`${dist}index.html`)) {
  execFileSync("npm", ["run", "--silent", "build"], { cwd: `${here}..`, stdio: "inherit" });
}

// The logic harness is small and always built fresh, so it never runs stale modules.
execFileSync("npx", ["vite", "build", "--config", "e2e/harness/vite.config.mjs"], { cwd: `${here}..`, stdio: "inherit" });

const only = process.argv[2];
// The preview reads the service itself; the page's policy lets it, and each test decides what answers.
const server = await serveFolder(dist.replace(/\/$/, ""), {
  connectOrigins: ["https://quillmere.app", "https://updates.quillmere.app"],
  serviceOrigin: "https://quillmere.app",
});
const harness = await serveFolder(harnessDist.replace(/\/$/, ""));
const browser = await launchBrowser();
// The tests against the fake service share one service, one page built for it and one browser, started for the
// first of them; when that start fails, every one of them fails with its reason.
let servicePreview;
const preview = () => (servicePreview ??= startServicePreview(serviceDocuments, { launchBrowser, serveFolder }));
let passed = 0;
let failed = 0;
let skipped = 0;
try {
  for (const test of tests) {
    if (only && !test.name.includes(only)) continue;
    const started = Date.now();
    try {
      const result = test.uses === "service"
        ? await test.run({ ...(await preview()), artifacts })
        : await test.run({ browser, origin: server.origin, harnessOrigin: harness.origin, artifacts, dist });
      if (result === "skipped") {
        skipped += 1;
        console.log(`e2e: skip ${test.name}`);
        continue;
      }
      passed += 1;
      console.log(`e2e: ok   ${test.name} (${Date.now() - started} ms)`);
    } catch (error) {
      failed += 1;
      console.log(`e2e: FAIL ${test.name}\n${error?.stack ?? error}`);
    }
  }
} finally {
  await browser.close();
  await server.close();
  await harness.close();
  await servicePreview?.then((started) => started.close(), () => {});
}
console.log(`e2e: ${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ""}`);
process.exit(failed > 0 ? 1 : 0);

// Runs a page against the real core: the page's script interface posts each request to the headless runner
// `quillmere-bridge` (one JSON message per line on its standard input) and every line it prints goes back to the
// page's receive function, exactly as the shell would deliver it.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

/** The runner of this tree's build, or the one QUILLMERE_BRIDGE names; undefined when neither exists. */
export function findBridgeRunner() {
  const candidates = [process.env.QUILLMERE_BRIDGE, fileURLToPath(new URL("../../build/bin/quillmere-bridge", import.meta.url))];
  return candidates.find((path) => path && existsSync(path));
}

export async function openCorePage(browser, url, runner) {
  const dataDir = mkdtempSync(join(tmpdir(), "quillmere-e2e-core-"));
  const child = spawn(runner, ["--data-dir", dataDir], { stdio: ["pipe", "pipe", "pipe"] });
  const stderr = [];
  child.stderr.on("data", (chunk) => stderr.push(String(chunk)));
  const context = await browser.newContext({ serviceWorkers: "block" });
  await context.route("**/*", (route) => {
    const host = new URL(route.request().url()).hostname;
    return host === "127.0.0.1" || host === "localhost" ? route.continue() : route.abort("internetdisconnected");
  });
  const traffic = [];
  await context.exposeFunction("__coreRelayPost", (text) => {
    traffic.push(JSON.parse(text));
    child.stdin.write(`${text}\n`);
  });
  await context.addInitScript(() => {
    window.__QUILLMERE_IPC__ = {
      platform: "Linux",
      post(message) {
        void window.__coreRelayPost(JSON.stringify(message));
      },
    };
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  createInterface({ input: child.stdout }).on("line", (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    traffic.push(message);
    void page.evaluate((m) => window.__QUILLMERE_IPC__.receive?.(m), message).catch(() => {});
  });
  await page.goto(url);
  return {
    page,
    errors,
    traffic,
    stderr,
    async close() {
      await context.close();
      child.stdin.end();
      await new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once("exit", resolve);
        setTimeout(() => child.kill("SIGTERM"), 5000).unref();
      });
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

const fakeShellSource = readFileSync(new URL("./fake-shell.js", import.meta.url), "utf8");

/** A page in a fresh context; every request off this machine is refused before it leaves. */
async function openPage(browser, { shell, origin } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, serviceWorkers: "block" });
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === "127.0.0.1" || url.hostname === "localhost") return route.continue();
    return route.abort("internetdisconnected");
  });
  if (shell) await context.addInitScript({ content: `${fakeShellSource};installFakeShell(${JSON.stringify(shell)});` });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  return { context, page, errors, url: origin };
}

export const tests = [
  {
    name: "desktop mode boots through the shell",
    async run({ browser, origin }) {
      const { context, page, errors } = await openPage(browser, { shell: { languages: ["en-US"] } });
      try {
        await page.goto(`${origin}/`);
        await page.locator(".launcher-shell").waitFor({ state: "attached" });
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
];

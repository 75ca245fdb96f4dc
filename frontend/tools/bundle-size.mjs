// Prints the size of every built script and style sheet, raw and after brotli, and warns when the application
// script passes its budget. Fails when the build holds other than the two script modules the page loads (the
// application and the shared module it imports).
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const budget = 300 * 1024;
const dir = new URL("../dist/assets/", import.meta.url).pathname;
const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
let app = 0;
for (const name of readdirSync(dir).sort()) {
  if (!/\.(js|css)$/.test(name)) continue;
  const bytes = readFileSync(join(dir, name));
  const br = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  if (/^index-.*\.js$/.test(name)) app = br;
  console.log(`bundle: ${name.padEnd(28)} ${kib(bytes.length).padStart(10)}  brotli ${kib(br).padStart(9)}`);
}
console.log(`bundle: application script after brotli ${kib(app)} (budget ${kib(budget)})`);
if (app > budget) console.warn("bundle: the application script is over its budget");

const scripts = readdirSync(dir).filter((name) => /\.js$/.test(name)).sort();
const page = readFileSync(new URL("../dist/index.html", import.meta.url), "utf8");
const named = [...page.matchAll(/(?:src|href)="\/assets\/([^"]+\.js)"/g)].map((m) => m[1]).sort();
if (scripts.length !== 2 || !/^index-/.test(scripts[0]) || !/^intl-/.test(scripts[1]) || named.join() !== scripts.join()) {
  console.error(`bundle: expected the modules index and intl, both named by the page; the build has ${scripts.join(", ")} and the page names ${named.join(", ")}`);
  process.exit(1);
}

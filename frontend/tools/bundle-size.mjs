// Prints the size of every built script and style sheet, raw and after brotli, and warns when the application
// script passes its budget.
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

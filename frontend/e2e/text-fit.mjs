// Checks that the text of a view fits where the layout puts it: no text element is cut (ellipsis, hidden
// overflow, a clamp) or wider than its box, nothing leaves the window, and the labels laid out on one line
// (buttons, tabs, menu items, badges, headlines, titles) take one line. The check itself is text-fit-check.js,
// which the real window's test runs in WebKitGTK as well.
import { readFileSync } from "node:fs";

const check = readFileSync(new URL("./text-fit-check.js", import.meta.url), "utf8").replace(/^(\/\/.*\n)+/, "").trim();

/** Text elements of `root` (a selector, the whole page by default) that do not fit. */
export async function textFitProblems(page, root = "body") {
  return page.evaluate(`(${check})(${JSON.stringify(root)})`);
}

/** The four window sizes the views are reviewed at. */
export const reviewSizes = [
  [1280, 720],
  [820, 900],
  [640, 900],
  [375, 800],
];

// Checks that the text of a view fits where the layout puts it: no text element is cut (ellipsis, hidden
// overflow, a clamp) or wider than its box, nothing leaves the window, and the labels laid out on one line
// (buttons, tabs, menu items, badges, headlines, titles) take one line.

/** Elements that hold a one-line label. Paragraphs and notes may wrap; these may not. */
export const oneLineSelectors = [
  "button",
  "[role=tab]",
  "[role=menuitem]",
  "[role=switch]",
  "h2",
  ".badge",
  ".news-tabs button",
  ".news-rows strong",
  ".news-feature strong",
  ".console-build strong",
  ".console-state",
  "th",
];

/** Text elements of `root` (a selector, the whole page by default) that do not fit. */
export async function textFitProblems(page, root = "body") {
  return page.evaluate(
    ({ rootSelector, oneLine }) => {
      const found = [];
      const width = document.documentElement.clientWidth;
      const describe = (el) => `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? `.${el.className.trim().split(/\s+/).join(".")}` : ""} "${el.textContent.trim().slice(0, 48)}"`;
      if (document.documentElement.scrollWidth > width + 1) found.push(`page is ${document.documentElement.scrollWidth}px wide`);
      // A box whose ancestor scrolls sideways (a strip, a table) may leave the window on purpose.
      const insideScroller = (el) => {
        for (let node = el.parentElement; node && node !== document.body; node = node.parentElement) {
          if (/(auto|scroll)/.test(getComputedStyle(node).overflowX)) return true;
        }
        return false;
      };
      const ownText = (el) => [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "");
      // Lines a piece of text takes, from the tops of its rendered fragments.
      const lines = (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const tops = [];
        for (const rect of range.getClientRects()) {
          if (rect.width < 1 || rect.height < 1) continue;
          if (!tops.some((top) => Math.abs(top - rect.top) < rect.height / 2)) tops.push(rect.top);
        }
        return tops.length;
      };
      const roots = rootSelector === "body" ? [document.body] : [...document.querySelectorAll(rootSelector)];
      for (const base of roots) {
        for (const el of base.querySelectorAll("*")) {
          if (!(el instanceof HTMLElement) || el.getClientRects().length === 0) continue;
          if (el.closest("[aria-hidden=true], pre, code, textarea, .visually-hidden, .sr-only")) continue;
          const style = getComputedStyle(el);
          if (style.visibility === "hidden" || style.display === "contents") continue;
          if (ownText(el) && style.display !== "inline") {
            if (el.scrollWidth > el.clientWidth + 1) found.push(`${describe(el)} is cut: ${el.scrollWidth}px of text in ${el.clientWidth}px`);
            const clamped = style.webkitLineClamp !== "none" && style.webkitLineClamp !== "" || /(hidden|clip)/.test(style.overflowY);
            if (clamped && el.scrollHeight > el.clientHeight + 1) found.push(`${describe(el)} is cut: ${el.scrollHeight}px of text in ${el.clientHeight}px high`);
            const box = el.getBoundingClientRect();
            if (!insideScroller(el) && (box.right > width + 1 || box.left < -1)) found.push(`${describe(el)} leaves the window`);
          }
          // A button laid out as a card (blocks inside) is checked through its parts.
          const card = [...el.children].some((child) => !/^inline/.test(getComputedStyle(child).display) && getComputedStyle(child).display !== "none");
          if (el.matches(oneLine) && !card && el.textContent.trim() !== "" && lines(el) > 1) found.push(`${describe(el)} wraps to ${lines(el)} lines`);
        }
      }
      return found;
    },
    { rootSelector: root, oneLine: oneLineSelectors.join(", ") },
  );
}

/** The four window sizes the views are reviewed at. */
export const reviewSizes = [
  [1280, 720],
  [820, 900],
  [640, 900],
  [375, 800],
];

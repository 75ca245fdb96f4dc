// Keyboard movement inside a list or a group of toggles that is one Tab stop: the arrow keys, Home and End move
// the focus between its items, and the item that has the focus is the one Tab comes back to.
import type { KeyboardEvent } from "react";

type Orientation = "vertical" | "horizontal" | "both";

const forward: Record<Orientation, string[]> = { vertical: ["ArrowDown"], horizontal: ["ArrowRight"], both: ["ArrowDown", "ArrowRight"] };
const backward: Record<Orientation, string[]> = { vertical: ["ArrowUp"], horizontal: ["ArrowLeft"], both: ["ArrowUp", "ArrowLeft"] };

/** The index the focus moves to for `key` among `count` items from `from`, or -1 when the key does not move it. */
export function rovingTarget(key: string, from: number, count: number, orientation: Orientation): number {
  if (count === 0) return -1;
  if (forward[orientation].includes(key)) return Math.min(count - 1, from + 1);
  if (backward[orientation].includes(key)) return Math.max(0, from - 1);
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return -1;
}

/** A keydown handler for the element that holds the items matched by `items`. */
export function rovingKeyDown(items: string, orientation: Orientation = "vertical") {
  return (event: KeyboardEvent<HTMLElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const all = [...event.currentTarget.querySelectorAll<HTMLElement>(items)];
    const from = all.findIndex((item) => item === document.activeElement);
    if (from < 0) return;
    const to = rovingTarget(event.key, from, all.length, orientation);
    if (to < 0) return;
    event.preventDefault();
    for (const item of all) item.tabIndex = -1;
    all[to].tabIndex = 0;
    all[to].focus();
    all[to].scrollIntoView?.({ block: "nearest", inline: "nearest" });
  };
}

/** The tab index of one item: the chosen item (or the first, when none is) is the group's Tab stop. */
export const rovingIndex = (chosen: boolean) => (chosen ? 0 : -1);

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { messagesByLocale } from "../i18n/messages";

// The views of the player's own machine name their message keys literally; every one must be in both tables.
const folders = ["packages", "runs", "saves", "gamesearch", "settings"];

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? sources(path) : /\.tsx?$/.test(name) && !name.includes(".test.") ? [path] : [];
  });
}

describe("message keys of the managed views", () => {
  it("are all in both tables", () => {
    const used = new Set<string>();
    for (const folder of folders) {
      for (const file of sources(join(__dirname, folder))) {
        const text = readFileSync(file, "utf8");
        for (const m of text.matchAll(/\bt\(\s*"([^"]+)"/g)) used.add(m[1]);
        for (const m of text.matchAll(/\bt\(\s*([^()]*\?[^()]*)\)/g)) for (const q of m[1].matchAll(/[?:]\s*"([^"]+)"/g)) used.add(q[1]);
      }
    }
    expect(used.size).toBeGreaterThan(100);
    const missing = [...used].filter((key) => !Object.hasOwn(messagesByLocale.en, key) || !Object.hasOwn(messagesByLocale["zh-Hans"], key));
    expect(missing).toEqual([]);
  });
});

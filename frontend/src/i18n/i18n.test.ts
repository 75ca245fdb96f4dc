import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { createIntl } from "react-intl";
import { parse, TYPE, type MessageFormatElement } from "@formatjs/icu-messageformat-parser";
import { messagesByLocale } from "./messages";
import { contentLanguage, resolveLocale } from "./locale";
import { defaultTranslate, ignoreIntlErrors, translateIfKnown, type Translate } from "./translate";
import { exitedAbnormally, launchIssueMessage, messageKeyForError, repositoryProblemKey } from "./errors";

const zh = messagesByLocale["zh-Hans"];
const en = messagesByLocale.en;

function translator(locale: "zh-Hans" | "en"): Translate {
  const intl = createIntl({ locale, messages: messagesByLocale[locale], onError: ignoreIntlErrors });
  return (key, values) => intl.formatMessage({ id: key }, values) as string;
}

function argumentsOf(elements: MessageFormatElement[], into = new Set<string>()): Set<string> {
  for (const element of elements) {
    if ("value" in element && element.type !== TYPE.literal) into.add(element.value as string);
    if (element.type === TYPE.plural || element.type === TYPE.select) {
      for (const option of Object.values(element.options)) argumentsOf(option.value, into);
    }
  }
  return into;
}

function hasPlural(elements: MessageFormatElement[]): boolean {
  return elements.some((e) => e.type === TYPE.plural);
}

describe("message catalogue", () => {
  it("holds the same keys in both tables, with differing, non-empty texts and no ASCII apostrophe", () => {
    expect(Object.keys(zh).sort()).toEqual(Object.keys(en).sort());
    for (const key of Object.keys(zh)) {
      expect(zh[key], key).not.toBe("");
      expect(zh[key], key).not.toBe(en[key]);
      expect(`${zh[key]}${en[key]}`, key).not.toContain("'");
    }
  });

  it("takes the same named arguments in both languages, with plurals (one/other) only in English", () => {
    for (const key of Object.keys(zh)) {
      const zhAst = parse(zh[key]);
      const enAst = parse(en[key]);
      expect([...argumentsOf(zhAst)].sort(), key).toEqual([...argumentsOf(enAst)].sort());
      expect(hasPlural(zhAst), key).toBe(false);
      for (const element of enAst) {
        if (element.type === TYPE.plural) expect(Object.keys(element.options).sort(), key).toEqual(["one", "other"]);
      }
    }
  });

  it("formats plurals and grouped numbers by the language's rules", () => {
    const t = translator("en");
    expect(t("discovery.counts", { count: 1, usable: 0 })).toBe("1 folder scanned · 0 selectable");
    expect(t("discovery.counts", { count: 0, usable: 0 })).toBe("0 folders scanned · 0 selectable");
    expect(t("discovery.counts", { count: 20000, usable: 2 })).toBe("20,000 folders scanned · 2 selectable");
    expect(translator("zh-Hans")("discovery.counts", { count: 20000, usable: 2 })).toBe("已扫描 20,000 个目录 · 2 个可选");
    expect(t("diagnostics.dataVersion", { version: 1, count: 1 })).toBe("v1 · 1 build");
    expect(t("diagnostics.dataVersion", { version: 1, count: 27 })).toBe("v1 · 27 builds");
    expect(defaultTranslate("diagnostics.dataVersion", { version: 1, count: 27 })).toBe("v1 · 27 个构建");
  });

  it("shows a missing key as itself, and translates only catalogue keys", () => {
    expect(translator("en")("no.such.key")).toBe("no.such.key");
    expect(defaultTranslate("no.such.key")).toBe("no.such.key");
    expect(translateIfKnown(translator("en"), "task.failed")).toBe("Task failed");
    expect(translateIfKnown(translator("en"), "busy")).toBe("busy");
    expect(translateIfKnown(translator("en"), "Command foo not found")).toBe("Command foo not found");
    expect(defaultTranslate("task.failed")).toBe("任务失败");
  });
});

/** Every source file of the page outside tests and generated code. */
function sourceFiles(dir = join(__dirname, "..")): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return ["generated", "testing", "seed"].includes(entry.name) ? [] : sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// Dotted texts in the sources that are not message keys: file names, hosts and versions.
const notKeys = /\.(json|png|jpg|webp|css|html|js|mjs|ts|tsx|app|com|gg|example)$|^(www|store|qm|discord)\./;

describe("keys used by the page", () => {
  it("exist in the catalogue, whether passed to a translator or kept as a key in a table", () => {
    const missing: string[] = [];
    for (const file of sourceFiles()) {
      const text = readFileSync(file, "utf8");
      const dotted = [...text.matchAll(/"((?=[a-z0-9.]*[a-z])[a-z0-9]+(?:\.[a-zA-Z0-9_]+)+)"/g)].map((m) => m[1]);
      const words = [...text.matchAll(/\bt\(\s*"([a-z0-9]+)"/g)].map((m) => m[1]);
      for (const key of [...dotted, ...words]) {
        if (!notKeys.test(key) && !Object.hasOwn(en, key)) missing.push(`${key} (${file.slice(file.indexOf("src/"))})`);
      }
    }
    expect(missing).toEqual([]);
  });
});

describe("resolveLocale", () => {
  it.each([
    ["system", ["zh-TW", "en-US"], "en"],
    ["system", ["zh-TW"], "zh-Hans"],
    ["system", ["zh-HK", "zh-Hant", "zh-SG"], "zh-Hans"],
    ["system", ["zh"], "zh-Hans"],
    ["system", ["zh-CN"], "zh-Hans"],
    ["system", ["fr-FR", "de-DE"], "zh-Hans"],
    ["system", [], "zh-Hans"],
    ["system", ["not a tag!", "en-GB"], "en"],
    ["en", ["zh-CN"], "en"],
    ["zh-Hans", ["en-US"], "zh-Hans"],
    ["bogus", ["en-US"], "en"],
  ])("%s with %j gives %s", (setting, languages, expected) => {
    expect(resolveLocale(setting, languages)).toBe(expected);
  });

  it("maps locales to content languages", () => {
    expect(contentLanguage("zh-Hans")).toBe("zh");
    expect(contentLanguage("en")).toBe("en");
  });
});

describe("error sentences", () => {
  it("knows only the table's own codes", () => {
    expect(messageKeyForError("busy")).toBe("a.build.or.installation.is.already.using");
    expect(messageKeyForError("asset-unavailable")).toBe("availability.networkFile");
    for (const code of ["not-installed", "toString", "constructor", 5, null]) expect(messageKeyForError(code)).toBeUndefined();
  });

  it("has every sentence key in the catalogue", () => {
    const codes = ["source-unavailable", "busy", "io", "download-interrupted", "game-executable-format"];
    for (const code of codes) expect(Object.hasOwn(zh, messageKeyForError(code)!), code).toBe(true);
    expect(launchIssueMessage({ launchDiagnostic: { issue: "shader-files" } }, translator("en"))).toBe(
      "The program could not read shader files. Uninstall this version and download it again with the launcher.",
    );
    expect(launchIssueMessage({ launchDiagnostic: { issue: "memory-allocation" } })).toContain("程序无法分配所需的内存");
    expect(launchIssueMessage({})).toBeUndefined();
  });

  it("tells abnormal exits", () => {
    expect(exitedAbnormally({ running: false, stoppedByUser: false, exitCode: 0 })).toBe(false);
    expect(exitedAbnormally({ running: false, stoppedByUser: false, exitCode: 3 })).toBe(true);
    expect(exitedAbnormally({ running: false, stoppedByUser: false, exitCode: null })).toBe(false);
    expect(exitedAbnormally({ running: false, stoppedByUser: false })).toBe(false);
    expect(exitedAbnormally({ running: true, exitCode: 3 })).toBe(false);
    expect(exitedAbnormally({ running: false, stoppedByUser: true, exitCode: 3 })).toBe(false);
  });

  it("names repository problems, unavailable first", () => {
    expect(repositoryProblemKey({ hardwareStatus: { reasons: ["repository_unlisted", "repository_unavailable"] } })).toBe(
      "availability.repoShort",
    );
    expect(repositoryProblemKey({ hardwareStatus: { reasons: ["repository_unlisted"] } })).toBe("availability.unlistedShort");
    expect(repositoryProblemKey({})).toBeUndefined();
  });
});

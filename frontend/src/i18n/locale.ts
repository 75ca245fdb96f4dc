import type { Locale } from "./messages";

export type LanguageSetting = "system" | Locale;
export type ContentLanguage = "zh" | "en";

function localeOfTag(tag: unknown): Locale | undefined {
  if (typeof tag !== "string") return undefined;
  let parsed: Intl.Locale;
  try {
    parsed = new Intl.Locale(tag);
  } catch {
    return undefined;
  }
  if (parsed.language === "en") return "en";
  if (parsed.language !== "zh") return undefined;
  let script = parsed.script;
  if (!script) {
    try {
      script = parsed.maximize().script;
    } catch {
      script = undefined;
    }
  }
  return script === "Hans" ? "zh-Hans" : undefined;
}

/** The interface locale from the stored language setting and the system's languages, most preferred first. */
export function resolveLocale(languageSetting: unknown, systemLanguages: readonly unknown[]): Locale {
  if (languageSetting === "zh-Hans" || languageSetting === "en") return languageSetting;
  for (const tag of systemLanguages ?? []) {
    const locale = localeOfTag(tag);
    if (locale) return locale;
  }
  return "zh-Hans";
}

export function contentLanguage(locale: unknown): ContentLanguage {
  return locale === "en" ? "en" : "zh";
}

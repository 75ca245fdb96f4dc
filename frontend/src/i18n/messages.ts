import en from "./messages/en.json";
import zhHans from "./messages/zh-Hans.json";

export type Locale = "zh-Hans" | "en";
export type MessageTable = Record<string, string>;

export const defaultLocale: Locale = "zh-Hans";

export const messagesByLocale: Record<Locale, MessageTable> = {
  "zh-Hans": zhHans as MessageTable,
  en: en as MessageTable,
};

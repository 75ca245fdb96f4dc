import { serviceOrigin } from "../config";
import type { ContentLanguage } from "../i18n/locale";
import { isDateText, isPlainObject, isSlug } from "./rules";
import type { NewsItem } from "./types";

const trimmed = (value: unknown) => (typeof value === "string" ? value.trim() : "");

/**
 * Turns a published news feed {items, total} of the service into news items of one content language. Answers
 * undefined for a feed that is unusable: not an object, items not a list, or items present but none usable.
 */
export function normalizeNewsFeed(feed: unknown, lang: ContentLanguage = "zh"): NewsItem[] | undefined {
  if (!isPlainObject(feed)) return undefined;
  if (feed.items === null && feed.total === 0) return [];
  if (!Array.isArray(feed.items)) return undefined;
  const taken: NewsItem[] = [];
  const slugs = new Set<string>();
  for (const item of feed.items) {
    if (!isPlainObject(item) || item.status !== "published") continue;
    const { slug, category, publishedAt } = item;
    if (!isSlug(slug, Infinity) || typeof category !== "string" || !isDateText(publishedAt)) continue;
    const titleZh = trimmed(item.titleZh);
    const titleEn = trimmed(item.titleEn);
    const useEnglish = titleEn !== "" && (lang === "en" || titleZh === "");
    const title = useEnglish ? titleEn : titleZh;
    const titleLanguage: ContentLanguage = useEnglish ? "en" : "zh";
    if (title === "" || slugs.has(slug as string)) continue;
    slugs.add(slug as string);
    const entry: NewsItem = {
      slug: slug as string,
      title,
      category,
      categoryCode: category,
      publishedAt: publishedAt as string,
      coverURL: typeof item.coverUrl === "string" ? item.coverUrl : "",
      webURL: `${serviceOrigin}/news/${slug as string}?lang=${lang}`,
    };
    if (titleLanguage !== lang) entry.titleLanguage = titleLanguage;
    taken.push(entry);
  }
  return taken.length === 0 && feed.items.length > 0 ? undefined : taken;
}

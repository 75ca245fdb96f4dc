// The stories the news island shows, made from the service's news items, the catalog's highlights or the four
// built-in stories, with every link and picture checked to be the service's own.
import { serviceOrigin } from "../../config";
import type { NewsItem } from "../../catalog/types";
import type { Translate } from "../../i18n/translate";
import { fallbackNewsCover, wallpapers } from "../pictures";

export const newsCategories = [
  { code: "project_flash", labelKey: "porting.news" },
  { code: "vzk_news", labelKey: "vzk.news" },
  { code: "tech_bench", labelKey: "hardware.tests" },
  { code: "site_notice", labelKey: "announcements" },
] as const;

export interface Story {
  id: string;
  title: string;
  titleLanguage?: "zh" | "en";
  category: string;
  categoryCode: string;
  date?: string;
  cover: string;
  summary: string;
  url?: string;
}

const builtIn = [
  { id: "local-watch", titleKey: "pc.build.observations.and.test.leads", category: "project_flash", cover: 1, summaryKey: "the.build.library.tracks.community.projects.their" },
  { id: "local-gpu", titleKey: "checking.compatibility.on.a.dual.gpu.pc", category: "tech_bench", cover: 2, summaryKey: "directx.12.shader.model.mesh.shaders.and" },
  { id: "local-offline", titleKey: "offline.snapshots.and.build.downloads", category: "site_notice", cover: 3, summaryKey: "you.can.browse.saved.build.records.and" },
  { id: "local-atlas", titleKey: "wetland.lookout.tower.wallpaper.gallery", category: "site_notice", cover: 4, summaryKey: "explore.tamsel.city.and.its.surroundings.in" },
] as const;

export function categoryLabel(code: string, t: Translate): string {
  const known = newsCategories.find((c) => c.code === code);
  return t(known ? known.labelKey : "news");
}

/** A non-blank address on the service's own origin, without a user name or password; else undefined. */
export function serviceAddress(text: unknown, origin = serviceOrigin): URL | undefined {
  if (typeof text !== "string" || text.trim() === "") return undefined;
  try {
    const url = new URL(text, origin);
    if (url.origin !== origin || url.username !== "" || url.password !== "") return undefined;
    return url;
  } catch {
    return undefined;
  }
}

export function makeStories(items: readonly NewsItem[] | null | undefined, linksAllowed: boolean, t: Translate, origin = serviceOrigin): Story[] {
  if (!items || items.length === 0) {
    return builtIn.map((s) => ({
      id: s.id,
      title: t(s.titleKey),
      category: categoryLabel(s.category, t),
      categoryCode: s.category,
      cover: wallpapers[s.cover].picture,
      summary: t(s.summaryKey),
    }));
  }
  return items.map((item, i) => {
    const category = categoryLabel(item.categoryCode, t);
    const cover = linksAllowed ? serviceAddress(item.coverURL, origin) : undefined;
    const page = linksAllowed ? serviceAddress(item.webURL, origin) : undefined;
    const usablePage = page && page.pathname === `/news/${encodeURIComponent(item.slug)}` ? page.href : undefined;
    const story: Story = {
      id: item.slug,
      title: item.title,
      category,
      categoryCode: item.categoryCode,
      date: item.publishedAt.slice(0, 10) || undefined,
      cover: cover ? cover.href : fallbackNewsCover(i),
      summary: item.category === item.categoryCode ? category : item.category,
      url: usablePage,
    };
    if (item.titleLanguage) story.titleLanguage = item.titleLanguage;
    return story;
  });
}

/** The link with the campaign parameters of where it was opened from. */
export function withCampaign(url: string, content: "news_banner" | "news_list" | "news_index"): string {
  const address = new URL(url);
  address.searchParams.set("utm_source", "launcher");
  address.searchParams.set("utm_medium", "desktop_app");
  address.searchParams.set("utm_content", content);
  return address.href;
}

import { ChevronLeft, ChevronRight, ExternalLink } from "lucide-react";
import { useEffect, useState } from "react";
import { serviceOrigin } from "../../config";
import type { NewsItem } from "../../catalog/types";
import { contentLanguage } from "../../i18n/locale";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";
import { rovingIndex, rovingKeyDown } from "../common/roving";
import { Icon } from "../common/controls";
import { useOpenExternal } from "../common/useOpen";
import { protagonists } from "../home/Stage";
import { fallbackNewsCover } from "../pictures";
import { makeStories, newsCategories, withCampaign, type Story } from "./stories";

export function StoryTitle({ story, id, className }: { story: Story; id?: string; className?: string }) {
  const t = useTranslate();
  if (!story.titleLanguage) return <span id={id} className={className}>{story.title}</span>;
  const english = story.titleLanguage === "en";
  return (
    <span id={id} className={className}>
      <span className="news-original-language" title={t("news.fallbackLanguage", { language: t(english ? "news.languageEnglish" : "news.languageChinese") })}>
        {english ? "EN" : "简中"}
      </span>{" "}
      <span lang={english ? "en" : "zh-Hans"}>{story.title}</span>
    </span>
  );
}

function useOpenStory() {
  const showDetail = useLauncherStore((s) => s.showDetail);
  const open = useOpenExternal();
  return (story: Story, content: "news_banner" | "news_list") => {
    if (!story.url) {
      showDetail({
        slug: story.id,
        title: story.title,
        category: story.category,
        categoryCode: story.categoryCode,
        publishedAt: story.date ?? "",
        coverURL: story.cover,
        webURL: "",
        ...(story.titleLanguage ? { titleLanguage: story.titleLanguage } : {}),
        summary: story.summary,
      } as NewsItem);
      return;
    }
    void open(withCampaign(story.url, content), "could.not.open.the.article.in.your");
  };
}

type CacheEntry = { category: string; language: string; offline: boolean; items: NewsItem[] | null };

export function NewsIsland({ character }: { character: string }) {
  const t = useTranslate();
  const bridge = useLauncherStore((s) => s.bridge);
  const published = useLauncherStore((s) => s.publishedNews);
  const dataSource = useLauncherStore((s) => s.dataSource);
  const highlights = useLauncherStore((s) => s.bootstrap.newsHighlights);
  const offline = useLauncherStore((s) => s.simulateOffline);
  const locale = useLauncherStore((s) => s.locale);
  const language = contentLanguage(locale);
  const open = useOpenExternal();
  const openStory = useOpenStory();
  const [tab, setTab] = useState("all");
  const [cache, setCache] = useState<CacheEntry | null>(null);
  const [position, setPosition] = useState(0);
  const [coverFailed, setCoverFailed] = useState<string | null>(null);

  const source = published ?? (dataSource !== "seed" ? highlights : null);
  const linksAllowed = !offline && (published !== null || dataSource === "live");
  const stories = makeStories(source && source.length > 0 ? source : null, linksAllowed, t);
  const carousel = stories.slice(0, 4);
  const current = carousel[position % carousel.length];
  const currentIndex = position % carousel.length;

  useEffect(() => {
    if (tab === "all") return;
    let live = true;
    bridge.getNews({ category: tab, lang: language, offline }).then(
      (items) => live && setCache({ category: tab, language, offline, items: items ?? null }),
      () => live && setCache({ category: tab, language, offline, items: null }),
    );
    return () => void (live = false);
  }, [bridge, tab, language, offline]);

  const entry = cache && cache.category === tab && cache.language === language && cache.offline === offline ? cache : null;
  const pool = tab !== "all" && entry && entry.items && entry.items.length > 0 ? makeStories(entry.items, !offline, t) : stories;
  const rows = (tab === "all" ? pool : pool.filter((s) => s.categoryCode === tab)).slice(0, 4);
  const tabLabel = newsCategories.find((c) => c.code === tab)?.labelKey;
  const emptyText =
    entry && (!entry.items || entry.items.length === 0) && !offline
      ? t("could.not.load.this.category")
      : entry || offline
        ? t("news.emptyCategory", { category: tabLabel ? t(tabLabel) : "" })
        : t("loading.news");
  const dayMonth = new Intl.DateTimeFormat(locale, { day: "numeric", month: "numeric", timeZone: "UTC" });
  const highlighted = protagonists.find((p) => p.id === character);
  const cover = coverFailed === current.id ? fallbackNewsCover(currentIndex) : current.cover;

  const openSite = () => {
    const site = new URL(`${serviceOrigin}/news/`);
    site.searchParams.set("lang", language);
    if (tab !== "all") site.searchParams.set("category", tab);
    void open(withCampaign(site.href, "news_index"), "could.not.open.the.news.site");
  };

  return (
    <section id="left-dock" className="news-island" aria-label={t("observatory.brief")}>
      <div className="news-carousel">
        <button
          type="button"
          className="news-feature"
          aria-haspopup={current.url ? undefined : "dialog"}
          onClick={() => openStory(current, "news_banner")}
        >
          <img
            src={cover}
            alt=""
            decoding="async"
            width={640}
            height={360}
            onError={() => {
              if (cover !== fallbackNewsCover(currentIndex)) setCoverFailed(current.id);
            }}
          />
          <span className="news-feature-category" id="news-feature-category">
            {current.category}
          </span>
          <StoryTitle story={current} id="news-feature-title" className="news-feature-title" />
        </button>
        <div className="carousel-controls" role="group" aria-label={t("featured.news.carousel")}>
          <button type="button" className="icon-button" aria-label={t("previous.story")} data-tip={t("previous.story")} onClick={() => setPosition((currentIndex - 1 + carousel.length) % carousel.length)}>
            <Icon icon={ChevronLeft} />
          </button>
          <div className="news-slide-dots" aria-hidden="true">
            {carousel.map((s, i) => (
              <span key={s.id} data-current={i === currentIndex ? "true" : undefined} />
            ))}
          </div>
          <button type="button" className="icon-button" aria-label={t("next.story")} data-tip={t("next.story")} data-tip-side="end" onClick={() => setPosition((currentIndex + 1) % carousel.length)}>
            <Icon icon={ChevronRight} />
          </button>
        </div>
        <p className="visually-hidden" role="status">
          {t("news.storyPosition", { position: currentIndex + 1, total: carousel.length })}
        </p>
      </div>
      <div className="news-toolbar">
        <div className="news-tabs" role="group" aria-label={t("news.categories")} onKeyDown={rovingKeyDown("button", "horizontal")}>
          <button type="button" aria-pressed={tab === "all"} tabIndex={rovingIndex(tab === "all")} onClick={() => setTab("all")}>
            {t("all.news")}
          </button>
          {newsCategories.map((c) => (
            <button key={c.code} type="button" aria-pressed={tab === c.code} tabIndex={rovingIndex(tab === c.code)} onClick={() => setTab(c.code)}>
              {t(c.labelKey)}
            </button>
          ))}
        </div>
      </div>
      <ul className="news-rows" onKeyDown={rovingKeyDown("li > button")}>
        {tab !== "all" && rows.length === 0 ? (
          <li className="news-empty" role="status">
            {emptyText}
          </li>
        ) : (
          rows.map((story, index) => (
            <li key={story.id}>
              <button type="button" tabIndex={rovingIndex(index === 0)} aria-haspopup={story.url ? undefined : "dialog"} onClick={() => openStory(story, "news_list")}>
                <span className="news-category" data-category={story.categoryCode}>
                  {story.category}
                </span>
                <StoryTitle story={story} className="news-row-title" />
                {story.date ? <time dateTime={story.date}>{dayMonth.format(new Date(`${story.date}T00:00:00Z`))}</time> : null}
              </button>
            </li>
          ))
        )}
      </ul>
      <footer className="news-footer">
        <p className="muted">{t("out.on.consoles.pc.date.pending")}</p>
        <div className="news-footer-links">
          {highlighted ? <span className="view-badge">{t("news.characterView", { name: t(highlighted.nameKey) })}</span> : null}
          <button type="button" className="news-site-link quiet-button" data-tip={t("open.quillmere.news")} data-tip-side="end" onClick={openSite}>
            {t("website")}
            <Icon icon={ExternalLink} size={15} />
          </button>
        </div>
      </footer>
    </section>
  );
}

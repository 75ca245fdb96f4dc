import { ExternalLink } from "lucide-react";
import { isHttpsUrl } from "../../catalog/rules";
import type { NewsItem } from "../../catalog/types";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";
import { Icon } from "../common/controls";
import { DialogFrame } from "../common/DialogFrame";
import { useOpenExternal } from "../common/useOpen";
import { makeStories, type Story } from "./stories";

export function NewsDetail({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const item = useLauncherStore((s) => s.detailItem) as (NewsItem & { summary?: string }) | null;
  const published = useLauncherStore((s) => s.publishedNews);
  const highlights = useLauncherStore((s) => s.bootstrap.newsHighlights);
  const dataSource = useLauncherStore((s) => s.dataSource);
  const offline = useLauncherStore((s) => s.simulateOffline);
  const locale = useLauncherStore((s) => s.locale);
  const open = useOpenExternal();
  if (!item) return null;
  const linksAllowed = dataSource === "live" && !offline;
  const builtIn = item.slug.startsWith("local-");
  const list = builtIn ? null : (published ?? highlights);
  const stories = makeStories(list && list.length > 0 ? list : null, linksAllowed, t);
  const stored: Story = {
    id: item.slug,
    title: item.title,
    category: item.category,
    categoryCode: item.categoryCode,
    date: item.publishedAt || undefined,
    cover: item.coverURL,
    summary: item.summary ?? "",
  };
  const story = stories.find((s) => s.id === item.slug) ?? stored;
  const dateText = story.date ? new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeZone: "UTC" }).format(new Date(`${story.date}T00:00:00Z`)) : null;
  return (
    <DialogFrame id="detail-dialog" title={story.title} onClose={onClose}>
      <article className="news-detail">
        <img src={story.cover} alt="" decoding="async" width={640} height={360} />
        <p className="article-meta">
          <span>{story.category}</span>
          {dateText ? <time dateTime={story.date}>{dateText}</time> : null}
        </p>
        <p dir="auto">{story.summary}</p>
        {linksAllowed && story.url && isHttpsUrl(story.url) ? (
          <button type="button" className="secondary-button" onClick={() => void open(story.url!, "could.not.open.the.full.story")}>
            <Icon icon={ExternalLink} />
            {t("read.full.story")}
          </button>
        ) : null}
      </article>
    </DialogFrame>
  );
}

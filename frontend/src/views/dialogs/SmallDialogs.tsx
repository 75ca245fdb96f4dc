import { ExternalLink } from "lucide-react";
import { useState } from "react";
import { useTranslate } from "../../i18n/translate";
import { Icon } from "../common/controls";
import { rovingIndex, rovingKeyDown } from "../common/roving";
import { DialogFrame } from "../common/DialogFrame";
import { officialLinks } from "../common/links";
import { useOpenExternal } from "../common/useOpen";
import { wallpapers } from "../pictures";

export function OfficialDialog({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const open = useOpenExternal();
  return (
    <DialogFrame id="official-dialog" title={t("official.console.guide")} onClose={onClose}>
      <div className="workspace-panel">
        <p>{t("check.kestrune.games.or.your.console.store")}</p>
        <ul className="official-links">
          {officialLinks.map((link) => (
            <li key={link.url}>
              <button type="button" className="secondary-button" onClick={() => void open(link.url, "could.not.open.the.external.link")}>
                <Icon icon={ExternalLink} />
                {link.labelKey ? t(link.labelKey) : link.label}
              </button>
            </li>
          ))}
        </ul>
      </div>
    </DialogFrame>
  );
}

export function AtlasDialog({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const [chosen, setChosen] = useState(0);
  const shown = wallpapers[chosen];
  return (
    <DialogFrame id="atlas-dialog" title={t("wallpaper.gallery")} className="wide-modal" onClose={onClose}>
      <figure className="atlas-preview">
        <img src={shown.picture} alt={t(shown.titleKey)} decoding="async" />
        <figcaption>{t(shown.titleKey)}</figcaption>
      </figure>
      <div className="atlas-thumbnails" role="group" aria-label={t("wallpaper.gallery")} onKeyDown={rovingKeyDown("button", "both")}>
        {wallpapers.map((wallpaper, index) => (
          <button key={wallpaper.picture} type="button" aria-pressed={index === chosen} tabIndex={rovingIndex(index === chosen)} onClick={() => setChosen(index)}>
            <img src={wallpaper.picture} alt="" loading="lazy" decoding="async" width={160} height={90} />
            <span>{t(wallpaper.titleKey)}</span>
          </button>
        ))}
      </div>
    </DialogFrame>
  );
}

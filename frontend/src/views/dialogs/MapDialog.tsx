import { ExternalLink, Map as MapIcon, RotateCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { serviceOrigin } from "../../config";
import { contentLanguage } from "../../i18n/locale";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";
import { Icon } from "../common/controls";
import { DialogFrame } from "../common/DialogFrame";
import { useOpenExternal } from "../common/useOpen";

export const mapReadyMessage = "qvz:map-ready";
/** How long the map page may take to load before the dialog offers a reload and the browser. */
export const mapLoadDeadlineMs = 10000;

/** The embedded and the browser address of the service's map, by language, consent and program form. */
export function mapAddresses(lang: "zh" | "en", consent: string | undefined, native: boolean, origin = serviceOrigin) {
  const base = `${origin}/map?lang=${lang}`;
  const from = consent === "on" ? "launcher" : native ? "launcher-private" : undefined;
  return { embedded: from ? `${base}&from=${from}` : base, browser: consent === "on" ? `${base}&from=launcher-browser` : base };
}

export function MapDialog({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const bridge = useLauncherStore((s) => s.bridge);
  const locale = useLauncherStore((s) => s.locale);
  const offline = useLauncherStore((s) => s.simulateOffline);
  const open = useOpenExternal();
  const telemetry = "telemetry" in bridge ? bridge.telemetry : undefined;
  const consent = telemetry?.getConsent();
  const addresses = mapAddresses(contentLanguage(locale), consent, bridge.native);
  const [reloads, setReloads] = useState(0);
  const [load, setLoad] = useState<"loading" | "ready" | "error">("loading");
  const frame = useRef<HTMLIFrameElement>(null);

  // A page that cannot be reached may never report a load at all (a refused or stalled navigation), so a load
  // that has not finished in time counts as failed; a late load still shows the map.
  useEffect(() => {
    setLoad("loading");
    if (offline) return;
    const timer = setTimeout(() => setLoad((now) => (now === "loading" ? "error" : now)), mapLoadDeadlineMs);
    return () => clearTimeout(timer);
  }, [addresses.embedded, reloads, offline]);

  // The map page says once per load that it is ready; only its own origin and window count, and only once.
  useEffect(() => {
    if (!telemetry || consent !== "on" || offline) return;
    let recorded = false;
    const onMessage = (event: MessageEvent) => {
      if (recorded || event.origin !== serviceOrigin || event.source !== frame.current?.contentWindow || event.data !== mapReadyMessage) return;
      recorded = true;
      telemetry.record("map_ready");
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [telemetry, consent, offline, reloads, addresses.embedded]);

  const openInBrowser = () => void open(addresses.browser, "could.not.open.the.map.in.browser");
  const reloadButton = (
    <button type="button" className="icon-button" aria-label={t("reload.map")} data-tip={t("reload.map")} data-tip-side="end" onClick={() => setReloads((n) => n + 1)}>
      <Icon icon={RotateCw} />
    </button>
  );
  return (
    <DialogFrame
      id="map-dialog"
      title={t("interactive.map")}
      className="map-modal"
      onClose={onClose}
      headerActions={
        offline || load === "error" ? null : (
          <>
            {reloadButton}
            <button type="button" className="icon-button" aria-label={t("open.map.in.browser")} data-tip={t("open.map.in.browser")} data-tip-side="end" onClick={openInBrowser}>
              <Icon icon={ExternalLink} />
            </button>
          </>
        )
      }
    >
      <div className="map-modal-viewport">
        {offline ? (
          <div className="empty-state map-modal-fallback">
            <Icon icon={MapIcon} size={28} />
            <p>{t("map.offline.notice")}</p>
            <button type="button" className="secondary-button" onClick={openInBrowser}>
              {t("open.map.in.browser")}
            </button>
          </div>
        ) : (
          <>
            {load === "loading" ? (
              <p className="map-modal-status" role="status">
                {t("map.loading")}
              </p>
            ) : null}
            {load === "error" ? (
              <div className="empty-state map-modal-fallback" role="alert">
                <Icon icon={MapIcon} size={28} />
                <p>{t("map.load.failed")}</p>
                <div className="map-modal-actions">
                  <button type="button" className="secondary-button" onClick={() => setReloads((n) => n + 1)}>
                    {t("reload.map")}
                  </button>
                  <button type="button" className="secondary-button" onClick={openInBrowser}>
                    {t("open.map.in.browser")}
                  </button>
                </div>
              </div>
            ) : null}
            <iframe
              key={reloads}
              ref={frame}
              className="map-modal-frame"
              title={t("interactive.map")}
              src={addresses.embedded}
              sandbox="allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox"
              referrerPolicy="no-referrer"
              loading="eager"
              hidden={load === "error"}
              onLoad={() => setLoad("ready")}
              onError={() => setLoad("error")}
            />
          </>
        )}
      </div>
    </DialogFrame>
  );
}

import { useEffect, useState } from "react";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";

export function ConsentBanner() {
  const t = useTranslate();
  const bridge = useLauncherStore((s) => s.bridge);
  const client = "telemetry" in bridge ? bridge.telemetry : undefined;
  const [consent, setConsent] = useState(() => client?.getConsent());
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (!client) return;
    setConsent(client.getConsent());
    return client.subscribe(() => setConsent(client.getConsent()));
  }, [client]);
  if (!client || consent !== "pending") return null;
  const choose = (on: boolean) => setFailed(!client.setEnabled(on));
  return (
    <section className="telemetry-choice" aria-labelledby="telemetry-title" aria-describedby="telemetry-consent-description">
      <h2 id="telemetry-title">{t("usage.title")}</h2>
      <p id="telemetry-consent-description">{t("usage.description")}</p>
      <div className="dialog-actions">
        <button type="button" className="secondary-button" onClick={() => choose(false)}>
          {t("usage.decline")}
        </button>
        <button type="button" className="secondary-button" onClick={() => choose(true)}>
          {t("usage.allow")}
        </button>
      </div>
      {failed ? <p role="alert">{t("usage.save.failed")}</p> : null}
    </section>
  );
}

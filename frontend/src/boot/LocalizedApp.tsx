import { useEffect, useLayoutEffect } from "react";
import { IntlProvider } from "react-intl";
import { defaultLocale, messagesByLocale } from "../i18n/messages";
import { ignoreIntlErrors } from "../i18n/translate";
import { useLauncherStore } from "../store/launcherStore";
import { AppShell } from "../views/home/AppShell";
import type { Bridge } from "../bridge/createBridge";

async function preferredLanguages(bridge: Bridge): Promise<string[]> {
  if (!("getPreferredLanguages" in bridge)) return [];
  try {
    const list = await bridge.getPreferredLanguages();
    return Array.isArray(list) ? list.filter((tag): tag is string => typeof tag === "string") : [];
  } catch {
    return [];
  }
}

export function LocalizedApp() {
  const locale = useLauncherStore((s) => s.locale);
  const bridge = useLauncherStore((s) => s.bridge);
  const updateSystemLanguages = useLauncherStore((s) => s.updateSystemLanguages);

  useLayoutEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  useEffect(() => {
    // Numbered requests: only the answer to the newest one is applied, and none after unmount.
    let request = 0;
    const refresh = async () => {
      const mine = ++request;
      const list = await preferredLanguages(bridge);
      if (mine !== request) return;
      updateSystemLanguages(list.length > 0 ? list : [...navigator.languages]);
    };
    const onEvent = () => void refresh();
    window.addEventListener("languagechange", onEvent);
    window.addEventListener("focus", onEvent);
    return () => {
      request += 1;
      window.removeEventListener("languagechange", onEvent);
      window.removeEventListener("focus", onEvent);
    };
  }, [bridge, updateSystemLanguages]);

  return (
    <IntlProvider
      locale={locale}
      messages={messagesByLocale[locale]}
      defaultLocale={defaultLocale}
      onError={ignoreIntlErrors}
      onWarn={ignoreIntlErrors}
    >
      <AppShell />
    </IntlProvider>
  );
}

import { useCallback } from "react";
import { createIntl, createIntlCache, useIntl, type IntlShape } from "react-intl";
import { defaultLocale, messagesByLocale } from "./messages";

export type MessageValues = Record<string, string | number>;
export type Translate = (key: string, values?: MessageValues) => string;

// A missing key renders as the key itself; nothing is reported.
export const ignoreIntlErrors = () => {};

function translatorOf(intl: IntlShape): Translate {
  return (key, values) => intl.formatMessage({ id: key }, values) as string;
}

// Made once when the script loads, outside any provider and with its own formatter caches, so domain functions
// called without a translator produce Chinese.
const defaultIntl = createIntl(
  {
    locale: defaultLocale,
    defaultLocale,
    messages: messagesByLocale[defaultLocale],
    onError: ignoreIntlErrors,
    onWarn: ignoreIntlErrors,
  },
  createIntlCache(),
);

export const defaultTranslate: Translate = translatorOf(defaultIntl);

/** The current locale's translate function; remade only when the provider's formatter changes. */
export function useTranslate(): Translate {
  const intl = useIntl();
  return useCallback<Translate>((key, values) => intl.formatMessage({ id: key }, values) as string, [intl]);
}

/** Translates a text only when it is a catalogue key; any other text, such as a raw code, passes unchanged. */
export function translateIfKnown(translate: Translate, text: string): string {
  return Object.hasOwn(messagesByLocale[defaultLocale], text) ? translate(text) : text;
}

// Numbers the settings dialog shows: the speed limit in MB/s over a setting kept in Mbit/s, and sizes.

/** The entered MB/s as the stored Mbit/s, or undefined for anything that is not a positive finite number. */
export function speedCapFromInput(text: string): number | undefined {
  if (text.trim() === "") return undefined;
  const value = Number(text);
  return Number.isFinite(value) && value > 0 ? value * 8 : undefined;
}

export const speedCapShown = (mbps: number): number => mbps / 8;

/** Below 1 MiB in whole KiB rounded up, else MiB with at most one decimal. */
export function residueSize(bytes: number, locale: string): string {
  const tag = locale === "en" ? "en-US" : "zh-CN";
  if (bytes < 1048576) return `${Math.ceil(bytes / 1024).toLocaleString(tag)} KiB`;
  return `${(bytes / 1048576).toLocaleString(tag, { maximumFractionDigits: 1 })} MiB`;
}

export const freeGb = (bytes: number, locale: string): string =>
  (bytes / 1e9).toLocaleString(locale === "en" ? "en-US" : "zh-CN", { maximumFractionDigits: 1 });

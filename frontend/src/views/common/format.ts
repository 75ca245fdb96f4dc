// Small texts and groupings several views share.
import type { GpuAdapterInfo } from "../../domain/types";

/** Gigabytes as a short size: below 1 GB in whole MB, else GB with at most one decimal. */
export function sizeText(gigabytes: number): string {
  if (gigabytes > 0 && gigabytes < 1) return `${Math.round(gigabytes * 1024)} MB`;
  const rounded = Math.round(gigabytes * 10) / 10;
  return `${Number.isInteger(rounded) ? rounded.toFixed(0) : rounded.toFixed(1)} GB`;
}

export interface AdapterGroup<A> {
  adapter: A;
  index: number;
  count: number;
}

type AdapterLike = Partial<GpuAdapterInfo>;

/** Adapters that look alike, in order of first appearance; "hardware" also tells their capabilities apart. */
export function groupAdapters<A extends AdapterLike>(adapters: readonly A[], mode: "hardware" | "save"): AdapterGroup<A>[] {
  const groups = new Map<string, AdapterGroup<A>>();
  adapters.forEach((adapter, index) => {
    const parts: unknown[] = [String(adapter.name ?? "").trim(), adapter.vramGb ?? null];
    if (mode === "hardware") {
      parts.push(adapter.shaderModel ?? null, adapter.enhancedBarriers ?? null, adapter.resourceBindingTier ?? null, adapter.wave32 ?? null);
    }
    const key = JSON.stringify(parts);
    const group = groups.get(key);
    if (group) group.count += 1;
    else groups.set(key, { adapter, index, count: 1 });
  });
  return [...groups.values()];
}

/** Bytes as MiB with one decimal. */
export const mibText = (bytes: number) => `${(Math.max(0, bytes) / 1048576).toFixed(1)}`;

/** The time a transfer still needs at its current speed, rounded up to whole seconds, minutes or hours. */
export function timeLeftText(remainingBytes: number, speedMbps: number, locale: string): string | undefined {
  if (!(speedMbps > 0) || !(remainingBytes > 0)) return undefined;
  const seconds = Math.ceil(remainingBytes / ((speedMbps * 1e6) / 8));
  const [value, unit] = seconds < 60 ? [seconds, "second"] : seconds < 3600 ? [Math.ceil(seconds / 60), "minute"] : [Math.ceil(seconds / 360) / 10, "hour"];
  return new Intl.NumberFormat(locale, { style: "unit", unit, unitDisplay: "long", maximumFractionDigits: 1 }).format(value);
}

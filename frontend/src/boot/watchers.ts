import type { BootstrapView } from "../catalog/sync";

export const maxTimerDelayMs = 2147483647;

/** Milliseconds until just after the earliest future hardware-status expiry of the shown builds, or undefined. */
export function nextExpiryDelay(bootstrap: BootstrapView, now: number): number | undefined {
  let earliest = Infinity;
  for (const build of bootstrap.data.builds) {
    const at = Date.parse(build.hardwareStatus?.expiresAt ?? "");
    if (Number.isFinite(at) && at > now && at < earliest) earliest = at;
  }
  return earliest === Infinity ? undefined : Math.min(earliest - now + 1, maxTimerDelayMs);
}

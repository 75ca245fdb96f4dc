import type { BootstrapResponse } from "../catalog/types";

export const maxTimerDelayMs = 2147483647;

/** Milliseconds until just after the earliest future hardware-status expiry of the shown builds, or undefined. */
export function nextExpiryDelay(bootstrap: Pick<BootstrapResponse, "builds">, now: number): number | undefined {
  let earliest = Infinity;
  for (const build of bootstrap.builds) {
    const at = Date.parse(build.hardwareStatus?.expiresAt ?? "");
    if (Number.isFinite(at) && at > now && at < earliest) earliest = at;
  }
  return earliest === Infinity ? undefined : Math.min(earliest - now + 1, maxTimerDelayMs);
}

import { useCallback } from "react";
import { useLauncherStore } from "../../store/launcherStore";

/** Opens an outside address through the bridge's checked opener; a failure becomes the given toast. */
export function useOpenExternal(): (url: string, failureKey: string) => Promise<void> {
  const bridge = useLauncherStore((s) => s.bridge);
  const notify = useLauncherStore((s) => s.notify);
  return useCallback(
    async (url, failureKey) => {
      try {
        await bridge.openExternal(url);
      } catch {
        notify(failureKey);
      }
    },
    [bridge, notify],
  );
}

import { useEffect, useMemo } from "react";
import { createBridge, type Bridge } from "../bridge/createBridge";
import { createLauncherStore, LauncherStoreContext, type LauncherStore } from "../store/launcherStore";
import { LocalizedApp } from "./LocalizedApp";
import { nextExpiryDelay } from "./watchers";

/** Re-arms one timer for the earliest future hardware-status expiry whenever the shown bootstrap changes. */
export function watchHardwareExpiry(store: LauncherStore, now: () => number = Date.now): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const arm = () => {
    if (timer) clearTimeout(timer);
    timer = undefined;
    const armedFor = store.getState().bootstrap;
    const delay = nextExpiryDelay(armedFor, now());
    if (delay === undefined) return;
    timer = setTimeout(() => {
      timer = undefined;
      if (store.getState().bootstrap === armedFor) store.getState().touchBootstrap();
    }, delay);
  };
  const unsubscribe = store.subscribe((state, previous) => {
    if (state.bootstrap !== previous.bootstrap) arm();
  });
  arm();
  return () => {
    unsubscribe();
    if (timer) clearTimeout(timer);
  };
}

/** On "online", refreshes a bootstrap that is not live or is stale, after any refresh already running. */
export function watchOnline(store: LauncherStore, target: Pick<Window, "addEventListener" | "removeEventListener">): () => void {
  let waiting: (() => void) | undefined;
  const evaluate = () => {
    const state = store.getState();
    if (state.simulateOffline || state.exiting || state.exited) return;
    if (state.bootstrapRefreshing) {
      if (waiting) return;
      waiting = store.subscribe((next) => {
        if (next.bootstrapRefreshing) return;
        waiting?.();
        waiting = undefined;
        evaluate();
      });
      return;
    }
    if (state.bootstrap.dataSource !== "live" || state.bootstrap.data.stale) void state.refreshBootstrap();
  };
  target.addEventListener("online", evaluate);
  return () => {
    target.removeEventListener("online", evaluate);
    waiting?.();
  };
}

export function LauncherRoot({ bridge, systemLanguages }: { bridge?: Bridge; systemLanguages: readonly string[] }) {
  const store = useMemo(() => createLauncherStore(bridge ?? createBridge(), systemLanguages), [bridge, systemLanguages]);
  useEffect(() => watchHardwareExpiry(store), [store]);
  useEffect(() => watchOnline(store, window), [store]);
  useEffect(() => {
    void store.getState().refreshBootstrap();
  }, [store]);
  return (
    <LauncherStoreContext.Provider value={store}>
      <LocalizedApp />
    </LauncherStoreContext.Provider>
  );
}

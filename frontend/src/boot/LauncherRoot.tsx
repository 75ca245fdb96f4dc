import { useEffect, useMemo } from "react";
import { createBridge, type Bridge } from "../bridge/createBridge";
import { AccountStoreContext, createAccountStore } from "../store/accountStore";
import { createLauncherStore, LauncherStoreContext, toastDurationMs, type LauncherStore } from "../store/launcherStore";
import { exposeStoreToAutomation } from "./automationHook";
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
    if (state.loadingBootstrap) {
      if (waiting) return;
      waiting = store.subscribe((next) => {
        if (next.loadingBootstrap) return;
        waiting?.();
        waiting = undefined;
        evaluate();
      });
      return;
    }
    if (state.dataSource !== "live" || state.bootstrap.stale) void state.refreshBootstrap();
  };
  target.addEventListener("online", evaluate);
  return () => {
    target.removeEventListener("online", evaluate);
    waiting?.();
  };
}

/** Clears each toast when its time is up; a newer toast starts its own wait and is not cleared by the older one's. */
export function watchToasts(store: LauncherStore): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const unsubscribe = store.subscribe((state, previous) => {
    if (state.toast === previous.toast) return;
    if (timer) clearTimeout(timer);
    timer = undefined;
    const shown = state.toast;
    if (shown) timer = setTimeout(() => store.getState().clearToast(shown.id), toastDurationMs);
  });
  return () => {
    unsubscribe();
    if (timer) clearTimeout(timer);
  };
}

export function LauncherRoot({ bridge, systemLanguages }: { bridge?: Bridge; systemLanguages: readonly string[] }) {
  const store = useMemo(() => createLauncherStore(bridge ?? createBridge(), systemLanguages), [bridge, systemLanguages]);
  // The account service is a desktop matter; the preview never starts its store.
  const account = useMemo(() => (store.getState().bridge.native ? createAccountStore((key) => store.getState().notify(key)) : null), [store]);
  useEffect(() => watchHardwareExpiry(store), [store]);
  useEffect(() => watchOnline(store, window), [store]);
  useEffect(() => watchToasts(store), [store]);
  useEffect(() => exposeStoreToAutomation(store), [store]);
  // The first catalog, news and update requests are the app shell's start-up effects.
  return (
    <LauncherStoreContext.Provider value={store}>
      <AccountStoreContext.Provider value={account}>
        <LocalizedApp />
      </AccountStoreContext.Provider>
    </LauncherStoreContext.Provider>
  );
}

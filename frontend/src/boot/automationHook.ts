import type { LauncherStore } from "../store/launcherStore";

declare global {
  interface Window {
    /** Set only while WebDriver drives the page (which only a test build of the program allows). */
    __QUILLMERE_TEST__?: { store: LauncherStore };
  }
}

/**
 * Under WebDriver automation, hands the page's launcher store to the window tests, so they drive it as the
 * views do. A player's window is never driven by automation, so it never has the hook.
 */
export function exposeStoreToAutomation(store: LauncherStore, target: Window = window): () => void {
  if (!target.navigator.webdriver) return () => {};
  target.__QUILLMERE_TEST__ = { store };
  return () => {
    if (target.__QUILLMERE_TEST__?.store === store) delete target.__QUILLMERE_TEST__;
  };
}

// The real view tree over a store the test can reach: the same providers as the page, with the launcher and
// account stores exposed on window.__views so a test can start work the views only show.
import { createRoot } from "react-dom/client";
import "../../src/styles/index.css";
import { watchToasts } from "../../src/boot/LauncherRoot";
import { LocalizedApp } from "../../src/boot/LocalizedApp";
import { createBridge } from "../../src/bridge/createBridge";
import { AccountStoreContext, createAccountStore } from "../../src/store/accountStore";
import { createLauncherStore, LauncherStoreContext } from "../../src/store/launcherStore";

const store = createLauncherStore(createBridge(), [...navigator.languages]);
const account = createAccountStore((key) => store.getState().notify(key));
watchToasts(store);
Object.assign(window, { __views: { store, account } });
createRoot(document.getElementById("root")!).render(
  <LauncherStoreContext.Provider value={store}>
    <AccountStoreContext.Provider value={account}>
      <LocalizedApp />
    </AccountStoreContext.Provider>
  </LauncherStoreContext.Provider>,
);

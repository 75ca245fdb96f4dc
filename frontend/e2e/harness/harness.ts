// A page with the front end's stores and decisions and no views, for the end-to-end tests: the bridge is the one
// the real page would choose (the desktop form under the shell or the fake shell), and everything is reachable
// from the test through window.__harness.
import { createBridge } from "../../src/bridge/createBridge";
import { invokeCommand } from "../../src/bridge/ipc";
import { driveOfPath } from "../../src/domain/drives";
import { findBestBuild, runHistoryReader } from "../../src/domain/fitSearch";
import { mainButton } from "../../src/domain/mainButton";
import { checkRequirements, launchBlocker } from "../../src/domain/requirements";
import { createAccountStore } from "../../src/store/accountStore";
import { createLauncherStore } from "../../src/store/launcherStore";
import { selectedBuild } from "../../src/store/selectors";

const bridge = createBridge();
const store = createLauncherStore(bridge, [...navigator.languages]);
const account = createAccountStore((key) => store.getState().notify(key));

/** Every change of the transfer jobs, in order, so a test can read the whole life of a job afterwards. */
const jobHistory: unknown[] = [];
store.subscribe((state, previous) => {
  if (state.transferJobs !== previous.transferJobs) jobHistory.push(JSON.parse(JSON.stringify(state.transferJobs)));
});

Object.assign(window, {
  __harness: {
    store,
    account,
    jobHistory,
    invokeCommand,
    domain: { checkRequirements, driveOfPath, findBestBuild, runHistoryReader, mainButton, launchBlocker, selectedBuild },
  },
});

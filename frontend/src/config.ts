// Compiled-in settings. A test build points the origins at the loopback fake service through the environment of
// `vite build`; nothing is read at run time.
const env = import.meta.env ?? {};

export { launcherVersion } from "./generated/commands";

/** The maker's service, the same origin the core talks to. */
export const serviceOrigin: string = env.VITE_QUILLMERE_SERVICE_ORIGIN || "https://quillmere.app";

/** The maker's update host, read only by the browser preview's update check. */
export const updateOrigin: string = env.VITE_QUILLMERE_UPDATE_ORIGIN || "https://updates.quillmere.app";

/** The two code-hosting hosts whose project pages the core opens itself; the first is the primary one. */
export const codeHosts: readonly [string, string] = [
  env.VITE_QUILLMERE_CODE_HOST_PRIMARY || "github.com",
  env.VITE_QUILLMERE_CODE_HOST_SECOND || "gitee.com",
];

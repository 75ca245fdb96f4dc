import type { ContentLanguage } from "../i18n/locale";
import { isBootstrapResponse } from "./guards";
import en from "./seed/en.json";
import zh from "./seed/zh.json";
import type { BootstrapResponse } from "./types";

// Both seeds are checked when the script loads: a seed that fails its guard stops the page before anything renders.
if (!isBootstrapResponse(zh) || !isBootstrapResponse(en)) {
  throw new Error("Invalid bundled bootstrap snapshot");
}

export const seedSnapshot: Record<ContentLanguage, BootstrapResponse> = {
  zh: zh as BootstrapResponse,
  en: en as BootstrapResponse,
};

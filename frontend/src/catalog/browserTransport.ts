// The browser preview's own requests to the service, each with a 4500 ms budget for the whole request.
import { serviceOrigin, updateOrigin } from "../config";
import type { ContentLanguage } from "../i18n/locale";
import type { CatalogTransport, UpdateTarget } from "./sync";
import type { CatalogResult } from "./types";

export const catalogTimeoutMs = 4500;
const prefix = "/api/v1/launcher";

export async function fetchCatalog(
  url: string,
  etag: string | null = null,
  timeoutMs = catalogTimeoutMs,
): Promise<CatalogResult> {
  const signal = AbortSignal.timeout(timeoutMs);
  const headers: Record<string, string> = {};
  if (etag) headers["If-None-Match"] = etag;
  try {
    const response = await fetch(url, { headers, cache: "no-store", redirect: "error", signal });
    const value = response.status === 200 ? ((await response.json()) as unknown) : null;
    return { status: response.status, etag: response.headers.get("ETag"), value };
  } catch (error) {
    if (signal.aborted) throw signal.reason ?? new DOMException("The request timed out", "TimeoutError");
    throw error;
  }
}

export const browserTransport: CatalogTransport = {
  bootstrap: (lang: ContentLanguage, etag: string | null) =>
    fetchCatalog(`${serviceOrigin}${prefix}/bootstrap?lang=${lang}&hardware=1`, etag),
  news: (lang: ContentLanguage, category?: string) => {
    const query = new URLSearchParams({ lang });
    if (category) query.set("category", category);
    return fetchCatalog(`${serviceOrigin}/api/news?${query.toString()}`);
  },
  packages: (buildId: string) =>
    fetchCatalog(
      `${serviceOrigin}${prefix}/builds/${encodeURIComponent(buildId)}/packages?variants=1&history=1&fallback=1&diagnostics=1`,
    ),
  update: ({ target, arch, currentVersion }: UpdateTarget) =>
    fetchCatalog(
      `${updateOrigin}${prefix}/update/${encodeURIComponent(target)}/${encodeURIComponent(arch)}/${encodeURIComponent(currentVersion)}`,
    ),
};

/*
 * Binds three page commands to the catalog fetches; each handler passes its arguments on
 * unchecked, because the fetch functions apply the argument rules themselves.
 */
#include "catalog/catalog_commands.hpp"

#include "catalog/catalog_fetches.hpp"

namespace quillmere::catalog {

void define_catalog_commands(bridge::CommandRouter& router) {
  router.define<bridge::commands::get_bootstrap>(
      [](LauncherHttp& client, std::optional<std::string> etag, std::optional<ContentLanguage> lang) {
        return fetch_bootstrap(client, etag, lang);
      });
  router.define<bridge::commands::get_news>(
      [](LauncherHttp& client, std::optional<std::string> category, std::optional<ContentLanguage> lang) {
        return fetch_news(client, category, lang);
      });
  // With no release id the request asks for history=1 and diagnostics=1 instead of a single
  // release.
  router.define<bridge::commands::get_build_packages>([](LauncherHttp& client, std::string build_id) {
    return fetch_build_packages(client, build_id, std::nullopt);
  });
}

}  // namespace quillmere::catalog

// The manual-downloads listing fetch: which releases are kept, the request it sends and how each reply maps
// to a managed error.
#include <gtest/gtest.h>

#include "catalog/catalog_fetches.hpp"
#include "fake_service.hpp"
#include "manual_files.hpp"

namespace quillmere::catalog {
namespace {

using fake_service::Response;

// The listing keeps only files whose addresses fit the hosts it is given, so the fake service's
// names have to be passed in for its releases to survive.
managed::DownloadHosts test_hosts() {
  return {std::string(fake_service::manual_code_host),
          {"assets1.quillmere.test", "assets2.quillmere.test"},
          {"proxy1.quillmere.test", "proxy2.quillmere.test"},
          "update.quillmere.test"};
}

TEST(ManualListing, KeepsValidReleasesAndMapsStatuses) {
  fake_service::Server server;
  fake_service::add_manual_routes(server);
  // An empty optional means the server started; the origin is read only after that.
  ASSERT_EQ(server.start(), std::nullopt);
  ServiceSettings settings;
  settings.origin = server.origin();
  LauncherHttp state(settings);

  auto kept = fetch_manual_releases(state, std::nullopt, test_hosts());
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[0].build_id, "b-1");
  EXPECT_EQ((*kept)[0].files.size(), 2u);
  EXPECT_EQ((*kept)[1].build_id, "b-2");
  auto log = server.log();
  // One fetch makes exactly one request, and without a project the target carries no query string.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/api/v1/launcher/downloads");
  // The same listing on the compiled-in code host keeps nothing: every address names another host.
  EXPECT_EQ(fetch_manual_releases(state, std::nullopt)->size(), 0u);

  // Scripted replies are served in order, one for each fetch. The empty listing goes to the
  // project fetch below and the other seven to the loop, so the order here must match the loop's
  // list.
  server.script(
      "/api/v1/launcher/downloads",
      {Response::json(R"({"items":[]})"), Response::text(404), Response::text(426), Response::text(304),
       Response::text(500), Response::redirect(302, "https://elsewhere.invalid/"),
       Response::json(R"({"page":1})"), Response::json(R"({"items":[],"items":[]})")});
  // An empty listing is a success with no releases, not an error.
  EXPECT_EQ(fetch_manual_releases(state, "owner__repo", test_hosts())->size(), 0u);
  EXPECT_EQ(server.log().back().target, "/api/v1/launcher/downloads?project=owner__repo");
  using managed::ManagedError;
  // In reply order, 404 gives changed and 426 gives withdrawn. The 304, the 500, the redirect, the
  // document without items and the one with a duplicate items key all give source_unavailable.
  for (ManagedError expected :
       {ManagedError::changed, ManagedError::withdrawn, ManagedError::source_unavailable,
        ManagedError::source_unavailable, ManagedError::source_unavailable, ManagedError::source_unavailable,
        ManagedError::source_unavailable}) {
    EXPECT_EQ(fetch_manual_releases(state, std::nullopt, test_hosts()).error(), expected);
  }

  // With nothing listening on the port, no reply arrives at all, and this must give the same error
  // as an unusable reply.
  ServiceSettings refused;
  refused.origin = "https://127.0.0.1:" + std::to_string(fake_service::unused_port());
  LauncherHttp nowhere(refused);
  EXPECT_EQ(fetch_manual_releases(nowhere, std::nullopt).error(), ManagedError::source_unavailable);
}

}  // namespace
}  // namespace quillmere::catalog

// The manual-downloads listing fetch, with a stand-in release record: which releases are kept and how each
// reply maps to a managed error.
#include <gtest/gtest.h>

#include "catalog/catalog_fetches.hpp"
#include "fake_service.hpp"

namespace quillmere::catalog {
namespace {

struct StandInRelease {
  std::string build_id;
};

}  // namespace
}  // namespace quillmere::catalog

template <>
struct quillmere::json::Schema<quillmere::catalog::StandInRelease> {
  using T = quillmere::catalog::StandInRelease;
  static constexpr auto value = record<T>("Release", {1, 1}, Unknown::skip, field<&T::build_id>("buildId"));
};

namespace quillmere::catalog {
namespace {

using fake_service::Response;

bool keep_valid(const StandInRelease& r) {
  return is_valid_build_id(r.build_id);
}

TEST(ManualListing, KeepsValidReleasesAndMapsStatuses) {
  fake_service::Server server;
  fake_service::add_catalog_routes(server);
  ASSERT_EQ(server.start(), std::nullopt);
  ServiceSettings settings;
  settings.origin = server.origin();
  LauncherHttp state(settings);

  auto kept = fetch_manual_releases<StandInRelease>(state, std::nullopt, keep_valid);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].build_id, "b-1");
  auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/api/v1/launcher/downloads");

  server.script("/api/v1/launcher/downloads",
                {Response::json(R"({"items":[]})"), Response::json(R"({"items":[{"buildId":".."}]})"),
                 Response::text(404), Response::text(426), Response::text(304), Response::text(500),
                 Response::redirect(302, "https://elsewhere.invalid/"), Response::json(R"({"page":1})")});
  EXPECT_EQ(fetch_manual_releases<StandInRelease>(state, "owner__repo", keep_valid)->size(), 0u);
  EXPECT_EQ(server.log().back().target, "/api/v1/launcher/downloads?project=owner__repo");
  EXPECT_EQ(fetch_manual_releases<StandInRelease>(state, std::nullopt, keep_valid)->size(), 0u);
  using managed::ManagedError;
  for (ManagedError expected : {ManagedError::changed, ManagedError::withdrawn,
                                ManagedError::source_unavailable, ManagedError::source_unavailable,
                                ManagedError::source_unavailable, ManagedError::source_unavailable}) {
    EXPECT_EQ(fetch_manual_releases<StandInRelease>(state, std::nullopt, keep_valid).error(), expected);
  }

  ServiceSettings refused;
  refused.origin = "https://127.0.0.1:" + std::to_string(fake_service::unused_port());
  LauncherHttp nowhere(refused);
  EXPECT_EQ(fetch_manual_releases<StandInRelease>(nowhere, std::nullopt, keep_valid).error(),
            ManagedError::source_unavailable);
}

}  // namespace
}  // namespace quillmere::catalog

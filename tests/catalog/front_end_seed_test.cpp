// The front end ships seed catalogs that it shows when the core cannot reach the service. They are written to
// the page's own document rules; the core must read them too, so a service that sends the same document is
// accepted on both sides, and what the core writes back is what the page would have read.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "catalog/bootstrap.hpp"
#include "json/read.hpp"
#include "json/schema.hpp"

namespace quillmere::catalog {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FrontEndSeeds, ReadAndWriteBackUnchangedInContent) {
  for (const char* lang : {"zh", "en"}) {
    SCOPED_TRACE(lang);
    const std::string text = read_file(std::string(QUILLMERE_SEED_DIR) + "/" + lang + ".json");
    ASSERT_FALSE(text.empty());
    auto doc = read_bootstrap_response(text);
    ASSERT_TRUE(doc) << doc.error().message;
    const std::string written = *json::encode(*doc);
    // Reading the written copy gives the same copy again.
    auto again = read_bootstrap_response(written);
    ASSERT_TRUE(again);
    EXPECT_EQ(written, *json::encode(*again));
    EXPECT_EQ(json::parse(written)->find("builds")->as_array().size(),
              json::parse(text)->find("builds")->as_array().size());
  }
}

}  // namespace
}  // namespace quillmere::catalog

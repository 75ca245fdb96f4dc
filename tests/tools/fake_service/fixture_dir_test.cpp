// Documents served from a folder of the caller's choosing, with the same ETag round trip as the built-in
// ones.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "fake_service.hpp"

namespace quillmere::fake_service {
namespace {

struct Fetched {
  long status = 0;
  std::string body;
};

// Any HTTP status counts as a completed transfer, so a 304 or 404 is returned for the caller to
// check; only a transport failure is recorded here, and the test then goes on. An empty `header`
// sends no extra header.
Fetched get(const std::string& url, const std::string& header = {}) {
  Fetched f;
  CURL* h = curl_easy_init();
  curl_slist* list = header.empty() ? nullptr : curl_slist_append(nullptr, header.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, test_ca_file().c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  auto append = +[](char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  };
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &f.body);
  EXPECT_EQ(curl_easy_perform(h), CURLE_OK) << url;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return f;
}

TEST(FakeServiceFixtureDir, ServesTheChosenFolderAndRestoresTheDefault) {
  const std::string built_in = fixture_dir();
  // The clock count keeps the folders of separate runs apart.
  const auto folder =
      std::filesystem::temp_directory_path() /
      ("quillmere-fixtures-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  const std::string document = R"({"schemaVersion":1,"from":"folder"})";
  // The temporary stream is closed at the end of this statement, so the document is fully on disk
  // before a request reads it.
  std::ofstream(folder / "bootstrap-en.json") << document;

  // The folder is a setting outside any Server object, so it stays in force until it is reset
  // below.
  set_fixture_dir(folder.string());
  {
    // The scope ends the server before the default folder is restored and the chosen one deleted.
    Server server;
    add_catalog_routes(server);
    ASSERT_EQ(server.start(), std::nullopt);
    // The language picks bootstrap-en.json; the extra hardware parameter doesn't change which
    // document is served.
    const auto first = get(server.origin() + "/api/v1/launcher/bootstrap?lang=en&hardware=1");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, document);
    // The tag is computed here from the document's text, so a 304 also shows that the server
    // derives its ETag from the same bytes.
    EXPECT_EQ(
        get(server.origin() + "/api/v1/launcher/bootstrap?lang=en", "If-None-Match: " + etag_of(document))
            .status,
        304);
    // Neither a document for that language nor the full one is in the folder: nothing falls through to the
    // built-in documents.
    EXPECT_EQ(get(server.origin() + "/api/v1/launcher/bootstrap?lang=zh").status, 404);
  }
  set_fixture_dir({});
  EXPECT_EQ(fixture_dir(), built_in);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quillmere::fake_service

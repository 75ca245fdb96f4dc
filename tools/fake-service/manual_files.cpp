/*
 * Builds a downloads listing and a bootstrap document as JSON text and installs them, with the
 * file bytes, as routes on a Server. add_manual_routes makes the files once and derives both the
 * listing and the download routes from that one vector, so the listed sizes and digests match the
 * bytes served. Both documents are finished before their routes go in and are captured by value.
 * Names, tags and digests are pasted into the JSON unescaped, so they must not hold quotes or
 * backslashes.
 */
#include "manual_files.hpp"

#include "release_files.hpp"

namespace quillmere::fake_service {

namespace {

std::string page(std::string_view host = manual_code_host) {
  return "https://" + std::string(host) + "/owner/repo/releases";
}

std::string file_json(std::string_view name, std::uint64_t bytes, std::string_view digest,
                      std::string_view tag, std::string_view origin_host = manual_code_host) {
  return R"({"name":")" + std::string(name) + R"(","bytes":)" + std::to_string(bytes) + R"(,"digest":")" +
         std::string(digest) + R"(","origin":")" + page(origin_host) + "/download/" + std::string(tag) + "/" +
         std::string(name) + R"("})";
}

std::string release_json(std::string_view build, std::string_view tag, bool preview, std::string_view files,
                         std::string release = {}) {
  // An empty `release` means the tag page that belongs to `tag`; passing one lets the two
  // disagree, as the "v1" entry with "/tag/V1" does.
  if (release.empty()) release = page() + "/tag/" + std::string(tag);
  return R"({"buildId":")" + std::string(build) + R"(","projectId":"owner__repo","tag":")" +
         std::string(tag) + R"(","release":")" + release + R"(","preview":)" + (preview ? "true" : "false") +
         R"(,"files":[)" + std::string(files) + "]}";
}

}  // namespace

std::string ManualFile::path() const {
  return "/owner/repo/releases/download/" + tag + "/" + name;
}

// Needs a non-null `content`, whose size becomes "bytes". std::to_string writes a double with six
// decimals, so the default cap appears as 0.000000.
std::string ManualFile::request_json(double speed_cap_mbps) const {
  return R"({"buildId":")" + build_id + R"(","projectId":")" + project_id + R"(","tag":")" + tag +
         R"(","name":")" + name + R"(","bytes":)" + std::to_string(content->size()) + R"(,"digest":")" +
         digest + R"(","speedCapMbps":)" + std::to_string(speed_cap_mbps) + "}";
}

std::vector<ManualFile> manual_files() {
  std::vector<ManualFile> files;
  // The seeds are fixed, so the bytes and their digests are the same on each run.
  for (auto [name, size, seed] :
       {std::tuple{"setup.exe", 512u * 1024u, 21u}, std::tuple{"OrvikRT-2.0.zip", 64u * 1024u, 22u}}) {
    auto content = std::make_shared<const std::string>(release_bytes(size, seed));
    files.push_back({"b-1", "owner__repo", "v2", name, content, "sha256:" + sha256_hex(*content)});
  }
  return files;
}

std::string manual_listing(const std::vector<ManualFile>& files) {
  // A well-formed digest, but of the word "good"; the a.exe entries that carry it only appear in
  // the listing and get no download route here.
  const std::string good = "sha256:" + sha256_hex("good");
  const std::string upper = "sha256:" + std::string(64, 'A');
  std::string listed;
  for (const ManualFile& f : files) {
    if (!listed.empty()) listed += ",";
    listed += file_json(f.name, f.content->size(), f.digest, f.tag);
  }
  // The preview's 268435456 bytes are exactly 256 MiB and v4 has one more, so the two sit on
  // either side of the limit. In v5, substr(7) cuts off "sha256:" so that only the prefix changes
  // case.
  std::vector<std::string> releases = {
      release_json("b-1", "v2", false, listed),
      release_json("b-2", "v0.9-rc1", true, file_json("SETUP.EXE", 268435456, upper, "v0.9-rc1")),
      release_json("b-3", "v1", false, file_json("a.exe", 1, good, "v1"), page() + "/tag/V1"),
      release_json("b-3", "v2", false, ""),
      release_json("b-3", "v3", false, file_json("a.exe", 0, good, "v3")),
      release_json("b-3", "v4", false, file_json("a.exe", 268435457, good, "v4")),
      release_json("b-3", "v5", false, file_json("a.exe", 1, "SHA256:" + good.substr(7), "v5")),
      release_json("b-3", "v6", false, file_json("a.exe", 1, good, "v6", "elsewhere.quillmere.test")),
      release_json("b-3", "-v7", false, file_json("a.exe", 1, good, "-v7")),
      release_json("b-3", "v8", false, file_json("notes.txt", 1, good, "v8")),
  };
  std::string out = R"({"page":1,"items":[)";
  for (std::size_t i = 0; i < releases.size(); ++i) out += (i ? "," : "") + releases[i];
  return out + "]}";
}

std::string manual_bootstrap(const std::vector<std::string>& revoked_digests) {
  std::string text = read_fixture("bootstrap-full.json").value_or("{}");
  // An empty vector keeps the fixture's own list, so it cannot be used to ask for an empty one.
  if (!revoked_digests.empty()) {
    // Must match the fixture's spelling exactly, including the one blank after the colon;
    // otherwise the text comes back unchanged.
    const std::string key = R"("revokedDigests": [)";
    const auto at = text.find(key);
    const auto end = text.find(']', at);
    if (at != std::string::npos && end != std::string::npos) {
      std::string list;
      for (const std::string& d : revoked_digests) list += (list.empty() ? "\"" : ",\"") + d + "\"";
      // Replaces only what stands between the brackets; for an empty list that length is 0 and
      // this is a plain insertion.
      text.replace(at + key.size(), end - at - key.size(), list);
    }
  }
  return text;
}

std::vector<ManualFile> add_manual_routes(Server& server) {
  // Goes first because Server::route replaces an exact route with the same method and path: the
  // routes added below win over any the catalog has there.
  add_catalog_routes(server);
  std::vector<ManualFile> files = manual_files();
  const std::string bootstrap = manual_bootstrap();
  const std::string listing = manual_listing(files);
  server.route("GET", "/api/v1/launcher/bootstrap",
               [bootstrap](const Request&) { return Response::json(bootstrap); });
  server.route("GET", "/api/v1/launcher/downloads",
               [listing](const Request&) { return Response::json(listing); });
  for (const ManualFile& f : files) serve_release_file(server, f.path(), f.content);
  return files;
}

}  // namespace quillmere::fake_service

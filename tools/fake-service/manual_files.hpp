// Manual release files on the fake service: a project "owner/repo" on the test code host whose release "v2"
// offers a setup program and an archive, the downloads listing that names them among releases that break the
// listing rules one each, and a bootstrap document whose build "b-1" names that project's release page on the
// compiled-in code host, as the catalog always does. The files are served with ranges at their release
// download paths on the test code host.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service.hpp"

namespace quillmere::fake_service {

inline constexpr std::string_view manual_code_host = "code.quillmere.test";

struct ManualFile {
  std::string build_id;
  std::string project_id;
  std::string tag;
  std::string name;
  std::shared_ptr<const std::string> content;
  std::string digest;  // "sha256:" + 64 lower-case hexadecimal digits

  [[nodiscard]] std::string path() const;  // "/owner/repo/releases/download/<tag>/<name>"
  // The page's request for this file, as JSON text, with the given speed cap.
  [[nodiscard]] std::string request_json(double speed_cap_mbps = 0) const;
};

// setup.exe (512 KiB) and OrvikRT-2.0.zip (64 KiB) of build b-1, release v2.
[[nodiscard]] std::vector<ManualFile> manual_files();

// The listing: release v2 of b-1 with `files`, a valid preview release of b-2, and eight releases that the
// launcher must drop (tag page in other letter case, no files, an empty file, a file over 256 MiB, a digest
// prefix in capitals, an origin on another host, a tag beginning with '-', a .txt file).
[[nodiscard]] std::string manual_listing(const std::vector<ManualFile>& files);

// The bootstrap fixture with, when given, these revoked digests instead of the fixture's.
[[nodiscard]] std::string manual_bootstrap(const std::vector<std::string>& revoked_digests = {});

// The bootstrap, the listing and the files (added to the catalog routes); answers the files it serves.
std::vector<ManualFile> add_manual_routes(Server& server);

}  // namespace quillmere::fake_service

// The install scenario: a bootstrap document with managed builds, their packages documents per release, and
// the release files themselves (zip archives written here, or a single executable) on the code host under
// quillmere.test. A test holds the catalog and changes it while the server runs: revoke a digest, make a
// release disappear, slow a file down, answer a build's packages with a status.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_service.hpp"
#include "release_files.hpp"

namespace quillmere::fake_service {

struct ZipFile {
  std::string name;  // '/'-separated
  std::string data;
};

// A zip archive of stored entries (no compression), with its folders implied by the names.
[[nodiscard]] std::string build_stored_zip(const std::vector<ZipFile>& files);

struct InstallRelease {
  std::string release_id;
  std::string version;
  std::string asset_id;
  std::string name;            // file name; ".zip" or ".exe"
  std::string format = "zip";  // "zip" or "exe"
  std::string entry;           // the verified entry, e.g. "bin/game.exe"
  std::shared_ptr<const std::string> bytes;
  std::uint64_t extracted_bytes = 0;  // estimated; the zip's total by default
  std::string game_dir_kind = "none";
  std::vector<std::string> arguments;
  std::optional<std::string> working_directory;
  ReleaseOptions serve;  // how the file is served (slow, corrupt, ...)
  bool gone = false;     // the packages document no longer lists this release: 404
  std::string sha256;    // of `bytes`; filled in by the catalog
  [[nodiscard]] std::string digest() const;
};

struct InstallBuild {
  std::string build_id;
  std::string release_url = "https://github.com/o/r/releases";
  std::vector<InstallRelease> releases;  // the last one is the latest
  std::optional<int> packages_status;    // answer the packages request with this status and no document
};

class InstallCatalog {
 public:
  void add_build(InstallBuild build);
  void revoke_digest(std::string digest);
  void revoke_build(std::string build_id);
  // Changes a release in place under the catalog's lock.
  void update_release(const std::string& build_id, const std::string& release_id,
                      const std::function<void(InstallRelease&)>& change);
  [[nodiscard]] std::optional<InstallRelease> release(const std::string& build_id,
                                                      const std::string& release_id) const;

  [[nodiscard]] std::string bootstrap_json() const;
  // The packages answer for a build and release (the latest release when none is named).
  [[nodiscard]] Response packages(const std::string& build_id,
                                  const std::optional<std::string>& release) const;
  [[nodiscard]] std::optional<Response> release_file(const Request& request) const;

 private:
  mutable std::mutex mutex_;
  std::vector<InstallBuild> builds_;
  std::vector<std::string> revoked_digests_;
  std::vector<std::string> revoked_builds_;
};

// The routes answering from the catalog: bootstrap, packages per build and release, and the release files at
// "/o/r/releases/download/<release id>/<name>" on the code host.
void add_install_routes(Server& server, std::shared_ptr<InstallCatalog> catalog);

// The entry program of the fixture builds: a small program of this machine (the system's `true`, or on Windows
// its `hostname.exe`).
[[nodiscard]] std::string fixture_program();

// The scenario "install": build "demo" with versions 1.0 and 2.0 (zip), build "solo" (a single executable),
// build "bound" (a single executable given the game folder of the game base "orvik" as an argument), builds
// "missing" (packages 404) and "blocked" (packages 426).
[[nodiscard]] std::shared_ptr<InstallCatalog> demo_install_catalog();

// The scenario "install-slow", for driving the transfer queue from a window: the "install" catalog with
// "demo" 1.0 grown to about 6 MiB and served in 32 KiB pieces 25 ms apart (a few seconds, long enough to
// pause), and a build "large" (release "l1", about 8 MiB in 16 KiB pieces 40 ms apart) to cancel while it
// runs. Ranges are honoured, so a resumed download asks for the rest only.
[[nodiscard]] std::shared_ptr<InstallCatalog> slow_install_catalog();

}  // namespace quillmere::fake_service

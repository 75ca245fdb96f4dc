// A managed-builds folder with one installed build, its version folder and save folders in a scratch tree,
// and the environment the saves store reads.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <chrono>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "../../platform/scratch.hpp"
#include "managed/saves/location.hpp"
#include "managed/saves/scan.hpp"
#include "managed/saves/store.hpp"
#include "managed/state/paths.hpp"
#include "managed/state/records.hpp"

namespace quillmere::testing {

using managed::Location;
using managed::SaveLayout;

// Member order matters here: scratch is declared first because builds, install and home are
// initialised from its root. canonical needs an existing path and resolves the links in it, so the
// three folders are spelled without links from the start.
struct SavesFixture {
  Scratch scratch;
  std::filesystem::path builds = std::filesystem::canonical(scratch.root()) / "managed-builds";
  std::filesystem::path install = std::filesystem::canonical(scratch.root()) / "install";
  std::filesystem::path home = std::filesystem::canonical(scratch.root()) / "home";
  std::map<std::string, std::string> env;

  SavesFixture() {
    std::filesystem::create_directories(builds);
    std::filesystem::create_directories(install);
    std::filesystem::create_directories(home);
    // The one variable set from the start; names that are not in env read as unset.
    env["LOCALAPPDATA"] = home.string();
  }

  // The reader captures this, so it must not outlive the fixture. It looks names up at call time,
  // which means a test may change env after handing the reader out. A missing name gives nullopt,
  // which keeps it apart from a variable set to empty text.
  managed::EnvironmentReader environment() const {
    return [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }

  managed::ManagedRoot root(std::string id = "build.a") const { return {builds, std::move(id)}; }
  // Version folders sit below the install folder under a hash of the build id, so the id itself
  // does not appear as a folder name.
  std::filesystem::path marker(std::string_view id = "build.a") const {
    return install / ".qvz-managed" / managed::build_hash(id);
  }
  std::filesystem::path store_folder() const { return builds / "save-backups"; }

  // The per-user folder of the "orvik" profile.
  std::filesystem::path per_user() const { return home / "orvik" / "data" / "7952987A"; }
  Location per_user_location() const { return {per_user(), SaveLayout::orvik}; }

  static managed::Version version(std::string directory, std::optional<std::string> profile,
                                  std::string text = "1.0") {
    managed::Version v;
    v.directory = std::move(directory);
    // release_id copies text before the next line moves it away; swapping the two lines would lose
    // the version in the id.
    v.release_id = "r-" + text;
    v.version = std::move(text);
    v.entry = "game.exe";
    v.save_profile = std::move(profile);
    return v;
  }

  // Installs `versions` for the build (the last one current) and creates their folders.
  managed::Record install_build(std::string id, std::vector<managed::Version> versions) const {
    // Folders come first, so that by the time the record names a version its folder exists.
    for (const auto& v : versions) std::filesystem::create_directories(marker(id) / v.directory);
    // The list needs at least one version, because the current index is size() - 1: two versions
    // give index 1. Braced initialisers run left to right, so the size is read before versions is
    // moved.
    managed::Record record{install, versions.size() - 1, std::nullopt, std::move(versions)};
    EXPECT_TRUE(managed::write_state_record(managed::state_record_path(root(id)), record));
    return record;
  }

  // EXPECT is used because ASSERT cannot return from a function with a result. A failed scan is
  // reported with its error code, and the test goes on with an empty digest.
  std::string digest_of(const Location& l) const {
    auto scan = managed::scan_save_tree(l);
    EXPECT_TRUE(scan) << (scan ? "" : managed::error_code_text(scan.error()));
    return scan ? scan->digest : std::string();
  }

  // Decodes the file on disk instead of asking an open store, so tests see what was really saved.
  managed::Index index() const {
    auto text = read_text(store_folder() / "index.json");
    auto index = json::decode_text<managed::Index>(text);
    EXPECT_TRUE(index) << text;
    return index ? *index : managed::Index{};
  }
};

// The ASSERTs need a void function, and a failure leaves only this helper; the calling test runs
// on.
inline void set_mtime(const std::filesystem::path& path, std::int64_t unix_seconds) {
#ifdef _WIN32
  std::error_code ec;
  std::filesystem::last_write_time(
      path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds))),
      ec);
  ASSERT_FALSE(ec) << path;
#else
  // The first entry is the access time and the second the modification time; both get the same
  // second.
  struct timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
#endif
}

}  // namespace quillmere::testing

/*
 * Fixes how build ids and install roots turn into paths, and which names and folders are refused
 * on the way. Pure name checks come first and need no disk. The later tests build a scratch tree
 * and tell apart a folder that is missing (io) from something present but of the wrong kind, such
 * as a file or a link (unsafe_path). Tests that need links skip their remaining checks where links
 * are not supported.
 */
#include "managed/state/paths.hpp"

#include "../../platform/scratch.hpp"
#include "bridge/app.hpp"

namespace quillmere::managed {
namespace {

using testing::Scratch;

TEST(StorePaths, FilesAreNamedByTheHashOfTheBuildId) {
  // Ids that differ only in letter case must get different file names, even on a file system that
  // ignores case. Hashing the id's exact bytes gives that.
  const ManagedRoot upper{"/m", "A"}, lower{"/m", "a"};
  EXPECT_NE(build_hash("A"), build_hash("a"));
  // The SHA-256 of the single byte "a" in lowercase hex, so the file names can be checked against
  // an independent value.
  EXPECT_EQ(build_hash("a"), "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
  EXPECT_EQ(state_record_path(lower),
            "/m/ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb.json");
  EXPECT_EQ(pending_journal_path(lower),
            "/m/ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb.pending.json");
  EXPECT_EQ(download_lock_name(lower),
            "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb.download.lock");
  EXPECT_NE(state_record_path(upper), state_record_path(lower));
}

TEST(StorePaths, IdentifierAndNameRules) {
  // 256 characters is the longest identifier accepted; 257 is one too many.
  EXPECT_TRUE(is_valid_identifier(std::string(256, 'a')));
  EXPECT_FALSE(is_valid_identifier(std::string(257, 'a')));
  for (const char* bad : {"", ".", "..", "a/b", "a b", "a\\b", "é"})
    EXPECT_FALSE(is_valid_identifier(bad)) << bad;
  // Three dots are an ordinary name, unlike "." and "..", which have a meaning in paths.
  for (const char* good : {"...", "a.b_c-D9", "-"}) EXPECT_TRUE(is_valid_identifier(good)) << good;
  EXPECT_EQ(check_build_id("..").error(), ManagedError::invalid_manifest);

  // The prefix must match in lower case, and at least one ASCII letter or digit must follow it,
  // with nothing else.
  for (const char* bad : {"version-", "version-1.2", "version-ab_c", "Version-1", "version"}) {
    EXPECT_FALSE(is_version_dir_name(bad)) << bad;
  }
  for (const char* good : {"version-0", "version-Z9", "version-abc123"})
    EXPECT_TRUE(is_version_dir_name(good));
  EXPECT_TRUE(is_stage_dir_name("stage-a1B2c3"));
  EXPECT_FALSE(is_stage_dir_name("stage-"));
  EXPECT_TRUE(is_restore_stage_name("qvz-restore-x1"));
  // Exactly 64 hex digits in either case. The last refusal below has 64 characters, so it fails on
  // the "g" alone.
  const std::string hex(64, 'A');
  EXPECT_TRUE(is_partial_download_name("download-" + hex + ".partial"));
  EXPECT_FALSE(is_partial_download_name("download-" + std::string(63, 'a') + ".partial"));
  EXPECT_FALSE(is_partial_download_name("download-" + std::string(63, 'a') + "g.partial"));
  EXPECT_TRUE(equals_ignoring_ascii_case("VERSION-AB", "version-ab"));
  EXPECT_FALSE(equals_ignoring_ascii_case("version-ab", "version-abc"));
}

TEST(StorePaths, ManagedFolderInsideTheInstallRoot) {
  Scratch s;
  const ManagedRoot root{s / "managed-builds", "build"};
  const auto marker = s / "install" / ".qvz-managed" / build_hash("build");
  std::filesystem::create_directory(s / "install");

  // A relative root is refused even with creation allowed, and nothing appears under the current
  // directory.
  EXPECT_EQ(managed_marker_path(root, "relative/install", true).error(), ManagedError::unsafe_path);
  EXPECT_FALSE(std::filesystem::exists("relative"));
  // Creation covers the folders below the install root, not the root itself.
  EXPECT_EQ(managed_marker_path(root, s / "absent", true).error(), ManagedError::io);
  // Order matters here: false fails while the folder is missing, true then creates it, and the
  // same call with false finds it afterwards.
  EXPECT_EQ(managed_marker_path(root, s / "install", false).error(), ManagedError::io);
  EXPECT_EQ(*managed_marker_path(root, s / "install", true), marker);
  EXPECT_EQ(*managed_marker_path(root, s / "install", false), marker);

  testing::write_text(s / "file-root", "");
  EXPECT_EQ(managed_marker_path(root, s / "file-root", true).error(), ManagedError::unsafe_path);

  if (!testing::links_supported()) GTEST_SKIP() << testing::no_links;
  testing::make_link(s / "install", s / "install-link");
  EXPECT_EQ(managed_marker_path(root, s / "install-link", false).error(), ManagedError::unsafe_path);
  // Here the link is the last component, the build's own folder. The empty target shows that
  // nothing was created through it.
  std::filesystem::create_directories(s / "other/.qvz-managed");
  std::filesystem::create_directory(s / "target");
  testing::make_link(s / "target", s / "other/.qvz-managed" / build_hash("build"));
  EXPECT_EQ(managed_marker_path(root, s / "other", true).error(), ManagedError::unsafe_path);
  EXPECT_TRUE(std::filesystem::is_empty(s / "target"));
}

TEST(StorePaths, VersionFolders) {
  Scratch s;
  std::filesystem::create_directory(s / "version-a1");
  testing::write_text(s / "version-file", "");
  // Checks the name and joins the path without asking for the folder to exist;
  // existing_version_dir below does ask.
  EXPECT_EQ(*check_version_dir_name(s.root(), "version-new"), s / "version-new");
  EXPECT_EQ(check_version_dir_name(s.root(), "version-1.0").error(), ManagedError::unsafe_path);
  EXPECT_EQ(*existing_version_dir(s.root(), "version-a1"), s / "version-a1");
  EXPECT_EQ(existing_version_dir(s.root(), "version-new").error(), ManagedError::io);
  // "version-file" and "version-link" both pass the name rule, so these refusals come from what is
  // on disk.
  EXPECT_EQ(existing_version_dir(s.root(), "version-file").error(), ManagedError::unsafe_path);
  if (!testing::links_supported()) GTEST_SKIP() << testing::no_links;
  testing::make_link(s / "version-a1", s / "version-link");
  EXPECT_EQ(existing_version_dir(s.root(), "version-link").error(), ManagedError::unsafe_path);
}

TEST(StorePaths, ManagedBuildsFolderOfTheApplication) {
#ifdef _WIN32
  const std::filesystem::path local = "C:\\Users\\p\\AppData\\Local\\app";
#else
  const std::filesystem::path local = "/home/p/.local/share/app";
#endif
  bridge::App app(nullptr, bridge::AppPaths{local, {}, {}});
  EXPECT_EQ(*managed_builds_dir(app), local / "managed-builds");
  // An application with no local data folder yields state instead of a relative "managed-builds"
  // path.
  bridge::App unknown(nullptr, bridge::AppPaths{});
  EXPECT_EQ(managed_builds_dir(unknown).error(), ManagedError::state);
}

}  // namespace
}  // namespace quillmere::managed

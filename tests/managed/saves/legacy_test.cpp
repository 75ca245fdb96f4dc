/*
 * Covers two searches around a build's saves: data left in the folders of older versions, and
 * other builds that use the same save folder. Both work from folders and records that the fixture
 * puts on disk. The first offers what it can read and counts the version folders it cannot; the
 * second gives up as a whole when a record is damaged.
 */
#include "managed/saves/legacy.hpp"

#include "managed/files/digest.hpp"
#include "saves_fixture.hpp"

namespace quillmere::managed {
namespace {

using testing::write_text;

TEST(LegacySaves, OldVersionFoldersAreOfferedAndFailuresCounted) {
  testing::SavesFixture f;
  // Two versions are on record. "version-gone" below is a folder without a record, as an earlier
  // version may leave it.
  Record record =
      f.install_build("build.a", {testing::SavesFixture::version("version-old", "portable-orvik", "0.9"),
                                  testing::SavesFixture::version("version-new", "portable-orvik", "1.0")});
  const Location current{f.marker() / "version-new/data/7952987A", SaveLayout::orvik};
  write_text(current.base / "saves/now.sav", "current");  // the target itself is never offered
  write_text(f.marker() / "version-old/data/7952987A/saves/old.sav", "old");
  // The data lies one folder deeper here, under "Orvik", and has to be found as well.
  write_text(f.marker() / "version-gone/Orvik/data/7952987A/saves/older.sav", "older");
  testing::set_mtime(f.marker() / "version-gone/Orvik/data/7952987A/saves/older.sav", 1'500'000'000);
  write_text(f.marker() / "version-x/data", "a file where the folder should be");
  std::filesystem::create_directories(f.marker() / "version-");  // not a version folder name: skipped

  // The target's path goes through the same check as other locations, so that it can be recognized
  // among the folders found and left out.
  auto found =
      find_legacy_saves(f.root(), record, {*check_save_location_path(current.base), SaveLayout::orvik});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->entries.size(), 2u);
  EXPECT_EQ(found->skipped, 2u);  // version- and version-x
  EXPECT_EQ(found->entries[0].version, "0.9");
  EXPECT_FALSE(found->entries[1].version);  // its record is gone
  // The file's time in seconds, times 1000.
  EXPECT_EQ(found->entries[1].time, 1'500'000'000'000u);
  const auto& old = found->entries[0];
  auto scan = scan_save_tree(old.location);
  // The id is made from the lower-cased path and the digest of the content. It stays the same
  // between searches and changes as soon as the saves do, so an old id cannot stand for newer
  // data.
  EXPECT_EQ(old.id, "legacy-" + sha256_hex_bytes(lowered_path_text(old.path) + ":" + scan->digest));
}

TEST(SharedFolders, OtherBuildsOnTheSameFolderAreNamedOrLabelled) {
  testing::SavesFixture f;
  f.install_build("build.a", {testing::SavesFixture::version("version-a", "orvik")});
  f.install_build("build.b", {testing::SavesFixture::version("version-b", "orvik", "2.0")});
  f.install_build("stranger", {testing::SavesFixture::version("version-s", "orvik", "3.0")});
  // This build has a portable profile and so its own folder; it must not appear in the result.
  f.install_build("elsewhere", {testing::SavesFixture::version("version-e", "portable-orvik")});
  ASSERT_TRUE(open_saves_store(f.root("build.b"), f.environment()));  // closed again at once
  auto store = open_saves_store(f.root("build.a"), f.environment());
  ASSERT_TRUE(store);
  auto shared = shared_builds(f.root("build.a"), *store, f.per_user_location());
  ASSERT_TRUE(shared);
  // "stranger" never opened the store: the index does not know its id, so it is told by its label.
  EXPECT_EQ(*shared, (std::vector<std::string>{
                         "build.b", "game.exe \u00b7 3.0 \u00b7 #" + build_hash("stranger").substr(0, 10)}));
  // One unreadable record fails the whole call. A shorter list would hide that another build may
  // share the folder.
  testing::write_text(state_record_path(f.root("stranger")), "{damaged");
  EXPECT_EQ(shared_builds(f.root("build.a"), *store, f.per_user_location()).error(), ManagedError::state);
}

}  // namespace
}  // namespace quillmere::managed

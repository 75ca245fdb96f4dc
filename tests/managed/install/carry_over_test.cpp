// Carrying the player's files from the active version into a new payload.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "../../platform/scratch.hpp"
#include "install_fixture.hpp"
#include "managed/files/digest.hpp"
#include "managed/install/carry_over.hpp"

namespace quillmere::managed::testing {
namespace {

// Holds an old version folder and a new payload side by side, each with its own manifest. A test
// fills both with ship and write_file, then calls carry, which brings files from the old side to
// the new one.
class CarryOver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(old_dir);
    std::filesystem::create_directories(new_dir);
  }
  // Writes a shipped file on one side and lists it in that side's manifest.
  void ship(std::filesystem::path side, std::vector<InstalledFile>& files, const std::string& path,
            const std::string& text) {
    write_file(side / path, text);
    // The digest is taken from the shipped text, so a later write_file to the same path makes the
    // file count as edited.
    files.push_back({path, sha256_hex_bytes(text)});
  }
  std::expected<void, ManagedError> carry(std::optional<std::string> old_wd = {},
                                          std::optional<std::string> new_wd = {}) {
    // The manifests are passed by pointer, so files shipped between two calls are seen by the
    // second. Without a working directory the version folder itself is the base.
    return scan_install_manifest({old_dir, &old_files, std::move(old_wd)},
                                 {new_dir, &new_files, std::move(new_wd)});
  }

  // Must stay ahead of the two folders below, whose initial values are built from it.
  quillmere::testing::Scratch scratch;
  std::filesystem::path old_dir = scratch / "version-old";
  std::filesystem::path new_dir = scratch / "payload";
  std::vector<InstalledFile> old_files, new_files;
};

#ifndef _WIN32  // FIFOs are POSIX objects
TEST_F(CarryOver, ThePlayersChangesAndCreationsWhereTheNewVersionLeavesRoom) {
  ship(old_dir, old_files, "settings.ini", "shipped");
  ship(new_dir, new_files, "settings.ini", "shipped");
  write_file(old_dir / "settings.ini", "edited");  // edited, shipped alike in both: carried
  ship(old_dir, old_files, "video.cfg", "old video");
  ship(new_dir, new_files, "video.cfg", "new video");
  write_file(old_dir / "video.cfg", "edited video");  // the new version ships another: its file wins
  // Its digest still matches the old manifest, so there is no change of the player's to keep.
  ship(old_dir, old_files, "keys.xml", "unchanged");  // never carried
  // The extension is matched without regard to case.
  write_file(old_dir / "Game.INI", "mine");           // not shipped: carried
  write_file(old_dir / "Own.json", "mine");
  write_file(new_dir / "Own.json", "theirs");  // the new version's own file wins
  write_file(old_dir / "notes.txt", "top level, not a setting");
  write_file(old_dir / "Saves/first/profile.dat", "save");
  // Programs are left behind even inside a save folder, while the save next to this one goes
  // along.
  write_file(old_dir / "Saves/first/mod.dll", "program");
  write_file(old_dir / "save/Data/a.sav", "deep save");
  // Data is not a save or settings folder, so the search does not go into it and never sees the
  // save folder below.
  write_file(old_dir / "Data/save/a.sav", "not entered");
  write_file(old_dir / "Config/user", "no extension in a settings folder");
  write_file(old_dir / "Config/user.cfg", "setting");
  // A file stands where a folder would be needed, so x.sav is left out and carry still succeeds.
  write_file(new_dir / "Saves/blocked", "a file of the new version");
  write_file(old_dir / "Saves/blocked/x.sav", "no room below a file");
  // The link points at the scratch root, which holds the old folder itself, so following it would
  // lead back here.
  std::filesystem::create_directory_symlink(scratch.root(), old_dir / "Saves/link");
  // Opening a FIFO for reading normally waits for a writer, so a copy that tried it could hang the
  // test.
  ASSERT_EQ(::mkfifo((old_dir / "Saves/pipe").c_str(), 0600), 0);

  ASSERT_TRUE(carry());
  EXPECT_EQ(read_file(new_dir / "settings.ini"), "edited");
  EXPECT_EQ(read_file(new_dir / "video.cfg"), "new video");
  // read_file gives an empty string for a missing file; a carried copy would read "unchanged".
  EXPECT_EQ(read_file(new_dir / "keys.xml"), "");
  EXPECT_EQ(read_file(new_dir / "Game.INI"), "mine");
  EXPECT_EQ(read_file(new_dir / "Own.json"), "theirs");
  EXPECT_FALSE(std::filesystem::exists(new_dir / "notes.txt"));
  EXPECT_EQ(read_file(new_dir / "Saves/first/profile.dat"), "save");
  EXPECT_FALSE(std::filesystem::exists(new_dir / "Saves/first/mod.dll"));
  EXPECT_EQ(read_file(new_dir / "save/Data/a.sav"), "deep save");
  EXPECT_FALSE(std::filesystem::exists(new_dir / "Data"));
  EXPECT_FALSE(std::filesystem::exists(new_dir / "Config/user"));
  EXPECT_EQ(read_file(new_dir / "Config/user.cfg"), "setting");
  EXPECT_FALSE(std::filesystem::exists(new_dir / "Saves/link"));
  EXPECT_FALSE(std::filesystem::exists(new_dir / "Saves/pipe"));
  EXPECT_EQ(read_file(new_dir / "Saves/blocked"), "a file of the new version");
  EXPECT_EQ(read_file(old_dir / "settings.ini"), "edited") << "the old version is only read";
}
#endif

TEST_F(CarryOver, WorkingDirectoriesAndLimits) {
  // The bases are the working directories; keys stay relative to the version folders.
  ship(old_dir, old_files, "bin/game.ini", "shipped");
  ship(new_dir, new_files, "bin/game.ini", "shipped");
  write_file(old_dir / "bin/game.ini", "edited");
  ASSERT_TRUE(carry("bin", "bin"));
  EXPECT_EQ(read_file(new_dir / "bin/game.ini"), "edited");
  // An old working directory that does not exist: nothing to carry.
  EXPECT_TRUE(carry("absent", "bin"));
  // A save tree deeper than 32 levels.
  std::filesystem::path deep = old_dir / "saves";
  // Puts 33 folders below saves, one more than the limit.
  for (int i = 0; i < 33; ++i) deep /= "d";
  write_file(deep / "x.sav", "deep");
  // A tree that is too deep fails the whole call; it is not passed over like the link and the FIFO
  // above.
  EXPECT_EQ(carry().error(), ManagedError::archive_limit);
  // A link as the old base is never followed.
  if (!quillmere::testing::links_supported()) GTEST_SKIP() << quillmere::testing::no_links;
  // The real folder has to go first, or the link could not take its name.
  std::filesystem::remove_all(old_dir);
  quillmere::testing::make_link(scratch.root(), old_dir);
  EXPECT_EQ(carry().error(), ManagedError::unsafe_path);
}

TEST(ModFilesInTree, AnswersNoYesOrUnknown) {
  quillmere::testing::Scratch scratch;
  // Passed by reference, so what one call spends is gone for the next.
  std::size_t budget = 256;
  EXPECT_EQ(tree_contains_files(scratch / "missing", 3, budget), TreeAnswer::no);
  write_file(scratch / "file", "x");
  // A file where a folder is expected gives no clear answer, unlike a missing path.
  EXPECT_EQ(tree_contains_files(scratch / "file", 3, budget), TreeAnswer::unknown);
  // The match lies one folder down and has its extension in capitals.
  write_file(scratch / "mods/a/Plugin.ASI", "x");
  EXPECT_EQ(tree_contains_files(scratch / "mods", 3, budget), TreeAnswer::yes);
  EXPECT_EQ(tree_contains_files(scratch / "mods", 0, budget), TreeAnswer::unknown) << "no depth left for a/";
  write_file(scratch / "plain/a.txt", "x");
  write_file(scratch / "plain/b.txt", "x");
  std::size_t small = 1;
  // Two entries and a budget of 1: the search ends early and cannot claim that nothing is there.
  EXPECT_EQ(tree_contains_files(scratch / "plain", 3, small), TreeAnswer::unknown);
  // Refilled so that the count checked below covers this one search.
  budget = 256;
  EXPECT_EQ(tree_contains_files(scratch / "plain", 3, budget), TreeAnswer::no);
  // Each entry costs one unit: 256 less a.txt and b.txt is 254.
  EXPECT_EQ(budget, 254u);
}

}  // namespace
}  // namespace quillmere::managed::testing

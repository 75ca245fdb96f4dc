/*
 * Tests the list, kept for each game base, of folders that are not to be offered. A folder's path
 * is brought to one spelling and hashed, and that key is stored in a JSON array whose file name
 * holds the hash of the game base. An update takes an ExclusionLock, reads the store, and writes
 * it only when the set of keys changes. A store that cannot be understood is an error and is left
 * as it is.
 */
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "folder_fixtures.hpp"
#include "managed/files/digest.hpp"
#include "managed/folders/game_exclusions.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {
namespace {

// The spelling that gets hashed has backslashes, lower case and no separator at its end, so the
// key does not depend on how the path was typed.
TEST(GameExclusions, SpellingsOfOneFolderShareTheirKey) {
  const std::string key = normalize_exclusion_key("C:\\Games\\Game\\");
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(normalize_exclusion_key("c:/games/game"), key);
  EXPECT_EQ(normalize_exclusion_key("C:\\GAMES\\GAME"), key);
  EXPECT_EQ(key, sha256_hex_bytes("c:\\games\\game"));
  // The closing separator goes even from the root of a drive, which leaves c: as the text.
  EXPECT_EQ(normalize_exclusion_key("C:\\"), sha256_hex_bytes("c:"));
  // Lower case reaches beyond ASCII, and the slash at the end is dropped here too.
  EXPECT_EQ(normalize_exclusion_key(text::path_from_utf8("/home/Ünïcode/ÉTÉ/")),
            normalize_exclusion_key(text::path_from_utf8("/home/ünïcode/été")));
  EXPECT_NE(normalize_exclusion_key("/games/a"), normalize_exclusion_key("/games/b"));
#ifndef _WIN32  // a Windows name is UTF-16 and never holds such bytes
  // Bytes that are not UTF-8 stand as U+FFFD.
  EXPECT_EQ(normalize_exclusion_key("/games/\xff"), sha256_hex_bytes("\\games\\\xef\xbf\xbd"));
#endif
}

#ifndef _WIN32  // the stored file's POSIX time stamp
TEST(GameExclusions, TheStoreRoundTripsAndIsOnlyWrittenForAChange) {
  testing::Scratch s;
  const auto folder = s / "managed-builds";
  ExclusionLock lock;
  // A store that does not exist yet reads as an empty list, not as an error.
  EXPECT_TRUE(load_game_exclusions(folder, "gta5")->empty());
  ASSERT_TRUE(update_game_exclusions(lock, folder, "gta5", "/Games/Game/", true));
  const auto store = *game_exclusions_path(folder, "gta5");
  EXPECT_EQ(store, folder / ("ignored-" + sha256_hex_bytes("gta5") + ".json"));
  EXPECT_EQ(testing::read_text(store), "[\"" + normalize_exclusion_key("/games/game") + "\"]");
  EXPECT_TRUE(is_excluded_directory(*load_game_exclusions(folder, "gta5"), "/games/GAME"));
  EXPECT_FALSE(is_excluded_directory(*load_game_exclusions(folder, "other"), "/games/game"));

  struct stat before {};
  ASSERT_EQ(::stat(store.c_str(), &before), 0);
  // Adding a key that is there and removing one that is not both succeed without a write.
  ASSERT_TRUE(update_game_exclusions(lock, folder, "gta5", "/games/game", true));
  ASSERT_TRUE(update_game_exclusions(lock, folder, "gta5", "/games/never-excluded", false));
  struct stat after {};
  ASSERT_EQ(::stat(store.c_str(), &after), 0);
  // A replacement by rename would normally show a new inode and a write in place a new time, so
  // both are compared.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  ASSERT_TRUE(update_game_exclusions(lock, folder, "gta5", "/games/game", false));
  // Taking out the last key leaves an empty array; the file is not removed.
  EXPECT_EQ(testing::read_text(store), "[]");
}
#endif

TEST(GameExclusions, BadInputAndDamagedStoresHaveTheirCodes) {
  testing::Scratch s;
  const auto folder = s / "managed-builds";
  ExclusionLock lock;
#ifdef _WIN32
  // An absolute folder of this system; a rooted path without its drive is not one.
  const std::string game = "C:\\games\\game", g = "C:\\g";
  EXPECT_EQ(update_game_exclusions(lock, folder, "gta5", "/games/game", true).error(),
            ManagedError::unsafe_path);
#else
  const std::string game = "/games/game", g = "/g";
#endif
  EXPECT_EQ(update_game_exclusions(lock, folder, "gta5", "games/game", true).error(),
            ManagedError::unsafe_path);
  EXPECT_EQ(update_game_exclusions(lock, folder, "..", game, true).error(), ManagedError::invalid_manifest);
  EXPECT_EQ(load_game_exclusions(folder, "a/b").error(), ManagedError::invalid_manifest);

  const auto store = *game_exclusions_path(folder, "gta5");
  // An object, an array holding a number, an array cut short and a bare string. The update reads
  // before it writes, so it fails with the same code; starting afresh instead would lose the
  // player's exclusions without a word.
  for (std::string_view damaged : {R"({"a":"b"})", "[1]", "[\"a\"", "\"a\""}) {
    testing::write_text(store, damaged);
    EXPECT_EQ(load_game_exclusions(folder, "gta5").error(), ManagedError::state) << damaged;
    EXPECT_EQ(update_game_exclusions(lock, folder, "gta5", g, true).error(), ManagedError::state) << damaged;
    EXPECT_EQ(testing::read_text(store), damaged);
  }
  // A key listed twice is not damage: it is read as one.
  testing::write_text(store, R"(["k","k"])");
  EXPECT_EQ(load_game_exclusions(folder, "gta5")->size(), 1u);

  std::filesystem::remove(store);
  // A folder in the place of the store is state, like damaged content, and not io.
  std::filesystem::create_directory(store);
  EXPECT_EQ(load_game_exclusions(folder, "gta5").error(), ManagedError::state);

  testing::write_text(s / "file", "x");
  EXPECT_EQ(update_game_exclusions(lock, s / "file", "gta5", g, true).error(), ManagedError::io);
  // The skip stands after the checks that need no links, so those still run on a system without
  // them.
  if (!testing::links_supported()) GTEST_SKIP() << testing::no_links;
  std::filesystem::create_directory(s / "real");
  testing::make_link(s / "real", s / "linked");
  EXPECT_EQ(update_game_exclusions(lock, s / "linked", "gta5", g, true).error(), ManagedError::unsafe_path);
}

}  // namespace
}  // namespace quillmere::managed

#include "managed/folders/game_directory.hpp"
#include "../../support/not_unicode.hpp"
#include "folder_fixtures.hpp"
#include "managed/files/digest.hpp"

namespace quillmere::managed {
namespace {

TEST(GameDirectory, TheRecordIsOneJsonStringBesideNoLink) {
  testing::Scratch s;
  const auto managed = s / "managed-builds";
  const auto game = testing::game_base("game.exe", {{"data.rpf", 0}});
  ASSERT_TRUE(remember_game_directory(managed, "gta5", "/games/Game One"));
  const auto record = managed / "game-directories" / (sha256_hex_bytes("gta5") + ".json");
  EXPECT_EQ(testing::read_text(record), R"("/games/Game One")");
  EXPECT_EQ(*game_directory_record_path(managed, "gta5"), record);
  // Only the record itself is in the folder: the temporary file went with the rename.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(managed / "game-directories"), {}), 1);

  // A link in place of the records' folder is never written through nor read through.
  std::filesystem::remove_all(managed / "game-directories");
  if (testing::links_supported()) {
    std::filesystem::create_directory(s / "elsewhere");
    testing::make_link(s / "elsewhere", managed / "game-directories");
    EXPECT_EQ(remember_game_directory(managed, "gta5", "/games/game").error(), ManagedError::unsafe_path);
    EXPECT_EQ(resolve_game_directory(managed, "build", "gta5", game).error(), ManagedError::unsafe_path);
    EXPECT_TRUE(std::filesystem::is_empty(s / "elsewhere"));
    std::filesystem::remove(managed / "game-directories");
  }

  testing::write_text(s / "file", "x");
  EXPECT_EQ(remember_game_directory(s / "file", "gta5", "/games/game").error(), ManagedError::io);
  // A path that is not UTF-8 cannot be stored.
  EXPECT_EQ(remember_game_directory(managed, "gta5", testing::path_not_unicode("/games/")).error(),
            ManagedError::state);
  EXPECT_FALSE(std::filesystem::exists(record));
  if (!testing::links_supported()) GTEST_SKIP() << testing::no_links;
}

}  // namespace
}  // namespace quillmere::managed

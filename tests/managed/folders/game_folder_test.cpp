/*
 * Exercises validation of a game folder against a game base, using real files built in a Scratch
 * directory. Faults in the folder come back as an ordered list of problems inside a successful
 * result, while an unusable game base or entry path fails the call itself. Expected lists are
 * mostly compared whole, so order and repeats count as well as kinds.
 */
#include "managed/folders/game_folder.hpp"
#include "folder_fixtures.hpp"

namespace quillmere::managed {
namespace {

using Kind = GameFileProblemKind;
using testing::game_base;
using testing::make_executable;
using testing::make_sized_file;

// A refused validation yields an empty list, which alone would look like a sound folder; the
// EXPECT_TRUE keeps such a test from passing.
std::vector<GameFileProblem> problems_of(const std::filesystem::path& folder, const catalog::GameBase& game) {
  auto problems = validate_game_folder(folder, game);
  EXPECT_TRUE(problems) << folder;
  return problems ? *problems : std::vector<GameFileProblem>{};
}

// The executable is present, so the empty required list is the sole cause of the refusal.
TEST(GameFolder, WithoutRequiredFilesTheGameBaseIsRefusedEvenForAPerfectFolder) {
  testing::Scratch s;
  make_executable(s / "game.exe");
  const auto game = game_base("game.exe", {});
  EXPECT_EQ(validate_game_folder(s.root(), game).error(), ManagedError::invalid_manifest);
  EXPECT_EQ(check_game_folder(s.root(), game).error(), ManagedError::invalid_manifest);
}

TEST(GameFolder, AFolderThatCannotBeUsedMakesEveryEntryMissing) {
  testing::Scratch s;
  std::filesystem::create_directories(s / "real");
  make_executable(s / "real/game.exe");
  make_sized_file(s / "real/data.rpf", 10);
  testing::write_text(s / "file", "x");
  testing::make_link(s / "real", s / "linked");
  const auto game = game_base("game.exe", {{"data.rpf", 1}});
  const std::vector<GameFileProblem> all_missing = {{"game.exe", Kind::missing}, {"data.rpf", Kind::missing}};

  // Control case: the folder has no problems under its direct path, so the relative and linked
  // forms below fail for how they reach it, not for its contents.
  EXPECT_TRUE(problems_of(s / "real", game).empty());
  for (const std::filesystem::path& folder :
       {std::filesystem::relative(s / "real", std::filesystem::current_path()), s / "nowhere", s / "file",
        s / "linked"}) {
    EXPECT_EQ(problems_of(folder, game), all_missing) << folder;
    EXPECT_EQ(check_game_folder(folder, game).error(), ManagedError::game_directory) << folder;
  }
}

TEST(GameFolder, ThePrimaryExecutableComesFirstUnlessARequiredFileNamesIt) {
  // The scratch folder stays empty, so the checked paths turn up as missing and the result shows
  // their order; the minimum of 1 << 20 never comes into play.
  testing::Scratch s;
  // Named by a required file in another letter case: checked once, under the required file's path.
  EXPECT_EQ(problems_of(s.root(), game_base("Game.EXE", {{"game.exe", 1 << 20}, {"data.rpf", 0}})),
            (std::vector<GameFileProblem>{{"game.exe", Kind::missing}, {"data.rpf", Kind::missing}}));
  // Not named: first, with no minimum.
  EXPECT_EQ(problems_of(s.root(), game_base("game.exe", {{"data.rpf", 0}})),
            (std::vector<GameFileProblem>{{"game.exe", Kind::missing}, {"data.rpf", Kind::missing}}));
  // Repeated required files are each reported.
  EXPECT_EQ(problems_of(s.root(), game_base("game.exe", {{"a.rpf", 0}, {"a.rpf", 0}})).size(), 3u);
}

TEST(GameFolder, SizesAreTestedBeforeTheExecutableFormat) {
  testing::Scratch s;
  make_sized_file(s / "exact.rpf", 1000);
  make_sized_file(s / "short.rpf", 999);
  make_executable(s / "game.exe");
  std::filesystem::create_directories(s / "folder.rpf");
  EXPECT_TRUE(problems_of(s.root(), game_base("game.exe", {{"exact.rpf", 1000}})).empty());
  // The minimum is inclusive: 1000 bytes met 1000 above, 999 do not. folder.rpf is a directory, so
  // it counts as missing even with a minimum of 0.
  EXPECT_EQ(problems_of(s.root(), game_base("game.exe", {{"short.rpf", 1000}, {"folder.rpf", 0}})),
            (std::vector<GameFileProblem>{{"short.rpf", Kind::too_small}, {"folder.rpf", Kind::missing}}));

  // A file of the right size that is no program of this machine.
  make_sized_file(s / "fake.exe", 4096);
  EXPECT_EQ(problems_of(s.root(), game_base("fake.exe", {{"exact.rpf", 0}})),
            (std::vector<GameFileProblem>{{"fake.exe", Kind::invalid_executable}}));
  // Too small and not a program: the size wins.
  EXPECT_EQ(problems_of(s.root(), game_base("fake.exe", {{"fake.exe", 8192}})),
            (std::vector<GameFileProblem>{{"fake.exe", Kind::too_small}}));
  // A required file that names the executable gets both tests with its own minimum.
  const auto size = std::filesystem::file_size(s / "game.exe");
  EXPECT_TRUE(problems_of(s.root(), game_base("game.exe", {{"game.exe", size}})).empty());
  EXPECT_EQ(problems_of(s.root(), game_base("game.exe", {{"game.exe", size + 1}})),
            (std::vector<GameFileProblem>{{"game.exe", Kind::too_small}}));
}

#ifndef _WIN32  // FIFOs are POSIX objects; the Windows forms refuse reparse points instead
TEST(GameFolder, LinksAndOddFilesOnTheWayAreMissing) {
  testing::Scratch s;
  make_executable(s / "game/game.exe");
  make_sized_file(s / "elsewhere/data.rpf", 10);
  testing::make_link(s / "elsewhere", s / "game/sub");
  testing::make_link(s / "elsewhere/data.rpf", s / "game/linked.rpf");
  testing::make_fifo(s / "game/fifo.rpf");
  // One path has its link in a parent, the next in its last component, and both lead to 10 bytes
  // against a minimum of 1. The FIFO's minimum is 0, so size cannot rule it out.
  EXPECT_EQ(
      problems_of(s / "game",
                  game_base("game.exe", {{"sub/data.rpf", 1}, {"linked.rpf", 1}, {"fifo.rpf", 0}})),
      (std::vector<GameFileProblem>{
          {"sub/data.rpf", Kind::missing}, {"linked.rpf", Kind::missing}, {"fifo.rpf", Kind::missing}}));
}
#endif

TEST(GameFolder, AnUnsafeEntryPathFailsTheWholeCheck) {
  testing::Scratch s;
  for (std::string_view bad : {"sub\\file.rpf", "c:\\game.exe", "../up.rpf", "/abs.rpf", "a//b", "CON.rpf"}) {
    // ok.rpf and game.exe are absent too, yet one refused path replaces the whole list with an
    // error.
    EXPECT_EQ(
        validate_game_folder(s.root(), game_base("game.exe", {{"ok.rpf", 0}, {std::string(bad), 0}})).error(),
        ManagedError::unsafe_path)
        << bad;
    // Here the bad path is the executable and the folder does not exist; unsafe_path wins over the
    // missing entries such a folder would otherwise give.
    EXPECT_EQ(validate_game_folder(s / "missing", game_base(std::string(bad), {{"ok.rpf", 0}})).error(),
              ManagedError::unsafe_path)
        << bad;
  }
}

}  // namespace
}  // namespace quillmere::managed

/*
 * Exercises the search that walks drive roots for folders holding a game's executable, together
 * with its exclusions, limits, cancellation, the registration that admits one search at a time,
 * and the archive comparison for a known release. Most tests build a small tree in a Scratch
 * directory, pass it through Walk to walk_for_game_folder, and read the candidates, counters and
 * flags of the result. The cancellation test shares two namespace-level variables with a fault
 * handler, so they must be set before its walk starts.
 */
#include <algorithm>
#include <thread>

#include "folder_fixtures.hpp"
#include "managed/folders/game_search.hpp"
#include "platform/fault_point.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {
namespace {

using testing::drive_text;
using testing::game_base;
using testing::make_executable;
using testing::make_sized_file;

// Default for Walk::base; its minimum of 0 accepts the one-byte data.rpf that make_game writes.
const catalog::GameBase game = game_base("game.exe", {{"data.rpf", 0}});

void make_game(const std::filesystem::path& folder) {
  make_executable(folder / "game.exe");
  make_sized_file(folder / "data.rpf", 1);
}

// Tests fill this aggregate by position, so the field order matters: a field inserted before base
// would shift the braces that pass a release as the fifth value.
struct Walk {
  std::vector<std::string> roots;
  std::vector<std::string> drives;
  ExclusionSet exclusions;
  WalkLimits limits;
  catalog::GameBase base = game;

  // The default flag is a temporary that lives until the full expression with the call ends, which
  // covers the walk. With no drives given, the roots also serve as the list of known drives.
  GameSearchResult run(const std::atomic<bool>& cancel = std::atomic<bool>(false)) const {
    auto result =
        walk_for_game_folder(roots, base, exclusions, cancel, drives.empty() ? roots : drives, limits);
    EXPECT_TRUE(result);
    return result ? *result : GameSearchResult{};
  }
};

std::vector<std::string> paths_of(const GameSearchResult& result) {
  std::vector<std::string> paths;
  for (const auto& c : result.candidates) paths.push_back(c.path.string());
  return paths;
}

TEST(GameSearch, LooksAtDepthThreeButListsNoDeeperAndSkipsSystemNames) {
  testing::Scratch s;
  const std::string root = drive_text(s.root());
  // Counted from the root, a/b/c is at depth three and is found, while x/y/z/w is at depth four
  // and is not. windows.old shows that a longer name starting like a system name is still walked.
  make_game(s / "a/b/c");
  make_game(s / "x/y/z/w");
  make_game(s / "Windows/g");
  make_game(s / "Node_Modules/g");
  make_game(s / "$RECYCLE.BIN/g");
  make_game(s / "windows.old/g");
  make_game(s / "g/sub");
  make_executable(s / "g/game.exe");  // a game folder's own folders are not searched

  const auto result = Walk{{root}}.run();
  auto paths = paths_of(result);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{root + "a/b/c", root + "g", root + "windows.old/g"}));
  EXPECT_FALSE(result.limited);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.skipped, 0u);
  for (const auto& c : result.candidates) {
    // g holds just the executable: that is enough to be offered, with the absent data.rpf listed
    // as its problem.
    if (c.path == root + "g") {
      EXPECT_EQ(c.problems, (std::vector<GameFileProblem>{{"data.rpf", GameFileProblemKind::missing}}));
    } else {
      EXPECT_TRUE(c.problems.empty()) << c.path;
    }
    EXPECT_FALSE(c.archive_mismatch);
  }
}

TEST(GameSearch, FoldersWhoseNamesAreNotAsciiAreWalkedAndOffered) {
  testing::Scratch s;
  const std::string root = drive_text(s.root());
  // join_utf8 is needed because a path built from a narrow string uses the native encoding on
  // Windows, which need not be UTF-8.
  const auto folder = text::join_utf8(s.root(), "Jeux/Ação/Œuvre");
  make_executable(folder / "game.exe");
  make_sized_file(folder / "data.rpf", 1);
  const auto result = Walk{{root}}.run();
  ASSERT_EQ(result.candidates.size(), 1u) << result.skipped;
  EXPECT_EQ(result.candidates[0].path, folder);
  EXPECT_TRUE(result.candidates[0].problems.empty());
}

TEST(GameSearch, NeverFollowsLinks) {
  testing::Scratch s;
  make_game(s / "elsewhere/game");
  std::filesystem::create_directories(s / "drive/real");
  testing::make_link(s / "elsewhere/game", s / "drive/linked");
  // Through this link the game would sit at real/up/game, depth three, so the depth limit cannot
  // be what hides it. The executable linked below covers a real folder whose program is a link.
  testing::make_link(s / "elsewhere", s / "drive/real/up");
  make_sized_file(s / "drive/real/data.rpf", 1);
  testing::make_link(s / "elsewhere/game/game.exe", s / "drive/real/game.exe");
  EXPECT_TRUE(Walk{{drive_text(s / "drive")}}.run().candidates.empty());
  // The same folder through its real path is found.
  EXPECT_EQ(paths_of(Walk{{drive_text(s / "elsewhere")}}.run()),
            (std::vector<std::string>{drive_text(s / "elsewhere") + "game"}));
}

TEST(GameSearch, StopsAtEachLimit) {
  testing::Scratch s;
  const std::string root = drive_text(s.root());
  for (int i = 0; i < 25; ++i) make_game(s / ("g" + std::to_string(i)));
  {
    // Of the 25 game folders, 20 are offered under the default limits, and limited tells the
    // caller that the list was cut.
    const auto result = Walk{{root}}.run();
    EXPECT_EQ(result.candidates.size(), 20u);
    EXPECT_TRUE(result.limited);
  }
  {
    Walk walk{{root}};
    walk.limits.folders = 10;  // the root and nine queued
    const auto result = walk.run();
    EXPECT_TRUE(result.limited);
    EXPECT_EQ(result.visited, 10u);
    EXPECT_EQ(result.candidates.size(), 9u);
  }
  {
    Walk walk{{root}};
    // The root alone has 25 entries, so the walk ends while still reading it: one folder visited,
    // no candidate.
    walk.limits.entries = 5;
    const auto result = walk.run();
    EXPECT_TRUE(result.limited);
    EXPECT_EQ(result.visited, 1u);
    EXPECT_TRUE(result.candidates.empty());
  }
  {
    Walk walk{{root}};
    walk.limits.time = std::chrono::nanoseconds(0);
    const auto result = walk.run();
    EXPECT_TRUE(result.limited);
    EXPECT_TRUE(result.candidates.empty());
  }
}

TEST(GameSearch, ExcludedFoldersAreCountedButNotOffered) {
  testing::Scratch s;
  const std::string root = drive_text(s.root());
  make_game(s / "Games/Game");
  make_game(s / "Games/Other");
  Walk walk{{root}};
  const auto before = walk.run();
  ASSERT_EQ(before.candidates.size(), 2u);
  // The key differs from the folder on disk in letter case and has a trailing slash, yet it still
  // excludes Games/Game.
  walk.exclusions = {normalize_exclusion_key(root + "games/game/")};
  const auto after = walk.run();
  EXPECT_EQ(paths_of(after), (std::vector<std::string>{root + "Games/Other"}));
  EXPECT_EQ(after.visited, before.visited);
}

TEST(GameSearch, AnotherDeviceIsEnteredOnlyWhenItIsADriveOfItsOwn) {
  testing::Scratch s;
  std::filesystem::create_directories(s / "drive");
  testing::TmpfsMount mount(s / "drive/mnt");
  if (!mount.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root; the device boundary is not tested here";
  // The game must be written after mounting, since the mount hides whatever the directory held
  // before.
  make_game(s / "drive/mnt/game");
  const std::string root = drive_text(s / "drive");
  // mnt is another device and not among the drives, so its game stays unseen although it is only
  // at depth two.
  EXPECT_TRUE(Walk{{root}}.run().candidates.empty());
  // A drive mounted below another one is entered from it when it is not walked on its own ...
  EXPECT_EQ(paths_of(Walk{{root}, {root, drive_text(s / "drive/mnt")}}.run()),
            (std::vector<std::string>{root + "mnt/game"}));
  // ... and walked once when it is.
  EXPECT_EQ(paths_of(Walk{{root, drive_text(s / "drive/mnt")}}.run()),
            (std::vector<std::string>{drive_text(s / "drive/mnt") + "game"}));
}

TEST(GameSearch, RefusesAGameBaseItCannotSearchFor) {
  testing::Scratch s;
  const std::vector<std::string> roots = {drive_text(s.root())};
  const std::atomic<bool> cancel(false);
  auto walk_error = [&](const catalog::GameBase& base) {
    auto result = walk_for_game_folder(roots, base, {}, cancel, roots);
    return result ? std::optional<ManagedError>() : result.error();
  };
  EXPECT_EQ(walk_error(game_base("bin/game.exe", {{"a", 0}})), ManagedError::invalid_manifest);
  EXPECT_EQ(walk_error(game_base("bin\\game.exe", {{"a", 0}})), ManagedError::unsafe_path);
  EXPECT_EQ(walk_error(game_base("game.exe", {})), ManagedError::invalid_manifest);
  EXPECT_EQ(walk_error(game_base("game.exe", std::vector<catalog::RequiredFile>(129, {"a", 0}))),
            ManagedError::invalid_manifest);
  // 128 required files are still accepted and 129 are not; nullopt stands for a walk that
  // succeeded.
  EXPECT_EQ(walk_error(game_base("game.exe", std::vector<catalog::RequiredFile>(128, {"a", 0}))),
            std::nullopt);
  // A candidate whose check refuses a required path ends the whole walk.
  make_game(s / "g");
  EXPECT_EQ(walk_error(game_base("game.exe", {{"sub\\file.rpf", 0}})), ManagedError::unsafe_path);
  // A root that is gone is only counted.
  auto gone = walk_for_game_folder(std::vector<std::string>{drive_text(s / "gone")}, game, {}, cancel, roots);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->skipped, 1u);
  EXPECT_EQ(gone->visited, 1u);
}

std::atomic<int> visits_before_cancel{0};
// Points at a local of the test below, so the handler must be removed before that local goes out
// of scope.
std::atomic<bool>* cancel_target = nullptr;

TEST(GameSearch, ACancelledWalkEndsAtTheNextFolderWithoutCandidates) {
  testing::Scratch s;
  for (int i = 0; i < 10; ++i) make_game(s / ("g" + std::to_string(i)));
  std::atomic<bool> cancel(false);
  cancel_target = &cancel;
  visits_before_cancel = 4;
  platform::set_fault_handler([](std::string_view point) {
    // The counter reaches 0 on the fourth hit and is negative afterwards, so the flag is set once.
    if (point == "game-search-folder" && --visits_before_cancel == 0) cancel_target->store(true);
  });
  const auto result = Walk{{drive_text(s.root())}}.run(cancel);
  platform::set_fault_handler(nullptr);
  EXPECT_TRUE(result.cancelled);
  // The root and three complete game folders were visited, but a cancelled walk offers none of
  // them.
  EXPECT_TRUE(result.candidates.empty());
  EXPECT_EQ(result.visited, 4u);
}

TEST(GameSearch, OneSearchAtATimeUnlessTheRunningOneWasCancelled) {
  GameSearchRegistration registration;
  auto first = registration.begin("one");
  ASSERT_TRUE(first);
  EXPECT_EQ(registration.begin("two").error(), ManagedError::busy);
  registration.cancel("two");  // not the running one
  EXPECT_FALSE((*first)->load());
  registration.cancel("one");
  EXPECT_TRUE((*first)->load());
  // Cancelling frees the slot at once: a new search may begin although the first has not yet
  // called end.
  auto second = registration.begin("two");
  ASSERT_TRUE(second);
  // The first walk's end leaves the newer registration alone.
  EXPECT_TRUE(registration.end(*first));
  EXPECT_EQ(registration.begin("three").error(), ManagedError::busy);
  EXPECT_TRUE(registration.end(*second));
  EXPECT_TRUE(registration.begin("three"));
}

// The known release: its executable at its exact size and 22 archives; sizes are sparse.
constexpr std::uint64_t exe_bytes = 120'181'760;
// The tolerance used in the cases is half a percent of this: 224'001'114'630 / 200, rounded down,
// is 1'120'005'573.
constexpr std::uint64_t archive_total = 224'001'114'630;

void make_release(const std::filesystem::path& folder, int archives, std::uint64_t total,
                  std::uint64_t executable = exe_bytes) {
  make_executable(folder / "GAME_SCARLETT_MASTER.EXE", executable);
  for (int i = 0; i < archives; ++i) {
    // Integer division drops a remainder, which the first archive takes so that the sizes add up
    // to total. For 22 archives of the known total the share is 10'181'868'846 and x64a.RPF gets
    // 18 bytes more.
    const std::uint64_t share = total / static_cast<std::uint64_t>(archives);
    const std::uint64_t size = i == 0 ? total - share * static_cast<std::uint64_t>(archives - 1) : share;
    make_sized_file(folder / ("x64" + std::string(1, static_cast<char>('a' + i)) + ".RPF"), size);
  }
}

TEST(GameSearch, TheFingerprintOfTheKnownRelease) {
  const auto release = game_base("GAME_SCARLETT_MASTER.EXE", {{"x64a.RPF", 1}});
  struct Case {
    const char* what;
    int archives;
    std::uint64_t total;
    std::uint64_t executable;
    bool mismatch;
  };
  const Case cases[] = {
      {"exact", 22, archive_total, exe_bytes, false},
      {"at the tolerance", 22, archive_total + 1'120'005'573, exe_bytes, false},
      {"below within tolerance", 22, archive_total - 1'120'005'573, exe_bytes, false},
      {"beyond the tolerance", 22, archive_total + 1'120'005'574, exe_bytes, true},
      {"21 archives", 21, archive_total, exe_bytes, true},
      {"23 archives", 23, archive_total, exe_bytes, true},
      {"another executable size", 21, archive_total, exe_bytes + 1, false},
  };
  for (const Case& c : cases) {
    // A fresh directory per case keeps archives of an earlier case out of the count.
    testing::Scratch s;
    make_release(s / "game", c.archives, c.total, c.executable);
    const auto result = Walk{{drive_text(s.root())}, {}, {}, {}, release}.run();
    ASSERT_EQ(result.candidates.size(), 1u) << c.what;
    EXPECT_TRUE(result.candidates[0].problems.empty()) << c.what;
    EXPECT_EQ(result.candidates[0].archive_mismatch, c.mismatch) << c.what;
  }

  testing::Scratch s;
  make_release(s / "game", 21, archive_total);
  const std::atomic<bool> cancel(false);
  // Baseline for the calls below: 21 archives beside the known executable size are a mismatch, and
  // most of the later calls change one condition to turn that into false.
  EXPECT_TRUE(archive_mismatch(s / "game", release, exe_bytes, false, cancel));
  EXPECT_FALSE(archive_mismatch(s / "game", release, exe_bytes, true, cancel)) << "a folder with problems";
  EXPECT_FALSE(archive_mismatch(s / "game", game_base("game.exe", {{"a", 0}}), exe_bytes, false, cancel));
  std::filesystem::create_directory(s / "game/x.rpf");
  EXPECT_FALSE(archive_mismatch(s / "game", release, exe_bytes, false, cancel))
      << "a folder named like an archive";
  std::filesystem::remove(s / "game/x.rpf");
  EXPECT_FALSE(archive_mismatch(s / "game", release, exe_bytes, false, cancel, 21))
      << "more entries than read";
  // The folder now holds 21 archives and the executable, 22 entries in all, so a limit of 22 is
  // just enough and 21 is one short.
  EXPECT_TRUE(archive_mismatch(s / "game", release, exe_bytes, false, cancel, 22));
  const std::atomic<bool> cancelled(true);
  EXPECT_FALSE(archive_mismatch(s / "game", release, exe_bytes, false, cancelled));
}

}  // namespace
}  // namespace quillmere::managed

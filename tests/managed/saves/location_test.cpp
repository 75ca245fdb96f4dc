/*
 * Checks the rules for where saves may lie: which paths are accepted, when two locations are the
 * same, what folder a profile leads to, how a folder picked by the user is understood, and how a
 * location moves with its version folder. The functions mostly build on real folders in the
 * fixture, because links, files and missing parts have to be seen on disk. Tests that need links
 * do their other checks first and skip at the end where the system has none.
 */
#include "managed/saves/location.hpp"

#include "managed/files/digest.hpp"
#include "saves_fixture.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {
namespace {

using testing::write_text;

TEST(SaveLocation, PathRuleRefusesDotDotLinksAndFilesAndResolvesMissingTails) {
  testing::SavesFixture f;
  const auto root = f.install;
  // X and Y both exist, so "X/../Y" would lead to a real folder. It is the ".." itself that is
  // refused.
  std::filesystem::create_directories(root / "Games/X");
  std::filesystem::create_directories(root / "Games/Y");
  EXPECT_EQ(check_save_location_path(root / "Games/X/../Y").error(), ManagedError::unsafe_path);
  EXPECT_EQ(check_save_location_path("relative/path").error(), ManagedError::unsafe_path);
  const bool links = testing::links_supported();
  if (links) {
    testing::make_link(root / "Games/X", root / "junction");
    EXPECT_EQ(check_save_location_path(root / "junction/saves").error(), ManagedError::unsafe_path);
  }
  write_text(root / "Games/file", "x");
  // A file in the middle of a path can have nothing below it, so this is refused, while folders
  // that do not exist yet are accepted further down.
  EXPECT_EQ(check_save_location_path(root / "Games/file/below").error(), ManagedError::unsafe_path);
  // The "." is dropped and the missing part "not/yet" is kept as it stands.
  auto tail = check_save_location_path(root / "Games/./X/not/yet");
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, root / "Games/X/not/yet");
  // The skip comes last, so the checks that need no links have run by now.
  if (!links) GTEST_SKIP() << testing::no_links;
}

TEST(SaveLocation, SameLocationIgnoresUnicodeLetterCaseOnly) {
  EXPECT_TRUE(same_save_location({"/Games/Save", SaveLayout::saves}, {"/games/save", SaveLayout::saves}));
  // Letters outside ASCII are folded too: "ÄRGER" equals "ärger".
  EXPECT_TRUE(same_save_location({text::path_from_utf8("/Spiele/ÄRGER"), SaveLayout::orvik},
                                 {text::path_from_utf8("/spiele/ärger"), SaveLayout::orvik}));
  EXPECT_FALSE(same_save_location({"/games/save", SaveLayout::saves}, {"/games/save", SaveLayout::save}));
  // A slash at the end makes a different location. The comparison does not tidy paths, so they
  // have to arrive in one form.
  EXPECT_FALSE(same_save_location({"/games/save/", SaveLayout::saves}, {"/games/save", SaveLayout::saves}));
}

TEST(SaveLocation, ProfilesGiveTheirFolders) {
  testing::SavesFixture f;
  const auto game = f.install / "game";
  std::filesystem::create_directories(game);
  // The second root, the data folder set by the user, is empty at first and filled in further
  // down.
  SaveDataRoots roots{f.home, std::nullopt};
  auto per_user = save_profile_dir(roots, "orvik", game, std::nullopt);
  // The result has two layers: the outer one tells of an error, the inner one whether there is a
  // folder at all.
  ASSERT_TRUE(per_user && *per_user);
  EXPECT_EQ((*per_user)->base, f.per_user());
  // With no home and no data folder there is no place for per-user saves. That is an empty answer
  // and not an error.
  EXPECT_FALSE(*save_profile_dir(SaveDataRoots{}, "orvik", game, std::nullopt));

  auto portable = save_profile_dir(roots, "portable-orvik", game, std::nullopt);
  ASSERT_TRUE(portable && *portable);
  EXPECT_EQ((*portable)->base, game / "data/7952987A");

  // A relative data folder is taken from the game's folder, not from the home folder.
  roots.data_dir = "userdata";
  auto relative = save_profile_dir(roots, "orvik", game, std::nullopt);
  ASSERT_TRUE(relative && *relative);
  EXPECT_EQ((*relative)->base, game / "userdata/7952987A");

  const auto outside = f.install / "Elsewhere";
  // An absolute data folder outside the game gives no location by itself. It counts once the
  // caller passes that very location as accepted, as the second call does.
  roots.data_dir = outside.string();
  EXPECT_FALSE(*save_profile_dir(roots, "orvik", game, std::nullopt));
  std::filesystem::create_directories(outside / "7952987A");
  auto accepted = save_profile_dir(roots, "orvik", game, Location{outside / "7952987A", SaveLayout::orvik});
  ASSERT_TRUE(accepted && *accepted);
  EXPECT_EQ((*accepted)->base, outside / "7952987A");

  // Profile names are compared with their letter case, and an unknown one is an error. A missing
  // profile, next, is a valid answer without a folder.
  EXPECT_EQ(save_profile_dir(roots, "Orvik", game, std::nullopt).error(), ManagedError::invalid_manifest);
  auto none = save_profile_dir(roots, std::nullopt, game, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto env = [](std::string_view n) -> std::optional<std::string> {
    return n == "ORVIK_DATA_DIR" ? std::optional<std::string>("") : std::nullopt;
  };
  EXPECT_FALSE(save_data_root(env).data_dir);
}

TEST(SaveLocation, PickedFoldersClassify) {
  testing::SavesFixture f;
  const auto p = f.install / "picked";
  for (const char* d : {"7952987A/STORAGE", "7952987A/saves", "Other/SaveData", "Other/misc", "Game"}) {
    std::filesystem::create_directories(p / d);
  }
  // The flag tells whether the build has a profile. An empty expectation means that the folder is
  // refused with unsafe_path.
  struct Case {
    const char* folder;
    bool profile;
    std::optional<Location> expect;
  };
  // Picking a folder inside the data leads back up to the one that holds it: "7952987A/saves"
  // gives "7952987A". The flag can change the meaning: "Other/SaveData" is a save folder of
  // "Other" without a profile, but with one it is the parent of a "7952987A" folder, which need
  // not exist yet.
  const std::vector<Case> cases = {
      {"7952987A", false, Location{p / "7952987A", SaveLayout::orvik}},
      {"7952987A/STORAGE", false, Location{p / "7952987A", SaveLayout::orvik}},
      {"7952987A/saves", true, Location{p / "7952987A", SaveLayout::orvik}},
      {"Other/SaveData", false, Location{p / "Other", SaveLayout::save_data}},
      {"Other/SaveData", true, Location{p / "Other/SaveData/7952987A", SaveLayout::orvik}},
      {"Other/misc", false, std::nullopt},
      {"Game", true, Location{p / "Game/7952987A", SaveLayout::orvik}},
  };
  for (const auto& c : cases) {
    auto got = classify_picked_folder(p / c.folder, c.profile);
    if (c.expect) {
      ASSERT_TRUE(got) << c.folder;
      EXPECT_EQ(*got, *c.expect) << c.folder;
    } else {
      ASSERT_FALSE(got) << c.folder;
      EXPECT_EQ(got.error(), ManagedError::unsafe_path) << c.folder;
    }
  }
  // The picked folder itself has to exist, even where a missing folder below it would be accepted.
  EXPECT_EQ(classify_picked_folder(p / "missing", true).error(), ManagedError::io);
  if (!testing::links_supported()) GTEST_SKIP() << testing::no_links;
  testing::make_link(p / "Game", p / "linked");
  EXPECT_EQ(classify_picked_folder(p / "linked", true).error(), ManagedError::unsafe_path);
}

TEST(SaveLocation, RelocationFollowsTheVersionFolder) {
  testing::SavesFixture f;
  const auto managed = f.marker();
  std::filesystem::create_directories(managed / "version-abc/bin/data/7952987A");
  std::filesystem::create_directories(managed / "version-new");
  Version v = testing::SavesFixture::version("version-abc", std::nullopt);
  v.working_directory = "bin";
  const Location old{managed / "version-abc/bin/data/7952987A", SaveLayout::orvik};
  // The old working folder "version-abc/bin" is taken off, and the rest, "data/7952987A", is put
  // under the new working folder "game".
  auto moved =
      relocate_save_location(old, managed, {v}, managed / "version-new", managed / "version-new/game");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->base, managed / "version-new/game/data/7952987A");
  // Without the version's record its working folder is not known, so "bin" stays part of the path
  // and the whole rest goes under the new version's folder.
  auto unknown =
      relocate_save_location(old, managed, {}, managed / "version-new", managed / "version-new/game");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->base, managed / "version-new/bin/data/7952987A");
  // Another build's managed folder is never a place to relocate from.
  const Location foreign{f.marker("build.b") / "version-abc/data", SaveLayout::saves};
  // The folder is created so that the refusal cannot come from its absence.
  std::filesystem::create_directories(foreign.base);
  EXPECT_EQ(relocate_save_location(foreign, managed, {v}, managed, managed).error(),
            ManagedError::unsafe_path);
  EXPECT_EQ(check_location_owner(foreign.base, "build.a").error(), ManagedError::unsafe_path);
  EXPECT_TRUE(check_location_owner(old.base, "build.a"));
  // Outside any managed folder the location stays.
  auto stays = relocate_save_location({f.per_user(), SaveLayout::orvik}, managed, {v}, managed, managed);
  ASSERT_TRUE(stays);
  EXPECT_EQ(stays->base, f.per_user());
}

TEST(SaveLocation, TheStoreIsNeverASaveLocation) {
  testing::SavesFixture f;
  std::filesystem::create_directories(f.store_folder());
  EXPECT_EQ(
      check_location_outside_store(f.store_folder(), {f.store_folder() / "x", SaveLayout::saves}).error(),
      ManagedError::unsafe_path);
  // A location whose "saves" folder holds the store.
  const auto holder = f.install / "holder";
  std::filesystem::create_directories(holder / "saves");
  // The overlap is checked from both sides. Here the base lies outside the store, but a backup of
  // its "saves" folder would take in the store itself.
  EXPECT_EQ(check_location_outside_store(holder / "saves/save-backups", {holder, SaveLayout::saves}).error(),
            ManagedError::unsafe_path);
  EXPECT_TRUE(check_location_outside_store(f.store_folder(), f.per_user_location()));
  // The name has to match in letter case and from its first character, so neither the lower-case
  // form nor the ".partial" one counts as an export.
  EXPECT_TRUE(is_export_folder_name("QVZ-save-abc123"));
  EXPECT_FALSE(is_export_folder_name("qvz-save-abc123"));
  EXPECT_FALSE(is_export_folder_name(".QVZ-save-abc123.partial"));
}

}  // namespace
}  // namespace quillmere::managed

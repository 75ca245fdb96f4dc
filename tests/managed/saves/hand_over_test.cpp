/*
 * Exercises what happens to a build's saves when it is launched, updated or installed again. The
 * fixture installs one version and an empty stage folder for the next; a test writes saves, calls
 * hand_over_save_data and then looks at the stage, the slots and the last active location in the
 * index. Without a target the call backs up, and with a fitting portable target it also copies the
 * saves into the stage. The last tests crash the hand-over at each fault point and leave an undo
 * that cannot finish.
 */
#include "managed/saves/hand_over.hpp"

#include "../state/crash.hpp"
#include "managed/saves/backups.hpp"
#include "managed/saves/restore.hpp"
#include "managed/state/json_file.hpp"
#include "saves_fixture.hpp"

namespace quillmere::managed {
namespace {

using testing::read_text;
using testing::write_text;

// Holds an installed build.a with one version, "version-old", and the stage of the version that
// would replace it. The profile given to the constructor decides where the old version keeps its
// saves.
struct HandOver : testing::SavesFixture {
  Record record;
  std::filesystem::path stage = marker() / "stage-new";

  explicit HandOver(std::optional<std::string> profile) {
    record = install_build("build.a", {version("version-old", profile, "1.0")});
    std::filesystem::create_directories(stage);
  }
  // Where "portable-orvik" keeps its data: inside the version's own folder, so a new version would
  // start without it unless the hand-over copies it.
  std::filesystem::path old_data() const { return marker() / "version-old/data/7952987A"; }
  SaveHandOverTarget target(std::optional<std::string> profile,
                            std::optional<std::string> base = std::nullopt) const {
    return SaveHandOverTarget{stage, std::nullopt, std::move(profile), std::move(base)};
  }
  // An empty target stands for a hand-over without a new version, as at a launch or an uninstall.
  std::expected<void, ManagedError> run(const std::optional<SaveHandOverTarget>& t) const {
    return hand_over_save_data(root(), record, t, environment());
  }
};

// The first hand-over finds no data in the stage and seeds it; the second finds some and has to
// leave it alone.
TEST(SaveHandOver, PortableSavesSeedTheNewVersionUnlessItHasItsOwn) {
  HandOver h("portable-orvik");
  write_text(h.old_data() / "saves/profile.sav", "progress");
  ASSERT_TRUE(h.run(h.target("portable-orvik")));
  EXPECT_EQ(read_text(h.stage / "data/7952987A/saves/profile.sav"), "progress");
  const Index index = h.index();
  ASSERT_EQ(index.slots.size(), 1u);
  EXPECT_EQ(index.slots[0].versions.at("build.a"), std::vector<std::string>{"1.0"});
  // The index also remembers which folder the build used last and under which version text. The
  // reinstall test below depends on that.
  EXPECT_EQ(index.last_active.at("build.a"), (LastActive{{h.old_data(), SaveLayout::orvik}, "1.0"}));

  write_text(h.stage / "data/7952987A/saves/profile.sav", "the new version's own");
  // The old saves are changed as well, so a copy made by mistake would show in the stage's file.
  write_text(h.old_data() / "saves/profile.sav", "more progress");
  ASSERT_TRUE(h.run(h.target("portable-orvik")));
  EXPECT_EQ(read_text(h.stage / "data/7952987A/saves/profile.sav"), "the new version's own");
}

// Seeding needs a portable profile on both sides and the same base. Per-user saves stay where the
// new version will look for them, so a backup is enough.
TEST(SaveHandOver, PerUserSavesAndChangedProfilesAreOnlyBackedUp) {
  HandOver h("orvik");
  write_text(h.per_user() / "saves/profile.sav", "progress");
  ASSERT_TRUE(h.run(h.target("orvik")));
  EXPECT_FALSE(std::filesystem::exists(h.stage / "data"));
  EXPECT_EQ(h.index().slots.size(), 1u);

  HandOver p("portable-orvik");
  write_text(p.old_data() / "saves/profile.sav", "progress");
  ASSERT_TRUE(p.run(p.target(std::nullopt)));
  // The profile is the same as before; the other base alone prevents the copy.
  ASSERT_TRUE(p.run(p.target("portable-orvik", "another-base")));
  EXPECT_FALSE(std::filesystem::exists(p.stage / "data"));
  // Two hand-overs ran, but the data was the same, so the second made no new slot.
  EXPECT_EQ(p.index().slots.size(), 1u);
}

TEST(SaveHandOver, LaunchingTwiceWritesNothingTheSecondTime) {
  HandOver h("orvik");
  write_text(h.per_user() / "saves/profile.sav", "progress");
  ASSERT_TRUE(h.run(std::nullopt));
  const auto index = h.store_folder() / "index.json";
  const std::string text = read_text(index);
  // Moves the file's time back by an hour. Two writes in quick succession could otherwise carry
  // the same time, and a rewrite would go unseen.
  std::filesystem::last_write_time(index, std::filesystem::last_write_time(index) - std::chrono::hours(1));
  // Read back from the file system, which may round the time that was set.
  const auto stamp = std::filesystem::last_write_time(index);
  ASSERT_TRUE(h.run(std::nullopt));
  EXPECT_EQ(std::filesystem::last_write_time(index), stamp);
  EXPECT_EQ(read_text(index), text);
}

// Without a save location the hand-over succeeds and records neither a slot nor a last active
// folder.
TEST(SaveHandOver, NoSaveLocationChangesNothing) {
  HandOver h(std::nullopt);  // no profile and never located
  ASSERT_TRUE(h.run(std::nullopt));
  EXPECT_TRUE(h.index().slots.empty());
  EXPECT_TRUE(h.index().last_active.empty());
}

TEST(SaveHandOver, AReinstallBacksUpTheFolderTheUninstalledVersionUsed) {
  HandOver h("orvik");
  write_text(h.per_user() / "saves/profile.sav", "progress");
  ASSERT_TRUE(h.run(std::nullopt));  // the uninstall's hand-over
  write_text(h.per_user() / "saves/profile.sav", "played in between");
  // A record as it is after the uninstall: no current version and no version list. The folder and
  // its version text can then come from the index alone, where the first hand-over left them.
  Record gone = h.record;
  gone.current.reset();
  gone.versions.clear();
  ASSERT_TRUE(hand_over_save_data(h.root(), gone, h.target("orvik"), h.environment()));
  const Index index = h.index();
  ASSERT_EQ(index.slots.size(), 2u);
  // The text "1.0" comes from the last active entry, since the record no longer holds a version.
  EXPECT_EQ(index.slots[1].versions.at("build.a"), std::vector<std::string>{"1.0"});
  // A new version that will not use that folder leaves it alone.
  ASSERT_TRUE(hand_over_save_data(h.root(), gone, h.target("portable-orvik"), h.environment()));
  EXPECT_EQ(h.index().slots.size(), 2u);
}

TEST(SaveHandOver, EveryCrashLeavesTheSavesAndTheStoreWhole) {
  auto prepare = [](HandOver& h) { write_text(h.old_data() / "saves/profile.sav", "progress"); };
  const auto points = [&] {
    HandOver probe("portable-orvik");
    prepare(probe);
    return testing::fault_points_of([&] { (void)probe.run(probe.target("portable-orvik")); },
                                    probe.scratch / "points.log");
  }();
  // Makes sure that the points include the one after seeding, so that the loop crashes once the
  // stage has been filled too.
  ASSERT_NE(std::find(points.begin(), points.end(), "hand-over.seeded"), points.end());
  for (std::size_t i = 0; i < points.size(); ++i) {
    HandOver h("portable-orvik");
    prepare(h);
    // Taken before the crash and compared after the retry, so it covers both runs: the old saves
    // are read and not changed.
    const std::string live = h.digest_of({h.old_data(), SaveLayout::orvik});
    ASSERT_TRUE(testing::crash_at(static_cast<int>(i), [&] { (void)h.run(h.target("portable-orvik")); }))
        << points[i];
    // The next attempt (the install is retried) completes.
    ASSERT_TRUE(h.run(h.target("portable-orvik"))) << points[i];
    EXPECT_EQ(h.digest_of({h.old_data(), SaveLayout::orvik}), live) << points[i];
    for (const Slot& slot : h.index().slots)
      EXPECT_TRUE(verify_save_backup(h.store_folder(), slot)) << points[i];
  }
}

// An undo that fails blocks the recovery of the build whose folder it concerns, while another
// build still passes it.
TEST(SaveRecovery, AFailedUndoHoldsUpOnlyTheBuildItConcerns) {
  HandOver h("orvik");
  // The portable profile keeps build.b out of the per-user folder that the journal names.
  h.install_build("build.b", {testing::SavesFixture::version("version-b", "portable-orvik")});
  write_text(h.per_user() / "saves/profile.sav", "progress");
  // A journal whose undo cannot verify: the live data no longer has the digest it names.
  std::filesystem::create_directories(h.per_user() / "qvz-restore-abc123/old");
  std::filesystem::create_directories(h.store_folder());
  // The journal names "0" as the digest of the live data. No real digest has that form, so the
  // undo has to stop at its check.
  ASSERT_TRUE(write_json_atomic(h.store_folder() / "restore.json",
                                Journal{h.per_user_location(), "qvz-restore-abc123", {true, false}, "0"}));
  EXPECT_EQ(*saves_recovery_pending(h.builds), true);
  // build.a uses the per-user folder, so it gets the undo's error; build.b has its saves elsewhere
  // and goes on.
  EXPECT_EQ(recover_saves(h.root("build.a"), h.environment()).error(), ManagedError::digest_mismatch);
  EXPECT_TRUE(recover_saves(h.root("build.b"), h.environment()));
  // Save work of every build still answers the undo's code, and the journal stays.
  EXPECT_EQ(hand_over_save_data(h.root("build.b"), h.record, std::nullopt, h.environment()).error(),
            ManagedError::digest_mismatch);
  // The journal has to outlast the failures, since it is what a later attempt at the undo works
  // from.
  EXPECT_TRUE(std::filesystem::exists(h.store_folder() / "restore.json"));
}

}  // namespace
}  // namespace quillmere::managed

/*
 * Exercises making, pruning and verifying save backups in a store folder on disk. A test writes a
 * save file, opens the store and creates backups of the live location; it then compares the index
 * held in memory with the index file and the backup folders. The last test works in two passes: it
 * first collects the fault points that a create and a prune run through, then crashes at each of
 * them on a fresh fixture and looks at what the next open finds.
 */
#include "managed/saves/backups.hpp"

#include "../state/crash.hpp"
#include "managed/saves/hand_over.hpp"
#include "saves_fixture.hpp"

namespace quillmere::managed {
namespace {

using testing::write_text;

// Starts with one save file in the per-user location, so that a first backup has something to
// copy.
struct Backups : testing::SavesFixture {
  Location live = per_user_location();
  Backups() { write_text(live.base / "saves/profile.sav", "progress 1"); }
  SavesStore open() const {
    auto store = open_saves_store(root(), environment());
    EXPECT_TRUE(store);
    return std::move(*store);
  }
  // Counts the directories alone, because the index file lies in the same folder.
  std::size_t folders() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(store_folder())) n += e.is_directory();
    return n;
  }
};

// Three automatic backups of the same data share one slot. The second call adds "1.1" to its
// version texts; the third finds that text there and adds nothing.
TEST(SaveBackups, UnchangedDataOnlyGainsTheVersionText) {
  Backups b;
  auto store = b.open();
  ASSERT_TRUE(create_save_backup(store, "build.a", "1.0", b.live, std::nullopt));
  ASSERT_TRUE(create_save_backup(store, "build.a", "1.1", b.live, std::nullopt));
  ASSERT_TRUE(create_save_backup(store, "build.a", "1.1", b.live, std::nullopt));
  ASSERT_EQ(store.index.slots.size(), 1u);
  EXPECT_EQ(store.index.slots[0].versions.at("build.a"), (std::vector<std::string>{"1.0", "1.1"}));
  // The index on disk has to follow each change made in memory.
  EXPECT_EQ(b.index(), store.index);
  EXPECT_EQ(b.folders(), 1u);
  // A named backup is always its own.
  ASSERT_TRUE(create_save_backup(store, "build.a", "1.1", b.live, "mine"));
  // The data has not changed since the automatic backup, and the name still gives it a slot of its
  // own.
  EXPECT_EQ(store.index.slots.size(), 2u);
}

// With nothing to save, an automatic backup succeeds with an empty scan and makes no slot. A named
// one was asked for by the user, so it fails with missing_entry.
TEST(SaveBackups, EmptyLocationsMakeNothingAndNamedOnesFail) {
  Backups b;
  auto store = b.open();
  const Location empty{b.scratch.root() / "empty", SaveLayout::saves};
  auto scan = create_save_backup(store, "build.a", "1.0", empty, std::nullopt);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->files.empty());
  EXPECT_TRUE(store.index.slots.empty());
  EXPECT_EQ(create_save_backup(store, "build.a", "1.0", empty, "named").error(), ManagedError::missing_entry);
  // The store's own folder is refused as a source; otherwise backups would be copied into the
  // place they are read from.
  const Location inside{b.store_folder(), SaveLayout::orvik};
  EXPECT_EQ(create_save_backup(store, "build.a", "1.0", inside, std::nullopt).error(),
            ManagedError::unsafe_path);
}

// Six automatic backups and a named one make seven slots. Pruning takes the oldest automatic one,
// which leaves 5 + 1 = 6.
TEST(SaveBackups, PruningKeepsFiveAutomaticBackupsPerLocation) {
  Backups b;
  auto store = b.open();
  ASSERT_TRUE(create_save_backup(store, "build.a", "1.0", b.live, "kept"));
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    // The content has to differ in each round, or the call would add a version text to the last
    // slot and make no new one.
    write_text(b.live.base / "saves/profile.sav", "progress " + std::to_string(i));
    ASSERT_TRUE(create_save_backup(store, "build.a", "v" + std::to_string(i), b.live, std::nullopt));
    ids.push_back(store.index.slots.back().id);
  }
  ASSERT_TRUE(prune_save_backups(store, b.live));
  EXPECT_EQ(store.index.slots.size(), 6u);
  // The named slot is the oldest of all, yet pruning neither removes nor counts it.
  EXPECT_EQ(store.index.slots[0].name, "kept");
  EXPECT_FALSE(std::filesystem::exists(b.store_folder() / ids[0]));
  for (std::size_t i = 1; i < ids.size(); ++i)
    EXPECT_TRUE(std::filesystem::exists(b.store_folder() / ids[i]));
  EXPECT_EQ(b.index(), store.index);
}

TEST(SaveBackups, ImportsAreDatedByTheirFilesAndEditedBackupsFailVerification) {
  Backups b;
  // File times are set in seconds, while slot times are in milliseconds, so the slot below shows
  // this number times 1000.
  testing::set_mtime(b.live.base / "saves/profile.sav", 1'590'000'000);  // May 2020
  auto store = b.open();
  ASSERT_TRUE(create_save_backup(store, "build.a", "", b.live, "imported"));
  EXPECT_EQ(store.index.slots.back().time, 1'590'000'000'000u);
  ASSERT_TRUE(create_save_backup(store, "build.a", "1.0", b.live, "now"));
  // This backup copies the same old file, but its time is far later than the file's, so it does
  // not come from the file.
  EXPECT_GT(store.index.slots.back().time, 1'700'000'000'000u);

  const Slot slot = store.index.slots.back();
  EXPECT_TRUE(verify_save_backup(b.store_folder(), slot));
  // Changes the copy inside the store, not the live save, so the content no longer has the digest
  // kept in the slot.
  write_text(b.store_folder() / slot.id / "saves/profile.sav", "edited");
  EXPECT_EQ(verify_save_backup(b.store_folder(), slot).error(), ManagedError::digest_mismatch);
  Slot bad = slot;
  // An id that is no proper slot id answers state, which keeps a broken index apart from edited
  // data.
  bad.id = "x";
  EXPECT_EQ(verify_save_backup(b.store_folder(), bad).error(), ManagedError::state);
  EXPECT_TRUE(parses_as_uuid("{0F8FAD5B-D9CB-469F-A165-70867728950E}"));
  EXPECT_TRUE(parses_as_uuid("0f8fad5bd9cb469fa16570867728950e"));
  // Index 14 is the first character of the third group: 8 digits, a hyphen, 4 digits and a hyphen
  // come before it. In a version 4 UUID that digit is 4.
  EXPECT_EQ(new_uuid_v4()[14], '4');
}

TEST(SaveBackups, EveryCrashOfACreateOrAPruneLeavesIndexAndBackupsConsistent) {
  // The store is opened before its folder is listed, so this judges what remains after the next
  // open, not what the crash itself left behind. By then no folder named "backup-..." may be
  // there, and each slot in the index has to verify.
  auto check = [](const Backups& b, const std::string& where) {
    SavesStore store = b.open();
    for (const Slot& slot : store.index.slots)
      EXPECT_TRUE(verify_save_backup(b.store_folder(), slot)) << where;
    for (const auto& e : std::filesystem::directory_iterator(b.store_folder())) {
      EXPECT_FALSE(e.path().filename().string().starts_with("backup-")) << where;
    }
  };
  // Fills the store to the limit of five automatic backups and then changes the save. The
  // operation therefore makes a sixth, and the prune after it has one to remove.
  auto prepare = [](Backups& b) {
    auto store = b.open();
    for (int i = 0; i < 5; ++i) {
      write_text(b.live.base / "saves/profile.sav", "step " + std::to_string(i));
      ASSERT_TRUE(create_save_backup(store, "build.a", std::to_string(i), b.live, std::nullopt));
    }
    write_text(b.live.base / "saves/profile.sav", "step 5");
  };
  auto operation = [](const Backups& b) {
    auto store = open_saves_store(b.root(), b.environment());
    if (!store) return;
    if (create_save_backup(*store, "build.a", "5", b.live, std::nullopt))
      (void)prune_save_backups(*store, b.live);
  };
  // The probe has a fixture of its own, because collecting the points runs the operation to its
  // end and changes the store.
  const auto points = [&] {
    Backups probe;
    prepare(probe);
    return testing::fault_points_of([&] { operation(probe); }, probe.scratch / "points.log");
  }();
  // Makes sure that the run gets as far as the prune. Without this the loop could pass and not
  // once crash between writing the index and what follows.
  ASSERT_NE(std::find(points.begin(), points.end(), "prune.index-written"), points.end());
  for (std::size_t i = 0; i < points.size(); ++i) {
    Backups b;
    prepare(b);
    // Taken before the crash, to show that neither step touches the live saves.
    const std::string live = b.digest_of(b.live);
    ASSERT_TRUE(testing::crash_at(static_cast<int>(i), [&] { operation(b); })) << points[i];
    check(b, std::to_string(i) + ":" + points[i]);
    EXPECT_EQ(b.digest_of(b.live), live) << points[i];
  }
}

}  // namespace
}  // namespace quillmere::managed

/*
 * Runs the restore transaction against scratch folders and tells the outcome by comparing tree
 * digests: the live saves must match either what they were before or the backup. The fixture puts
 * different data in the live tree and in the backup, so the two outcomes cannot be confused. Crash
 * cases first run a probe to list the fault points in order, then stop the same work at each point
 * and reopen the store, because opening it finishes the undo that the journal describes. The
 * recovery cases write journals by hand and check which ones the opening undoes and which it
 * refuses.
 */
#include "managed/saves/restore.hpp"

#include "../state/crash.hpp"
#include "managed/saves/backups.hpp"
#include "managed/state/json_file.hpp"
#include "platform/fault_point.hpp"
#include "saves_fixture.hpp"

namespace quillmere::managed {
namespace {

using testing::write_text;

// A live Orvik folder and one backup of other data, ready to be restored over it.
struct RestoreCase : testing::SavesFixture {
  Location live = per_user_location();
  Slot slot;
  // Digests of the live tree before a restore and of the backup; a test learns which state it sees
  // by comparing digest_of(live) with these two.
  std::string before;
  std::string restored;

  // With false, the live tree lacks the storage folder that the backup has, so the restore must
  // add it; with true, both folders are swapped.
  explicit RestoreCase(bool live_has_storage) {
    write_text(live.base / "saves/profile.sav", "old progress");
    // Only the live tree has slots/, so its absence after a restore shows that folders are
    // replaced whole and not merged.
    write_text(live.base / "saves/slots/1.sav", "old slot");
    if (live_has_storage) write_text(live.base / "storage/settings.cfg", "old settings");
    // The backup's data, taken from a second folder.
    const Location other{scratch.root() / "other/7952987A", SaveLayout::orvik};
    write_text(other.base / "saves/profile.sav", "new progress");
    write_text(other.base / "storage/cloud.json", "{}");
    auto store = open_saves_store(root(), environment());
    // EXPECT, because GoogleTest's ASSERT macros return from the function, which does not compile
    // in a constructor.
    EXPECT_TRUE(store);
    EXPECT_TRUE(create_save_backup(*store, "build.a", "2.0", other, "named"));
    slot = store->index.slots.back();
    before = digest_of(live);
    restored = slot.digest;
  }

  // The transaction as the restore action runs it, with the store open.
  std::expected<void, ManagedError> restore() const {
    auto store = open_saves_store(root(), environment());
    if (!store) return std::unexpected(store.error());
    auto backup = verify_save_backup(store->folder, slot);
    if (!backup) return std::unexpected(backup.error());
    auto backup_scan = scan_save_tree(*backup);
    // The transaction gets this scan as the state it may replace; a save written later makes it
    // answer changed.
    auto live_scan = scan_save_tree(live);
    if (!backup_scan || !live_scan) return std::unexpected(ManagedError::io);
    return run_restore_transaction(store->folder, live, *live_scan, *backup, *backup_scan);
  }

  bool journal_exists() const { return std::filesystem::exists(store_folder() / "restore.json"); }
  // The stage is built inside live.base, beside the folders it replaces, so a leftover shows up in
  // this listing.
  bool stage_left() const {
    for (const auto& e : std::filesystem::directory_iterator(live.base)) {
      if (e.path().filename().string().starts_with("qvz-restore-")) return true;
    }
    return false;
  }
  void expect_backup_intact(const std::string& where) const {
    EXPECT_TRUE(verify_save_backup(store_folder(), slot)) << where;
  }
};

TEST(RestoreTransaction, ReplacesTheLiveFoldersAndVerifies) {
  for (bool storage : {false, true}) {
    RestoreCase c(storage);
    ASSERT_TRUE(c.restore());
    EXPECT_EQ(c.digest_of(c.live), c.restored);
    EXPECT_FALSE(std::filesystem::exists(c.live.base / "saves/slots"));
    EXPECT_FALSE(c.journal_exists());
    EXPECT_FALSE(c.stage_left());
    c.expect_backup_intact("after");
  }
}

TEST(RestoreTransaction, EveryCrashLeavesTheLiveSavesAsTheyWereOrFullyRestored) {
  for (bool storage : {false, true}) {  // existed [true,false] and [true,true]
    // Only the names leave the lambda; the probe fixture, whose tree is already restored, is gone
    // before the crashes start.
    const auto points = [&] {
      RestoreCase probe(storage);
      return testing::fault_points_of([&] { (void)probe.restore(); }, probe.scratch / "points.log");
    }();
    const auto done = std::find(points.begin(), points.end(), "restore.journal-removed");
    ASSERT_NE(done, points.end());
    // Makes sure the loop includes a crash in the middle of the swap, where the old folder is
    // already out of its place.
    ASSERT_NE(std::find(points.begin(), points.end(), "restore.moved-old"), points.end());
    for (std::size_t i = 0; i < points.size(); ++i) {
      RestoreCase c(storage);
      const std::string where = std::to_string(storage) + "/" + std::to_string(i) + ":" + points[i];
      ASSERT_TRUE(testing::crash_at(static_cast<int>(i), [&] { (void)c.restore(); })) << where;
      // The next opening of the store finishes the undo before anything reads the saves.
      auto reopened = open_saves_store(c.root(), c.environment());
      ASSERT_TRUE(reopened) << where << " " << error_code_text(reopened.error());
      // Removing the journal is the commit. If done is at index 9, a crash at 8 must come back as
      // before, and one at 9 or later must stay restored.
      const bool completed = static_cast<std::ptrdiff_t>(i) >= done - points.begin();
      EXPECT_EQ(c.digest_of(c.live), completed ? c.restored : c.before) << where;
      EXPECT_FALSE(c.journal_exists()) << where;
      c.expect_backup_intact(where);
    }
  }
}

TEST(RestoreTransaction, ACrashDuringTheUndoIsFinishedByTheNextOpening) {
  RestoreCase probe(false);
  // Stopped after the swap was verified, before the journal went: the journal waits to be undone.
  const auto points = testing::fault_points_of([&] { (void)probe.restore(); }, probe.scratch / "points.log");
  const auto verified = std::find(points.begin(), points.end(), "restore.verified") - points.begin();
  RestoreCase c(false);
  ASSERT_TRUE(testing::crash_at(static_cast<int>(verified), [&] { (void)c.restore(); }));
  ASSERT_TRUE(c.journal_exists());
  // Each undo changes the half-finished tree, so a copy is kept. It goes back to the same root
  // because the journal names the live folder by its path.
  testing::Scratch saved;
  std::filesystem::copy(c.scratch.root(), saved.root(), std::filesystem::copy_options::recursive);
  auto reset = [&] {
    std::filesystem::remove_all(c.scratch.root());
    std::filesystem::copy(saved.root(), c.scratch.root(), std::filesystem::copy_options::recursive);
  };
  // Listing the points runs the undo to its end, so the loop has to reset before its first crash
  // too. That reset also deletes undo.log, whose names are already in the vector.
  const auto undo_points = testing::fault_points_of([&] { (void)recover_restore_journal(c.store_folder()); },
                                                    c.scratch / "undo.log");
  ASSERT_GE(undo_points.size(), 3u);
  for (std::size_t i = 0; i < undo_points.size(); ++i) {
    reset();
    ASSERT_TRUE(testing::crash_at(static_cast<int>(i), [&] {
      (void)recover_restore_journal(c.store_folder());
    })) << undo_points[i];
    ASSERT_TRUE(open_saves_store(c.root(), c.environment())) << undo_points[i];
    EXPECT_EQ(c.digest_of(c.live), c.before) << undo_points[i];
    EXPECT_FALSE(c.journal_exists()) << undo_points[i];
    c.expect_backup_intact(undo_points[i]);
  }
}

// The fault handler is given only the name of the point, so the path to write reaches it through
// this variable.
std::filesystem::path game_write;
void game_writes_meanwhile(std::string_view point) {
  if (point == "restore.staged") write_text(game_write, "saved while the backup was copied");
}

TEST(RestoreTransaction, ASaveWrittenMeanwhileAnswersChangedAndReplacesNothing) {
  RestoreCase c(true);
  game_write = c.live.base / "saves/profile.sav";
  platform::set_fault_handler(game_writes_meanwhile);
  auto result = c.restore();
  // Cleared before the first ASSERT, which could return early and leave the handler in place for
  // later tests.
  platform::set_fault_handler(nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ManagedError::changed);
  EXPECT_EQ(testing::read_text(c.live.base / "saves/profile.sav"), "saved while the backup was copied");
  EXPECT_FALSE(c.stage_left());
  EXPECT_FALSE(c.journal_exists());
}

TEST(RestoreTransaction, LayoutsMustMatch) {
  RestoreCase c(false);
  auto store = open_saves_store(c.root(), c.environment());
  ASSERT_TRUE(store);
  const Location saves{c.scratch.root() / "a", SaveLayout::saves};
  const Location save{c.scratch.root() / "b", SaveLayout::save};
  write_text(saves.base / "saves/x.sav", "x");
  auto a = scan_save_tree(saves);
  auto b = scan_save_tree(save);
  EXPECT_EQ(run_restore_transaction(store->folder, save, *b, saves, *a).error(), ManagedError::unsafe_path);
  // The base was never created, so its absence shows the refusal came before any staging.
  EXPECT_FALSE(std::filesystem::exists(save.base));
}

TEST(RestoreRecovery, ABadJournalKeepsTheStoreClosedAndMovesNothing) {
  // One fault or more in each: a stage that climbs out of the folder, three flags where this
  // layout's journals have two, and a layout name in the wrong case with a single flag.
  for (
      const char* bad :
      {R"({"target":{"base":"%B","layout":"Orvik"},"stage":"..\\x","existed":[true,false],"before":"x"})",
       R"({"target":{"base":"%B","layout":"Orvik"},"stage":"qvz-restore-ab","existed":[true,false,true],"before":"x"})",
       R"({"target":{"base":"%B","layout":"orvik"},"stage":"qvz-restore-ab","existed":[true],"before":"x"})"}) {
    RestoreCase c(false);
    std::string text = bad;
    text.replace(text.find("%B"), 2, c.live.base.string());
    write_text(c.store_folder() / "restore.json", text);
    auto store = open_saves_store(c.root(), c.environment());
    ASSERT_FALSE(store) << text;
    EXPECT_EQ(store.error(), ManagedError::state) << text;
    EXPECT_EQ(c.digest_of(c.live), c.before);
    EXPECT_TRUE(c.journal_exists());
  }
}

TEST(RestoreRecovery, ANothingMovedJournalIsUndoneWithoutChange) {
  // The journal was durable, no folder moved yet: live and new/F both exist, old/F is missing.
  RestoreCase c(false);
  std::filesystem::create_directories(c.live.base / "qvz-restore-abc123/new/saves");
  std::filesystem::create_directories(c.live.base / "qvz-restore-abc123/old");
  // The flags say saves existed and storage did not, and the digest is the true one, so only the
  // position of the folders decides the result.
  ASSERT_TRUE(write_json_atomic(c.store_folder() / "restore.json",
                                Journal{c.live, "qvz-restore-abc123", {true, false}, c.before}));
  ASSERT_TRUE(open_saves_store(c.root(), c.environment()));
  EXPECT_EQ(c.digest_of(c.live), c.before);
  EXPECT_FALSE(c.stage_left());
  // Restored content in the live place with a copy still in new/: not ours to decide.
  std::filesystem::create_directories(c.live.base / "qvz-restore-abc123/new/storage");
  std::filesystem::create_directories(c.live.base / "qvz-restore-abc123/old");
  // A swap moves storage from new/ to the live place, so it cannot account for a copy in both. The
  // flag says none existed before, so the undo answers changed instead of deleting one.
  std::filesystem::create_directories(c.live.base / "storage");
  ASSERT_TRUE(write_json_atomic(c.store_folder() / "restore.json",
                                Journal{c.live, "qvz-restore-abc123", {true, false}, c.before}));
  EXPECT_EQ(open_saves_store(c.root(), c.environment()).error(), ManagedError::changed);
}

}  // namespace
}  // namespace quillmere::managed

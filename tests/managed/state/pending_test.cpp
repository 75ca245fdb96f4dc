/*
 * Checks that activating a staged version, if interrupted, is either kept or undone by the next
 * resolve_pending_operation. Store lays out a record, an installed folder and a staged one, and
 * its activate() replays the steps: journal, rename, record, resolve. The crash tests first run
 * the work once to list its fault points, then stop it at each in turn, resolve, and compare
 * record with folders. The other tests fix what resolve decides: a recorded folder stays, an
 * unrecorded one goes, and an unsafe name or a link is refused with the journal left in place.
 */
#include "managed/state/pending.hpp"

#include "crash.hpp"
#include "managed/state/records.hpp"
#include "platform/files.hpp"

namespace quillmere::managed {
namespace {

// A build installed once (version-old), with an install of version-new staged and ready to activate.
struct Store {
  // Declaration order matters: root and install are built from scratch, and marker from install.
  testing::Scratch scratch;
  ManagedRoot root{scratch / "managed-builds", "build.1"};
  std::filesystem::path install = scratch / "install";
  std::filesystem::path marker = install / ".qvz-managed" / build_hash("build.1");

  Store() {
    std::filesystem::create_directories(root.root);
    testing::write_text(marker / "version-old/game", "old");
    testing::write_text(marker / "stage-new/game", "new");
    testing::write_text(marker / "stage-new/data/level.pak", "pak");
    // Current is index 0, the old version, and there is no previous one.
    EXPECT_TRUE(write_state_record(state_record_path(root),
                                   Record{install, 0, std::nullopt, {version("version-old")}}));
  }

  static Version version(std::string directory) {
    Version v;
    v.directory = std::move(directory);
    v.release_id = "r";
    v.entry = "game";
    return v;
  }

  std::filesystem::path journal() const { return pending_journal_path(root); }
  // The outer dereference assumes a successful read, the inner one that the record exists, so call
  // this only while a readable record is on disk.
  Record record() const { return **read_state_record(state_record_path(root)); }

  // What the install does to activate the staged version.
  void activate() const {
    // The journal goes first. Once it is on disk, a version-new folder that the record does not
    // list can be recognised as unfinished work.
    if (!write_pending_journal(journal(), Pending{install, "version-new"})) return;
    platform::fault_point("install.journal-durable");
    // Refuses to replace an existing version-new, so an activation cannot overwrite another
    // version's folder.
    if (!platform::rename_noreplace(marker / "stage-new", marker / "version-new")) return;
    platform::fault_point("install.renamed");
    Record r = record();
    r.versions.push_back(version("version-new"));
    // With one version recorded before, the new one lands at index 1: previous becomes 0 and
    // current 1. The fixed 1 holds only for this starting record.
    r.previous = r.current;
    r.current = 1;
    // This write decides the outcome. A crash before the new record is in place makes recovery
    // remove version-new; a crash after it makes recovery keep the folder and just drop the
    // journal.
    if (!write_state_record(state_record_path(root), r)) return;
    platform::fault_point("install.recorded");
    (void)resolve_pending_operation(root);
  }

  // After recovery: no journal, and the record and the folders agree.
  void expect_consistent(const std::string& where) const {
    EXPECT_FALSE(std::filesystem::exists(journal())) << where;
    const Record r = record();
    EXPECT_EQ(testing::read_text(marker / "version-old/game"), "old") << where;
    // Both outcomes are valid, depending on where the crash fell. What may not happen is a mix,
    // such as a folder without its entry or an entry without its complete folder. The stage folder
    // is not examined.
    const bool listed = r.versions.size() == 2;
    if (listed) {
      EXPECT_EQ(r.current, 1u) << where;
      EXPECT_EQ(testing::read_text(marker / "version-new/game"), "new") << where;
      EXPECT_EQ(testing::read_text(marker / "version-new/data/level.pak"), "pak") << where;
    } else {
      EXPECT_EQ(r.versions.size(), 1u) << where;
      EXPECT_FALSE(std::filesystem::exists(marker / "version-new")) << where;
    }
  }
};

TEST(PendingJournal, EveryCrashPointOfAnActivationIsRepairedByTheNextOperation) {
  // An uninterrupted run on a throwaway store yields the list of points; the indexes below refer
  // to its order.
  const auto points = [] {
    Store probe;
    return testing::fault_points_of([&] { probe.activate(); }, probe.scratch / "points.log");
  }();
  // A lower bound keeps the loop from passing merely because few or no points were recorded.
  ASSERT_GE(points.size(), 11u);  // journal write, rename, record write, journal removal
  for (std::size_t i = 0; i < points.size(); ++i) {
    // A fresh store for each point, since the crash and the recovery both change the tree.
    Store store;
    const std::string where = std::to_string(i) + ":" + points[i];
    ASSERT_TRUE(testing::crash_at(static_cast<int>(i), [&] { store.activate(); })) << where;
    // Whatever was on disk, the record still reads whole.
    EXPECT_TRUE(read_state_record(state_record_path(store.root))) << where;
    ASSERT_TRUE(resolve_pending_operation(store.root)) << where;
    store.expect_consistent(where);
  }
}

TEST(PendingJournal, ACrashWhileUndoingIsFinishedByTheOperationAfter) {
  // Interrupted after the rename and before the record: the next resolve undoes, and may itself die.
  Store probe;
  // Builds by hand the state that activate() leaves between its rename and its record write.
  ASSERT_TRUE(write_pending_journal(probe.journal(), Pending{probe.install, "version-new"}));
  ASSERT_TRUE(platform::rename_noreplace(probe.marker / "stage-new", probe.marker / "version-new"));
  ASSERT_TRUE(std::filesystem::exists(probe.marker / "version-new"));
  // The copy lives in a second scratch folder, out of reach of the resolves run on the first.
  testing::Scratch elsewhere;
  const std::filesystem::path saved = elsewhere.root();
  std::filesystem::copy(probe.scratch.root(), saved, std::filesystem::copy_options::recursive);

  // Listing the points performs the undo for real, so the tree has to be restored before each
  // crash below.
  const auto points = testing::fault_points_of([&] { (void)resolve_pending_operation(probe.root); },
                                               probe.scratch / "points.log");
  ASSERT_EQ(points, (std::vector<std::string>{"pending.before-undo", "pending.undone"}));
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Restored in place instead of in a new Store, because the journal and the record hold the
    // absolute path of this install root.
    std::filesystem::remove_all(probe.scratch / "managed-builds");
    std::filesystem::remove_all(probe.scratch / "install");
    std::filesystem::copy(saved / "managed-builds", probe.scratch / "managed-builds",
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy(saved / "install", probe.scratch / "install",
                          std::filesystem::copy_options::recursive);
    ASSERT_TRUE(testing::crash_at(static_cast<int>(i), [&] { (void)resolve_pending_operation(probe.root); }))
        << points[i];
    // Starts from whatever the stopped undo left behind, so undoing must be safe to repeat.
    ASSERT_TRUE(resolve_pending_operation(probe.root)) << points[i];
    probe.expect_consistent(points[i]);
  }

  // A tree that a crash left half removed is removed the rest of the way.
  std::filesystem::remove_all(probe.scratch / "managed-builds");
  std::filesystem::remove_all(probe.scratch / "install");
  std::filesystem::copy(saved / "managed-builds", probe.scratch / "managed-builds",
                        std::filesystem::copy_options::recursive);
  std::filesystem::copy(saved / "install", probe.scratch / "install",
                        std::filesystem::copy_options::recursive);
  // Leaves data/level.pak behind, so the folder still exists but is no longer a whole version.
  std::filesystem::remove(probe.marker / "version-new/game");
  ASSERT_TRUE(resolve_pending_operation(probe.root));
  probe.expect_consistent("half removed");
}

TEST(PendingJournal, NoJournalMeansTheRecordIsNotEvenRead) {
  Store store;
  // With no journal there is nothing to resolve, and a damaged record does not stop the operation.
  testing::write_text(state_record_path(store.root), "{damaged");
  EXPECT_TRUE(resolve_pending_operation(store.root));
  testing::write_text(store.journal(), R"({"root":"/x","directory":"version-a"})");
  // The same damage now matters: without the record, resolve cannot tell whether the folder was
  // recorded. It reports state and keeps the journal.
  EXPECT_EQ(resolve_pending_operation(store.root).error(), ManagedError::state);
  EXPECT_TRUE(std::filesystem::exists(store.journal()));
}

TEST(PendingJournal, RecordedFolderNamesCompareWithoutLetterCase) {
  Store store;
  std::filesystem::rename(store.marker / "stage-new", store.marker / "version-ab");
  Record r = store.record();
  r.versions.push_back(Store::version("version-ab"));
  ASSERT_TRUE(write_state_record(state_record_path(store.root), r));
  // The journal differs from the record only in case. An exact comparison would take the folder
  // for unrecorded and, on a file system that ignores case, delete an installed version.
  ASSERT_TRUE(write_pending_journal(store.journal(), Pending{store.install, "VERSION-AB"}));
  ASSERT_TRUE(resolve_pending_operation(store.root));
  EXPECT_FALSE(std::filesystem::exists(store.journal()));
  EXPECT_TRUE(std::filesystem::exists(store.marker / "version-ab/game"));
}

TEST(PendingJournal, UnrecordedFoldersGoAndMissingOnesAreNothingToUndo) {
  {
    Store store;  // no record at all: the named folder was never recorded
    // A missing record counts as one that lists nothing, unlike the damaged record above, so the
    // folder is removed.
    std::filesystem::remove(state_record_path(store.root));
    std::filesystem::rename(store.marker / "stage-new", store.marker / "version-new");
    ASSERT_TRUE(write_pending_journal(store.journal(), Pending{store.install, "version-new"}));
    ASSERT_TRUE(resolve_pending_operation(store.root));
    EXPECT_FALSE(std::filesystem::exists(store.marker / "version-new"));
    EXPECT_FALSE(std::filesystem::exists(store.journal()));
  }
  {
    Store store;  // the folder is already gone
    ASSERT_TRUE(write_pending_journal(store.journal(), Pending{store.install, "version-gone"}));
    ASSERT_TRUE(resolve_pending_operation(store.root));
    EXPECT_FALSE(std::filesystem::exists(store.journal()));
  }
  {
    Store store;  // the install root itself is gone: its folders went with it
    // The absent root is no error here; the journal is cleared as if the undo were done.
    ASSERT_TRUE(
        write_pending_journal(store.journal(), Pending{store.scratch / "removed-drive", "version-new"}));
    ASSERT_TRUE(resolve_pending_operation(store.root));
    EXPECT_FALSE(std::filesystem::exists(store.journal()));
  }
}

TEST(PendingJournal, UnsafeNamesAndLinksAreRefusedAndNothingIsDeleted) {
  // Writing the journal accepts these names; the check happens on resolve. "stage-new" does exist
  // on disk, yet it lacks the version- prefix and so may not be deleted.
  for (const char* name : {"..\\x", "version-1.0", "../version-old", "stage-new"}) {
    Store store;
    ASSERT_TRUE(write_pending_journal(store.journal(), Pending{store.install, name}));
    EXPECT_EQ(resolve_pending_operation(store.root).error(), ManagedError::unsafe_path) << name;
    EXPECT_TRUE(std::filesystem::exists(store.journal())) << name;
    EXPECT_TRUE(std::filesystem::exists(store.marker / "stage-new/game")) << name;
    EXPECT_TRUE(std::filesystem::exists(store.marker / "version-old/game")) << name;
  }
  Store store;
  testing::write_text(store.scratch / "elsewhere/precious", "keep");
  // The name itself is valid, so the refusal comes from the link. Following it would delete the
  // contents of "elsewhere".
  testing::make_link(store.scratch / "elsewhere", store.marker / "version-link");
  ASSERT_TRUE(write_pending_journal(store.journal(), Pending{store.install, "version-link"}));
  EXPECT_EQ(resolve_pending_operation(store.root).error(), ManagedError::unsafe_path);
  EXPECT_EQ(testing::read_text(store.scratch / "elsewhere/precious"), "keep");
  EXPECT_TRUE(std::filesystem::exists(store.journal()));

  testing::write_text(store.marker / "version-file", "");
  // Replaces the journal that the refusal above left in place. A plain file under a valid name is
  // refused as well.
  ASSERT_TRUE(write_pending_journal(store.journal(), Pending{store.install, "version-file"}));
  EXPECT_EQ(resolve_pending_operation(store.root).error(), ManagedError::unsafe_path);
}

}  // namespace
}  // namespace quillmere::managed

// The run-history files on disk: their names, the load checks, the submission pins and the session's appends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "../support/links.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "managed/state/paths.hpp"
#include "playtests/history_lock.hpp"
#include "playtests/history_store.hpp"
#include "report_fixtures.hpp"

namespace quillmere::playtests {
namespace {

namespace fs = std::filesystem;
using managed::ManagedError;

// Calls the store's functions in this process, without the bridge. Tests plant files with
// write_file or store, which bypass save_run_history and its rules, and so can also put damaged
// documents in place.
class HistoryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("playtests-store-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_);
    // Only named here, not created: the path test relies on the first call making it.
    root_ = base_ / "managed-builds";
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path file(std::string_view build = "build-a") const {
    return root_ / ("history-" + managed::build_hash(build) + ".json");
  }
  void write_file(const std::string& text, std::string_view build = "build-a") const {
    fs::create_directories(root_);
    std::ofstream(file(build), std::ios::binary) << text;
  }
  std::string read_text(std::string_view build = "build-a") const {
    std::ifstream in(file(build), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void store(const LocalRuns& runs, std::string_view build = "build-a") const {
    write_file(json::encode(runs).value(), build);
  }

  fs::path base_;
  fs::path root_;
};

// The digest is SHA-256 over the bytes of the id, and the name below contains its value for "a".
// Hashing gives names of one length whatever the id looks like.
TEST_F(HistoryStore, PathNamesTheFileByTheBuildIdsDigest) {
  auto path = run_history_path(root_, "a");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(),
            "history-ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb.json");
  EXPECT_TRUE(fs::is_directory(root_));  // made by the first call
  const fs::path other = base_ / "other";
  // The length limit is 256: 257 characters are refused here, and 256 pass at the end. A refused
  // id must not create the folder either.
  for (const std::string& id : std::vector<std::string>{".", "..", std::string(257, 'a'), "a b", "", "a/b"}) {
    EXPECT_EQ(run_history_path(other, id).error(), ManagedError::invalid_manifest) << id;
  }
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(run_history_path(other, std::string(256, 'a')));
}

TEST_F(HistoryStore, LinksAndFoldersInTheWay) {
  // The skip waits until the end, so the checks that need no links still run on systems without
  // them.
  const bool links = testing::links_supported();
  if (links) {
    fs::create_directories(base_ / "real");
    testing::make_link(base_ / "real", root_);
    EXPECT_EQ(run_history_path(root_, "build-a").error(), ManagedError::unsafe_path);
    // Removes the link, not the folder it leads to, which frees the name for a real folder.
    fs::remove(root_);
  }
  fs::create_directories(root_);
  if (links) {
    std::ofstream(base_ / "target.json") << R"({"recording":true,"reports":[]})";
    testing::make_link(base_ / "target.json", file());
    EXPECT_EQ(load_run_history(root_, "build-a").error(), ManagedError::unsafe_path);
    fs::remove(file());
  }
  // The kind of obstacle decides the error: a link is unsafe_path, a folder in the file's place is
  // state, and a plain file in the root's place is io.
  fs::create_directories(file());
  EXPECT_EQ(load_run_history(root_, "build-a").error(), ManagedError::state);
  std::ofstream(base_ / "plain") << "x";
  EXPECT_EQ(run_history_path(base_ / "plain", "build-a").error(), ManagedError::io);
  if (!links) GTEST_SKIP() << testing::no_links;
}

TEST_F(HistoryStore, LoadChecksTheWholeDocument) {
  // With no file the load succeeds and gives the defaults, recording on. An empty file, the last
  // of the damaged texts below, is an error instead.
  auto fresh = load_run_history(root_, "build-a");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, LocalRuns{});
  EXPECT_TRUE(fresh->recording);

  LocalRuns ten;
  for (int i = 0; i < 10; ++i) ten.reports.push_back(fixtures::bare_report("r" + std::to_string(i)));
  store(ten);
  auto loaded = load_run_history(root_, "build-a");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->reports.size(), 10u);

  LocalRuns eleven = ten;
  eleven.reports.push_back(fixtures::bare_report("r10"));
  LocalRuns foreign;
  foreign.reports.push_back(fixtures::bare_report("r0", "build-b"));
  // Eleven reports exceed the limit by one, and the foreign report names build-b inside build-a's
  // file. The fifth text is a complete document followed by a stray character.
  const std::string damaged[] = {
      json::encode(eleven).value(),           json::encode(foreign).value(),          "{",
      R"({"recording":true,"reports":[{}]})", R"({"recording":true,"reports":[]} x)", "",
  };
  for (const std::string& text : damaged) {
    write_file(text);
    EXPECT_EQ(load_run_history(root_, "build-a").error(), ManagedError::state) << text.substr(0, 60);
    // Looking up one report runs the same checks on the whole file: r0 is present in the eleven,
    // yet the answer is still state.
    EXPECT_EQ(find_run_report(root_, "build-a", "r0").error(), ManagedError::state);
  }
}

TEST_F(HistoryStore, SaveWritesTheCompactFormWithANullShaderState) {
  LocalRuns runs;
  runs.recording = false;
  // The encoder would write this value out, so the null in the file shows that saving drops it.
  runs.shader_status = "compiling";
  ASSERT_TRUE(save_run_history(root_, "build-a", runs));
  EXPECT_EQ(read_text(), R"({"recording":false,"reports":[],"shaderStatus":null})");
}

// The first attempt fixes its time and payload in the stored report. Later attempts must bring an
// equal payload and get the same pin back, and a receipt then marks the report received. A report
// qualifies if it is completed, has metrics and a known role, and is either fully pinned or not
// pinned at all.
TEST_F(HistoryStore, SubmissionIsPinnedOnceAndMarkedReceived) {
  LocalRuns runs;
  runs.reports.push_back(fixtures::measured_report("done"));
  RunReport failed = fixtures::measured_report("failed");
  failed.result = "failed";
  RunReport unmeasured = fixtures::bare_report("unmeasured");
  RunReport unknown_role = fixtures::measured_report("unknown-role");
  unknown_role.role = "unknown";
  RunReport half_pinned = fixtures::measured_report("half");
  // A first attempt without its payload is an inconsistent pin, and it is refused rather than
  // completed.
  half_pinned.first_attempt = 7;
  for (auto& r : {failed, unmeasured, unknown_role, half_pinned}) runs.reports.push_back(r);
  store(runs);

  const json::Value summary = *json::parse(R"({"a":1,"b":{"c":[60.0]}})");
  for (const char* id : {"failed", "unmeasured", "unknown-role", "half", "missing"}) {
    EXPECT_EQ(begin_submission_attempt(root_, "build-a", id, summary).error(), ManagedError::state) << id;
  }
  const std::string before = read_text();
  // The payload must be an object. This refusal comes for a report that otherwise qualifies, and
  // the file stays as it was.
  EXPECT_EQ(begin_submission_attempt(root_, "build-a", "done", *json::parse("[1]")).error(),
            ManagedError::state);
  EXPECT_EQ(read_text(), before);

  auto pinned = begin_submission_attempt(root_, "build-a", "done", summary);
  ASSERT_TRUE(pinned);
  ASSERT_TRUE(pinned->first_attempt);
  // The time is in milliseconds; a value in seconds would be about a thousand times too small to
  // pass.
  EXPECT_GT(*pinned->first_attempt, 1'700'000'000'000u);
  EXPECT_EQ(*pinned->attempt_payload, summary);
  EXPECT_EQ(find_run_report(root_, "build-a", "done").value(), *pinned);
  const std::string after_pin = read_text();

  // The same members in another order count as the same payload, so the earlier pin comes back and
  // nothing is written.
  auto again =
      begin_submission_attempt(root_, "build-a", "done", *json::parse(R"({"b":{"c":[60.0]},"a":1})"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *pinned);
  // 60 and 60.0 are different kinds of number, so this counts as another payload and is refused.
  EXPECT_EQ(
      begin_submission_attempt(root_, "build-a", "done", *json::parse(R"({"a":1,"b":{"c":[60]}})")).error(),
      ManagedError::state);
  EXPECT_EQ(read_text(), after_pin);

  // A receipt for another submission, or for a report that is gone, changes nothing.
  EXPECT_TRUE(mark_submission_received(root_, "build-a", "done", "other-submission"));
  EXPECT_TRUE(mark_submission_received(root_, "build-a", "gone", "gone-submission"));
  EXPECT_EQ(read_text(), after_pin);
  // The submission id matches this report, but no attempt was ever pinned for it, so there is
  // nothing to confirm.
  EXPECT_EQ(mark_submission_received(root_, "build-a", "unmeasured", "unmeasured-submission").error(),
            ManagedError::state);
  ASSERT_TRUE(mark_submission_received(root_, "build-a", "done", "done-submission"));
  EXPECT_TRUE(find_run_report(root_, "build-a", "done")->received);
  const std::string received = read_text();
  // A repeated receipt succeeds and leaves the file's bytes unchanged.
  ASSERT_TRUE(mark_submission_received(root_, "build-a", "done", "done-submission"));
  EXPECT_EQ(read_text(), received);
  EXPECT_TRUE(
      mark_submission_received(root_, "build-b", "done", "done-submission"));  // no file: nothing to do
  EXPECT_EQ(find_run_report(root_, "build-b", "done").error(), ManagedError::state);
}

TEST_F(HistoryStore, SessionAppendsNewestFirstKeepsTenAndHonoursTheSwitch) {
  EXPECT_TRUE(recording_enabled(root_, "build-a"));
  for (int i = 0; i < 12; ++i) {
    RunReport r = fixtures::bare_report("run-" + std::to_string(i));
    r.result = "failed";
    // The result has three outcomes: true for stored, false when recording is off, and an error
    // when the file cannot be loaded.
    ASSERT_EQ(record_run_report(root_, r), true);
  }
  auto runs = load_run_history(root_, "build-a");
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->reports.size(), 10u);
  EXPECT_EQ(runs->reports.front().id, "run-11");
  EXPECT_EQ(runs->reports.back().id, "run-2");
  // Twelve, although just ten reports remain: the count builds on the number stored in the
  // previous report instead of counting the list, so dropping run-0 and run-1 does not lower it.
  EXPECT_EQ(runs->reports.front().consecutive, 12u);

  runs->recording = false;
  ASSERT_TRUE(save_run_history(root_, "build-a", *runs));
  EXPECT_FALSE(recording_enabled(root_, "build-a"));
  const std::string before = read_text();
  EXPECT_EQ(record_run_report(root_, fixtures::bare_report("dropped")), false);
  EXPECT_EQ(read_text(), before);

  write_file("not json");
  // A damaged file reads as recording off, and an append fails without overwriting it.
  EXPECT_FALSE(recording_enabled(root_, "build-a"));
  EXPECT_EQ(record_run_report(root_, fixtures::bare_report("x")).error(), ManagedError::state);
  EXPECT_EQ(read_text(), "not json");
}

TEST_F(HistoryStore, DamagedFileIsSetAsideNotDeleted) {
  write_file("{damaged");
  auto aside = set_aside_history_file(root_, "build-a");
  ASSERT_TRUE(aside);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(aside->parent_path(), root_);
  // The new name is the old one with a suffix, in the same folder, so it is easy to match to its
  // history.
  EXPECT_TRUE(aside->filename().string().starts_with(file().filename().string() + ".damaged-"));
  std::ifstream in(*aside);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "{damaged");
  EXPECT_EQ(set_aside_history_file(root_, "build-a").error(), ManagedError::state);  // nothing there
}

TEST(RunHistoryLockState, AnExceptionUnderTheLockBreaksItForGood) {
  RunHistoryLock lock;
  {
    // A guard released in the ordinary way leaves the lock usable.
    auto guard = lock.acquire();
    ASSERT_TRUE(guard);
  }
  EXPECT_FALSE(lock.broken());
  try {
    auto guard = lock.acquire();
    ASSERT_TRUE(guard);
    // The guard is destroyed while the exception unwinds the stack, and that is what breaks the
    // lock. From then on acquire answers busy, though nobody holds it.
    throw std::runtime_error("torn down");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.broken());
  EXPECT_EQ(lock.acquire().error(), ManagedError::busy);
}

}  // namespace
}  // namespace quillmere::playtests

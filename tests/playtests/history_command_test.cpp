// managed_run_history through the headless runner, with history files in a temporary data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/links.hpp"
#include "bridge_process.hpp"
#include "json/schema.hpp"
#include "managed/state/paths.hpp"
#include "platform/files.hpp"
#include "playtests/local_runs.hpp"
#include "report_fixtures.hpp"

namespace quillmere::playtests {
namespace {

namespace fs = std::filesystem;

// Gives each test a bridge process with its own data folder. The tests put history files on disk
// directly, send the command through call(), then compare both the reply and the bytes left in the
// file.
class RunHistoryCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run side by side apart; remove_all
    // clears what an earlier run with the same id may have left behind.
    data_ = fs::temp_directory_path() / ("playtests-command-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data_);
    fs::create_directories(data_);
    bridge_ =
        std::make_unique<testing::BridgeProcess>(std::vector<std::string>{"--data-dir", data_.string()});
  }
  void TearDown() override {
    // The bridge goes before the data folder it was started with.
    bridge_.reset();
    fs::remove_all(data_);
  }

  fs::path root() const { return data_ / "managed-builds"; }
  // Names the file by the hash of the build id, as the command does, so both sides meet at the
  // same path.
  fs::path file(std::string_view build = "build-a") const {
    return root() / ("history-" + managed::build_hash(build) + ".json");
  }
  void write_file(const std::string& text, std::string_view build = "build-a") const {
    // SetUp does not make this folder, which lets other tests check that a refused or read-only
    // call has not created it or a file in it.
    fs::create_directories(root());
    std::ofstream(file(build), std::ios::binary) << text;
  }
  std::string read_text(std::string_view build = "build-a") const {
    std::ifstream in(file(build), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Builds the arguments as text without escaping, so `build` and `action` must hold no quotes or
  // backslashes. `extra` goes in just before the closing brace and must bring its own comma:
  // `,"reportId":"same"` after the action "delete" ends the object with
  // "action":"delete","reportId":"same"}.
  testing::Reply call(std::string_view action, std::string_view build = "build-a",
                      std::string_view extra = "") {
    std::string args =
        R"({"buildId":")" + std::string(build) + R"(","action":")" + std::string(action) + "\"";
    args += extra;
    args += "}";
    return bridge_->call("managed_run_history", args);
  }
  // The compact form the command itself saves, with a null shader state, so files and replies can
  // be compared with it byte for byte.
  static std::string stored(const std::vector<RunReport>& reports, bool recording = true) {
    return json::encode(LocalRuns{recording, reports, std::nullopt}).value();
  }

  fs::path data_;
  std::unique_ptr<testing::BridgeProcess> bridge_;
};

// A missing file counts as an empty history with recording on. Reading answers that without
// creating the file, while clearing writes it out.
TEST_F(RunHistoryCommand, ReadNeverWritesAndClearCreatesTheFile) {
  auto reply = call("read");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, R"({"recording":true,"reports":[],"shaderStatus":null})");
  EXPECT_FALSE(fs::exists(file()));

  reply = call("clear");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, R"({"recording":true,"reports":[],"shaderStatus":null})");
  EXPECT_EQ(read_text(), R"({"recording":true,"reports":[],"shaderStatus":null})");
}

TEST_F(RunHistoryCommand, TenReportsComeBackWholeAndNewestFirst) {
  std::vector<RunReport> reports;
  // Counts down so that run-9 comes first, since the file is kept newest first. Ten is the most a
  // history may hold; eleven reports make it damaged.
  for (int i = 9; i >= 0; --i) reports.push_back(fixtures::measured_report("run-" + std::to_string(i)));
  write_file(stored(reports));
  auto reply = call("read");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, stored(reports));  // the file's own form, byte for byte
  const auto& listed = reply.value.find("reports")->as_array();
  ASSERT_EQ(listed.size(), 10u);
  EXPECT_EQ(listed.front().find("id")->as_string(), "run-9");
  // Absent optional fields are written as null instead of being left out, so even the member count
  // is fixed.
  EXPECT_EQ(listed.front().as_object().size(), 37u);
}

// Switching changes one member of the document and leaves the reports alone. The read in between
// shows that "disable" lasts beyond its own reply.
TEST_F(RunHistoryCommand, RecordingSwitchKeepsTheStoredReports) {
  write_file(stored({fixtures::bare_report("old")}));
  auto reply = call("disable");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_FALSE(reply.value.find("recording")->as_bool());
  EXPECT_EQ(reply.value.find("reports")->as_array().size(), 1u);
  EXPECT_EQ(read_text(), stored({fixtures::bare_report("old")}, false));
  reply = call("read");
  EXPECT_FALSE(reply.value.find("recording")->as_bool());
  reply = call("enable");
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.find("recording")->as_bool());
  EXPECT_EQ(read_text(), stored({fixtures::bare_report("old")}, true));
}

TEST_F(RunHistoryCommand, DeleteRemovesEveryMatchAndSavesOtherwiseUnchanged) {
  const auto a = fixtures::bare_report("same");
  auto b = fixtures::bare_report("same");
  // Makes the two "same" reports unequal, so that removing both proves the match is by id alone.
  b.seconds = 1;
  const auto c = fixtures::bare_report("other");
  // A hand-written file with white space: every saving action rewrites it in the compact form.
  std::string spaced = stored({a, b, c});
  // White space after the opening brace keeps the file valid JSON but no longer compact.
  spaced.insert(1, " \n ");
  write_file(spaced);
  // With no id, a null id or an unknown one, delete removes nothing and still succeeds and saves.
  // The first round turns the spaced file into the compact form.
  for (std::string_view extra : {"", R"(,"reportId":null)", R"(,"reportId":"nowhere")"}) {
    auto reply = call("delete", "build-a", extra);
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.value.find("reports")->as_array().size(), 3u);
    EXPECT_EQ(read_text(), stored({a, b, c}));
  }
  auto reply = call("delete", "build-a", R"(,"reportId":"same")");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(read_text(), stored({c}));
  EXPECT_EQ(reply.value.find("reports")->as_array().size(), 1u);
}

TEST_F(RunHistoryCommand, BadInputAnswersItsCode) {
  for (std::string_view build : {".", "..", "a b", ""}) {
    EXPECT_EQ(call("clear", build).error(), "invalid-manifest") << build;
  }
  EXPECT_FALSE(fs::exists(root()));  // refused before anything is touched
  // Action names are case-sensitive. "Read" gets invalid-manifest here but "state" in the
  // damaged-history test below, so the stored file is checked before the action is.
  for (std::string_view action : {"Read", "", "CLEAR", "remove"}) {
    auto reply = call(action);
    EXPECT_EQ(reply.error(), "invalid-manifest") << action;
  }
  EXPECT_FALSE(fs::exists(file()));
  // Sent without call(), which always adds an action. The error text must name the member at
  // fault.
  auto reply = bridge_->call("managed_run_history", R"({"buildId":"build-a"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error().find("action"), std::string::npos) << reply.text;
  // A reportId of the wrong type is refused even when the action is just a read.
  reply = bridge_->call("managed_run_history", R"({"buildId":"build-a","action":"read","reportId":5})");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error().find("reportId"), std::string::npos) << reply.text;
}

TEST_F(RunHistoryCommand, DamagedHistoryRefusesEverythingUntilClearSetsItAside) {
  std::vector<RunReport> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(fixtures::bare_report("r" + std::to_string(i)));
  // Four kinds of damage: one report too many, a report that belongs to another build, a report
  // without its required members, and text that is not JSON.
  const std::string damaged[] = {
      stored(eleven),
      stored({fixtures::bare_report("r0", "build-b")}),
      R"({"recording":true,"reports":[{"id":"x"}]})",
      "{not json",
  };
  for (const std::string& text : damaged) {
    write_file(text);
    for (std::string_view action : {"read", "enable", "disable", "delete", "Read"}) {
      EXPECT_EQ(call(action).error(), "state") << action << " on " << text.substr(0, 40);
    }
    // None of the refused actions may touch the damaged file, so its text is still there for clear
    // to set aside.
    EXPECT_EQ(read_text(), text);

    auto reply = call("clear");
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, R"({"recording":true,"reports":[],"shaderStatus":null})");
    EXPECT_EQ(read_text(), R"({"recording":true,"reports":[],"shaderStatus":null})");
    // The damaged text is kept beside it, never deleted.
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(root())) {
      if (entry.path().filename().string().find(".damaged-") != std::string::npos)
        aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    {
      // Closed before the removal: Windows deletes no file a reader holds open.
      std::ifstream in(aside.front(), std::ios::binary);
      std::string kept((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(kept, text);
    }
    // Without this the next round would find two files set aside and fail the count above.
    fs::remove(aside.front());
  }
}

TEST_F(RunHistoryCommand, LinksAndFoldersAreRefused) {
  fs::create_directories(root());
  fs::create_directories(file());
  EXPECT_EQ(call("read").error(), "state");
  // Clear sets a damaged file aside, but a folder in its place is an error and stays where it is.
  EXPECT_EQ(call("clear").error(), "state");  // a folder is never moved aside
  EXPECT_TRUE(fs::is_directory(file()));
  fs::remove(file());
  if (!testing::links_supported()) GTEST_SKIP() << testing::no_links;
  // The link's target is a well-formed history, so the refusal must come from the link and not
  // from the contents.
  std::ofstream(data_ / "elsewhere.json") << R"({"recording":true,"reports":[]})";
  testing::make_link(data_ / "elsewhere.json", file());
  EXPECT_EQ(call("read").error(), "unsafe-path");
  EXPECT_EQ(call("clear").error(), "unsafe-path");
  // The probe reports the link itself: clear has neither replaced it nor moved it aside.
  EXPECT_EQ(platform::probe(file())->type, platform::FileType::symlink);
}

TEST_F(RunHistoryCommand, BuildsKeepSeparateHistories) {
  write_file(stored({fixtures::bare_report("a1")}), "build-a");
  auto reply = call("read", "build-b");
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.find("reports")->as_array().empty());
  // Clearing one build must leave the other's file alone; build-a still has its report afterwards.
  reply = call("clear", "build-b");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(call("read", "build-a").value.find("reports")->as_array().size(), 1u);
}

}  // namespace
}  // namespace quillmere::playtests

// Launching installed builds through the Windows runner: the game's output reaches the run report through
// the job's pipes, a known game that a stub starts is found in the job, and killing the runner ends every
// process of the game with it.
#include <windows.h>

#include <sstream>

#include "session_fixture.hpp"

namespace quillmere::managed::testing {
namespace {

// Reads whitespace-separated numbers and stops at the first thing that is not one. A file that
// does not exist yet reads as empty text and gives no pids, so this can be polled before any
// process has written.
std::vector<int> read_pids(const std::filesystem::path& path) {
  std::vector<int> out;
  std::istringstream in(read_file(path));
  for (int pid; in >> pid;) out.push_back(pid);
  return out;
}

// A pid that can no longer be opened counts as ended. A process that has exited but is still held
// by someone's handle opens normally, and the wait then returns at once.
bool ends_within(int pid, std::chrono::milliseconds limit) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return true;
  const bool ended = ::WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// In C++20 u8string() yields char8_t text, which does not convert to std::string, so the bytes are
// copied over one by one.
std::string utf8(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return {text.begin(), text.end()};
}

TEST_F(SessionFlow, TheGamesOutputReachesTheRunReportThroughTheJobsPipes) {
  install("game");
  script(
      "out using gpu: nvidia geforce rtx 4070 ti super\nfps 30 12 200\nfps 60 12 200\nerr shader warmup "
      "complete\nexit 0\n");
  ASSERT_TRUE(action("game", "launch").ok);
  auto ended = wait_ended("game");
  EXPECT_FALSE(ended.value.find("running")->as_bool()) << ended.text;
  EXPECT_EQ(int_field(ended.value, "exitCode"), 0) << ended.text;
  const auto runs = history("game");
  const auto& report = report_at(runs, 0);
  EXPECT_EQ(text_field(report, "result"), "completed") << runs.text;
  EXPECT_EQ(text_field(report, "gpu"), "RTX 4070 TI SUPER");
  const json::Value* metrics = report.find("metrics");
  ASSERT_TRUE(metrics && metrics->is_object()) << runs.text;
  EXPECT_EQ(text_field(*metrics, "source"), "engine");
  // A missing count becomes 0 and fails the check.
  EXPECT_GE(int_field(*metrics, "sampleCount").value_or(0), 4);
  const double avg = metrics->find("avgFps")->as_number();
  // The script states rates of 30 and 60, whose midpoint is 45. The bounds of 35 and 55 reject an
  // average built from only one of the two.
  EXPECT_GT(avg, 35);
  EXPECT_LT(avg, 55);
}

TEST_F(SessionFlow, AKnownGameThatAStubStartsIsFoundInTheJobAndItsCodeReported) {
  install("stub");
  const auto game = scratch.root() / "games" / "Orvik.exe";
  // The same program as the stub's entry, written under the known game name.
  write_file(game, fake_game_bytes());
  const auto game_script = scratch.root() / "game.txt";
  write_file(game_script, "sleep 1500\nexit 5\n");  // past the monitor's next sampling tick
  script("spawn " + utf8(game) + " " + utf8(game_script) + "\nexit 0\n");
  ASSERT_TRUE(action("stub", "launch").ok);
  auto ended = wait_ended("stub");
  // The stub exits with 0 and the game with 5, so the number itself shows whose code was reported.
  EXPECT_EQ(int_field(ended.value, "exitCode"), 5) << ended.text;
  const auto runs = history("stub");
  const auto& report = report_at(runs, 0);
  EXPECT_EQ(text_field(report, "role"), "game") << runs.text;
  EXPECT_EQ(int_field(report, "code"), 5);
  EXPECT_EQ(int_field(report, "entryCode"), 0);
  EXPECT_TRUE(int_field(report, "gamingSeconds").has_value()) << runs.text;
}

TEST_F(SessionFlow, KillingTheRunnerEndsEveryProcessOfTheGame) {
  install("game");
  const auto pids = scratch.root() / "pids.txt";
  const auto child = scratch.root() / "child.txt";
  write_file(child, "pidfile " + utf8(pids) + "\nhang\n");
  script("pidfile " + utf8(pids) + "\nspawn " + utf8(QUILLMERE_FAKE_GAME) + " " + utf8(child) + "\ndaemon " +
         utf8(QUILLMERE_FAKE_GAME) + " " + utf8(child) + "\nhang\n");
  ASSERT_TRUE(action("game", "launch").ok);
  // The entry, the spawned child and the daemon child each add a pid to the same file. Killing the
  // runner before all three are there would leave a process unchecked.
  ASSERT_TRUE(wait_for([&] { return read_pids(pids).size() == 3; }));
  // The handle is opened before the kill, so the later wait is on this very process and not on a
  // reused pid.
  const HANDLE runner_process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, runner().pid());
  ASSERT_NE(runner_process, nullptr);
  // TerminateProcess lets the runner execute no more code of its own, so the game's processes
  // cannot be ended by an orderly shutdown.
  ASSERT_TRUE(::TerminateProcess(runner_process, 9));
  ::WaitForSingleObject(runner_process, 20000);
  ::CloseHandle(runner_process);
  for (int pid : read_pids(pids)) EXPECT_TRUE(ends_within(pid, 20s)) << pid;
}

}  // namespace
}  // namespace quillmere::managed::testing

// The Windows job: every process the program starts, also a detached one, is in the job object, ends with
// it, and the program receives exactly its arguments, environment, folder and standard streams.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foreground_window.hpp"
#include "platform/handle_windows.hpp"
#include "platform/job.hpp"
#include "wait_for.hpp"

namespace quillmere::platform {
namespace {

using namespace std::chrono_literals;

using testing::wait_for;

// Going through u8string keeps names outside the ANSI code page intact; string() would convert to
// that code page. The copy only turns char8_t into char.
std::string utf8(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return {text.begin(), text.end()};
}

// A missing file gives an empty list, which lets tests poll for processes that have not reported
// yet.
std::vector<int> pids_in(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<int> out;
  for (int pid; in >> pid;) out.push_back(pid);
  return out;
}

// Whether the process has ended, or is gone (waited on with a deadline, never a fixed sleep).
bool ends_within(int pid, std::chrono::milliseconds limit) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // A process that can no longer be opened is taken as gone, so callers should pass the id of a
  // process known to have run.
  if (!process) return true;
  const bool ended = ::WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// ReadFile fails once the last write end is closed and the pipe is drained, and that failure is
// the normal end of this loop.
std::string read_all(const UniqueFd& fd) {
  std::string out;
  char buf[256];
  DWORD n = 0;
  while (::ReadFile(handle_of(fd), buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

class WindowsJobTest : public ::testing::Test {
 protected:
  WindowsJobTest() {
    std::random_device seed;
    // The random suffix keeps runs that share the temporary folder apart.
    root_ = std::filesystem::temp_directory_path() / ("quillmere-job-" + std::to_string(seed()));
    std::filesystem::create_directories(root_);
  }
  ~WindowsJobTest() override {
    std::error_code ec;
    // The error code form does not throw for a file still in use, which would end the program if
    // it escaped a destructor.
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    const auto path = root_ / name;
    // Binary mode keeps each "\n" as one byte, so scripts read the same as on the other system.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::expected<Job::Started, std::error_code> start(const std::filesystem::path& script) {
    JobSpawn spawn;
    spawn.program = QUILLMERE_FAKE_GAME;
    // The environment is spelled out and not inherited, so SystemRoot has to be listed here to be
    // passed on.
    spawn.environment = {"FAKE_GAME_SCRIPT=" + utf8(script), "SystemRoot=C:\\windows"};
    spawn.working_directory = root_;
    return Job::start(spawn);
  }
  std::filesystem::path root_;
};

// Main starts a child and leaves, and the child starts a detached grandchild. Main writes no pid,
// so the two ids in the file belong to the processes that remain.
TEST_F(WindowsJobTest, ClosingTheJobEndsTheChildAndTheDetachedGrandchild) {
  const auto pids = root_ / "pids";
  const auto grandchild = write("grandchild", "pidfile " + utf8(pids) + "\nhang\n");
  const auto child = write("child", "pidfile " + utf8(pids) + "\ndaemon " + QUILLMERE_FAKE_GAME + " " +
                                        utf8(grandchild) + "\nhang\n");
  const auto main = write(
      "main", "spawn " + std::string(QUILLMERE_FAKE_GAME) + " " + utf8(child) + "\nsleep 100\nexit 0\n");
  auto started = start(main);
  ASSERT_TRUE(started) << started.error().message();
  Job& job = *started->job;
  ASSERT_TRUE(wait_for([&] { return pids_in(pids).size() == 2; }));
  // The launched program has left; the two it started keep the job alive, and both are members.
  ASSERT_TRUE(wait_for([&] { return job.exit_of(job.main_pid()).has_value(); }));
  EXPECT_EQ(exit_code_of_status(job.exit_of(job.main_pid())->wait_status), 0);
  // The active count leaves out main, which has exited, while the total of 3 below still includes
  // it.
  EXPECT_EQ(job.active_processes(), 2u);
  const auto members = job.members();
  ASSERT_EQ(members.size(), 2u);
  for (const auto& m : members) EXPECT_TRUE(job.is_member(m)) << m.pid;
  // The test's own process, given with its real start ticks, serves as the outsider.
  EXPECT_FALSE(job.is_member({static_cast<int>(::GetCurrentProcessId()),
                              process_start_ticks(static_cast<int>(::GetCurrentProcessId())).value_or(0)}));
  EXPECT_EQ(job.total_processes(), 3u);
  EXPECT_FALSE(job.empty_since());

  // The reference named job dangles from here on, so what follows goes by the pid file alone.
  started->job.reset();
  // Waits up to 20 seconds for each process, since a terminated process may take a moment to end
  // after the job is closed.
  for (int pid : pids_in(pids)) EXPECT_TRUE(ends_within(pid, 20s)) << pid;
}

TEST_F(WindowsJobTest, TerminateEndsEveryMemberWithTheCodeAndTheJobIsThenEmpty) {
  const auto pids = root_ / "pids";
  const auto child = write("child", "pidfile " + utf8(pids) + "\nhang\n");
  const auto main = write(
      "main", "pidfile " + utf8(pids) + "\nspawn " + QUILLMERE_FAKE_GAME + " " + utf8(child) + "\nhang\n");
  auto started = start(main);
  ASSERT_TRUE(started);
  Job& job = *started->job;
  ASSERT_TRUE(wait_for([&] { return pids_in(pids).size() == 2; }));
  ASSERT_TRUE(job.terminate(9));
  // Termination is not instant, so the empty job is polled for before its final state is checked.
  ASSERT_TRUE(wait_for([&] { return job.active_processes() == 0; }));
  EXPECT_TRUE(job.empty_since());
  EXPECT_TRUE(job.members().empty());
  const auto entry = job.exit_of(job.main_pid());
  ASSERT_TRUE(entry);
  // The code appears twice: as the mark that the job was terminated, and as the exit status of the
  // process.
  EXPECT_EQ(entry->terminated_code, 9);
  EXPECT_EQ(exit_code_of_status(entry->wait_status), 9);
  // Both sides are nanoseconds on the boot clock. This process began before the job ended, so a
  // smaller value would mean a wrong clock or unit. If the start ticks cannot be read, the bound
  // falls to that of tick 0.
  EXPECT_GE(entry->end_boot_ns,
            ticks_to_boot_ns(process_start_ticks(static_cast<int>(::GetCurrentProcessId())).value_or(0)));
  for (int pid : pids_in(pids)) EXPECT_TRUE(ends_within(pid, 20s)) << pid;
  // A second stop of an empty job is no error.
  EXPECT_TRUE(job.terminate(9));
}

TEST_F(WindowsJobTest, TheProgramGetsItsArgumentsEnvironmentFolderAndStreamsAndNoOtherHandle) {
  const auto record = root_ / "record.json";
  // An inheritable handle of this process, which a plain inheriting start would hand on.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE probe = ::CreateFileW((root_ / "inherit-probe").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                     &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(probe, INVALID_HANDLE_VALUE);
  // The handle's number is passed as text so that the program can look for that very handle; it
  // should name nothing there unless it was inherited.
  const std::string probe_value = std::to_string(reinterpret_cast<std::intptr_t>(probe));
  const auto script =
      write("script", "record " + utf8(record) + "\nout to the output\nerr to the error\nexit 7\n");
  const auto folder = root_ / "a folder";
  std::filesystem::create_directories(folder);
  JobSpawn spawn;
  spawn.program = QUILLMERE_FAKE_GAME;
  // These arguments stress quoting: spaces, an empty one, quotes, a trailing backslash and a tab.
  // The one with two backslashes before a quote needs five on the command line, the two doubled
  // and one more to escape the quote.
  const std::vector<std::string> arguments = {"--flag",     "two words", "",         "ünïcode",
                                              "say \"hi\"", "C:\\dir\\", "a\\\\\"b", "tab\there"};
  spawn.arguments = arguments;
  spawn.environment = {"FAKE_GAME_SCRIPT=" + utf8(script), "EMPTY=", "WITH_EQUALS=a=b", "NAME=välue",
                       "FAKE_GAME_PROBE_HANDLES=" + probe_value};
  spawn.working_directory = folder;
  auto started = Job::start(spawn);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(read_all(started->standard_output), "to the output\n");
  EXPECT_EQ(read_all(started->standard_error), "to the error\n");
  // Both streams are drained first, so the program cannot be stuck on a full pipe while this
  // waits.
  ASSERT_TRUE(wait_for([&] { return started->job->active_processes() == 0; }));
  const auto entry = started->job->exit_of(started->job->main_pid());
  ASSERT_TRUE(entry);
  EXPECT_EQ(exit_code_of_status(entry->wait_status), 7);
  // Exiting with 7 by itself leaves no terminated code, which is what tells a program's own exit
  // from a stop by the job.
  EXPECT_FALSE(entry->terminated_code);

  const auto seen = nlohmann::json::parse(std::ifstream(record));
  auto expected_argv = nlohmann::json::array({utf8(QUILLMERE_FAKE_GAME)});
  for (const auto& a : arguments) expected_argv.push_back(a);
  EXPECT_EQ(seen["argv"], expected_argv);
  // The folder arrives as UTF-8. Building the path from char8_t keeps it from being read in the
  // ANSI code page, and comparing paths accepts either kind of separator.
  EXPECT_EQ(std::filesystem::path(std::u8string(std::u8string_view(
                reinterpret_cast<const char8_t*>(seen["cwd"].get<std::string>().c_str())))),
            folder);
  // The given environment, in its order (the compatibility layer appends a few variables of its own).
  auto env = seen["env"].get<std::vector<std::string>>();
  // Checked before the resize, which would otherwise pad a short list with empty strings. Cutting
  // to the given length then drops whatever was appended.
  ASSERT_GE(env.size(), spawn.environment.size());
  env.resize(spawn.environment.size());
  EXPECT_EQ(env, spawn.environment);
  EXPECT_EQ(seen["stdinEof"], true);
  EXPECT_TRUE(seen["fds"].empty()) << seen["fds"];
  ::CloseHandle(probe);
}

TEST_F(WindowsJobTest, AProgramThatCannotStartIsAnError) {
  JobSpawn spawn;
  spawn.program = root_ / "missing.exe";
  spawn.working_directory = root_;
  auto started = Job::start(spawn);
  ASSERT_FALSE(started);
  // Comparing with std::errc matches by meaning, so a Windows error code that maps to this
  // condition passes.
  EXPECT_EQ(started.error(), std::errc::no_such_file_or_directory);
}

// Needs a desktop: under the compatibility layer without a display the game cannot show its window.
TEST_F(WindowsJobTest, TheForegroundTitleIsReadOnlyForTheWindowsOwner) {
  const auto pids = root_ / "pids";
  // The process id is written once the window has been made (or could not be).
  const auto main = write("main", "title Calvenor VI - {fps} fps\npidfile " + utf8(pids) + "\nhang\n");
  auto started = start(main);
  ASSERT_TRUE(started);
  ASSERT_TRUE(wait_for([&] { return !pids_in(pids).empty(); }));
  // The pid file has been written by now, so a missing window means it could not be made, not that
  // it is late.
  if (::FindWindowW(L"FakeGameWindow", nullptr) == nullptr)
    GTEST_SKIP() << "no desktop to show the game's window on";
  auto windows = open_foreground_window();
  const int pid = started->job->main_pid();
  std::optional<std::string> title;
  // The title is polled until the {fps} placeholder has been replaced, since the first title read
  // may not be the finished one. The last title stays in the outer variable for the checks and the
  // failure message.
  const bool shown = wait_for([&] {
    return (title = windows->title_of(pid)) && title->ends_with(" fps") &&
           title->find("{fps}") == std::string::npos;
  });
  ASSERT_TRUE(shown) << title.value_or("(none)");
  EXPECT_TRUE(title->starts_with("Calvenor VI - ")) << *title;
  // The same window asked about with another process's id must give no title.
  EXPECT_FALSE(windows->title_of(static_cast<int>(::GetCurrentProcessId())));
}

}  // namespace
}  // namespace quillmere::platform

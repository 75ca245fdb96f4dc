// The kill-on-close job: every process the program starts, at any depth and also after setsid, is in the
// job, is counted, ends with it, and reports how it ended.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/job.hpp"
#include "scratch.hpp"
#include "wait_for.hpp"

namespace quillmere::platform {
namespace {

using namespace std::chrono_literals;

using testing::wait_for;

// A file that does not exist yet gives an empty list, so tests can poll this until the expected
// number of processes have written their ids.
std::vector<int> pids_in(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<int> out;
  for (int pid; in >> pid;) out.push_back(pid);
  return out;
}

// Each case runs with a host started for the job and with a spare host that was waiting for it.
class JobTest : public ::testing::TestWithParam<bool> {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& text) {
    const auto path = scratch.root() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a program can be told to read the file.
    std::ofstream(path) << text;
    return path;
  }
  std::expected<Job::Started, std::error_code> start(const std::filesystem::path& script) {
    JobSpawn spawn;
    spawn.program = QUILLMERE_FAKE_GAME;
    spawn.environment = {"FAKE_GAME_SCRIPT=" + script.string()};
    spawn.working_directory = scratch.root();
    // This has to come before Job::start, which can then take the waiting spare host.
    if (GetParam()) Job::prepare();
    return Job::start(spawn);
  }
  // As a fixture member it outlives the locals of a test body, so a job is closed before the
  // folder object holding its scripts and pid files goes.
  testing::Scratch scratch;
};

// The main program starts a child and a daemon, each with its own exit code (4, 5 and 7), so a
// mixed-up report would show. Main has the longest sleep, which leaves time to look at the members
// while they run. Both descendants write to the shared pid file; the daemon also writes to one of
// its own, so that its exit can be looked up.
TEST_P(JobTest, ChildrenAndSetsidGrandchildrenAreMembersAndTheirEndsAreReported) {
  const auto pids = scratch.root() / "pids";
  const auto daemon_pid = scratch.root() / "daemon-pid";
  const auto child = write("child", "pidfile " + pids.string() + "\nsleep 200\nexit 4\n");
  const auto daemon = write(
      "daemon", "pidfile " + pids.string() + "\npidfile " + daemon_pid.string() + "\nsleep 400\nexit 5\n");
  const auto main =
      write("main", "spawn " + std::string(QUILLMERE_FAKE_GAME) + " " + child.string() + "\ndaemon " +
                        QUILLMERE_FAKE_GAME + " " + daemon.string() + "\nsleep 600\nexit 7\n");
  auto started = start(main);
  ASSERT_TRUE(started) << started.error().message();
  Job& job = *started->job;
  // Two ids mean that both descendants are running; asking for the members earlier could miss one.
  ASSERT_TRUE(wait_for([&] { return pids_in(pids).size() == 2; }));
  const auto members = job.members();
  EXPECT_GE(members.size(), 3u);
  for (const auto& m : members) EXPECT_TRUE(job.is_member(m));
  // A member is named by pid and start ticks together, so a reused pid does not pass for the old
  // process. This test's own process is a real one that lies outside the job.
  EXPECT_FALSE(job.is_member({static_cast<int>(::getpid()), process_start_ticks(::getpid()).value_or(0)}));
  EXPECT_GT(job.active_processes(), 0u);

  ASSERT_TRUE(wait_for([&] { return job.active_processes() == 0; }));
  ASSERT_TRUE(job.empty_since());
  // Exits stay available after the job has emptied, and so does the total count checked below.
  const auto entry = job.exit_of(job.main_pid());
  ASSERT_TRUE(entry);
  EXPECT_EQ(exit_code_of_status(entry->wait_status), 7);
  // The setsid grandchild was nobody's child once its parent left: the job reaped it and knows its code.
  const auto ids = pids_in(daemon_pid);
  ASSERT_EQ(ids.size(), 1u);
  auto daemon_exit = job.exit_of(ids[0]);
  ASSERT_TRUE(daemon_exit);
  EXPECT_EQ(exit_code_of_status(daemon_exit->wait_status), 5);
  EXPECT_GE(job.total_processes(), 3u);
  // The drains see the end of both streams once every process has gone.
  char c;
  // The scripts print nothing, so the first read must give 0. It would block if some process still
  // held a write end.
  EXPECT_EQ(::read(started->standard_output.get(), &c, 1), 0);
  EXPECT_EQ(::read(started->standard_error.get(), &c, 1), 0);
}

TEST_P(JobTest, TerminateEndsEveryMemberWithTheCode) {
  const auto pids = scratch.root() / "pids";
  // A hanging script does not end by itself, so an empty job can only be the work of terminate.
  const auto daemon = write("daemon", "pidfile " + pids.string() + "\nhang\n");
  const auto main = write("main", "pidfile " + pids.string() + "\ndaemon " +
                                      std::string(QUILLMERE_FAKE_GAME) + " " + daemon.string() + "\nhang\n");
  auto started = start(main);
  ASSERT_TRUE(started);
  Job& job = *started->job;
  ASSERT_TRUE(wait_for([&] { return pids_in(pids).size() == 2; }));
  ASSERT_TRUE(job.terminate(1));
  ASSERT_TRUE(wait_for([&] { return job.active_processes() == 0; }, 2s));
  const auto entry = job.exit_of(job.main_pid());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->terminated_code, 1);
  // Signal 0 sends nothing and only asks whether the pid exists. A zombie still answers it, so
  // this also requires the processes to have been reaped.
  for (int pid : pids_in(pids)) EXPECT_NE(::kill(pid, 0), 0) << pid;
}

TEST_P(JobTest, ClosingTheJobKillsWhatIsLeft) {
  const auto pids = scratch.root() / "pids";
  const auto daemon = write("daemon", "pidfile " + pids.string() + "\nhang\n");
  const auto main =
      write("main", "daemon " + std::string(QUILLMERE_FAKE_GAME) + " " + daemon.string() + "\nexit 0\n");
  auto started = start(main);
  ASSERT_TRUE(started);
  ASSERT_TRUE(wait_for([&] { return pids_in(pids).size() == 1; }));
  EXPECT_TRUE(wait_for([&] { return started->job->exit_of(started->job->main_pid()).has_value(); }));
  EXPECT_GT(started->job->active_processes(), 0u);  // the orphan keeps the job alive
  // The next line checks without waiting, so closing the job must not return before the orphan has
  // been killed and reaped.
  started->job.reset();
  EXPECT_NE(::kill(pids_in(pids).at(0), 0), 0);
}

TEST_P(JobTest, TheProgramGetsItsArgumentsEnvironmentFolderAndStreamsAndNothingElse) {
  const auto record = scratch.root() / "record.json";
  const auto script =
      write("script", "record " + record.string() + "\nout to the output\nerr to the error\n");
  const auto folder = scratch.root() / "a folder";
  std::filesystem::create_directories(folder);
  JobSpawn spawn;
  spawn.program = QUILLMERE_FAKE_GAME;
  spawn.arguments = {"--flag", "two words", "", "ünïcode"};
  spawn.environment = {"FAKE_GAME_SCRIPT=" + script.string(), "EMPTY=", "WITH_EQUALS=a=b"};
  spawn.working_directory = folder;
  if (GetParam()) Job::prepare();
  auto started = Job::start(spawn);
  ASSERT_TRUE(started);
  // Reads until every write end is closed, so it returns only when no process holds the stream any
  // more.
  auto read_all = [](UniqueFd& fd) {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  };
  // Reading one stream to its end before the other works because the output is short. A program
  // that filled the error pipe meanwhile would block, and this read would wait for it.
  EXPECT_EQ(read_all(started->standard_output), "to the output\n");
  EXPECT_EQ(read_all(started->standard_error), "to the error\n");
  // The end of the streams can be seen before the exit is recorded, so the exit is polled for
  // separately. The record file is parsed only after that, when it is complete.
  ASSERT_TRUE(wait_for([&] { return started->job->exit_of(started->job->main_pid()).has_value(); }));
  EXPECT_EQ(started->job->exit_of(started->job->main_pid())->wait_status, 0);

  const auto seen = nlohmann::json::parse(std::ifstream(record));
  EXPECT_EQ(seen["argv"],
            nlohmann::json({std::string(QUILLMERE_FAKE_GAME), "--flag", "two words", "", "ünïcode"}));
  EXPECT_EQ(seen["cwd"], folder.string());
  // The comparison is exact: a variable leaking in from this process would fail it, as would
  // losing the empty value or splitting "a=b" at its second equals sign.
  EXPECT_EQ(seen["env"],
            nlohmann::json({"FAKE_GAME_SCRIPT=" + script.string(), "EMPTY=", "WITH_EQUALS=a=b"}));
  EXPECT_EQ(seen["stdinEof"], true);
  EXPECT_TRUE(seen["fds"].empty()) << seen["fds"];  // descriptors above the standard three
}

TEST_P(JobTest, AProgramThatCannotStartIsAnError) {
  JobSpawn spawn;
  spawn.program = scratch.root() / "missing";
  spawn.working_directory = scratch.root();
  if (GetParam()) Job::prepare();
  // The failed launch has to come back from start itself, with the system's own error code, and
  // not as the exit of a job that seemed to begin. That holds for the spare host as well.
  auto started = Job::start(spawn);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().value(), ENOENT);
}

// A process's state letter and parent from /proc, or none once it has been reaped.
std::optional<std::pair<char, int>> state_and_parent(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name in parentheses may itself contain spaces or a closing parenthesis, so the last one is
  // taken. In "12 (a) b) S 1" the text two characters past it is "S 1", the state and the parent.
  const auto paren = line.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(paren + 2));
  char state = 0;
  int ppid = 0;
  rest >> state >> ppid;
  return std::pair{state, ppid};
}

bool ended(int pid) {
  const auto seen = state_and_parent(pid);
  // A zombie counts as ended: it has stopped running, and its entry stays until its parent waits
  // for it.
  return !seen || seen->first == 'Z';
}

// The live children of this process that run the job host program.
std::vector<int> job_host_children() {
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Names that are not numbers, such as "self", give 0 and are skipped.
    const int pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    const auto seen = state_and_parent(pid);
    if (!seen || seen->second != ::getpid() || seen->first == 'Z') continue;
    // A process may vanish between the listing and this read, so the error is collected here
    // instead of thrown.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe.filename() == "quillmere-job-host") out.push_back(pid);
  }
  return out;
}

TEST(JobSpare, ASpareThatHasGoneIsNotUsedAndTheStartStillWorks) {
  testing::Scratch scratch;
  const auto script = scratch.root() / "quick";
  std::ofstream(script) << "out started\nexit 3\n";
  Job::prepare();
  const auto spares = job_host_children();
  // A job host still running from an earlier test in this process would break this count.
  ASSERT_EQ(spares.size(), 1u);
  ASSERT_EQ(::kill(spares[0], SIGKILL), 0);
  // The kill takes effect on its own time. Starting sooner could find the spare still alive and
  // test the wrong case.
  ASSERT_TRUE(wait_for([&] { return ended(spares[0]); }));
  JobSpawn spawn;
  spawn.program = QUILLMERE_FAKE_GAME;
  spawn.environment = {"FAKE_GAME_SCRIPT=" + script.string()};
  spawn.working_directory = scratch.root();
  auto started = Job::start(spawn);
  ASSERT_TRUE(started);
  EXPECT_TRUE(wait_for([&] { return started->job->exit_of(started->job->main_pid()).has_value(); }));
  EXPECT_EQ(exit_code_of_status(started->job->exit_of(started->job->main_pid())->wait_status), 3);
  // Stricter than ended(): there is no state only once the zombie itself is gone.
  EXPECT_FALSE(state_and_parent(spares[0])) << "the dead spare was reaped";
}

TEST(JobSpare, AWaitingSpareEndsWithTheProcessThatStartedIt) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    // Preparing after the fork makes the spare a child of the launcher, whose exit is what should
    // end it. The launcher reports 0 unless it finds exactly one spare, and leaves by _exit so
    // that none of the test framework's cleanup runs twice.
    Job::prepare();
    const auto spares = job_host_children();
    const int spare = spares.size() == 1 ? spares[0] : 0;
    (void)!::write(report[1], &spare, sizeof spare);
    ::_exit(0);
  }
  ::close(report[1]);
  int spare = 0;
  ASSERT_EQ(::read(report[0], &spare, sizeof spare), static_cast<ssize_t>(sizeof spare));
  ::close(report[0]);
  ::waitpid(launcher, nullptr, 0);
  ASSERT_GT(spare, 0);
  // The spare is not this process's child, so it cannot be waited for directly; its state is
  // polled through /proc.
  EXPECT_TRUE(wait_for([&] { return ended(spare); })) << "the spare outlived its launcher";
}

INSTANTIATE_TEST_SUITE_P(HostReady, JobTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "SpareHost" : "HostForTheJob"; });

TEST(JobEnvironment, TheStartupEnvironmentIsTheProcesssOwn) {
  // The variable is set after the process began, so it shows in the live environment but must be
  // missing from the startup one.
  ASSERT_EQ(::setenv("QUILLMERE_JOB_TEST_LATE", "1", 1), 0);
  for (const auto& e : startup_environment()) EXPECT_FALSE(e.starts_with("QUILLMERE_JOB_TEST_LATE=")) << e;
  EXPECT_FALSE(startup_environment().empty());
}

}  // namespace
}  // namespace quillmere::platform

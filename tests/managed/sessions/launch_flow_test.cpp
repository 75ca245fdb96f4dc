// Launching installed builds through the headless runner: what the game receives, the store's "busy" while
// it runs, stop, crashes, frame rates, the run history and the kill-on-close job.
#include <sys/stat.h>
#include <sys/wait.h>

#include <set>
#include <sstream>
#include <stdexcept>

#include "session_fixture.hpp"

namespace quillmere::managed::testing {
namespace {

// Keeps the order of the array, which the argument checks rely on.
std::vector<std::string> strings(const json::Value& array) {
  std::vector<std::string> out;
  for (const auto& v : array.as_array()) out.push_back(v.as_string());
  return out;
}

// Every file and folder below `root` with its size and change time, to see what a launch touched.
std::set<std::string> tree_listing(const std::filesystem::path& root) {
  // The set keeps its lines sorted, which set_difference needs from both of its inputs.
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // lstat describes a link itself and not what it points to, so a replaced link would show up
    // too.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    const std::string name = std::filesystem::relative(e.path(), root).string();
    // A folder's own times change with what is added to it; its content is listed anyway.
    if (S_ISDIR(st.st_mode)) {
      out.insert(name + "/");
      continue;
    }
    // Size, mode and modification time are part of the line, so a changed file counts as one line
    // removed and one added. An untouched file gives the same line both times.
    out.insert(name + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mode) + " " +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
  }
  return out;
}

// Reads whitespace-separated numbers up to the end or to the first text that is not a number. The
// file may still be growing, so callers poll until the expected count is there.
std::vector<int> read_pids(const std::filesystem::path& path) {
  std::vector<int> out;
  std::istringstream in(read_file(path));
  for (int pid; in >> pid;) out.push_back(pid);
  return out;
}

// The state letter follows the program name, which stands in parentheses and may itself contain
// ")", so the last one is searched for. In "42 (Orvik.exe) Z 1" the parenthesis is at index 13 and
// the state at 15. Z is a process that has ended but has not been collected by its parent; it
// counts as gone.
bool process_alive(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

TEST_F(SessionFlow, LaunchGivesTheGameItsArgumentsEnvironmentAndFolderAndHoldsTheStoreUntilStopped) {
  install("game");
  const auto game_dir = scratch.root() / "Calvenor";
  std::filesystem::create_directories(game_dir);
  // The version is edited in the record before launch, so the options, folders and variable below
  // come from stored state and not from the launch call.
  edit_version("game", [&](Version& v) {
    v.launch_options = {"console", "orvik-resolution", "orvik-controls"};
    v.save_profile = "portable-orvik";
    v.game_directory = game_dir;
    v.game_environment_variable = "VZK_GAME_DIR";
    v.config_path = "bin/cfg/game-dir.txt";
    v.working_directory = "bin";
  });
  // The choices go through the launch-settings command, as the page stores them.
  const Version v = record("game").versions.at(0);
  // Release, asset and digest are read back from the record, so that the request names exactly the
  // version that is installed.
  const std::string request =
      R"({"request":{"buildId":"game","releaseId":")" + v.release_id + R"(","assetId":")" + v.asset_id +
      R"(","digest":")" + v.digest +
      R"(","selected":{"console":"series-s","resolution":"1080p","controls":"pad"}}})";
  ASSERT_EQ(runner().call("managed_launch_settings", request).text, "null");

  const auto record_file = scratch.root() / "received.json";
  // The fake game writes down what it received, prints one line about shaders, and then hangs.
  // Hanging keeps the session open for the "busy" checks; the printed line is what later turns
  // shaderStatus to "compiling".
  script("record " + record_file.string() + "\nout Shader warmup started\nhang\n");
  const auto folder = version_folder("game");
  // Taken after installing and editing, so the comparison further down shows only what the launch
  // did.
  const auto before = tree_listing(folder);

  auto launched = action("game", "launch");
  ASSERT_TRUE(launched.ok) << launched.text;
  EXPECT_TRUE(launched.value.find("running")->as_bool());
  // The launch may answer before the game has written its record, so the file is polled.
  ASSERT_TRUE(wait_for([&] { return !read_file(record_file).empty(); }));

  auto received = json::parse(read_file(record_file));
  ASSERT_TRUE(received) << read_file(record_file);
  const auto argv = strings(*received->find("argv"));
  // The program itself, the console option with its value, and "--execute". The stored choice
  // "series-s" appears as the value.
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(argv[0], (folder / "bin/Orvik.exe").string());
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string>{"--console", "series-s", "--execute"}));
  EXPECT_EQ(received->find("cwd")->as_string(), (folder / "bin").string());
  const auto env = strings(*received->find("env"));
  auto has = [&](const std::string& entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
  // Resolution and controls reach the game through its environment, unlike the console choice,
  // which is an argument.
  EXPECT_TRUE(has("ORVIK_RESOLUTION=1080p"));
  EXPECT_TRUE(has("ORVIK_CONTROLS=pad"));
  EXPECT_TRUE(has("VZK_GAME_DIR=" + game_dir.string()));
  EXPECT_TRUE(has("ORVIK_DATA_DIR=" + (folder / "bin" / "data").string()));
  EXPECT_TRUE(has("QUILLMERE_TEST_MARK=launcher"));  // the launcher's own environment reaches the game
  // The game's input is already at its end, so a game that reads from it does not block.
  EXPECT_TRUE(received->find("stdinEof")->as_bool());
  EXPECT_TRUE(received->find("fds")->as_array().empty()) << read_file(record_file);
  // The file holds the game folder and one line break, nothing else.
  EXPECT_EQ(read_file(folder / "bin/cfg/game-dir.txt"), game_dir.string() + "\n");

  // Only the game-directory file is new in the build's folder.
  auto after = tree_listing(folder);
  std::vector<std::string> added;
  // What is only in the later listing was added; the reverse comparison below finds what
  // disappeared or was altered.
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  std::vector<std::string> removed;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
  EXPECT_TRUE(removed.empty());
  // One line for the new cfg folder and one for the file in it. The folder's line is a prefix of
  // the file's, so it sorts first.
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0], "bin/cfg/");
  // The trailing space ends the file name; size, mode and time follow it and are not compared.
  EXPECT_TRUE(added[1].starts_with("bin/cfg/game-dir.txt ")) << added[1];

  // While it runs the store is held: every change answers "busy"; reading still works.
  EXPECT_EQ(runner().call("managed_launch_settings", request).error(), "busy");
  EXPECT_EQ(action("game", "launch").error(), "busy");
  // "stub" is not installed in this test and still answers "busy", so the held store is noticed
  // before the build is looked up.
  EXPECT_EQ(action("stub", "uninstall").error(), "busy");
  auto path = runner().call("managed_build_executable_path", R"({"buildId":"game"})");
  EXPECT_EQ(path.value.as_string(), (folder / "bin/Orvik.exe").string());
  // The status comes from the game's output, which arrives some time after the launch, so it is
  // polled. The other build must not pick it up.
  ASSERT_TRUE(wait_for([&] { return text_field(history("game").value, "shaderStatus") == "compiling"; }));
  EXPECT_EQ(text_field(history("stub").value, "shaderStatus"), "null");

  auto stopped = action("game", "stop");
  ASSERT_TRUE(stopped.ok) << stopped.text;
  // The reply to stop is not taken as the end of the game; the state is polled until the session
  // is over.
  auto ended = wait_ended("game");
  EXPECT_FALSE(ended.value.find("running")->as_bool()) << ended.text;
  EXPECT_TRUE(ended.value.find("stoppedByUser")->as_bool());
  // A stopped game reports exit code 1, and no diagnostic is attached although the code is not
  // zero.
  EXPECT_EQ(int_field(ended.value, "exitCode"), 1);
  EXPECT_TRUE(ended.value.find("launchDiagnostic")->is_null());
  EXPECT_EQ(action("game", "stop").error(), "not-running");

  auto runs = history("game");
  ASSERT_EQ(runs.value.find("reports")->as_array().size(), 1u) << runs.text;
  const auto& report = report_at(runs, 0);
  EXPECT_EQ(text_field(report, "result"), "stopped");
  EXPECT_EQ(text_field(report, "role"), "entry");
  EXPECT_EQ(int_field(report, "code"), 1);
  EXPECT_EQ(int_field(report, "entryCode"), 1);
  // A stop by the player does not count towards the failures in a row.
  EXPECT_EQ(int_field(report, "consecutive"), 0);
  EXPECT_EQ(text_field(report, "category"), "null");
  EXPECT_EQ(text_field(report, "consoleMode"), "series-s");
  EXPECT_EQ(text_field(report, "sourceCoverage"), "job");
  // The script printed no frame rates, so there is no summary instead of one filled with zeros.
  EXPECT_TRUE(report.find("metrics")->is_null());

  // The session gave "runtime.lock" back: the same request now succeeds.
  EXPECT_EQ(runner().call("managed_launch_settings", request).text, "null");
}

TEST_F(SessionFlow, ACrashBySegvIsAnAccessViolationAndCountsInARow) {
  install("game");
  script("err starting\ncrash SEGV\n");
  // The same script crashes twice. The newest report comes first, so index 0 must show a count of
  // 1 and then 2.
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(action("game", "launch").ok);
    auto ended = wait_ended("game");
    // The signal is reported as the Windows code for an access violation. The field is a signed
    // 32-bit number, so 0xC0000005 appears as -1073741819, and the cast gives the expected value
    // the same form.
    EXPECT_EQ(int_field(ended.value, "exitCode"), static_cast<std::int32_t>(0xC0000005u)) << ended.text;
    ASSERT_TRUE(ended.value.find("launchDiagnostic")->is_object()) << ended.text;
    // Both members must be present even though they are null: the crash is known but has no
    // player-facing issue to name.
    EXPECT_EQ(ended.value.find("launchDiagnostic")->as_object().size(), 2u);
    EXPECT_TRUE(ended.value.find("launchDiagnostic")->find("issue")->is_null());
    EXPECT_TRUE(ended.value.find("launchDiagnostic")->find("summary")->is_null());
    const auto runs = history("game");
    const auto& report = report_at(runs, 0);
    EXPECT_EQ(text_field(report, "category"), "access-violation");
    EXPECT_EQ(text_field(report, "result"), "failed");
    EXPECT_EQ(text_field(report, "role"), "entry");
    EXPECT_EQ(int_field(report, "consecutive"), round);
  }
  // A relaunch forgets the last exit; a tagged message names the player-facing issue.
  script("err [ERROR] malformed image: invalid header\nexit 1\n");
  ASSERT_TRUE(action("game", "launch").ok);
  auto ended = wait_ended("game");
  ASSERT_TRUE(ended.value.find("launchDiagnostic")->is_object()) << ended.text;
  EXPECT_EQ(ended.value.find("launchDiagnostic")->find("issue")->as_string(), "image-format");
  EXPECT_EQ(text_field(report_at(history("game"), 0), "category"), "image-format");
}

TEST_F(SessionFlow, FrameRateLinesGiveTheRunsSummary) {
  install("game");
  // The first lines supply the console, scene, upscaling and graphics card of the report. The two
  // fps lines differ only in their rate, so both rates weigh the same.
  script(
      "out [engine] console=series-x scene=city upscale=dlss\nout using gpu: nvidia geforce rtx 4070 ti "
      "super\n"
      "fps 30 12 200\nfps 60 12 200\nout vram_mb=+8192\nexit 0\n");
  ASSERT_TRUE(action("game", "launch").ok);
  auto ended = wait_ended("game");
  EXPECT_TRUE(ended.value.find("exitCode")->is_integer()) << ended.text;
  const auto runs = history("game");
  const auto& report = report_at(runs, 0);
  EXPECT_EQ(text_field(report, "result"), "completed");
  EXPECT_EQ(text_field(report, "consoleMode"), "series-x");
  EXPECT_EQ(text_field(report, "scene"), "city");
  EXPECT_EQ(text_field(report, "upscale"), "dlss");
  // The printed name is shortened to the model and put in upper case.
  EXPECT_EQ(text_field(report, "gpu"), "RTX 4070 TI SUPER");
  // The leading plus sign in "+8192" is accepted and dropped.
  EXPECT_EQ(int_field(report, "peakVramMb"), 8192);
  // Only the length of the hash is checked, not its value.
  EXPECT_EQ(text_field(report, "settingsHash").size(), 64u);
  EXPECT_TRUE(int_field(report, "waitingSeconds").has_value());
  const json::Value* metrics = report.find("metrics");
  ASSERT_TRUE(metrics && metrics->is_object()) << runs.text;
  EXPECT_EQ(text_field(*metrics, "source"), "engine");
  EXPECT_EQ(text_field(*metrics, "warmup"), "included");
  const double avg = metrics->find("avgFps")->as_number();
  // Equal shares of 30 and 60 average to 45. The bounds leave ten on either side for uneven
  // timing.
  EXPECT_GT(avg, 35);
  EXPECT_LT(avg, 55);
  const auto& bands = metrics->find("bandSeconds")->as_array();
  // The two rates must fall into separate bands, each with at least one second to its credit.
  EXPECT_GE(bands.at(2).as_integer().magnitude, 1u);
  EXPECT_GE(bands.at(3).as_integer().magnitude, 1u);
  EXPECT_GE(int_field(*metrics, "sampleCount").value_or(0), 4);
  EXPECT_FALSE(metrics->find("series")->as_array().empty());
}

TEST_F(SessionFlow, AStubThatStartsTheGameAndExitsReportsTheGamesCode) {
  install("stub");
  // The real game is a known program name started by the stub, which leaves before it.
  const auto game = scratch.root() / "games" / "Orvik.exe";
  write_file(game, fake_game_bytes());
  // owner_all adds the execute permission, without which the stub could not start the copied
  // program.
  std::filesystem::permissions(game, std::filesystem::perms::owner_all);
  const auto game_script = scratch.root() / "game.txt";
  write_file(game_script, "sleep 1500\nexit 3\n");  // past the monitor's next sampling tick
  // The stub starts the game with a script of its own and then leaves with code 0, while the game
  // goes on and ends with 3.
  script("spawn " + game.string() + " " + game_script.string() + "\nexit 0\n");
  ASSERT_TRUE(action("stub", "launch").ok);
  // After 300 ms the stub should be gone while the game, which sleeps for 1500 ms, is not. The
  // session must still count as running.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(state("stub").value.find("running")->as_bool());  // the job still holds the game
  auto ended = wait_ended("stub");
  // The session answers with the game's code 3. The stub's 0 is kept apart as entryCode in the
  // report.
  EXPECT_EQ(int_field(ended.value, "exitCode"), 3) << ended.text;
  const auto runs = history("stub");
  const auto& report = report_at(runs, 0);
  EXPECT_EQ(text_field(report, "role"), "game");
  EXPECT_EQ(text_field(report, "result"), "failed");
  EXPECT_EQ(int_field(report, "code"), 3);
  EXPECT_EQ(int_field(report, "entryCode"), 0);
  EXPECT_TRUE(int_field(report, "gamingSeconds").has_value());
}

TEST_F(SessionFlow, TenRunsKeepTenReportsNewestFirst) {
  install("game");
  // Code 3 counts as a failure, so the count of failures in a row also numbers the runs.
  script("exit 3\n");
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(action("game", "launch").ok) << i;
    // Each run has to be over before the next launch, which would otherwise answer "busy".
    ASSERT_FALSE(wait_ended("game").value.find("running")->as_bool());
  }
  auto runs = history("game");
  const auto& reports = runs.value.find("reports")->as_array();
  ASSERT_EQ(reports.size(), 10u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    // The newest report carries 11 and the tenth carries 11 - 9 = 2, so it is the oldest run,
    // number 1, that was dropped.
    EXPECT_EQ(int_field(reports[i], "consecutive"), 11 - static_cast<std::int64_t>(i)) << runs.text;
    if (i > 0) {
      // Equal times are allowed, because two short runs may be recorded at the same moment.
      EXPECT_GE(int_field(reports[i - 1], "createdAt"), int_field(reports[i], "createdAt"));
    }
  }
}

TEST_F(SessionFlow, AfterTheLauncherIsKilledNoProcessOfTheGameSurvivesASecond) {
  install("game");
  const auto pids = scratch.root() / "pids.txt";
  const auto child = scratch.root() / "child.txt";
  const auto daemon = scratch.root() / "daemon.txt";
  write_file(child, "pidfile " + pids.string() + "\nhang\n");
  write_file(daemon, "pidfile " + pids.string() + "\nhang\n");
  // Three processes write to one pid file: the game itself, one it starts with spawn and one it
  // starts with daemon. Both helpers hang, so none of them would end by itself.
  script("pidfile " + pids.string() + "\nspawn " + std::string(QUILLMERE_FAKE_GAME) + " " + child.string() +
         "\ndaemon " + std::string(QUILLMERE_FAKE_GAME) + " " + daemon.string() + "\nhang\n");
  ASSERT_TRUE(action("game", "launch").ok);
  // Killing the launcher before all three have reported would leave a process out of the check.
  ASSERT_TRUE(wait_for([&] { return read_pids(pids).size() == 3; }));
  const auto game_pids = read_pids(pids);
  for (int pid : game_pids) EXPECT_TRUE(process_alive(pid));

  ::kill(runner().pid(), SIGKILL);
  // SIGKILL cannot be caught, so the launcher has no chance to clean up. The processes have to end
  // without its help, and the second is measured from here.
  const auto killed_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_for(
      [&] {
        for (int pid : game_pids)
          if (process_alive(pid)) return false;
        return true;
      },
      1000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 1s);
  // The runner is already dead, so it is given up here and not left for the end of the test.
  bridge.reset();
}

TEST_F(SessionFlow, ASpawnFailureRecordsANotStartedRunAndFreesTheStore) {
  install("game");
  // The entry is still the verified file, but it can no longer be started.
  const auto entry = version_folder("game") / "bin/Orvik.exe";
  // The mode becomes read and write only. The content is untouched, so the digest still matches
  // and the failure comes from starting the file.
  std::filesystem::permissions(entry,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(action("game", "launch").error(), "launch");
  const auto runs = history("game");
  const auto& report = report_at(runs, 0);
  // Unlike the refusals that come before a start, a failed start does leave a report.
  EXPECT_EQ(text_field(report, "result"), "not-started");
  EXPECT_EQ(text_field(report, "role"), "entry");
  EXPECT_EQ(text_field(report, "category"), "launch-failed");
  // No process ever ran, so both codes are null; a 0 would look like a normal exit.
  EXPECT_TRUE(report.find("code")->is_null());
  EXPECT_TRUE(report.find("entryCode")->is_null());
  // A start that failed counts as a failure in the row.
  EXPECT_EQ(int_field(report, "consecutive"), 1);
  EXPECT_FALSE(state("game").value.find("running")->as_bool());
  // "runtime.lock" is free again.
  auto uninstalled = action("stub", "uninstall");
  // What matters is that the answer is not "busy". The build "stub" is not installed in this test,
  // and removing it still answers ok.
  EXPECT_TRUE(uninstalled.ok) << uninstalled.text;
}

TEST_F(SessionFlow, TheExitWaitsForTheGameAndTheEndedGameLetsItGo) {
  install("game");
  script("sleep 700\nexit 0\n");
  ASSERT_TRUE(action("game", "launch").ok);
  // Asked straight after the launch, while the game is still in its 700 ms sleep.
  EXPECT_EQ(runner().call("exit_launcher").error(), "managed-build-active");
  std::this_thread::sleep_for(900ms);
  // No state poll in between: the exit's own poll ends the session and frees "runtime.lock". A loaded machine
  // may still be ending the game, so the exit is asked again until it is no longer refused.
  for (int i = 0; i < 50; ++i) {
    // Sending and waiting are separate steps, because a runner that accepts the exit may end
    // before it replies. The wait then throws, which counts as success here.
    const auto exit = runner().send("exit_launcher");
    try {
      if (runner().wait(exit, 20s).error() != "managed-build-active") break;
    } catch (const std::runtime_error&) {
      break;  // the runner ended without a reply
    }
    std::this_thread::sleep_for(200ms);
  }
  // The runner must end by itself with code 0, so leaving the loop after the last attempt without
  // an exit would still fail here.
  EXPECT_EQ(runner().finish(20s), 0);
  // The old runner is dropped before a new one opens the same data folder.
  bridge.reset();
  // A fresh process can only know the run from disk, so this shows that the report was saved
  // before the exit.
  const auto runs = quillmere::testing::BridgeProcess({"--data-dir", data.string()})
                        .call("managed_run_history", R"({"buildId":"game","action":"read"})");
  EXPECT_EQ(text_field(report_at(runs, 0), "result"), "completed");
}

// An X display of its own for the window-title readings; none when Xvfb is not installed.
class Display {
 public:
  Display() {
    int fds[2];
    // If the pipe cannot be made, the name stays empty and the test is skipped.
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    // The child keeps only the write end and passes its number to Xvfb, which chooses a display
    // and writes its number there. If Xvfb cannot be started, the child exits and the pipe closes
    // with nothing in it.
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the number and its newline apart: closing the pipe before the newline has arrived makes
    // the second write fail, and Xvfb then exits.
    std::string number;
    // The parent's copy of the write end has to be closed before this loop. While it stayed open,
    // read would never report the end of the pipe and a missing Xvfb would block the test forever.
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    // The number 99 becomes ":99", the form that DISPLAY expects.
    if (!number.empty()) name_ = ":" + number;
  }
  // The guard matters because kill with -1 would signal every process the user may signal. waitpid
  // then collects the ended server, so that no zombie remains.
  ~Display() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

TEST_F(SessionFlow, TheGameWindowsTitleGivesTitleSamples) {
  // Created before the runner, because its name goes into the runner's environment.
  Display display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb is not available";
  // Replaces the fixture's runner with one that knows the display. The script variable has to be
  // passed again, since the new process does not take over the settings of the old one. The new
  // runner is started before the assignment ends the old one.
  bridge = std::make_unique<quillmere::testing::BridgeProcess>(
      std::vector<std::string>{"--data-dir", data.string(), "--service-origin", server.origin(),
                               "--map-download-hosts", std::to_string(server.port())},
      std::vector<std::string>{"FAKE_GAME_SCRIPT=" + script_path.string(), "DISPLAY=" + display.name()});
  install("game");
  // The window stays open for 3600 ms, which leaves time for several title readings; at least two
  // seconds of them are expected below.
  script("title Calvenor VI | 144 fps\nsleep 3600\nexit 0\n");
  ASSERT_TRUE(action("game", "launch").ok);
  wait_ended("game");
  const auto runs = history("game");
  const auto& report = report_at(runs, 0);
  EXPECT_EQ(text_field(report, "result"), "completed") << runs.text;
  const json::Value* metrics = report.find("metrics");
  ASSERT_TRUE(metrics && metrics->is_object()) << runs.text;
  // The game printed no frame rates, so the summary is drawn from the window title and says so.
  EXPECT_EQ(text_field(*metrics, "source"), "title");
  // Each reading sees the same "144 fps" in the title, so the average is exact and needs no
  // margin.
  EXPECT_DOUBLE_EQ(metrics->find("avgFps")->as_number(), 144);
  EXPECT_GE(int_field(*metrics, "effectiveSeconds").value_or(0), 2);
}

}  // namespace
}  // namespace quillmere::managed::testing

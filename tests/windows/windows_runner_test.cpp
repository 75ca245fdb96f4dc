// The Windows runner under wine, end to end: the fake service runs here on loopback, quillmere-bridge.exe of
// the Windows tree runs under wine with its data in this test's folder, and the build it installs has the
// Windows fake game as its entry. Wine maps the Linux root to drive Z:, so every path crosses as Z:\...
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../platform/scratch.hpp"
#include "bridge_process.hpp"
#include "fake_service.hpp"
#include "install_routes.hpp"
#include "json/write.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path windows_bin = QUILLMERE_WINDOWS_BIN;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A Linux path as the Windows programs see it, and back.
std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + fs::absolute(path).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}
fs::path linux_path(std::string text) {
  EXPECT_TRUE(text.starts_with("Z:\\") || text.starts_with("z:\\")) << text;
  text.erase(0, 2);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

std::string json_quoted(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Whether a process of this machine (wine runs each Windows process as one) has `text` in its command line.
bool process_with(const std::string& text) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = read_file(entry.path() / "cmdline");
    for (char& c : line) {
      if (c == '\0') c = ' ';
    }
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class WindowsRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(windows_bin / "quillmere-bridge.exe"))
        << "the Windows tree is not built (scripts/build-windows)";
    const std::string game = read_file(windows_bin / "fake-game.exe");
    ASSERT_FALSE(game.empty());
    catalog = std::make_shared<fake_service::InstallCatalog>();
    fake_service::InstallRelease r;
    r.release_id = "r1";
    r.version = "1.0";
    r.asset_id = "game-zip";
    r.name = "game.zip";
    r.entry = "bin/Orvik.exe";
    r.arguments = {"--windowed"};
    r.bytes = std::make_shared<const std::string>(
        fake_service::build_stored_zip({{r.entry, game}, {"readme.txt", "a build\n"}}));
    catalog->add_build({"game", "https://github.com/o/r/releases", {r}, std::nullopt});
    fake_service::add_install_routes(server, catalog);
    ASSERT_EQ(server.start(), std::nullopt);
    // The scratch folder's unique name marks this test's processes.
    data = scratch.root() / "data";
    script_path = scratch.root() / "script.txt";
    write_file(script_path, "exit 0\n");
  }
  void TearDown() override {
    bridge.reset();
    server.stop();
  }

  testing::BridgeProcess& runner(std::vector<std::string> picks = {}, std::vector<std::string> env = {}) {
    if (!bridge) {
      std::vector<std::string> args{"--data-dir",    windows_path(data),     "--service-origin",
                                    server.origin(), "--map-download-hosts", std::to_string(server.port())};
      for (const std::string& p : picks) {
        args.push_back("--pick");
        args.push_back(p);
      }
      // wine itself, not a wrapper, so killing the runner's process kills the Windows program.
      const fs::path prefix = windows_bin.parent_path() / "wineprefix";
      env.push_back("FAKE_GAME_SCRIPT=" + windows_path(script_path));
      env.push_back("WINEPREFIX=" + prefix.string());
      env.push_back("WINEDEBUG=-all");
      bridge = std::make_unique<testing::BridgeProcess>(
          args, std::move(env),
          std::nullopt, std::vector<std::string>{"wine", (windows_bin / "quillmere-bridge.exe").string()});
    }
    return *bridge;
  }
  testing::Reply action(const std::string& what) {
    return runner().call("managed_build_action", R"({"buildId":"game","action":")" + what + R"("})", 120s);
  }
  testing::Reply state() { return runner().call("managed_build_state", R"({"buildId":"game"})", 120s); }
  bool running() {
    auto s = state();
    return s.ok && s.value.find("running") && s.value.find("running")->as_bool();
  }
  std::vector<std::string> pids() {
    std::vector<std::string> out;
    std::istringstream in(read_file(pid_path()));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) out.push_back(line);
    }
    return out;
  }
  fs::path pid_path() const { return scratch.root() / "pids.txt"; }
  testing::Reply save_action(std::string_view request) {
    return runner().call("managed_save_action",
                         R"({"buildId":"game","request":)" + std::string(request) + "}", 120s);
  }
  // Installs the build; `entry` is its entry program as the runner names it (a Windows path).
  void install(std::string& entry) {
    auto r = catalog->release("game", "r1");
    ASSERT_TRUE(r);
    const std::string request = R"({"buildId":"game","releaseId":"r1","assetId":")" + r->asset_id +
                                R"(","digest":"sha256:)" + r->digest() + R"(","speedCapMbps":0})";
    auto installed = runner().call(
        "managed_install", R"({"request":)" + request + R"(,"jobId":"j","onProgress":"__CHANNEL__:7"})", 300s);
    ASSERT_TRUE(installed.ok) << installed.text;
    auto path = runner().call("managed_build_executable_path", R"({"buildId":"game"})", 120s);
    ASSERT_TRUE(path.ok && path.value.is_string()) << path.text;
    entry = path.value.as_string();
    EXPECT_EQ(read_file(linux_path(entry)), read_file(windows_bin / "fake-game.exe"));
  }
  // The save folder located and backed up under `name`, `file` changed by the player, the backup restored.
  void back_up_change_and_restore(const fs::path& file, std::string_view name) {
    auto located = save_action(R"({"kind":"locate"})");
    ASSERT_TRUE(located.ok) << located.text;
    auto backup = save_action(R"({"kind":"backup","name":)" + json_quoted(name) + "}");
    ASSERT_TRUE(backup.ok) << backup.text;
    const auto& backups = backup.value.find("backups")->as_array();
    ASSERT_EQ(backups.size(), 1u) << backup.text;
    write_file(file, "chapter 2");
    auto restored = save_action(R"({"kind":"restore","id":)" + json_quoted(backups[0].find("id")->as_string()) +
                                R"(,"revision":)" + json_quoted(backup.value.find("revision")->as_string()) + "}");
    ASSERT_TRUE(restored.ok) << restored.text;
  }

  testing::Scratch scratch;
  fs::path data;
  fs::path script_path;
  fake_service::Server server;
  std::shared_ptr<fake_service::InstallCatalog> catalog;
  std::unique_ptr<testing::BridgeProcess> bridge;
};

TEST_F(WindowsRunner, InstallLaunchStopKillOnCloseSavesAndUninstall) {
  const fs::path saves = scratch.root() / "Game" / "savedata";
  // The save folder is located through the runner's scripted folder picker.
  runner({windows_path(saves)});

  // Install, and the build's files are the package's.
  std::string entry;
  ASSERT_NO_FATAL_FAILURE(install(entry));
  const fs::path entry_file = linux_path(entry);
  EXPECT_EQ(entry_file.filename(), "Orvik.exe");
  EXPECT_EQ(read_file(entry_file.parent_path().parent_path() / "readme.txt"), "a build\n");

  // Launch: the game runs in the launcher's job and writes its save.
  write_file(script_path, "save " + windows_path(saves / "profile.sav") + " chapter 1\npidfile " +
                              windows_path(pid_path()) + "\nhang\n");
  fs::create_directories(saves);
  auto launched = action("launch");
  ASSERT_TRUE(launched.ok) << launched.text;
  ASSERT_TRUE(wait_for([&] { return pids().size() == 1; })) << "the game never started";
  EXPECT_TRUE(running());
  EXPECT_EQ(read_file(saves / "profile.sav"), "chapter 1");
  EXPECT_EQ(action("launch").error(), "busy");

  // Stop: the run ends as stopped by the player and is in the history.
  auto stopped = action("stop");
  ASSERT_TRUE(stopped.ok) << stopped.text;
  ASSERT_TRUE(wait_for([&] { return !running(); })) << state().text;
  auto ended = state();
  EXPECT_TRUE(ended.value.find("stoppedByUser")->as_bool()) << ended.text;
  auto history = runner().call("managed_run_history", R"({"buildId":"game","action":"read"})", 120s);
  ASSERT_TRUE(history.ok) << history.text;
  const json::Value* reports = history.value.find("reports");
  ASSERT_TRUE(reports && reports->is_array() && reports->as_array().size() == 1) << history.text;
  EXPECT_EQ(reports->as_array()[0].find("result")->as_string(), "stopped") << history.text;

  // The save: located, backed up, changed by the player, restored.
  ASSERT_NO_FATAL_FAILURE(back_up_change_and_restore(saves / "profile.sav", "Before the boss"));
  EXPECT_EQ(read_file(saves / "profile.sav"), "chapter 1");

  // Killing the runner closes its job, and the game ends with it.
  write_file(script_path, "pidfile " + windows_path(pid_path()) + "\nhang\n");
  ASSERT_TRUE(action("launch").ok);
  ASSERT_TRUE(wait_for([&] { return pids().size() == 2; })) << "the game never started again";
  // Wine shows each Windows process's command line, which names the game's own file.
  ASSERT_TRUE(wait_for([&] { return process_with(entry); })) << "no process of " << entry;
  ::kill(runner().pid(), SIGKILL);
  EXPECT_TRUE(wait_for([&] { return !process_with(entry); }, 30s)) << "the game outlived its launcher";
  bridge.reset();

  // Uninstall with a fresh runner: the build's folder goes, the saves stay.
  auto uninstalled = action("uninstall");
  ASSERT_TRUE(uninstalled.ok) << uninstalled.text;
  EXPECT_FALSE(fs::exists(entry_file));
  EXPECT_EQ(read_file(saves / "profile.sav"), "chapter 1");
  EXPECT_EQ(runner().finish(120s), 0);
}

// A profile folder, a game folder and a save file whose names are not ASCII ("Ł" and "Ω" are in no ANSI code
// page with "ë"): the data folder comes on the command line, the save folder through the picker, the save
// file's name from the folder listing, and each must reach the disk as the same name.
TEST_F(WindowsRunner, FoldersAndSavesWhoseNamesAreNotAscii) {
  data = scratch.root() / "Łucja Zoë Ω" / "data";
  const fs::path saves = scratch.root() / "Jeux" / "Ação" / "savedata";
  const fs::path save_file = saves / "Sauvegarde-ü.sav";
  // Wine reads the command line and the environment in the locale's character set.
  runner({windows_path(saves)}, {"LC_ALL=C.UTF-8"});

  std::string entry;
  ASSERT_NO_FATAL_FAILURE(install(entry));
  const fs::path entry_file = linux_path(entry);
  EXPECT_TRUE(entry_file.string().starts_with(data.string() + "/")) << entry;

  // The game runs from the build's folder and writes its save; the save is backed up and restored.
  fs::create_directories(saves);
  write_file(script_path, "save " + windows_path(save_file) + " chapter 1\nexit 0\n");
  auto launched = action("launch");
  ASSERT_TRUE(launched.ok) << launched.text;
  ASSERT_TRUE(wait_for([&] { return read_file(save_file) == "chapter 1" && !running(); })) << state().text;
  ASSERT_NO_FATAL_FAILURE(back_up_change_and_restore(save_file, "Avant le boss"));
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(saves)) names.push_back(item.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Sauvegarde-ü.sav"});
  EXPECT_EQ(read_file(save_file), "chapter 1");

  // Uninstall: the build's folder goes, the save stays.
  auto uninstalled = action("uninstall");
  ASSERT_TRUE(uninstalled.ok) << uninstalled.text;
  EXPECT_FALSE(fs::exists(entry_file));
  EXPECT_EQ(read_file(save_file), "chapter 1");
  EXPECT_EQ(runner().finish(120s), 0);
}

}  // namespace
}  // namespace quillmere

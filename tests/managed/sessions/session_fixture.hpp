// Builds installed from the fake service with the scripted fake game as their entry, and the headless runner
// that launches them, as the page does.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../platform/scratch.hpp"
#include "bridge_process.hpp"
#include "fake_service.hpp"
#include "install_routes.hpp"
#include "json/read.hpp"
#include "managed/state/paths.hpp"
#include "managed/state/records.hpp"

namespace quillmere::managed::testing {

using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, not as an error. Binary mode keeps line
// ends and program bytes as they are.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file and creates its parent folders first. The temporary stream closes at the
// end of the statement, so the text has been handed to the system before this returns.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string fake_game_bytes() {
  return read_file(QUILLMERE_FAKE_GAME);
}

// Each test gets its own fake service, data folder and script file. The usual order is install,
// then script, then action "launch", then wait_ended, and last history for the report.
class SessionFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog = std::make_shared<fake_service::InstallCatalog>();
    const std::string game = fake_game_bytes();
    // Empty bytes mean the fake game could not be read. Stopping here keeps that from showing up
    // later as an install or launch failure.
    ASSERT_FALSE(game.empty());
    // "game": the game itself (a known name, started with --execute); "stub": a launcher that starts it.
    add_build("game", "bin/Orvik.exe", game, {"--console", "series-x", "--execute"});
    add_build("stub", "launcher.exe", game, {"--windowed"});
    fake_service::add_install_routes(server, catalog);
    // The server has to be up before the first call to runner(), which passes its origin and port
    // on the command line.
    ASSERT_EQ(server.start(), std::nullopt);
    data = scratch.root() / "data";
    script_path = scratch.root() / "script.txt";
    // A launch without a script of its own exits with 0.
    write_file(script_path, "exit 0\n");
  }
  // The runner goes first because it is a client of the server.
  void TearDown() override {
    bridge.reset();
    server.stop();
  }

  // Publishes a build with the single release "r1". Its zip holds the program under the entry's
  // path and a readme, and its asset id comes from the build id: "game" gives "game-zip".
  void add_build(const std::string& id, const std::string& entry, const std::string& program,
                 std::vector<std::string> arguments) {
    fake_service::InstallRelease r;
    r.release_id = "r1";
    r.version = "1.0";
    r.asset_id = id + "-zip";
    r.name = id + ".zip";
    r.entry = entry;
    r.arguments = std::move(arguments);
    r.bytes = std::make_shared<const std::string>(
        fake_service::build_stored_zip({{entry, program}, {"readme.txt", "a build\n"}}));
    catalog->add_build({id, "https://github.com/o/r/releases", {r}, std::nullopt});
  }

  // Starts the runner on first use and returns the same process afterwards. Its environment is
  // fixed at that moment and holds the script's path, not its text, so a test can still change the
  // script after installing.
  quillmere::testing::BridgeProcess& runner() {
    if (!bridge) {
      bridge = std::make_unique<quillmere::testing::BridgeProcess>(
          std::vector<std::string>{"--data-dir", data.string(), "--service-origin", server.origin(),
                                   "--map-download-hosts", std::to_string(server.port())},
          std::vector<std::string>{"FAKE_GAME_SCRIPT=" + script_path.string(),
                                   "QUILLMERE_TEST_MARK=launcher"});
    }
    return *bridge;
  }

  // Takes the asset id and digest from the catalog, so the request matches the published bytes. A
  // failed ASSERT here leaves only this function; the test itself goes on.
  void install(const std::string& build) {
    auto r = catalog->release(build, "r1");
    ASSERT_TRUE(r);
    // The JSON is joined without escaping, so ids must hold no quotes or backslashes.
    const std::string request = R"({"buildId":")" + build + R"(","releaseId":"r1","assetId":")" +
                                r->asset_id + R"(","digest":"sha256:)" + r->digest() +
                                R"(","speedCapMbps":0})";
    auto reply = runner().call("managed_install",
                               R"({"request":)" + request + R"(,"jobId":"j","onProgress":"__CHANNEL__:7"})");
    ASSERT_TRUE(reply.ok) << reply.text;
  }

  void script(std::string_view text) { write_file(script_path, text); }

  quillmere::testing::Reply action(const std::string& build, const std::string& what) {
    return runner().call("managed_build_action",
                         R"({"buildId":")" + build + R"(","action":")" + what + R"("})");
  }
  quillmere::testing::Reply state(const std::string& build) {
    return runner().call("managed_build_state", R"({"buildId":")" + build + R"("})");
  }
  quillmere::testing::Reply history(const std::string& build) {
    return runner().call("managed_run_history", R"({"buildId":")" + build + R"(","action":"read"})");
  }
  // Polls the build state (as the page does) until the game is no longer running.
  quillmere::testing::Reply wait_ended(const std::string& build, std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto s = state(build);
      // This also returns on a failed reply or when the time is up, so a caller that needs the
      // game to have ended must check the reply. Testing ok first keeps a failed reply from being
      // searched for "running".
      if (!s.ok || !s.value.find("running")->as_bool() || std::chrono::steady_clock::now() > until) return s;
      std::this_thread::sleep_for(50ms);
    }
  }
  // The condition is tested before the clock, so one that already holds succeeds whatever the
  // limit.
  static bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  std::filesystem::path managed_builds() const { return data / "managed-builds"; }
  std::filesystem::path record_path(const std::string& build) const {
    return managed_builds() / (build_hash(build) + ".json");
  }
  // A reference or value must be returned, which rules out ASSERT. A failed read is therefore
  // recorded as a test failure and yields an empty Record.
  Record record(const std::string& build) const {
    auto r = read_state_record(record_path(build));
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : Record{};
  }
  // Changes the current version of the stored record, as a different package would have installed it.
  void edit_version(const std::string& build, const std::function<void(Version&)>& change) {
    // The whole record is read, changed and written back, so its other versions and fields stay as
    // they were.
    Record r = record(build);
    ASSERT_TRUE(r.current);
    change(r.versions.at(*r.current));
    ASSERT_TRUE(write_state_record(record_path(build), r));
  }
  // Needs a build that has a current version, so call it only after an install.
  std::filesystem::path version_folder(const std::string& build) const {
    Record r = record(build);
    return r.root / ".qvz-managed" / build_hash(build) / r.versions.at(*r.current).directory;
  }

  // Members are destroyed in reverse order: the runner goes first and the scratch folder last.
  quillmere::testing::Scratch scratch;
  std::filesystem::path data;
  std::filesystem::path script_path;
  fake_service::Server server;
  std::shared_ptr<fake_service::InstallCatalog> catalog;
  std::unique_ptr<quillmere::testing::BridgeProcess> bridge;
};

// A report of the run history reply.
inline const json::Value& report_at(const quillmere::testing::Reply& history, std::size_t i) {
  // Static, so that the failure path can return a reference that stays valid. On success the
  // reference points into the reply, which the caller must keep in a variable for as long as the
  // report is used.
  static const json::Value none;
  const json::Value* reports = history.value.find("reports");
  if (!reports || !reports->is_array() || reports->as_array().size() <= i) {
    ADD_FAILURE() << "no report " << i << " in " << history.text;
    return none;
  }
  return reports->as_array()[i];
}

// An absent field and a null one both give nullopt. The parser keeps sign and magnitude apart, so
// -5 arrives as negative with magnitude 5 and is put together here.
inline std::optional<std::int64_t> int_field(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  if (!f || f->is_null()) return std::nullopt;
  const auto i = f->as_integer();
  return i.negative ? -static_cast<std::int64_t>(i.magnitude) : static_cast<std::int64_t>(i.magnitude);
}

// An absent field, a null and a value of another type all come back as the text "null", so a
// comparison fails with readable output instead of dereferencing a null pointer.
inline std::string text_field(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f && f->is_string() ? f->as_string() : std::string("null");
}

}  // namespace quillmere::managed::testing

// One sign-in as a player makes it: account_login opens the service's sign-in page in headless Chromium, the
// browser follows the redirect to the loopback callback and renders the result page under its content
// policy, and the launcher is signed in afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge_process.hpp"
#include "fake_service.hpp"
#include "identity_routes.hpp"

namespace quillmere::account {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* chromium = "/usr/bin/chromium";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class BrowserSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(chromium))
      GTEST_SKIP() << "Debian's chromium is not installed (scripts/setup installs it)";
    dir_ = fs::temp_directory_path() / ("qm-browser-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(server_.start(), std::nullopt);
    fake_ = fake_service::add_identity_routes(server_);
  }
  void TearDown() override {
    if (dir_.empty()) return;
    // A browser may still be writing its profile (it was seen to, on a loaded machine): it is ended first,
    // and the folder is removed once nothing writes into it any more.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
      if (entry.path().extension() != ".pid") continue;
      const pid_t pid = static_cast<pid_t>(std::atol(read_all(entry.path()).c_str()));
      if (pid <= 0 || ::kill(pid, SIGTERM) != 0) continue;
      const auto running = [pid] {
        const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
        const auto state = stat.rfind(") ");  // after the program's name; a zombie has ended
        return !stat.empty() && (state == std::string::npos || stat.substr(state + 2, 1) != "Z");
      };
      for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(100ms);
    }
    for (int i = 0; i < 50; ++i) {
      fs::remove_all(dir_, ec);
      if (!ec) break;
      std::this_thread::sleep_for(100ms);
    }
  }

  // A browser command for the runner: headless Chromium on a fresh profile that prints the page it ends on
  // and logs the page's console (content-policy refusals included). The fake service's certificate is
  // issued by the test CA, which this throwaway profile does not know.
  fs::path browser_script(const std::string& name) {
    const fs::path script = dir_ / (name + ".sh");
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "sandbox=\"\"\n[ \"$(id -u)\" = 0 ] && sandbox=--no-sandbox\n"
        << "timeout 60 " << chromium
        << " $sandbox --headless --disable-gpu --no-first-run --disable-background-networking"
           " --disable-component-update --disable-sync --user-data-dir='"
        << (dir_ / (name + "-profile")).string()
        << "' --ignore-certificate-errors --enable-logging=stderr --v=0 --dump-dom \"$1\" >'"
        << (dir_ / (name + ".dom")).string() << "' 2>'" << (dir_ / (name + ".log")).string()
        << "' </dev/null &\necho $! >'" << (dir_ / (name + ".pid")).string() << "'\n";
    out.close();
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  // Waits until the browser run has printed its page and ended.
  void wait_for(const std::string& name) {
    const fs::path dom = dir_ / (name + ".dom");
    for (int i = 0; i < 600 && read_all(dom).find("</html>") == std::string::npos; ++i)
      std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(300ms);  // the console log is flushed as the browser ends
  }

  fs::path dir_;
  fake_service::Server server_;
  std::shared_ptr<fake_service::IdentityFake> fake_;
};

TEST_F(BrowserSignIn, ThePlayersBrowserCompletesTheSignIn) {
  const fs::path browser = browser_script("signin");
  testing::BridgeProcess p(
      {"--data-dir", dir_.string(), "--service-origin", server_.origin(), "--browser", browser.string()},
      {"no_proxy=*", "NO_PROXY=*"});
  auto login = p.call("account_login", R"({"locale":"en"})", 90s);
  ASSERT_TRUE(login.ok) << login.text << "\n" << read_all(dir_ / "signin.log");
  wait_for("signin");

  const std::string dom = read_all(dir_ / "signin.dom");
  EXPECT_NE(dom.find("data-result=\"success\""), std::string::npos) << dom.substr(0, 400);
  EXPECT_NE(dom.find("<h1>Signed in</h1>"), std::string::npos);
  const std::string log = read_all(dir_ / "signin.log");
  EXPECT_EQ(log.find("Content Security Policy"), std::string::npos) << log;
  EXPECT_EQ(log.find("Refused to"), std::string::npos) << log;
  ASSERT_EQ(server_.log_for("/identity/authorize").size(), 1u);

  auto me = p.call("account_me");
  EXPECT_EQ(me.text,
            R"({"id":"player-7","emailHint":"p***@example.com","accountCode":"QM-7Q2K","csrfToken":null})");
}

// The check above means something only if this browser reports a refused script: a page whose script does
// not match its policy's hash must show up in the same log.
TEST_F(BrowserSignIn, TheBrowserLogShowsAPolicyViolation) {
  server_.route("GET", "/identity/violation", [](const fake_service::Request&) {
    fake_service::Response r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"},
                 {"Content-Security-Policy", "default-src 'none'; script-src 'sha256-AAAA'"}};
    r.body = "<!doctype html><html><body><script>document.title='ran'</script></body></html>";
    return r;
  });
  const fs::path browser = browser_script("control");
  ASSERT_EQ(std::system(("'" + browser.string() + "' '" + server_.origin() + "/identity/violation'").c_str()),
            0);
  wait_for("control");
  EXPECT_NE(read_all(dir_ / "control.log").find("Content Security Policy"), std::string::npos)
      << read_all(dir_ / "control.log");
}

}  // namespace
}  // namespace quillmere::account

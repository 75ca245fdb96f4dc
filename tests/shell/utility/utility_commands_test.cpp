// The utility commands through the headless runner, as the page calls them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge_process.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::BridgeProcess;

// Gives each test a home folder of its own, named after the process id and the test, so test
// processes running side by side do not share files. Each BridgeProcess below is started with it,
// so the runner looks for its user folders there.
class UtilityCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("quillmere-utility-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left behind by an earlier process with the same id would otherwise bring its old
    // files into this test.
    fs::remove_all(home_);
    fs::create_directories(home_);
    // The runner's environment is ours plus the test's entries; the first occurrence of a name wins.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
  }
  void TearDown() override { fs::remove_all(home_); }

  // A default https handler that records the address it was given, so opening a link is observable.
  fs::path install_recording_browser() {
    const fs::path record = home_ / "opened.txt";
    const fs::path script = home_ / "record-url";
    // `printf '%s'` adds no newline, so the file holds exactly the argument the handler was given.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    // This folder and `.config` below match the XDG_DATA_HOME and XDG_CONFIG_HOME that
    // BridgeProcess sets for a given home, so the lookup for https finds both the desktop entry
    // and the default that names it.
    fs::create_directories(home_ / ".local/share/applications");
    std::ofstream(home_ / ".local/share/applications/recording-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    fs::create_directories(home_ / ".config");
    std::ofstream(home_ / ".config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=recording-browser.desktop\n";
    return record;
  }

  fs::path home_;
};

TEST_F(UtilityCommands, PreferredLanguagesFollowTheLocaleVariables) {
  {
    // LANGUAGE is a colon-separated list whose entries come first, in their order, and LANG
    // follows. The encoding is dropped and the underscore becomes a hyphen: en_GB.UTF-8 gives
    // en-GB.
    BridgeProcess p({}, {"LANGUAGE=zh_CN:en_US", "LANG=en_GB.UTF-8"}, home_);
    EXPECT_EQ(p.call("get_preferred_languages").text, R"(["zh-CN","en-US","en-GB"])");
  }
  {
    BridgeProcess p({}, {"LC_ALL=C"}, home_);
    EXPECT_EQ(p.call("get_preferred_languages").text, "[]");
  }
}

TEST_F(UtilityCommands, ProjectPageOpensOnlyCheckedAddressesInTheirNormalForm) {
  const fs::path record = install_recording_browser();
  BridgeProcess p({}, {}, home_);
  for (const char* bad :
       {R"({"url":"https://github.com/owner"})", R"({"url":"http://github.com/o/p"})",
        R"({"url":"https://github.com/o/p;touch /tmp/x"})", R"({"url":"https://evil.com/o/p"})"}) {
    EXPECT_EQ(p.call("open_github_project_page", bad).error(), "invalid-project-url") << bad;
  }
  // Has to stay ahead of the accepted address below, whose handler creates this file.
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(
      p.call("open_github_project_page", "{}").error(),
      "invalid args `url` for command `open_github_project_page`: command open_github_project_page missing "
      "required key url");

  // The host is lower-cased and 443, the default https port, is dropped, while the path keeps its
  // case.
  auto r = p.call("open_github_project_page", R"({"url":"https://GitHub.com:443/Owner/Project/releases"})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  std::string opened;
  // The reply can arrive before the handler script has run, so the file is polled for up to 100 ×
  // 50 ms = 5 seconds. A missing or empty file leaves `opened` empty and the loop goes on.
  for (int i = 0; i < 100 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(record);
    std::getline(in, opened);
  }
  EXPECT_EQ(opened, "https://github.com/Owner/Project/releases");
}

TEST_F(UtilityCommands, ProjectPageWithoutAHandlerFails) {
  // With the data folders pointing at a folder that was not created and nothing installed in the
  // home, the handlers of the machine running the test are not found.
  BridgeProcess p({}, {"XDG_DATA_DIRS=" + (home_ / "none").string()}, home_);
  EXPECT_EQ(p.call("open_github_project_page", R"({"url":"https://github.com/o/p"})").error(),
            "open-project-url-failed");
}

TEST_F(UtilityCommands, GraphicsSettingsHaveNoPageHere) {
  BridgeProcess p({}, {}, home_);
  EXPECT_EQ(p.call("open_windows_graphics_settings").error(), "open-graphics-settings-failed");
}

}  // namespace
}  // namespace quillmere

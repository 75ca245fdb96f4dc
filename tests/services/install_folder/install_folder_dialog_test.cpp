// choose_and_create_install_directory through the runner, whose folder picker answers from its --pick
// script: a chosen location gets the product folder, a cancel creates nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bridge_process.hpp"

namespace {

namespace fs = std::filesystem;
namespace qt = quillmere::testing;

TEST(InstallFolderDialog, CreatesTheFolderWhereThePlayerChoseOrNothingOnCancel) {
  const fs::path dir = fs::temp_directory_path() / ("qm-install-dialog-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "games");
  qt::BridgeProcess p({"--data-dir", (dir / "data").string(), "--pick", (dir / "games").string(), "--pick",
                       "cancel", "--pick", (dir / "games").string(), "--pick", "relative/place"});
  auto made = p.call("choose_and_create_install_directory", R"({"currentPath":null,"title":"Where?"})");
  ASSERT_TRUE(made.ok) << made.text;
  std::string path_json;  // the path as a JSON string's content: Windows separators are escaped
  for (char c : (dir / "games" / "Quillmere").string()) {
    if (c == '\\') path_json += '\\';
    path_json += c;
  }
  EXPECT_EQ(made.text, R"({"path":")" + path_json + R"(","iconApplied":true})");
  EXPECT_TRUE(fs::exists(dir / "games" / "Quillmere" / "desktop.ini"));

  auto cancelled = p.call("choose_and_create_install_directory", R"({"currentPath":null})");
  EXPECT_EQ(cancelled.text, "null");
  EXPECT_EQ(p.call("choose_and_create_install_directory", "{}").error(), "already-exists");
  EXPECT_EQ(p.call("choose_and_create_install_directory", "{}").error(), "invalid-location");
  // The script is used up: the picker cancels.
  EXPECT_EQ(p.call("choose_and_create_install_directory", "{}").text, "null");
  fs::remove_all(dir);
}

}  // namespace

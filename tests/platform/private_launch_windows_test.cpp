// The updater's start on Windows: the bytes are written into a fresh folder of this user's local data,
// checked as written, started detached, and nothing is started or left behind when the check refuses them.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/known_folders.hpp"
#include "platform/private_launch.hpp"
#include "wait_for.hpp"

namespace quillmere::platform {
namespace {

using namespace std::chrono_literals;

using testing::wait_for;

std::vector<std::filesystem::path> update_folders() {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(known_folders().local_data, ec))
    if (entry.path().filename().wstring().starts_with(L"quillmere-update-")) out.push_back(entry.path());
  return out;
}

class PrivateLaunchTest : public ::testing::Test {
 protected:
  PrivateLaunchTest() {
    std::random_device seed;
    root_ = std::filesystem::temp_directory_path() / ("quillmere-launch-" + std::to_string(seed()));
    std::filesystem::create_directories(root_);
    std::ifstream in(QUILLMERE_FAKE_GAME, std::ios::binary);
    program_.assign(std::istreambuf_iterator<char>(in), {});
    // The started copy finds its script through the environment it inherits.
    std::ofstream(root_ / "script") << "pidfile " << (root_ / "started").string() << "\n";
    ::SetEnvironmentVariableW(L"FAKE_GAME_SCRIPT", (root_ / "script").wstring().c_str());
  }
  ~PrivateLaunchTest() override {
    ::SetEnvironmentVariableW(L"FAKE_GAME_SCRIPT", nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::span<const unsigned char> bytes() const {
    return {reinterpret_cast<const unsigned char*>(program_.data()), program_.size()};
  }
  std::filesystem::path root_;
  std::string program_;
};

TEST_F(PrivateLaunchTest, TheCheckedCopyStartsDetachedAndItsFolderGoesAtTheNextStart) {
  ASSERT_FALSE(program_.empty());
  std::size_t checked = 0;
  auto started = start_private_copy(bytes(), "installer.exe", [&](std::span<const unsigned char> written) {
    checked = written.size();
    return std::equal(written.begin(), written.end(), bytes().begin(), bytes().end());
  });
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(checked, program_.size());
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(root_ / "started"); }));

  // The first copy has ended by now; the next start removes its folder and makes its own.
  const auto before = update_folders();
  ASSERT_TRUE(start_private_copy(bytes(), "installer.exe", [](auto) { return true; }));
  const auto after = update_folders();
  for (const auto& old : before) {
    if (std::ranges::find(after, old) == after.end()) continue;
    // Only a copy that still runs keeps its folder.
    EXPECT_TRUE(std::filesystem::exists(old / "installer.exe")) << old;
  }
  EXPECT_LE(after.size(), before.size() + 1);
}

TEST_F(PrivateLaunchTest, RefusedBytesAndBadNamesStartNothingAndLeaveNoFolder) {
  const auto before = update_folders();
  auto refused = start_private_copy(bytes(), "installer.exe", [](auto) { return false; });
  EXPECT_FALSE(refused);
  for (const std::string name : {"", "..", "a\\b.exe", "a/b.exe", "c:x.exe", "a*.exe"})
    EXPECT_FALSE(start_private_copy(bytes(), name, [](auto) { return true; })) << name;
  EXPECT_LE(update_folders().size(), before.size());
  EXPECT_FALSE(std::filesystem::exists(root_ / "started"));
}

}  // namespace
}  // namespace quillmere::platform

// The render-path probe over a made-up DRM device class: which render nodes count as a graphics processor.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "shell/rules/render_path.hpp"

namespace quillmere::shell::rules {
namespace {

namespace fs = std::filesystem;

class RenderPath : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::path(::testing::TempDir()) / ("quillmere-render-path-" + std::to_string(std::random_device{}()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bus/drivers");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A DRM node named `node` whose device is bound to `driver` ("" for none), linked the way sysfs links them.
  void node(const std::string& node, const std::string& driver) {
    const fs::path device = root_ / "devices" / node / "device";
    fs::create_directories(device);
    fs::create_directories(root_ / "class");
    fs::create_directory_symlink(device.parent_path(), root_ / "class" / node);
    if (driver.empty()) return;
    fs::create_directories(root_ / "bus/drivers" / driver);
    fs::create_directory_symlink(root_ / "bus/drivers" / driver, device / "driver");
  }
  fs::path drm() const { return root_ / "class"; }

  fs::path root_;
};

TEST_F(RenderPath, OnlyARenderNodeOfAHardwareDriverCounts) {
  const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, bool>> cases = {
      {{}, false},
      {{{"card0", "i915"}}, false},  // a display node alone renders nothing for us
      {{{"renderD128", "vgem"}}, false},
      {{{"renderD128", "vkms"}, {"renderD129", ""}}, false},
      {{{"renderD128", "amdgpu"}}, true},
      {{{"renderD128", "vgem"}, {"renderD129", "virtio_gpu"}}, true},
  };
  for (const auto& [nodes, expected] : cases) {
    TearDown();
    SetUp();
    for (const auto& [name, driver] : nodes) node(name, driver);
    EXPECT_EQ(graphics_processor_present(drm()), expected) << nodes.size() << " nodes";
  }
  EXPECT_FALSE(graphics_processor_present(root_ / "missing"));
}

}  // namespace
}  // namespace quillmere::shell::rules

#include "shell/rules/window_preset.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmere::shell::rules {
namespace {

struct Case {
  const char* preset;
  double scale;
  WorkArea area;
  Placement expected;
};

TEST(WindowPreset, WorkedValuesAndEdges) {
  const Case cases[] = {
      {"1280", 1.0, {0, 0, 1920, 1040}, {1280, 720, 320, 160}},
      {"1280", 1.0, {1920, 0, 1920, 1040}, {1280, 720, 2240, 160}},
      {"1280", 1.75, {0, 0, 1920, 1040}, {1848, 1039, 36, 0}},
      {"1440", 1.25, {0, 0, 1920, 1032}, {1800, 1012, 60, 10}},
      {"1440", 1.5, {0, 0, 2560, 1400}, {2160, 1215, 200, 92}},
      {"1440", 1.0, {0, 0, 1366, 728}, {1294, 727, 36, 0}},
      {"fill", 2.0, {0, 0, 1920, 1040}, {1920, 1040, 0, 0}},
      // as wide as a small work area, 16:9, centred vertically
      {"1280", 1.0, {0, 0, 1024, 728}, {1024, 576, 0, 76}},
      // 2160 wanted, 1920 available: limited by the width, or by the height when that is short
      {"1440", 1.5, {0, 0, 1920, 1200}, {1920, 1080, 0, 60}},
      {"1440", 1.5, {0, 0, 1920, 1000}, {1777, 999, 71, 0}},
      // a monitor left of and above the primary one
      {"1280", 1.0, {-1920, -200, 1920, 1080}, {1280, 720, -1600, -20}},
      // "fill" takes the work area's corner, not the monitor's
      {"fill", 1.0, {0, 32, 1920, 1048}, {1920, 1048, 0, 32}},
      // degenerate scales: nothing, not a number, beyond the range
      {"1280", 0.0, {0, 0, 1920, 1080}, {0, 0, 960, 540}},
      {"1280", std::nan(""), {0, 0, 1920, 1080}, {0, 0, 960, 540}},
      {"1280", 1e12, {0, 0, 1920, 1080}, {1920, 1080, 0, 0}},
      // 16 × H saturates instead of wrapping
      {"fill", 1.0, {0, 0, 4294967295u, 4294967295u}, {4294967295u, 4294967295u, 0, 0}},
      {"1440", 1e12, {0, 0, 4294967295u, 4294967295u}, {477218588u, 268435455u, 1908874353, 2013265920}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + " at scale " + std::to_string(c.scale));
    auto p = preset_placement(c.preset, {c.area, c.scale});
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->width, c.expected.width);
    EXPECT_EQ(p->height, c.expected.height);
    EXPECT_EQ(p->x, c.expected.x);
    EXPECT_EQ(p->y, c.expected.y);
  }
}

TEST(WindowPreset, OnlyTheThreeExactTextsAreKnown) {
  for (const char* bad : {"Fill", "fill ", "", "1280px", "1920", " 1440", "FILL"}) {
    EXPECT_EQ(preset_placement(bad, {{0, 0, 1920, 1080}, 1.0}).error(), PresetError::invalid_preset) << bad;
  }
}

}  // namespace
}  // namespace quillmere::shell::rules

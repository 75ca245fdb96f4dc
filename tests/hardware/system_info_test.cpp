// The version number rule and the system information record.
#include <gtest/gtest.h>

#include "hardware/system_info.hpp"

namespace quillmere::hardware {
namespace {

TEST(VersionText, FirstRunWithTwoStopsAndNoEmptyPart) {
  struct Case {
    const char* text;
    std::optional<std::string> version;
  } cases[] = {
      {"Microsoft Windows [Version 10.0.26100.4652]", "10.0.26100.4652"},
      {"6.1.0-18-amd64", "6.1.0"},
      {"a 1.2 b 3.4.5 c", "3.4.5"},
      {"1..2.3 .1.2 1.2. 6.1.7601", "6.1.7601"},
      {"v10.0.1", "10.0.1"},
      {"0.0.0.0.0", "0.0.0.0.0"},
      {"\xff"
       "1.2.3\xfe",
       "1.2.3"},
      {"version 1.2 only", std::nullopt},
      {"", std::nullopt},
      {"...", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(version_from_text(c.text), c.version) << c.text;
}

TEST(SystemInfoRecord, VersionIsWrittenAsNullWhenUnknown) {
  std::string out;
  json::encode_into(SystemInfo{"Linux", std::nullopt, "x64"}, out);
  EXPECT_EQ(out, R"({"platform":"Linux","version":null,"arch":"x64"})");
  // The version is left unchecked because it depends on the machine.
  const auto info = system_info_task();
#ifdef _WIN32
  EXPECT_EQ(info.platform, "Windows");
#else
  EXPECT_EQ(info.platform, "Linux");
#endif
  EXPECT_EQ(info.arch, "x64");
}

}  // namespace
}  // namespace quillmere::hardware

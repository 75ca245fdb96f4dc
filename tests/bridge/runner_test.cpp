// The headless runner, driven as the page drives the core.
#include <gtest/gtest.h>

#include "bridge_process.hpp"
#include "json/write.hpp"

namespace quillmere {
namespace {

// Runs commands through a child runner process, one process per test, and compares the answers
// with exact text. The text of an answer is still JSON, so an error message appears there inside
// quotation marks, while error() yields the bare message; json_text adds the quotes and escapes to
// a long expected message. Each test ends with finish(), whose zero result shows the runner also
// exited normally after bad input.
std::string json_text(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

// The version is read as an unsigned byte: 0 and 255 pass and get the command's own answer, 300
// and -1 fail on range, and 1.5, "3" and null fail on type. The array [3] is not read by position
// but reported as a missing key.
TEST(Runner, DemoVersionAndUnknownCommands) {
  testing::BridgeProcess p;
  struct Case {
    std::string_view cmd, args, expected;
  } cases[] = {
      {"set_managed_demo_version", R"({"version":0})", "\"unsupported-package\""},
      {"set_managed_demo_version", R"({"version":255})", "\"unsupported-package\""},
      {"set_managed_demo_version", R"({"version":3,"app":1})", "\"unsupported-package\""},
      {"set_managed_demo_version", R"({"version":300})",
       "\"invalid args `version` for command `set_managed_demo_version`: invalid value: integer `300`, "
       "expected "
       "u8\""},
      {"set_managed_demo_version", R"({"version":-1})",
       "\"invalid args `version` for command `set_managed_demo_version`: invalid value: integer `-1`, "
       "expected "
       "u8\""},
      {"set_managed_demo_version", R"({"version":1.5})",
       "\"invalid args `version` for command `set_managed_demo_version`: invalid type: floating point `1.5`, "
       "expected u8\""},
      {"set_managed_demo_version", R"({"version":"3"})",
       "\"invalid args `version` for command `set_managed_demo_version`: invalid type: string \\\"3\\\", "
       "expected "
       "u8\""},
      {"set_managed_demo_version", R"({"version":null})",
       "\"invalid args `version` for command `set_managed_demo_version`: invalid type: null, expected u8\""},
      {"set_managed_demo_version", R"([3])",
       "\"invalid args `version` for command `set_managed_demo_version`: command set_managed_demo_version "
       "missing "
       "required key version\""},
      {"create_managed_demo_game", "{}", "\"Command create_managed_demo_game not found\""},
  };
  for (const auto& c : cases) {
    auto r = p.call(c.cmd, c.args);
    EXPECT_FALSE(r.ok);
    // The arguments are printed too, because nine of the ten rows share one command.
    EXPECT_EQ(r.text, c.expected) << c.cmd << " " << c.args;
  }
  // The lambda runs before wait is entered, so the line is sent first and its hand-written id is
  // then waited for.
  auto bytes = p.wait([&] {
    p.send_line(R"({"id":1000,"cmd":"set_managed_demo_version","bytes":"AQI="})");
    return 1000;
  }());
  EXPECT_EQ(bytes.text,
            json_text("invalid args `version` for command `set_managed_demo_version`: command "
                      "set_managed_demo_version expected a value for key version but the IPC call used a "
                      "bytes payload"));
  EXPECT_EQ(p.finish(), 0);
}

// Neither bad line has an id to wait on, so the evidence is what follows: the same process still
// answers a valid call and exits with zero.
TEST(Runner, BadRequestLinesGetAClearAnswerAndTheRunnerGoesOn) {
  testing::BridgeProcess p;
  p.send_line("not json");
  p.send_line(R"({"cmd":"x"})");
  EXPECT_EQ(p.call("set_managed_demo_version", R"({"version":1})").error(), "unsupported-package");
  EXPECT_EQ(p.finish(), 0);
}

}  // namespace
}  // namespace quillmere

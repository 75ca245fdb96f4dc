// Windows command lines: each argument comes back from the C runtime's splitting exactly as given.
#include <gtest/gtest.h>

#include "platform/command_line.hpp"

namespace quillmere::platform {
namespace {

struct Case {
  std::vector<std::string> arguments;
  std::string line;  // after the program's path and a space
};

TEST(WindowsCommandLine, ArgumentsAreQuotedAndEscapedByTheRuntimesRules) {
  const Case cases[] = {
      {{"plain"}, "plain"},
      {{""}, "\"\""},
      {{"two words"}, "\"two words\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"\""}, "\"\\\"\""},
      // Backslashes are literal except before a quote, the argument's own or the closing one.
      {{"C:\\dir\\file"}, "C:\\dir\\file"},
      {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
      {{"a\\\"b"}, "\"a\\\\\\\"b\""},
      {{"a\\\\b c"}, "\"a\\\\b c\""},
      {{"trailing\\"}, "trailing\\"},
      {{"ünïcode"}, "ünïcode"},
      {{"-a", "", "b c", "d"}, "-a \"\" \"b c\" d"},
  };
  for (const auto& c : cases) {
    const auto line = windows_command_line("C:\\game.exe", c.arguments);
    ASSERT_TRUE(line) << c.line;
    EXPECT_EQ(*line, "C:\\game.exe " + c.line);
  }
}

TEST(WindowsCommandLine, TheProgramIsQuotedWholeAndLinesThatCannotSplitBackAreRefused) {
  EXPECT_EQ(windows_command_line("C:\\Program Files\\game.exe", {}), "\"C:\\Program Files\\game.exe\"");
  EXPECT_EQ(windows_command_line("C:\\dir\\", {}), "C:\\dir\\");
  EXPECT_FALSE(windows_command_line("C:\\a\"b.exe", {}));
  EXPECT_FALSE(windows_command_line("", {}));
  EXPECT_FALSE(windows_command_line("C:\\game.exe", std::vector<std::string>{std::string("a\0b", 3)}));
}

}  // namespace
}  // namespace quillmere::platform

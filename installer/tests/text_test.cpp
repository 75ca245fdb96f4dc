/*
 * Checks the helpers that turn raw values into installer text and back: sizes, the required space,
 * the language id, result words, paths and the command lines of the silent worker processes. Each
 * test feeds literals to a function and compares the result, so the tests share no state.
 */
#include <gtest/gtest.h>

#include <limits>

#include "velkrin/flow.hpp"
#include "velkrin/text.hpp"

namespace velkrin {
namespace {

TEST(Text, FormatSizeTruncatesToWholeUnits) {
  EXPECT_EQ(FormatSize(0), u"0 MB");
  // One byte short of 1 GB stays in MB and is cut, not rounded up to 1024.
  EXPECT_EQ(FormatSize((uint64_t{1} << 30) - 1), u"1023 MB");
  EXPECT_EQ(FormatSize(uint64_t{1} << 30), u"1 GB");
  EXPECT_EQ(FormatSize(static_cast<uint64_t>(2.9 * (1 << 30))), u"2 GB");
}

// Text that is not a whole unsigned number counts as 0. A valid one is multiplied by 1024: 1048576
// KiB is 2^20, which gives 2^30 bytes.
TEST(Text, RequiredSpaceIsKiBShiftedToBytes) {
  EXPECT_EQ(ParseRequiredKiB(u"0"), 0u);
  EXPECT_EQ(ParseRequiredKiB(u""), 0u);
  EXPECT_EQ(ParseRequiredKiB(u"abc"), 0u);
  EXPECT_EQ(ParseRequiredKiB(u"12a"), 0u);
  EXPECT_EQ(ParseRequiredKiB(u"-5"), 0u);
  EXPECT_EQ(ParseRequiredKiB(u"1048576"), uint64_t{1} << 30);
  EXPECT_EQ(ParseRequiredKiB(u"99999999999999999999999"), 0u);  // not a 64-bit number
  // Beyond what bytes can hold: the requirement saturates instead of wrapping to a small one.
  EXPECT_EQ(ParseRequiredKiB(u"18014398509481984"), std::numeric_limits<uint64_t>::max());
}

TEST(Text, OnlyTheExactIdSelectsChinese) {
  EXPECT_TRUE(IsChineseLanguage(u"2052"));
  EXPECT_FALSE(IsChineseLanguage(u"2052 "));
  EXPECT_FALSE(IsChineseLanguage(u"1033"));
  EXPECT_FALSE(IsChineseLanguage(u""));
}

TEST(Text, ResultWords) {
  EXPECT_EQ(ResultWord(0), u"0");
  EXPECT_EQ(ResultWord(1), u"1");
  // Results other than 0 and 1 share the word -1, as 7 does below.
  EXPECT_EQ(ResultWord(-1), u"-1");
  EXPECT_EQ(ResultWord(7), u"-1");
}

TEST(Text, JoinPathAddsOneSeparator) {
  EXPECT_EQ(JoinPath(u"C:\\Apps\\", u"a.exe"), u"C:\\Apps\\a.exe");
  EXPECT_EQ(JoinPath(u"C:\\Apps", u"a.exe"), u"C:\\Apps\\a.exe");
  EXPECT_EQ(JoinPath(u"", u"a.exe"), u"\\a.exe");
}

// NSIS takes everything after /D= or _?= as the folder, spaces included, so quotes would become
// part of the path and a switch placed behind it would be lost.
TEST(Text, WorkerCommandLinesKeepTheFolderLastAndUnquoted) {
  EXPECT_EQ(InstallCommandLine(u"C:\\T\\setup.exe", true, u"D:\\Games\\Launcher"),
            u"\"C:\\T\\setup.exe\" /S /NS /QVZWORKER /QVZDESKTOP /D=D:\\Games\\Launcher");
  EXPECT_EQ(InstallCommandLine(u"C:\\T\\setup.exe", false, u"D:\\My Games\\L"),
            u"\"C:\\T\\setup.exe\" /S /NS /QVZWORKER /D=D:\\My Games\\L");
  EXPECT_EQ(UninstallCommandLine(u"C:\\Q\\uninstall.exe", true, u"C:\\Program Files\\Q"),
            u"\"C:\\Q\\uninstall.exe\" /S /QVZUNINSTALLWORKER /DELETEAPPDATA _?=C:\\Program Files\\Q");
  EXPECT_EQ(UninstallCommandLine(u"C:\\Q\\uninstall.exe", false, u"C:\\Q"),
            u"\"C:\\Q\\uninstall.exe\" /S /QVZUNINSTALLWORKER _?=C:\\Q");
}

}  // namespace
}  // namespace velkrin

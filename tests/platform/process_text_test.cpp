// The process's own environment as UTF-8: on Windows a value outside the ANSI code page must come through.
#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <string>

#include <gtest/gtest.h>

#include "platform/process_text.hpp"

namespace quillmere::platform {
namespace {

// Sets (or, with nothing, removes) a variable the way the system's own programs do.
void put(const char* name, const wchar_t* wide_value, const char* utf8_value) {
#ifdef _WIN32
  (void)utf8_value;
  const std::string n(name);
  ASSERT_TRUE(::SetEnvironmentVariableW(std::wstring(n.begin(), n.end()).c_str(), wide_value));
#else
  (void)wide_value;
  ASSERT_EQ(utf8_value ? ::setenv(name, utf8_value, 1) : ::unsetenv(name), 0);
#endif
}

TEST(ProcessText, EnvironmentValuesAreUtf8AndUnsetIsNothing) {
  // "Ł" and "ü" are in no single ANSI code page together with "Ω".
  put("QUILLMERE_TEST_FOLDER", L"C:\\Users\\\u0141ucja Zo\u00eb\\\u03a9", "C:\\Users\\Łucja Zoë\\Ω");
  EXPECT_EQ(environment_variable("QUILLMERE_TEST_FOLDER"), "C:\\Users\\Łucja Zoë\\Ω");
  put("QUILLMERE_TEST_FOLDER", L"", "");
  EXPECT_EQ(environment_variable("QUILLMERE_TEST_FOLDER"), "");
  put("QUILLMERE_TEST_FOLDER", nullptr, nullptr);
  EXPECT_EQ(environment_variable("QUILLMERE_TEST_FOLDER"), std::nullopt);
  for (const char* bad : {"", "A=B", "=C:"}) EXPECT_EQ(environment_variable(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace quillmere::platform

// The downloaded-from-the-Internet mark of a written file, as a test checks it: where the file's volume keeps
// marks, it is exactly the mark; where it keeps none (a Windows volume without named streams: FAT, or wine's
// mapping onto a Unix file system), the file has no mark and reading it says so instead of failing.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include "platform/handle_windows.hpp"
#endif

#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/extended_attribute.hpp"
#include "platform/unique_fd.hpp"

namespace quillmere::testing {

inline bool volume_keeps_marks(const platform::UniqueFd& file) {
#ifdef _WIN32
  DWORD features = 0;
  return ::GetVolumeInformationByHandleW(platform::handle_of(file), nullptr, 0, nullptr, nullptr, &features,
                                         nullptr, 0) &&
         (features & FILE_NAMED_STREAMS) != 0;
#else
  (void)file;
  return true;
#endif
}

inline void expect_mark(const platform::UniqueFd& file, std::string_view name, std::string_view mark) {
  const auto read = platform::get_attribute(file, name);
  if (volume_keeps_marks(file)) {
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, mark);
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), std::errc::no_message_available);
  }
}

}  // namespace quillmere::testing

// Crash points for the store's tests: run an operation in a forked child that dies at the n-th fault point
// it passes, then look at what the disk holds and what the next operation repairs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "../../platform/scratch.hpp"
#include "platform/fault_point.hpp"

namespace quillmere::testing {

inline int crash_after = -1;  // the child dies at this fault point (0-based); -1 records them instead
inline int crash_seen = 0;
inline int crash_log_fd = -1;

inline void crash_handler(std::string_view point) {
  if (crash_after < 0) {
    std::string line(point);
    line.push_back('\n');
    (void)::write(crash_log_fd, line.data(), line.size());
    return;
  }
  if (crash_seen++ == crash_after) ::_exit(86);
}

// The fault points `body` passes, in order (run once in a child).
inline std::vector<std::string> fault_points_of(const std::function<void()>& body,
                                                const std::filesystem::path& log) {
  const int status = run_in_child([&] {
    crash_log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    crash_after = -1;
    platform::set_fault_handler(crash_handler);
    body();
    return 0;
  });
  EXPECT_EQ(status, 0);
  std::vector<std::string> points;
  std::string text = read_text(log), line;
  for (char c : text) {
    if (c == '\n') {
      points.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  std::filesystem::remove(log);
  return points;
}

// Runs `body` in a child that dies at fault point `index`; true when it did die there.
inline bool crash_at(int index, const std::function<void()>& body) {
  const int status = run_in_child([&] {
    crash_after = index;
    crash_seen = 0;
    platform::set_fault_handler(crash_handler);
    body();
    return 0;
  });
  return status == 86;
}

}  // namespace quillmere::testing

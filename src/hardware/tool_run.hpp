// Runs one of the system's own tools to its end for its output: inside a kill-on-close job, with no input,
// its output and error read to their ends, and a time limit after which the whole job is ended and the run
// counts as failed, so a tool that hangs never holds its caller.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::hardware {

struct ToolRun {
  std::int32_t exit_code = 0;
  std::string output;  // standard output; standard error is read and dropped
};

// None when the program cannot be started or runs past `limit`. Its environment and folder are the
// launcher's own.
[[nodiscard]] std::optional<ToolRun> run_tool(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments,
                                              std::chrono::milliseconds limit);

}  // namespace quillmere::hardware

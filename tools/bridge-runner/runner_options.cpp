/*
 * Turns the runner's arguments into RunnerOptions, stopping with an error text at the first
 * unknown option or missing value.
 */
#include "runner_options.hpp"

#include <string_view>

namespace quillmere::tools {

std::expected<RunnerOptions, std::string> parse_runner_options(int argc, char** argv) {
  RunnerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Advances the loop's own `i`, so the path in "--data-dir /tmp/x" is not read as an option
    // next.
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (i + 1 >= argc) return std::unexpected("missing value after " + std::string(arg));
      return std::string(argv[++i]);
    };
    if (arg == "--data-dir") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      options.data_dir = *v;
    } else {
      return std::unexpected("unknown option " + std::string(arg));
    }
  }
  return options;
}

}  // namespace quillmere::tools

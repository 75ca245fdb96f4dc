/*
 * Copies arguments and environment values byte for byte, with no conversion.
 */
#include <cstdlib>

#include "platform/process_text.hpp"

namespace quillmere::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

std::optional<std::string> environment_variable(std::string_view name) {
  // getenv stops at a NUL, so such a name would look up a different, shorter one.
  if (name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace quillmere::platform

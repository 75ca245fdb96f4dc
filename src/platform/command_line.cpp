#include "platform/command_line.hpp"

namespace quillmere::platform {

namespace {

// An argument is quoted when it is empty or holds white space or a quote. Inside quotes, backslashes count
// only before a quote: each one there is doubled and the quote escaped, and a run at the end is doubled
// so it does not escape the closing quote.
void append_argument(std::string& out, std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    out += argument;
    return;
  }
  out.push_back('"');
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
}

}  // namespace

std::optional<std::string> windows_command_line(std::string_view program,
                                                std::span<const std::string> arguments) {
  // The first word is read up to the next quote with no escapes at all, so it is quoted whole and may not
  // hold a quote itself (no Windows path does).
  if (program.empty() || program.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos)
    return std::nullopt;
  std::string out;
  if (program.find_first_of(" \t") != std::string_view::npos) {
    out.push_back('"');
    out += program;
    out.push_back('"');
  } else {
    out += program;
  }
  for (const auto& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return std::nullopt;
    out.push_back(' ');
    append_argument(out, argument);
  }
  return out;
}

}  // namespace quillmere::platform

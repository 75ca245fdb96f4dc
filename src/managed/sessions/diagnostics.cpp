/*
 * Sorts a failed launch into a category by weighing its exit code against the text it printed.
 * Both streams are split into one list of lines, standard error first, from which come the first
 * tagged message and the signs of a failed allocation or a panic. The tests then run in a fixed
 * order and the first match decides, so moving one changes the result when several apply. The
 * serialized form carries the issue and summary but not the category.
 */
#include "managed/sessions/diagnostics.hpp"

#include <vector>

#include "json/write.hpp"

namespace quillmere::managed {

namespace {

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The result is a view into the argument's text, which must outlive it.
std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string lossy(std::string_view in) {
  // Only the line structure and ASCII prefixes matter here; invalid bytes never match a test.
  return std::string(in);
}

// Appends to `out`, so successive calls build one list. "a\r\n\nb" gives "a", "" and "b"; a final
// line feed adds no empty line after it.
void split_lines(std::string_view text, std::vector<std::string>& out) {
  if (text.empty()) return;
  std::size_t start = 0;
  for (;;) {
    const auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      if (start < text.size()) out.emplace_back(text.substr(start));
      return;
    }
    std::string_view line = text.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    start = lf + 1;
  }
}

constexpr std::uint32_t device_removed = 0x887A0005u;
constexpr std::uint32_t device_hung = 0x887A0006u;

struct CodeRow {
  std::uint32_t code;
  std::string_view category;
};
constexpr CodeRow code_rows[] = {
    {0xC0000005u, "access-violation"}, {0xC0000017u, "no-memory"},     {0xC000001Du, "illegal-instruction"},
    {0xC0000094u, "divide-by-zero"},   {0xC0000135u, "dll-not-found"}, {0xC0000139u, "entrypoint-not-found"},
    {0xC0000142u, "dll-init-failed"},  {0xC0000409u, "fast-fail"},
};

}  // namespace

// The tag ignores case but must match whole: "[Error]: reading x" gives "reading x", while "info:
// error: x" gives nothing because its first colon ends the tag "info". A tag with no text after it
// gives nothing too.
std::optional<std::string> tagged_error_message(std::string_view line) {
  const std::string_view t = trim(line);
  std::string_view tag, rest;
  if (t.starts_with('[')) {
    const auto close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    tag = t.substr(1, close - 1);
    rest = t.substr(close + 1);
  } else {
    const auto colon = t.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    tag = t.substr(0, colon);
    rest = t.substr(colon + 1);
  }
  const std::string l = lower(tag);
  if (l != "fatal" && l != "error" && l != "fatal error") return std::nullopt;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == ':')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::optional<LaunchDiagnostic> classify_launch_failure(std::int32_t code, std::string_view err,
                                                        std::string_view out) {
  std::vector<std::string> lines;
  split_lines(lossy(err), lines);
  split_lines(lossy(out), lines);
  std::optional<std::string> message;
  for (const auto& line : lines) {
    // A miss assigns an empty value, so after the loop `message` is either the first tagged one or
    // empty.
    if ((message = tagged_error_message(line))) break;
  }
  bool alloc = false, panic = false;
  // Goes through all the lines, not just up to the message found above. The allocation text must
  // fill the line apart from a tag, but "panicked at" may stand anywhere in it.
  for (const auto& line : lines) {
    auto tagged = tagged_error_message(line);
    const std::string text = tagged ? *tagged : std::string(trim(line));
    if (text.starts_with("memory allocation of ") && text.ends_with(" bytes failed")) alloc = true;
    if (line.find("panicked at") != std::string::npos) panic = true;
  }
  // The table holds unsigned values: an exit code of -1073741819 becomes 0xC0000005 here and can
  // match its row.
  const auto ucode = static_cast<std::uint32_t>(code);
  auto make = [&](std::string_view category, std::optional<std::string_view> issue) {
    LaunchDiagnostic d;
    d.code = category;
    if (issue) d.issue = std::string(*issue);
    // The summary depends on the message alone, so it can accompany any category made here, even a
    // lost device.
    if (message && *message == "image format is invalid") d.summary = "image format is invalid";
    return d;
  };
  if (ucode == device_removed || ucode == device_hung)
    return make("graphics-device-lost", "graphics-device-lost");
  // A message that matches none of these prefixes is not settled yet: it falls through to the
  // later tests.
  if (message) {
    if (message->starts_with("malformed image:")) return make("image-format", "image-format");
    if (message->starts_with("reading ")) return make("file-read", "file-read");
    if (message->starts_with("no replacement shaders:")) return make("shader-files", "shader-files");
    if (message->starts_with("the replacement shaders' folder ")) {
      LaunchDiagnostic d;
      d.code = "shader-files";
      d.issue = "shader-files";
      return d;
    }
  }
  if (alloc) return make("memory-allocation", "memory-allocation");
  if (panic) return make("panic", std::nullopt);
  // Comes before "other", so a listed exit code outranks an unrecognised message.
  for (const auto& row : code_rows)
    if (ucode == row.code) return make(row.category, std::nullopt);
  if (message) return make("other", std::nullopt);
  // Reached when there is no tagged message, no telling line and no listed code, whatever the exit
  // code was.
  return std::nullopt;
}

// Both keys are written even when empty: a panic without a summary gives
// {"issue":null,"summary":null}.
std::string serialize_launch_diagnostic(const std::optional<LaunchDiagnostic>& d) {
  if (!d) return "null";
  std::string out = "{\"issue\":";
  if (d->issue)
    json::write_string(*d->issue, out);
  else
    out += "null";
  out += ",\"summary\":";
  if (d->summary)
    json::write_string(*d->summary, out);
  else
    out += "null";
  out += "}";
  return out;
}

}  // namespace quillmere::managed

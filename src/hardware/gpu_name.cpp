/*
 * Finds a GPU name in a lower-case line in three stages: a marker phrase must show that the line
 * speaks of the chosen card, a brand must be followed by a model number, and known suffix words
 * are then added. The result is upper case, so names from different sources compare as plain
 * strings.
 */
#include "hardware/gpu_name.hpp"

#include <array>
#include <vector>

namespace quillmere::hardware {
namespace {

bool alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::optional<std::string> gpu_name_from_line(std::string_view line) {
  static constexpr std::array<std::string_view, 8> markers = {
      "gpu=",          "using gpu",       "active gpu",  "selected gpu", "selected adapter",
      "using adapter", "selected device", "using device"};
  bool marked = false;
  for (std::string_view m : markers) marked = marked || line.find(m) != std::string_view::npos;
  if (!marked) return std::nullopt;

  static constexpr std::array<std::string_view, 4> brands = {"rtx", "gtx", "rx", "arc"};
  // The order of this list decides, not the position in the line, and a brand whose model fails
  // the test gives way to the next.
  for (std::string_view brand : brands) {
    const std::string needle = std::string(brand) + " ";
    const std::size_t at = line.find(needle);
    if (at == std::string_view::npos) continue;
    const std::size_t start = at + needle.size();
    std::size_t end = start;
    while (end < line.size() && alnum(line[end])) ++end;
    const std::string_view model = line.substr(start, end - start);
    std::string_view tested = model;
    // The letter is dropped just for the digit test: "a770" is tested as "770", but the name keeps
    // "a770".
    if (brand == "arc") {
      while (!tested.empty() && (tested.front() == 'a' || tested.front() == 'b')) tested.remove_prefix(1);
    }
    if (tested.size() < 3 || tested.size() > 4 || !all_digits(tested)) continue;

    std::string name = std::string(brand) + " " + std::string(model);
    // After the model and the one character that ends it, up to two suffix words.
    std::size_t pos = end < line.size() ? end + 1 : line.size();
    int taken = 0;
    // In "rtx 4070 ti super" the loop takes "ti" and "super"; in "rtx 4070 with" it stops at once.
    while (taken < 2) {
      std::size_t stop = pos;
      while (stop < line.size() && alnum(line[stop])) ++stop;
      const std::string_view piece = line.substr(pos, stop - pos);
      if (piece != "ti" && piece != "xt" && piece != "xtx" && piece != "super" && piece != "mobile" &&
          piece != "laptop") {
        break;
      }
      name += " " + std::string(piece);
      ++taken;
      if (stop >= line.size()) break;
      pos = stop + 1;
    }
    return upper(name);
  }
  return std::nullopt;
}

}  // namespace quillmere::hardware

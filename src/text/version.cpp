/*
 * Parses version text into three numbers and a list of pre-release identifiers, and orders two
 * versions by them. compare_versions parses both sides first, then lets the numbers decide, then
 * the presence of a pre-release, then its identifiers one by one.
 */
#include "text/version.hpp"

#include <algorithm>
#include <charconv>

namespace quillmere::text {
namespace {

bool is_number(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<Semver> parse_semver(std::string_view text) {
  Semver v;
  // Cut first, since build metadata may itself hold a "-": "1.0.0+a-b" has no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view core = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    while (true) {
      auto dot = pre.find('.');
      std::string_view id = pre.substr(0, dot);
      if (id.empty()) return std::nullopt;
      v.pre.emplace_back(id);
      if (dot == std::string_view::npos) break;
      pre.remove_prefix(dot + 1);
    }
  }
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    std::string_view part = i < 2 ? core.substr(0, dot) : core;
    if ((i < 2 && dot == std::string_view::npos) || !is_number(part) || (part.size() > 1 && part[0] == '0'))
      return std::nullopt;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v.core[i]);
    // Fails when a number does not fit 64 bits.
    if (ec != std::errc()) return std::nullopt;
    if (i < 2) core.remove_prefix(dot + 1);
  }
  return v;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_semver(a), y = parse_semver(b);
  if (!x || !y) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (x->core[i] != y->core[i]) return x->core[i] < y->core[i] ? -1 : 1;
  // A pre-release sorts before its release; identifiers compare numerically when both are numbers.
  if (x->pre.empty() || y->pre.empty())
    return x->pre.empty() == y->pre.empty() ? 0 : (x->pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(x->pre.size(), y->pre.size()); ++i) {
    const std::string &p = x->pre[i], &q = y->pre[i];
    if (p == q) continue;
    const bool pn = is_number(p), qn = is_number(q);
    if (pn && qn) {
      // Comparing digit strings by length and then as text needs no conversion, so long numbers
      // cannot overflow: "9" comes before "10" because 1 < 2.
      if (p.size() != q.size()) return p.size() < q.size() ? -1 : 1;
      return p < q ? -1 : 1;
    }
    if (pn != qn) return pn ? -1 : 1;
    return p < q ? -1 : 1;
  }
  // The list that runs out first sorts first: "1.0.0-rc" is older than "1.0.0-rc.1".
  if (x->pre.size() == y->pre.size()) return 0;
  return x->pre.size() < y->pre.size() ? -1 : 1;
}

}  // namespace quillmere::text

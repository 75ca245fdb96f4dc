#include "shell/rules/url_pattern.hpp"

namespace quillmere::shell::rules {

UrlPattern::UrlPattern(std::string_view pattern) : text_(pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*') {
      while (i + 1 < pattern.size() && pattern[i + 1] == '*') ++i;
      tokens_.push_back({true, 0});
    } else if (pattern.substr(i, 3) == "[?]") {
      tokens_.push_back({false, '?'});
      i += 2;
    } else {
      tokens_.push_back({false, pattern[i]});
    }
  }
}

// Greedy matching with one back-track point: the last run seen absorbs one more character on a mismatch.
// Linear in practice and never worse than text × pattern.
bool UrlPattern::matches(std::string_view text) const {
  std::size_t t = 0, p = 0;
  std::size_t star = tokens_.size(), star_text = 0;
  while (t < text.size()) {
    if (p < tokens_.size() && !tokens_[p].any && tokens_[p].literal == text[t]) {
      ++t;
      ++p;
    } else if (p < tokens_.size() && tokens_[p].any) {
      star = p++;
      star_text = t;
    } else if (star != tokens_.size()) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < tokens_.size() && tokens_[p].any) ++p;
  return p == tokens_.size();
}

}  // namespace quillmere::shell::rules

// Whole-text wildcard patterns of the permission tables: "*" and "**" match any run of characters, slashes
// included; "[?]" matches a literal question mark; every other character matches itself, case-sensitively.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::shell::rules {

class UrlPattern {
 public:
  explicit UrlPattern(std::string_view pattern);
  [[nodiscard]] bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    bool any = false;  // a run of characters
    char literal = 0;
  };
  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace quillmere::shell::rules

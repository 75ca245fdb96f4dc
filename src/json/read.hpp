// Strict JSON reader: exactly one value, optionally surrounded by JSON white space (space, tab, LF, CR).
// Refuses a byte-order mark, trailing text, ill-formed UTF-8, lone surrogates, numbers that overflow a double,
// and nesting deeper than `max_depth`.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace quillmere::json {

inline constexpr std::size_t max_depth = 128;

struct ParseError {
  std::string message;
  std::size_t offset = 0;  // byte offset where reading stopped
};

[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view bytes);

}  // namespace quillmere::json

// Compact JSON writer: no white space, members in stored order, strings escaped the way the front end and the
// stored files expect, floats in their shortest round-trip form with ".0" kept on whole values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace quillmere::json {

void write(const Value& value, std::string& out);
[[nodiscard]] std::string to_string(const Value& value);

// `"`, `\` and the control characters are escaped (\b \f \n \r \t, the rest as \u00xx); everything else,
// including non-ASCII UTF-8, is written as it is.
void write_string(std::string_view text, std::string& out);
// Shortest text that reads back to the same double: "60.0", "0.1", "1e20", "1.5e-7". Not finite -> null.
void write_float(double value, std::string& out);
void write_integer(std::int64_t value, std::string& out);
void write_unsigned(std::uint64_t value, std::string& out);
void write_integer(Integer value, std::string& out);

// The number as the reader's messages show it: positional digits, never an exponent, ".0" on whole values
// ("1.5", "100000000000000000000.0").
[[nodiscard]] std::string display_float(double value);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace quillmere::json

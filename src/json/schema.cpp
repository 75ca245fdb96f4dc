/*
 * Composes the texts of the errors that the typed readers return. The functions that build an
 * `Error` share the helpers: `describe` renders the value found, with `quote_debug` for strings,
 * and `one_of` lists the accepted names. They only build strings and keep no state.
 */
#include "json/schema.hpp"

#include <cstdio>

namespace quillmere::json {

std::string quote_debug(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Plain char may be signed. Without this cast a UTF-8 byte of 0x80 or above could be negative,
    // pass the `< 0x20` test and be escaped instead of copied.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::integer: {
      std::string n;
      write_integer(value.as_integer(), n);
      return "integer `" + n + "`";
    }
    case Kind::floating: return "floating point `" + display_float(value.as_float()) + "`";
    case Kind::string: return "string " + quote_debug(value.as_string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "value";
}

// A count of 0 would give "one of " with nothing after it, so `unknown_field` and
// `unknown_variant` handle an empty list before they call this.
std::string one_of(const std::string_view* names, std::size_t count) {
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (count == 1) return tick(names[0]);
  if (count == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

Error invalid_type(const Value& found, std::string_view expected) {
  return Error{"invalid type: " + describe(found) + ", expected " + std::string(expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

// Takes the reader's `Integer` rather than the target type, so a value that does not fit the
// target is still printed in full.
Error integer_out_of_range(Integer value, std::string_view expected) {
  std::string n;
  write_integer(value, n);
  return Error{"invalid value: integer `" + n + "`, expected " + std::string(expected)};
}

Error missing_field(std::string_view key) { return Error{"missing field `" + std::string(key) + "`"}; }

Error duplicate_field(std::string_view key) { return Error{"duplicate field `" + std::string(key) + "`"}; }

Error unknown_field(std::string_view key, const std::string_view* expected, std::size_t count) {
  if (count == 0) return Error{"unknown field `" + std::string(key) + "`, there are no fields"};
  return Error{"unknown field `" + std::string(key) + "`, expected " + one_of(expected, count)};
}

Error unknown_variant(std::string_view text, const std::string_view* expected, std::size_t count) {
  if (count == 0) return Error{"unknown variant `" + std::string(text) + "`, there are no variants"};
  return Error{"unknown variant `" + std::string(text) + "`, expected " + one_of(expected, count)};
}

}  // namespace quillmere::json

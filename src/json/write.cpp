/*
 * Turns a Value tree into compact JSON text by appending to a caller's string, and separately
 * checks byte strings for well-formed UTF-8. write recurses through arrays and objects and hands
 * numbers and strings to their own writers. Both float formatters build on decompose, which
 * reduces a double to bare digits and a point position; they differ in when an exponent appears
 * and in how non-finite values are shown. The string writer does not run the UTF-8 check itself.
 */
#include "json/write.hpp"
#include "text/hex.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quillmere::json {
namespace {

using text::hex_digits_lower;

// Shortest round-trip digits and decimal exponent of a finite, non-zero double: value = 0.d1d2d3... *
// 10^point.
struct Decimal {
  // The shortest round-trip form of a double has at most 17 significant digits, so this never
  // fills.
  char digits[32];
  int length = 0;
  int point = 0;  // position of the decimal point relative to the first digit
};

// Splits the scientific text from to_chars and drops the sign, which callers write themselves.
// 1500 arrives as "1.5e+03" and becomes digits "15" with point 4, that is 0.15 * 10^4. Zero and
// non-finite values must be handled before the call.
Decimal decompose(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  if (text.front() == '-') text.remove_prefix(1);
  Decimal d;
  const auto e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits[d.length++] = c;
  }
  int exponent = 0;
  // from_chars accepts a leading '-' but not a '+', so a plus sign has to be stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  while (d.length > 1 && d.digits[d.length - 1] == '0') --d.length;
  // Scientific form has one digit before its point, while Decimal puts the point before the first
  // digit, hence the extra one.
  d.point = exponent + 1;
  return d;
}

void append_exponent(int exponent, std::string& out) {
  out.push_back('e');
  char buf[8];
  auto res = std::to_chars(buf, buf + sizeof buf, exponent);
  out.append(buf, res.ptr);
}

}  // namespace

void write_string(std::string_view text, std::string& out) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"':
        esc = "\\\"";
        break;
      case '\\':
        esc = "\\\\";
        break;
      case '\b':
        esc = "\\b";
        break;
      case '\f':
        esc = "\\f";
        break;
      case '\n':
        esc = "\\n";
        break;
      case '\r':
        esc = "\\r";
        break;
      case '\t':
        esc = "\\t";
        break;
      default:
        // Ordinary bytes go straight to the next loop round and just lengthen the pending run,
        // which is copied in one append when an escape or the end is reached.
        if (c >= 0x20) continue;
    }
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (esc) {
      out.append(esc);
    } else {
      const char u[] = {'\\', 'u', '0', '0', hex_digits_lower[c >> 4], hex_digits_lower[c & 15]};
      out.append(u, sizeof u);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void write_float(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  // The sign is already out, so negative zero keeps it and reads "-0.0".
  if (value == 0) {
    out.append("0.0");
    return;
  }
  const Decimal d = decompose(value);
  const int k = d.point;  // 10^(k-1) <= |value| < 10^k
  // Whole values are padded with zeros up to the point: 60 has digits "6" and k 2, giving "60.0".
  // At k 17, as for 1e16, the exponent form takes over.
  if (d.length <= k && k <= 16) {
    out.append(d.digits, static_cast<std::size_t>(d.length));
    out.append(static_cast<std::size_t>(k - d.length), '0');
    out.append(".0");
  } else if (0 < k && k <= 16) {
    out.append(d.digits, static_cast<std::size_t>(k));
    out.push_back('.');
    out.append(d.digits + k, static_cast<std::size_t>(d.length - k));
  } else if (-5 < k && k <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-k), '0');
    out.append(d.digits, static_cast<std::size_t>(d.length));
  } else {
    out.push_back(d.digits[0]);
    if (d.length > 1) {
      out.push_back('.');
      out.append(d.digits + 1, static_cast<std::size_t>(d.length - 1));
    }
    append_exponent(k - 1, out);
  }
}

std::string display_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) return out + "0.0";
  const Decimal d = decompose(value);
  const int k = d.point;
  // The same three layouts as in write_float but without limits on k, so very large or small
  // values run to hundreds of digits.
  if (k <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-k), '0');
    out.append(d.digits, static_cast<std::size_t>(d.length));
  } else if (d.length <= k) {
    out.append(d.digits, static_cast<std::size_t>(d.length));
    out.append(static_cast<std::size_t>(k - d.length), '0');
    out.append(".0");
  } else {
    out.append(d.digits, static_cast<std::size_t>(k));
    out.push_back('.');
    out.append(d.digits + k, static_cast<std::size_t>(d.length - k));
  }
  return out;
}

void write_unsigned(std::uint64_t value, std::string& out) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_integer(std::int64_t value, std::string& out) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_integer(Integer value, std::string& out) {
  // A negative flag on zero magnitude is ignored, so "-0" is never written for an integer.
  if (value.negative && value.magnitude != 0) out.push_back('-');
  write_unsigned(value.magnitude, out);
}

void write(const Value& value, std::string& out) {
  switch (value.kind()) {
    case Kind::null:
      out.append("null");
      return;
    case Kind::boolean:
      out.append(value.as_bool() ? "true" : "false");
      return;
    case Kind::integer:
      write_integer(value.as_integer(), out);
      return;
    case Kind::floating:
      write_float(value.as_float(), out);
      return;
    case Kind::string:
      write_string(value.as_string(), out);
      return;
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const Value& v : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write(v, out);
      }
      out.push_back(']');
      return;
    }
    case Kind::object: {
      out.push_back('{');
      bool first = true;
      for (const Member& m : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(m.key, out);
        out.push_back(':');
        write(m.value, out);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string to_string(const Value& value) {
  std::string out;
  write(value, out);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The whole sequence must fit before its continuation bytes are read; a lead byte cut off at
    // the end is refused.
    if (i + static_cast<std::size_t>(len) > n) return false;
    for (int k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. C0 80, for instance,
    // decodes to 0, which needs one byte rather than two.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += static_cast<std::size_t>(len);
  }
  return true;
}

}  // namespace quillmere::json

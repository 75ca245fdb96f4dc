/*
 * Parses URL text, alone or against a base, into a Url whose parts are stored already encoded, so
 * that href only has to join them. parse_impl cleans the input and looks for a scheme; with one,
 * parse_after_scheme takes over, and without one the missing parts come from the base. The query
 * and fragment are split off before the authority and path are read, and the helpers pass along a
 * shrinking view named rest. The scheme must be set before any of this, since it decides whether a
 * backslash is a separator and which bytes are encoded. Errors travel up as ParseError values.
 */
#include "url/url.hpp"
#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/percent.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace quillmere::url {

namespace {

std::unexpected<ParseError> fail(std::string message) {
  return std::unexpected(ParseError{std::move(message)});
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return text::hex_value(c).has_value();
}
// Call only after is_hex has accepted the character: reading the empty optional otherwise is
// undefined behaviour.
int hex_value(char c) {
  return *text::hex_value(c);
}
using text::ascii_lower;
// One overload, for std::transform.
char lower(char c) {
  return ascii_lower(c);
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets of the standard, as predicates over one byte.
enum class Set : std::uint8_t { c0, fragment, query, special_query, path, userinfo };

// Control bytes and bytes above 0x7E are encoded in each set, and the switch adds the set's own
// characters. "%" is in none of them, so escapes already in the input stay as written and are not
// encoded twice.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto any = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case Set::c0:
      return false;
    case Set::fragment:
      return any(" \"<>`");
    case Set::query:
      return any(" \"#<>");
    case Set::special_query:
      return any(" \"#<>'");
    case Set::path:
      return any(" \"#<>?^`{}");
    case Set::userinfo:
      return any(" \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

void encode_into(std::string& out, std::string_view text, Set set) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      text::append_percent_byte(out, c);
    } else {
      out.push_back(ch);
    }
  }
}

// ----- hosts -----------------------------------------------------------------------------------------------

std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // The prefix chooses the base, so "16", "0x10" and "020" all give 16. A lone "0" is too short
  // for either prefix and is read as decimal.
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // Reached by a bare "0x", which counts as zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int d;
    if (radix == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      d = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: already out of every range
  }
  return value;
}

// Decides whether a host must be an IPv4 address by looking at its last part alone. "a.09" counts
// as numeric even though 09 is not valid octal, so parse_ipv4 then refuses it instead of letting
// it pass as a name.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  // One trailing dot is allowed, so "1.2.3.4." is judged by "4". A single empty part means the
  // host itself was empty.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  }
  return false;
}

std::expected<std::string, ParseError> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("IPv4 address with too many parts");
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return fail("invalid IPv4 address part");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("IPv4 address part out of range");
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 255);
    if (i) out.push_back('.');
  }
  return out;
}

std::expected<std::string, ParseError> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Reading past the end yields a NUL, which is neither a digit nor a separator, so the lookahead
  // below needs no bounds checks.
  auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail("invalid IPv6 address");
    p += 2;
    // The "::" itself takes one zero piece, and compress remembers the index just after it. The
    // pieces stored from there on are moved to the end once the length is known.
    compress = ++piece;
  }
  while (p < input.size()) {
    if (piece == 8) return fail("invalid IPv6 address");
    if (at(p) == ':') {
      // The colon after a piece is consumed with that piece, so a colon here means "::", which may
      // appear once.
      if (compress != -1) return fail("invalid IPv6 address");
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail("invalid IPv6 address");
      // The digits were read as hexadecimal, so the position goes back to read them again as the
      // first decimal part of an embedded IPv4 address.
      p -= static_cast<std::size_t>(length);
      // The IPv4 tail fills two pieces, so at most six may come before it.
      if (piece > 6) return fail("invalid IPv6 address");
      int seen = 0;
      while (p < input.size()) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return fail("invalid IPv6 address");
          }
        }
        if (!is_digit(at(p))) return fail("invalid IPv6 address");
        while (is_digit(at(p))) {
          const int n = at(p) - '0';
          if (v4 == -1) {
            // A value of -1 means that no digit has been read yet. This tells a first "0" from a
            // leading zero, so "0" is accepted and "01" is refused.
            v4 = n;
          } else if (v4 == 0) {
            return fail("invalid IPv6 address");
          } else {
            v4 = v4 * 10 + n;
          }
          if (v4 > 255) return fail("invalid IPv6 address");
          ++p;
        }
        // Two decimal parts share one piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8. The piece
        // index therefore moves on after the second and fourth parts.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return fail("invalid IPv6 address");
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:" fails here.
      if (p >= input.size()) return fail("invalid IPv6 address");
    } else if (p < input.size()) {
      return fail("invalid IPv6 address");
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Swaps the pieces after "::" to the end, last one first, leaving zeros in the gap. For "::1",
    // piece is 2 and compress is 1, so one swap moves the 1 from index 1 to index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail("invalid IPv6 address");
  }
  // Serialize, compressing the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs, and starting from a length
    // of 1 leaves a lone zero piece written out.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  const std::string_view digits = text::hex_digits_lower;
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // An earlier piece has already written its own colon, so one more completes the "::"; at
      // index 0 both are needed. 1:0:0:0:0:0:0:1 comes out as "1::1".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string h;
    std::uint16_t v = address[i];
    // The loop body runs at least once, so a zero piece is written as "0".
    do {
      h.insert(h.begin(), digits[v & 15]);
      v >>= 4;
    } while (v);
    out += h;
    if (i != 7) out.push_back(':');
  }
  return out + "]";
}

bool forbidden_host(unsigned char c) {
  // The length is given explicitly because the list starts with a NUL, where a plain C string
  // would end.
  return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(static_cast<char>(c)) != std::string_view::npos;
}
bool forbidden_domain(unsigned char c) {
  return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::expected<std::string, ParseError> domain_to_ascii(const std::string& domain) {
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out = domain;
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
  }
  char* converted = nullptr;
  // The nontransitional flag keeps characters such as "ß" distinct instead of mapping them to
  // "ss". The result is allocated by libidn2, so it is copied and then released with idn2_free.
  const int rc = idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK || !converted) {
    idn2_free(converted);
    return fail("invalid international domain name");
  }
  std::string out(converted);
  idn2_free(converted);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

std::expected<std::string, ParseError> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // A host under any other scheme is opaque: it is neither decoded nor lower-cased, and no IPv4
  // form is looked for.
  if (!special) {
    for (char c : input) {
      if (forbidden_host(static_cast<unsigned char>(c))) return fail("forbidden host code point");
    }
    std::string out;
    encode_into(out, input, Set::c0);
    return out;
  }
  auto ascii = domain_to_ascii(text::percent_decode(input));
  if (!ascii) return std::unexpected(ascii.error());
  if (ascii->empty()) return fail("empty host");
  // Checked after decoding and conversion, because an escape can hide a separator until then:
  // "a%2Fb" becomes "a/b" and is refused here.
  for (char c : *ascii) {
    if (forbidden_domain(static_cast<unsigned char>(c))) return fail("forbidden domain code point");
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return *ascii;
}

// ----- paths -----------------------------------------------------------------------------------------------

bool single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
// A dot may also be written "%2e" in either case, so the lengths to consider are 2, 4 and 6, as in
// "..", ".%2E" and "%2e%2E".
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) {
    std::string l(s);
    std::transform(l.begin(), l.end(), l.begin(), lower);
    return l == ".%2e" || l == "%2e.";
  }
  return s.size() == 6 && (s[0] == '%' && s[3] == '%') && ascii_lower(s[2]) == 'e' &&
         ascii_lower(s[5]) == 'e' && s[1] == '2' && s[4] == '2';
}

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Appends the segments of `input` (a path without its query and fragment) to `segments`.
void parse_path(std::string_view input, bool special, std::string_view scheme,
                std::vector<std::string>& segments) {
  // Segments may already hold the base's directories, which is how ".." in a relative reference
  // climbs out of them. At the root, ".." removes nothing.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    const bool sep = i == input.size() || input[i] == '/' || (special && input[i] == '\\');
    if (!sep) continue;
    std::string_view seg = input.substr(start, i - start);
    const bool last = i == input.size();
    if (double_dot(seg)) {
      if (!segments.empty() &&
          !(scheme == "file" && segments.size() == 1 && windows_drive_letter(segments[0]))) {
        // A drive letter standing alone in a file path is kept: "/C:/../x" stays "/C:/x".
        segments.pop_back();
      }
      // A closing dot segment names a directory, so an empty segment is added to keep the trailing
      // slash: "/a/b/.." becomes "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      encode_into(encoded, seg, Set::path);
      segments.push_back(std::move(encoded));
    }
    start = i + 1;
  }
}

std::string join_path(const std::vector<std::string>& segments) {
  std::string out;
  // Each segment brings its own leading slash, so a list with one empty segment gives "/" and an
  // empty list gives an empty path.
  for (const auto& s : segments) out += "/" + s;
  return out;
}

std::vector<std::string> split_serialized_path(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  // Index 0 is taken to be the leading "/". "/a/" gives "a" and an empty segment, which join_path
  // turns back into "/a/".
  std::size_t start = 1;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      out.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string clean_input(std::string_view input) {
  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    // Tabs and line breaks are dropped from the middle as well, so a link wrapped over two lines
    // is joined again.
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out.push_back(input[i]);
  }
  return out;
}

// Splits off "?query" and "#fragment" from the rest of the input, encoding them.
void take_query_and_fragment(std::string_view& rest, Url& url) {
  // The fragment goes first because a "?" after the "#" belongs to it: "a#b?c" has the fragment
  // "b?c" and no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    std::string f;
    encode_into(f, rest.substr(hash + 1), Set::fragment);
    url.fragment = std::move(f);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    std::string s;
    encode_into(s, rest.substr(q + 1), url.special() ? Set::special_query : Set::query);
    // Set even when nothing follows the "?", so an empty query stays distinct from none and href
    // writes the "?" back.
    url.query = std::move(s);
    rest = rest.substr(0, q);
  }
}

// Reads "userinfo@host:port" up to the end of the authority; leaves `rest` after it.
std::expected<void, ParseError> parse_authority(std::string_view& rest, Url& url) {
  const bool special = url.special();
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' &&
         !(special && rest[end] == '\\')) {
    ++end;
  }
  std::string_view authority = rest.substr(0, end);
  rest = rest.substr(end);
  // The last "@" ends the credentials, and earlier ones are encoded into them: "u@v@h" gives the
  // user name "u%40v" and the host "h".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (authority.empty()) return fail("credentials without a host");
    auto colon = info.find(':');
    encode_into(url.username, info.substr(0, colon), Set::userinfo);
    if (colon != std::string_view::npos) encode_into(url.password, info.substr(colon + 1), Set::userinfo);
  }
  std::string_view host = authority;
  std::string_view port;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    // Colons inside brackets belong to an IPv6 address, so "[::1]:80" is cut at the last colon.
    if (authority[i] == ':' && !in_brackets) {
      host = authority.substr(0, i);
      port = authority.substr(i + 1);
      if (host.empty()) return fail("port without a host");
      break;
    }
  }
  if (host.empty()) {
    if (special && url.scheme != "file") return fail("empty host");
    url.host = std::string();
  } else {
    auto parsed = parse_host(host, special);
    if (!parsed) return std::unexpected(parsed.error());
    url.host = std::move(*parsed);
    if (url.scheme == "file" && url.host == "localhost") url.host = std::string();
  }
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), is_digit)) return fail("invalid port");
    std::uint32_t value = 0;
    for (char c : port) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing after each digit also keeps the 32-bit value from overflowing on long input.
      if (value > 65535) return fail("port out of range");
    }
    if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
  }
  return {};
}

std::expected<Url, ParseError> parse_after_scheme(Url url, std::string_view rest, const Url* base) {
  const bool special = url.special();
  auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  take_query_and_fragment(rest, url);
  if (special && url.scheme != "file") {
    if (base && base->scheme == url.scheme && !(rest.size() >= 1 && slash(rest[0]))) {
      // "https:path" against a base of the same scheme is relative to it.
      url.host = base->host;
      url.port = base->port;
      url.username = base->username;
      url.password = base->password;
      std::vector<std::string> segments = split_serialized_path(base->path);
      if (!segments.empty()) segments.pop_back();
      parse_path(rest, true, url.scheme, segments);
      url.path = join_path(segments);
      if (!url.query && rest.empty()) url.query = base->query;
      return url;
    }
    while (!rest.empty() && slash(rest[0])) rest.remove_prefix(1);
    if (auto r = parse_authority(rest, url); !r) return std::unexpected(r.error());
    std::vector<std::string> segments;
    if (rest.empty()) {
      segments.emplace_back();
    } else {
      // The authority stops at a slash and the query and fragment are already gone, so the first
      // character dropped here is a separator.
      parse_path(rest.substr(1), true, url.scheme, segments);
    }
    url.path = join_path(segments);
    return url;
  }
  if (url.scheme == "file") {
    if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
      rest.remove_prefix(2);
      if (auto r = parse_authority(rest, url); !r) return std::unexpected(r.error());
    } else {
      url.host = std::string();
    }
    std::vector<std::string> segments;
    parse_path(rest.empty() ? rest : rest.substr(slash(rest[0]) ? 1 : 0), true, url.scheme, segments);
    if (segments.empty()) segments.emplace_back();
    url.path = join_path(segments);
    return url;
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    if (auto r = parse_authority(rest, url); !r) return std::unexpected(r.error());
    std::vector<std::string> segments;
    if (!rest.empty()) parse_path(rest.substr(1), false, url.scheme, segments);
    url.path = join_path(segments);
    return url;
  }
  if (rest.starts_with('/')) {
    std::vector<std::string> segments;
    parse_path(rest.substr(1), false, url.scheme, segments);
    url.path = join_path(segments);
    return url;
  }
  // Without a leading slash there are no segments: in "mailto:a@b" the remainder is kept as one
  // piece, and dots in it are not resolved.
  encode_into(url.path, rest, Set::c0);  // an opaque path
  return url;
}

std::expected<Url, ParseError> parse_impl(std::string_view raw, const Url* base) {
  const std::string input = clean_input(raw);
  std::string_view s = input;
  std::size_t i = 0;
  if (!s.empty() && is_alpha(s[0])) {
    i = 1;
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
      ++i;
  }
  // The scanned letters are a scheme only if a colon follows at once; "a/b:c" is therefore a
  // relative reference.
  if (i > 0 && i < s.size() && s[i] == ':') {
    Url url;
    url.scheme.resize(i);
    std::transform(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i), url.scheme.begin(), lower);
    return parse_after_scheme(std::move(url), s.substr(i + 1), base);
  }
  if (!base) return fail("relative URL without a base");
  Url url;
  url.scheme = base->scheme;
  const bool special = url.special();
  auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (s.size() >= 2 && slash(s[0]) && slash(s[1])) {
    // "//host/path" takes nothing but the scheme from the base, so no base is passed on.
    return parse_after_scheme(std::move(url), s, nullptr);
  }
  url.username = base->username;
  url.password = base->password;
  url.host = base->host;
  url.port = base->port;
  std::string_view rest = s;
  take_query_and_fragment(rest, url);
  if (!rest.empty() && slash(rest[0])) {
    std::vector<std::string> segments;
    parse_path(rest.substr(1), special, url.scheme, segments);
    url.path = join_path(segments);
    return url;
  }
  if (rest.empty()) {
    // A reference that is empty or has just a query or fragment keeps the base's full path, last
    // segment included.
    url.path = base->path;
    if (!url.query && s.find('?') == std::string_view::npos) url.query = base->query;
    return url;
  }
  std::vector<std::string> segments = split_serialized_path(base->path);
  // The base's last segment is replaced, not extended: "c" against "/a/b" gives "/a/c", and "../c"
  // gives "/c".
  if (!segments.empty()) segments.pop_back();
  parse_path(rest, special, url.scheme, segments);
  url.path = join_path(segments);
  return url;
}

}  // namespace

bool Url::special() const {
  return is_special_scheme(scheme);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    // Without a host, a path that starts with "//" would be read back as an authority. The "/." in
    // front prevents that and disappears again as a dot segment when parsed.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, ParseError> parse(std::string_view input) {
  return parse_impl(input, nullptr);
}

std::expected<Url, ParseError> parse(std::string_view input, const Url& base) {
  return parse_impl(input, &base);
}

}  // namespace quillmere::url

/*
 * Accepts schema version 1 alone, and reads and writes a NumberPair as a two-element JSON array.
 */
#include "catalog/codecs.hpp"

namespace quillmere::catalog {

json::Result<void> check_schema_version(const std::uint8_t& version) {
  if (version != 1) return std::unexpected(json::Error{std::string(unsupported_schema_version)});
  return {};
}

}  // namespace quillmere::catalog

namespace quillmere::json {

// Type, length and then the elements are checked in that order, and the first failure is returned.
// The numbers keep their order: [60, 40] gives first 60 and second 40.
Result<catalog::NumberPair> Codec<catalog::NumberPair>::read(const Value& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a tuple of size 2"));
  const Array& items = v.as_array();
  if (items.size() != 2) return std::unexpected(invalid_length(items.size(), "a tuple of size 2"));
  auto a = Codec<double>::read(items[0]);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = Codec<double>::read(items[1]);
  if (!b) return std::unexpected(std::move(b.error()));
  return catalog::NumberPair{*a, *b};
}

void Codec<catalog::NumberPair>::write(const catalog::NumberPair& p, std::string& out) {
  out.push_back('[');
  write_float(p.first, out);
  out.push_back(',');
  write_float(p.second, out);
  out.push_back(']');
}

}  // namespace quillmere::json

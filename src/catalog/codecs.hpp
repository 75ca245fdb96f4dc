// Value rules the catalog's records share beyond the schema layer's own: an optional member whose key may be
// missing but never null, a pair of numbers, the schema-version rule and the catalog's two enumerations that
// several documents use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/schema.hpp"

namespace quillmere::catalog {

// Optional member read from a key that may be left out but, when present, must hold a real value.
template <class T>
struct PresentOptional {
  static json::Result<std::optional<T>> read(const json::Value& v) {
    auto inner = json::Codec<T>::read(v);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
  static void write(const std::optional<T>& v, std::string& out) {
    if (v) {
      json::Codec<T>::write(*v, out);
    } else {
      out.append("null");
    }
  }
};

// Exactly two numbers, as in an FPS range [low, high] (either order).
struct NumberPair {
  double first = 0;
  double second = 0;
  friend bool operator==(const NumberPair&, const NumberPair&) = default;
};

inline constexpr std::string_view unsupported_schema_version = "unsupported launcher schema version";

// The catalog layout this launcher understands.
json::Result<void> check_schema_version(const std::uint8_t& version);

enum class PackageAvailability : std::uint8_t { available, unavailable, withdrawn };

}  // namespace quillmere::catalog

namespace quillmere::json {

template <>
struct Codec<catalog::NumberPair> {
  static Result<catalog::NumberPair> read(const Value& v);
  static void write(const catalog::NumberPair& p, std::string& out);
};

template <>
struct Variants<catalog::PackageAvailability> {
  static constexpr std::array value = {
      std::pair{std::string_view("available"), catalog::PackageAvailability::available},
      std::pair{std::string_view("unavailable"), catalog::PackageAvailability::unavailable},
      std::pair{std::string_view("withdrawn"), catalog::PackageAvailability::withdrawn},
  };
};

}  // namespace quillmere::json

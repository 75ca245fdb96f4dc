// Typed reading and writing of JSON records.
//
// A type becomes readable and writable by specialising `Codec<T>`, or, for the common cases, by describing
// it:
//   - a record:       template <> struct json::Schema<T> { static constexpr auto value = record<T>(...); };
//   - an enumeration: template <> struct json::Variants<E> { static constexpr std::array value = {...}; };
// The error texts are those every caller of the bridge sees, so they are fixed word for word:
//   invalid type: {found}, expected {what}        missing field `k`        duplicate field `k`
//   unknown field `k`, expected {list}            unknown variant `v`, expected {list}
//   invalid value: integer `300`, expected u8     invalid length 2, expected struct Name with 7 elements
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/read.hpp"
#include "json/value.hpp"
#include "json/write.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::json {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// The reader's rendering of a value in "invalid type" messages: null, boolean `true`, integer `5`,
// floating point `1.5`, string "text", sequence, map.
[[nodiscard]] std::string describe(const Value& value);
// Strings in messages are quoted and escaped the way a debug print does: \" \\ \n \r \t \0, other control
// characters as \u{1f}.
[[nodiscard]] std::string quote_debug(std::string_view text);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string one_of(const std::string_view* names, std::size_t count);

[[nodiscard]] Error invalid_type(const Value& found, std::string_view expected);
[[nodiscard]] Error invalid_length(std::size_t length, std::string_view expected);
[[nodiscard]] Error missing_field(std::string_view key);
[[nodiscard]] Error duplicate_field(std::string_view key);
[[nodiscard]] Error unknown_field(std::string_view key, const std::string_view* expected, std::size_t count);
[[nodiscard]] Error unknown_variant(std::string_view text, const std::string_view* expected,
                                    std::size_t count);

// Writing fails only for a path that is not valid UTF-8; the writer reports it through this exception, which
// `encode` turns back into a value. It never leaves this header's functions.
struct WriteFailure {
  std::string message;
};

template <class T>
struct Codec;  // static Result<T> read(const Value&); static void write(const T&, std::string&);

template <class T>
struct Schema;  // records
template <class T>
struct Variants;  // enumerations: std::array<std::pair<std::string_view, T>, N>

template <class T>
concept Described = requires {
  Schema<T>::value;
};
template <class T>
concept Enumerated = requires {
  Variants<T>::value;
};

// ---------------------------------------------------------------------------------------------------------
// Entry points.

template <class T>
[[nodiscard]] Result<T> decode(const Value& value) {
  return Codec<T>::read(value);
}

// Reads a whole document: syntax first (its message), then the typed rules.
template <class T>
[[nodiscard]] Result<T> decode_text(std::string_view bytes) {
  auto value = parse(bytes);
  if (!value) return std::unexpected(Error{std::move(value.error().message)});
  return Codec<T>::read(*value);
}

template <class T>
void encode_into(const T& value, std::string& out) {
  Codec<T>::write(value, out);
}

template <class T>
[[nodiscard]] std::expected<std::string, std::string> encode(const T& value) {
  std::string out;
  try {
    Codec<T>::write(value, out);
  } catch (const WriteFailure& f) {
    return std::unexpected(f.message);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Scalars.

template <>
struct Codec<Value> {
  static Result<Value> read(const Value& v) { return v; }
  static void write(const Value& v, std::string& out) { json::write(v, out); }
};

template <>
struct Codec<bool> {
  static Result<bool> read(const Value& v) {
    if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.as_bool();
  }
  static void write(bool b, std::string& out) { out.append(b ? "true" : "false"); }
};

template <>
struct Codec<std::string> {
  static Result<std::string> read(const Value& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.as_string();
  }
  static void write(const std::string& s, std::string& out) { write_string(s, out); }
};

template <>
struct Codec<std::filesystem::path> {
  static Result<std::filesystem::path> read(const Value& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "path string"));
    return text::path_from_utf8(v.as_string());
  }
  static void write(const std::filesystem::path& p, std::string& out) {
    std::string utf8;
    try {
      utf8 = text::utf8_of(p);
    } catch (const std::exception&) {
      throw WriteFailure{"path contains invalid UTF-8 characters"};
    }
    if (!is_valid_utf8(utf8)) throw WriteFailure{"path contains invalid UTF-8 characters"};
    write_string(utf8, out);
  }
};

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

[[nodiscard]] Error integer_out_of_range(Integer value, std::string_view expected);

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Codec<T> {
  static Result<T> read(const Value& v) {
    constexpr std::string_view name = integer_name<T>();
    if (!v.is_integer()) return std::unexpected(invalid_type(v, name));
    const Integer i = v.as_integer();
    if constexpr (std::is_unsigned_v<T>) {
      if ((i.negative && i.magnitude != 0) || i.magnitude > std::numeric_limits<T>::max()) {
        return std::unexpected(integer_out_of_range(i, name));
      }
      return static_cast<T>(i.magnitude);
    } else {
      using U = std::make_unsigned_t<T>;
      const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
      if (i.negative ? i.magnitude > max + 1 : i.magnitude > max) {
        return std::unexpected(integer_out_of_range(i, name));
      }
      return i.negative ? static_cast<T>(U(0) - static_cast<U>(i.magnitude)) : static_cast<T>(i.magnitude);
    }
  }
  static void write(T value, std::string& out) {
    if constexpr (std::is_unsigned_v<T>) {
      write_unsigned(value, out);
    } else {
      write_integer(static_cast<std::int64_t>(value), out);
    }
  }
};

template <>
struct Codec<double> {
  static Result<double> read(const Value& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.as_number();
  }
  static void write(double d, std::string& out) { write_float(d, out); }
};

// ---------------------------------------------------------------------------------------------------------
// Containers.

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = Codec<T>::read(v);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
  static void write(const std::optional<T>& v, std::string& out) {
    if (v) {
      Codec<T>::write(*v, out);
    } else {
      out.append("null");
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> items;
    items.reserve(v.as_array().size());
    for (const Value& item : v.as_array()) {
      auto r = Codec<T>::read(item);
      if (!r) return std::unexpected(std::move(r.error()));
      items.push_back(std::move(*r));
    }
    return items;
  }
  static void write(const std::vector<T>& items, std::string& out) {
    out.push_back('[');
    bool first = true;
    for (const T& item : items) {
      if (!first) out.push_back(',');
      first = false;
      Codec<T>::write(item, out);
    }
    out.push_back(']');
  }
};

// A map from text keys, kept in ascending byte order. Every value is validated, and a key given twice keeps
// its later value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const Value& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, T> items;
    for (const Member& m : v.as_object()) {
      auto r = Codec<T>::read(m.value);
      if (!r) return std::unexpected(std::move(r.error()));
      items.insert_or_assign(m.key, std::move(*r));
    }
    return items;
  }
  static void write(const std::map<std::string, T>& items, std::string& out) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : items) {
      if (!first) out.push_back(',');
      first = false;
      write_string(key, out);
      out.push_back(':');
      Codec<T>::write(item, out);
    }
    out.push_back('}');
  }
};

// ---------------------------------------------------------------------------------------------------------
// Enumerations: a string naming the variant, or the general form {"variant": null}.

template <Enumerated E>
struct Codec<E> {
  static constexpr auto& variants = Variants<E>::value;

  static constexpr auto names() {
    std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(variants)>>> n{};
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = variants[i].first;
    return n;
  }

  static Result<E> read(const Value& v) {
    static constexpr auto all = names();
    auto lookup = [&](std::string_view text) -> Result<E> {
      for (const auto& [name, value] : variants) {
        if (name == text) return value;
      }
      return std::unexpected(unknown_variant(text, all.data(), all.size()));
    };
    if (v.is_string()) return lookup(v.as_string());
    if (v.is_object()) {
      const Object& members = v.as_object();
      if (members.size() != 1) {
        return std::unexpected(Error{"invalid value: map, expected map with a single key"});
      }
      auto r = lookup(members.front().key);
      if (!r) return r;
      if (!members.front().value.is_null()) {
        return std::unexpected(invalid_type(members.front().value, "unit variant"));
      }
      return r;
    }
    return std::unexpected(invalid_type(v, "string or map"));
  }

  static std::string_view name_of(E e) {
    for (const auto& [name, value] : variants) {
      if (value == e) return name;
    }
    return {};
  }
  static void write(E e, std::string& out) { write_string(name_of(e), out); }
};

template <Enumerated E>
[[nodiscard]] std::string_view variant_name(E e) {
  return Codec<E>::name_of(e);
}

// ---------------------------------------------------------------------------------------------------------
// Records.

// How an absent key and a null value read.
enum class Read : std::uint8_t {
  required,           // absent: "missing field"; null goes to the field's codec (and fails unless nullable)
  optional,           // absent or null: the member keeps its default
  defaulted,          // absent: the member keeps its default; null goes to the codec
  required_nullable,  // absent: "missing field"; null: the member keeps its default
};

// When a member is written.
enum class Write : std::uint8_t {
  always,
  omit_if_absent,  // std::optional members: left out when empty (written as null otherwise never)
  omit_if_empty,   // lists, maps and texts: left out when empty
  omit_if_false,   // booleans: left out when false
  never,           // read-only members
};

enum class Unknown : std::uint8_t { skip, refuse };

struct Positional {
  std::size_t min;
  std::size_t max;
};

template <auto Member, class C>
struct FieldSpec;

template <class T, class M, M T::*Ptr, class C>
struct FieldSpec<Ptr, C> {
  using record_type = T;
  using member_type = M;
  using codec = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  std::string_view key;
  Read read;
  Write write;
  // Checked after the value is read, before any later member; its error fails the whole record.
  Result<void> (*check)(const M&) = nullptr;

  static M& get(T& t) { return t.*Ptr; }
  static const M& get(const T& t) { return t.*Ptr; }
};

// field<&T::member>("key", Read::required, Write::always) describes one member; a custom codec may be given
// as the second template argument.
template <auto Member, class C = void>
constexpr FieldSpec<Member, C> field(
    std::string_view key, Read read = Read::required, Write write = Write::always,
    Result<void> (*check)(const typename FieldSpec<Member, C>::member_type&) = nullptr) {
  return FieldSpec<Member, C>{key, read, write, check};
}

template <class T, class... Fields>
struct RecordSpec {
  std::string_view name;
  Positional positional;
  Unknown unknown;
  std::tuple<Fields...> fields;
  // Checked once every member is read.
  Result<void> (*check)(const T&) = nullptr;
};

template <class T, class... Fields>
constexpr auto record(std::string_view name, Positional positional, Unknown unknown, Fields... fields) {
  return RecordSpec<T, Fields...>{name, positional, unknown, std::tuple<Fields...>{fields...}, nullptr};
}

// As `record`, with a check of the whole record once every member is read.
template <class T, class... Fields>
constexpr auto checked_record(std::string_view name, Positional positional, Unknown unknown,
                              Result<void> (*check)(const T&), Fields... fields) {
  return RecordSpec<T, Fields...>{name, positional, unknown, std::tuple<Fields...>{fields...}, check};
}

namespace detail {

template <class M>
bool is_empty_member(const M& m) {
  if constexpr (requires { m.empty(); }) {
    return m.empty();
  } else if constexpr (requires { m.has_value(); }) {
    return !m.has_value();
  } else if constexpr (std::is_same_v<M, bool>) {
    return !m;
  } else {
    return false;
  }
}

}  // namespace detail

template <Described T>
struct Codec<T> {
  static constexpr auto& desc = Schema<T>::value;
  static constexpr std::size_t count = std::tuple_size_v<decltype(desc.fields)>;

  static constexpr std::array<std::string_view, count> keys() {
    std::array<std::string_view, count> k{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((k[I] = std::get<I>(desc.fields).key), ...);
    }
    (std::make_index_sequence<count>{});
    return k;
  }

  static std::string struct_name() { return "struct " + std::string(desc.name); }

  template <class F>
  static Result<void> read_member(const F& f, T& out, const Value& v) {
    using M = typename F::member_type;
    if (v.is_null() && (f.read == Read::optional || f.read == Read::required_nullable)) {
      F::get(out) = M{};
      return {};
    }
    auto r = F::codec::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    if (f.check) {
      if (auto c = f.check(*r); !c) return c;
    }
    F::get(out) = std::move(*r);
    return {};
  }

  static Result<T> read(const Value& v) {
    static constexpr auto all_keys = keys();
    T out{};
    if (v.is_object()) {
      std::array<bool, count> seen{};
      for (const Member& m : v.as_object()) {
        std::size_t index = count;
        for (std::size_t i = 0; i < count; ++i) {
          if (all_keys[i] == m.key) {
            index = i;
            break;
          }
        }
        if (index == count) {
          if (desc.unknown == Unknown::refuse) {
            return std::unexpected(unknown_field(m.key, all_keys.data(), count));
          }
          continue;
        }
        if (seen[index]) return std::unexpected(duplicate_field(m.key));
        seen[index] = true;
        Result<void> r;
        visit_field(index, [&](const auto& f) { r = read_member(f, out, m.value); });
        if (!r) return std::unexpected(std::move(r.error()));
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (seen[i]) continue;
        Read rule{};
        visit_field(i, [&](const auto& f) { rule = f.read; });
        if (rule == Read::required || rule == Read::required_nullable) {
          return std::unexpected(missing_field(all_keys[i]));
        }
      }
    } else if (v.is_array()) {
      const Array& items = v.as_array();
      for (std::size_t i = 0; i < count; ++i) {
        if (i >= items.size()) {
          if (i < desc.positional.min) {
            return std::unexpected(
                invalid_length(items.size(), struct_name() + " with " + std::to_string(count) + " elements"));
          }
          break;
        }
        Result<void> r;
        visit_field(i, [&](const auto& f) { r = read_member(f, out, items[i]); });
        if (!r) return std::unexpected(std::move(r.error()));
      }
      if (items.size() > desc.positional.max || items.size() > count) {
        return std::unexpected(invalid_length(items.size(), "fewer elements in array"));
      }
    } else {
      return std::unexpected(invalid_type(v, struct_name()));
    }
    if (desc.check) {
      if (auto c = desc.check(out); !c) return std::unexpected(std::move(c.error()));
    }
    return out;
  }

  static void write(const T& value, std::string& out) {
    out.push_back('{');
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& m = std::remove_cvref_t<decltype(f)>::get(value);
                if (f.write == Write::never) return;
                if (f.write != Write::always && detail::is_empty_member(m)) return;
                if (!first) out.push_back(',');
                first = false;
                write_string(f.key, out);
                out.push_back(':');
                std::remove_cvref_t<decltype(f)>::codec::write(m, out);
              }(),
              ...);
        },
        desc.fields);
    out.push_back('}');
  }

 private:
  template <class Fn>
  static void visit_field(std::size_t index, Fn&& fn) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((I == index ? (fn(std::get<I>(desc.fields)), 0) : 0), ...);
    }
    (std::make_index_sequence<count>{});
  }
};

}  // namespace quillmere::json

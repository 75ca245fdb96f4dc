// The JSON value model every document and argument of the launcher is read into.
//
// Unlike a general-purpose DOM it keeps what strict readers need to see: members stay in document order and a
// key given twice stays twice (a record refuses a repeated known key, a map keeps the later one), and integers
// are kept apart from floats, with their full 64-bit magnitude and sign.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

// An integer lexeme: sign and magnitude, so both i64 and u64 ranges fit. "-0" reads as non-negative 0.
struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
  friend bool operator==(const Integer&, const Integer&) = default;
};

enum class Kind : std::uint8_t { null, boolean, integer, floating, string, array, object };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(Integer i) : v_(i) {}
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v_(Integer{i < 0, i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i)}) {}
  Value(std::uint64_t u) : v_(Integer{false, u}) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_integer() const { return kind() == Kind::integer; }
  bool is_float() const { return kind() == Kind::floating; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Accessors; calling one for the wrong kind is a programming error.
  bool as_bool() const { return std::get<bool>(v_); }
  Integer as_integer() const { return std::get<Integer>(v_); }
  double as_float() const { return std::get<double>(v_); }
  // Any number as a double (integers convert with the usual rounding).
  double as_number() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // The value of the last member named `key`, or nullptr (also when this is not an object). A later
  // duplicate wins, as it does for a plain lookup in any JSON reader.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, Integer, double, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

}  // namespace quillmere::json

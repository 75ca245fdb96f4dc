/*
 * Number conversion, member lookup and equality for Value, resting on the variant it holds.
 */
#include "json/value.hpp"

namespace quillmere::json {

double Value::as_number() const {
  if (is_float()) return as_float();
  const Integer i = as_integer();
  const double m = static_cast<double>(i.magnitude);
  return i.negative ? -m : m;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

// The variant compares the held kind first, so integer 1 and float 1.0 are unequal.
bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

}  // namespace quillmere::json

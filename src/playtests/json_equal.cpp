/*
 * Compares two parsed JSON values by walking them side by side, recursing into arrays and objects
 * and stopping at the first difference. Objects are first turned into key-sorted lists of member
 * pointers, so their order and overridden duplicates play no part, while array order does.
 */
#include "playtests/json_equal.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace quillmere::playtests {

namespace {

// Members by key with the last of a repeated key winning, as every lookup in the system reads them.
std::vector<const json::Member*> members_by_key(const json::Object& object) {
  std::vector<const json::Member*> out;
  out.reserve(object.size());
  for (const json::Member& m : object) out.push_back(&m);
  // The sort has to be stable: equal keys keep their document order, so the loop below can take
  // the last of each run. {"a":1,"b":2,"a":3} sorts to a:1, a:3, b:2 and comes out as a:3, b:2.
  std::stable_sort(out.begin(), out.end(),
                   [](const json::Member* x, const json::Member* y) { return x->key < y->key; });
  std::vector<const json::Member*> unique;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size() && out[i + 1]->key == out[i]->key) continue;
    unique.push_back(out[i]);
  }
  return unique;
}

}  // namespace

bool json_equal(const json::Value& a, const json::Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::Kind::null:
      return true;
    case json::Kind::boolean:
      return a.as_bool() == b.as_bool();
    case json::Kind::integer: {
      const json::Integer x = a.as_integer();
      const json::Integer y = b.as_integer();
      // The sign of a zero magnitude is ignored, so -0 equals 0.
      const bool x_negative = x.negative && x.magnitude != 0;
      const bool y_negative = y.negative && y.magnitude != 0;
      return x_negative == y_negative && x.magnitude == y.magnitude;
    }
    case json::Kind::floating:
      return a.as_float() == b.as_float();
    case json::Kind::string:
      return a.as_string() == b.as_string();
    case json::Kind::array: {
      const json::Array& x = a.as_array();
      const json::Array& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!json_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case json::Kind::object: {
      const auto x = members_by_key(a.as_object());
      const auto y = members_by_key(b.as_object());
      // Counted after duplicates are dropped, so {"a":1,"a":2} equals {"a":2}.
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i]->key != y[i]->key || !json_equal(x[i]->value, y[i]->value)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace quillmere::playtests

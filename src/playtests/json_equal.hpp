// Whether two JSON values mean the same document: object members compared by key in any order, and numbers
// equal only within one kind (non-negative integer, negative integer, float), so 60 and 60.0 differ.
#pragma once

#include "json/value.hpp"

namespace quillmere::playtests {

[[nodiscard]] bool json_equal(const json::Value& a, const json::Value& b);

}  // namespace quillmere::playtests

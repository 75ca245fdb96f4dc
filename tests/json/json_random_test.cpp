// Long randomised checks of the reader: random documents round-trip through the writer, and random damage
// to them is accepted exactly when a reference reader accepts it (less what ours must refuse on top).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <random>

#include "json/read.hpp"
#include "json/write.hpp"

namespace quillmere::json {
namespace {

// One seeded engine feeds the documents, the damage and the test's own choices, so the order of
// the draws decides every input. An added or removed draw changes all that follow it.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  Value value(int depth = 0) {
    // Containers are picked only at depths 0 to 6, so a document has at most seven nested levels
    // and the recursion ends; from depth 7 the draw stops at case 4.
    const int pick = depth > 6 ? uniform(0, 4) : uniform(0, 6);
    switch (pick) {
      case 0: return Value();
      case 1: return Value(uniform(0, 1) == 1);
      case 2: {
        if (uniform(0, 1)) return Value(static_cast<std::int64_t>(rng_()));
        return Value(static_cast<std::uint64_t>(rng_()));
      }
      case 3: {
        std::uniform_real_distribution<double> d(-1e6, 1e6);
        double x = d(rng_);
        // About one in four is scaled by a power of two. The largest result, near 1e6 times 2^1000
        // or 1.1e307, is still finite.
        if (uniform(0, 3) == 0) x = std::ldexp(x, uniform(-1000, 1000));
        return Value(x);
      }
      case 4: return Value(text());
      case 5: {
        Array a;
        for (int i = uniform(0, 5); i > 0; --i) a.push_back(value(depth + 1));
        return Value(std::move(a));
      }
      default: {
        Object o;
        // The braces evaluate left to right, so the key is drawn before the value. Keys may repeat
        // or be empty.
        for (int i = uniform(0, 5); i > 0; --i) o.push_back(Member{text(), value(depth + 1)});
        return Value(std::move(o));
      }
    }
  }

  std::string damage(std::string text) {
    const int edits = uniform(1, 4);
    static constexpr char alphabet[] = "{}[]\":,0123456789eE+-.tfnul\\ \t\r\n\x01\xc3\xa9\xff/ab";
    // An erase can empty the text; stopping then keeps the upper bound in the next draw from
    // becoming -1.
    for (int i = 0; i < edits && !text.empty(); ++i) {
      const auto at = static_cast<std::size_t>(uniform(0, static_cast<int>(text.size()) - 1));
      // sizeof counts the closing NUL and the bounds are inclusive, so minus 2 lands on the last
      // real character.
      const char c = alphabet[uniform(0, sizeof alphabet - 2)];
      switch (uniform(0, 2)) {
        case 0: text[at] = c; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: text.erase(at, 1);
      }
    }
    return text;
  }

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  std::string text() {
    static const char* pieces[] = {"a", "key", "\"", "\\", "\n", "\x01", "é", "中", "😀", "/", " ", "\x7f"};
    std::string s;
    for (int i = uniform(0, 4); i > 0; --i) s += pieces[uniform(0, 11)];
    return s;
  }
  std::mt19937_64 rng_;
};

std::size_t max_nesting(std::string_view text) {
  // Only meaningful for text the reference reader accepted: brackets inside strings are skipped.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Step over the escaped character, so that an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The bracket counts itself: [[]] gives 2.
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

TEST(JsonRandom, RoundTripAndStrictness) {
  // Only the presence of the variable matters, not its value.
  const auto budget = std::chrono::seconds(std::getenv("QUILLMERE_LONG_FUZZ") ? 300 : 8);
  const auto start = std::chrono::steady_clock::now();
  Generator gen(0x5eed);
  std::size_t documents = 0, damaged_accepted = 0;
  while (std::chrono::steady_clock::now() - start < budget) {
    const Value original = gen.value();
    const std::string text = to_string(original);
    auto back = parse(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message;
    ASSERT_EQ(to_string(*back), text);

    for (int k = 0; k < 8; ++k) {
      std::string bad = gen.damage(text);
      if (gen.uniform(0, 20) == 0) bad = "\xEF\xBB\xBF" + bad;
      if (gen.uniform(0, 40) == 0) bad = std::string(129, '[') + bad + std::string(129, ']');
      // The reference skips a leading byte-order mark, which ours must refuse, so that case is
      // taken out here.
      const bool reference = nlohmann::json::accept(bad) && !bad.starts_with("\xEF\xBB\xBF");
      // The && keeps max_nesting to accepted text, whose brackets balance, so its unsigned depth
      // cannot fall below zero.
      const bool expected = reference && max_nesting(bad) <= max_depth;
      auto ours = parse(bad);
      ASSERT_EQ(static_cast<bool>(ours), expected) << "input: " << bad;
      if (ours) {
        ++damaged_accepted;
        // What we accept writes out and reads back to the same thing.
        ASSERT_EQ(to_string(*parse(to_string(*ours))), to_string(*ours));
      }
    }
    ++documents;
  }
  // Guards against a run that passes because it hardly tested anything.
  EXPECT_GT(documents, 1000u);
  EXPECT_GT(damaged_accepted, 0u);
}

}  // namespace
}  // namespace quillmere::json

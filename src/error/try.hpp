// Propagation of failures as values. `QUILLMERE_TRY(expr)` evaluates a std::expected: a failure returns its
// error from the enclosing function at once, a success yields the value (nothing for std::expected<void, E>).
// It is a g++/clang statement expression, so the value can be used where it is written:
//
//   auto archive = QUILLMERE_TRY(ZipArchive::open(path, limit));
//   QUILLMERE_TRY(write_zone_identifier(target));
#pragma once

#include <expected>
#include <utility>

#define QUILLMERE_TRY(...)                                                                        \
  ({                                                                                              \
    auto&& quillmere_try_result_ = (__VA_ARGS__);                                                 \
    if (!quillmere_try_result_) return std::unexpected(std::move(quillmere_try_result_).error()); \
    std::move(quillmere_try_result_).value();                                                     \
  })

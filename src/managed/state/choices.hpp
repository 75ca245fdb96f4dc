// The player's chosen launch options of one installed version. One JSON form everywhere (command argument,
// build state, state record): only chosen fields are written, in the order console, resolution, controls;
// an unknown or repeated key fails the whole document that holds the record.
#pragma once

#include <optional>
#include <string>

#include "json/schema.hpp"

namespace quillmere::managed {

struct Choices {
  std::optional<std::string> console;
  std::optional<std::string> resolution;
  std::optional<std::string> controls;
  friend bool operator==(const Choices&, const Choices&) = default;
};

}  // namespace quillmere::managed

namespace quillmere::json {
template <>
struct Schema<managed::Choices> {
  static constexpr auto value = record<managed::Choices>(
      "Choices", Positional{3, 3}, Unknown::refuse,
      field<&managed::Choices::console>("console", Read::optional, Write::omit_if_absent),
      field<&managed::Choices::resolution>("resolution", Read::optional, Write::omit_if_absent),
      field<&managed::Choices::controls>("controls", Read::optional, Write::omit_if_absent));
};
}  // namespace quillmere::json

// Which operating system the launcher runs on, in which version, for which processor architecture.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/schema.hpp"

namespace quillmere::hardware {

struct SystemInfo {
  std::string platform;
  std::optional<std::string> version;  // written as null when unknown
  std::string arch;
};

// The first run of digits and full stops with at least two full stops and no empty part ("6.1.0" from
// "6.1.0-18-amd64"), copied as it stands; none when there is no such run.
[[nodiscard]] std::optional<std::string> version_from_text(std::string_view text);

// "Linux", the kernel's version number, "x64"; on Windows "Windows", the number `ver` shows, "x64".
[[nodiscard]] SystemInfo system_info_task();

}  // namespace quillmere::hardware

namespace quillmere::json {

template <>
struct Schema<hardware::SystemInfo> {
  using T = hardware::SystemInfo;
  static constexpr auto value =
      record<T>("SystemInfo", Positional{3, 3}, Unknown::skip, field<&T::platform>("platform"),
                field<&T::version>("version", Read::required_nullable), field<&T::arch>("arch"));
};

}  // namespace quillmere::json

// The score reference of processors and graphics cards compiled into the program, and the name keys that
// match a machine's names against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/schema.hpp"

namespace quillmere::hardware {

struct Model {
  std::string name;
  std::uint32_t score = 0;
  std::uint32_t vram_gb = 0;  // 0 for processors
};

struct Reference {
  std::vector<Model> cpus;
  std::vector<Model> gpus;
};

// Reads a reference document (only white space may follow the object).
[[nodiscard]] json::Result<Reference> read_reference(std::string_view text);

// The embedded reference, read on first use; none for the rest of the process when it does not read.
[[nodiscard]] const std::optional<Reference>& hardware_reference();

// The comparison key of a processor name: "corei7-8700k" from both "Intel(R) Core(TM) i7-8700K CPU @
// 3.70GHz" and "Core i7-8700K (6C/12T)".
[[nodiscard]] std::string normalize_hardware_name(std::string_view name);

// The comparison key of a graphics-card name ("RTX 4070 TI"), or none.
[[nodiscard]] std::optional<std::string> normalize_gpu_name(std::string_view name);

}  // namespace quillmere::hardware

namespace quillmere::json {

template <>
struct Schema<hardware::Model> {
  using T = hardware::Model;
  static constexpr auto value =
      record<T>("Model", Positional{2, 3}, Unknown::skip, field<&T::name>("name"), field<&T::score>("score"),
                field<&T::vram_gb>("vramGb", Read::defaulted, Write::always));
};

template <>
struct Schema<hardware::Reference> {
  using T = hardware::Reference;
  static constexpr auto value = record<T>("Reference", Positional{2, 2}, Unknown::skip,
                                          field<&T::cpus>("cpus"), field<&T::gpus>("gpus"));
};

}  // namespace quillmere::json

// The files the hardware inventory reads (/proc, /sys, the PCI name list) and the free space of a mount
// point, all below one root folder: "/" on a real machine, a fixture tree in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform::hardware {

class SystemSources {
 public:
  virtual ~SystemSources() = default;
  // The whole content of a file given by its absolute path inside the tree, or none when it cannot be read.
  [[nodiscard]] virtual std::optional<std::string> read_file(std::string_view path) const = 0;
  // The entry names of a folder, sorted; empty when it cannot be listed.
  [[nodiscard]] virtual std::vector<std::string> list_folder(std::string_view path) const = 0;
  // The path with every link resolved, still inside the tree (absolute, without the root), or none.
  [[nodiscard]] virtual std::optional<std::string> resolve(std::string_view path) const = 0;
  // Bytes an unprivileged writer may still use on the file system mounted at `mount_point`.
  [[nodiscard]] virtual std::optional<std::uint64_t> free_bytes(std::string_view mount_point) const = 0;
};

// Sources below `root` ("/" for the machine itself). Reads are capped at a few MiB per file.
[[nodiscard]] std::unique_ptr<SystemSources> rooted_sources(std::string root);

}  // namespace quillmere::platform::hardware

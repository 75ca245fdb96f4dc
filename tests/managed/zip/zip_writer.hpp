// Builds zip archives in memory for the tests, with every field a damaged or hostile archive might lie in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::managed::testing {

struct TestEntry {
  std::string name;
  std::string data;
  std::uint16_t method = 8;  // 0 stored, 8 deflate; any other value is written as stored bytes
  std::uint16_t flags = 0x0800;
  std::uint16_t made_by = (3 << 8) | 20;       // Unix
  std::uint32_t external = 0100644u << 16;     // regular file, rw-r--r--
  std::optional<std::uint64_t> declared_size;  // instead of data.size()
  std::optional<std::uint32_t> crc;            // instead of the real CRC-32
};

struct ZipOptions {
  bool zip64 = false;                            // write ZIP64 records (end record and sizes)
  std::optional<std::uint64_t> claimed_entries;  // entry count written in the end record
};

[[nodiscard]] std::string build_zip(const std::vector<TestEntry>& entries, const ZipOptions& options = {});

[[nodiscard]] inline TestEntry folder(std::string name) {
  return {std::move(name), "", 0, 0x0800, (3 << 8) | 20, 040755u << 16};
}

}  // namespace quillmere::managed::testing

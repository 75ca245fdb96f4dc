/*
 * Builds the bytes of a ZIP archive from test entries. Each entry adds its header and data to the
 * output while its directory record collects in a second string, which is appended after the last
 * entry and followed by the end records. Overrides in the entries and options are written as
 * given, without any check, so an archive can contradict its own contents.
 */
#include "zip_writer.hpp"

#include <zlib.h>

namespace quillmere::managed::testing {

namespace {

// Writes the low byte first, as ZIP requires, and drops everything above 16 bits: 0x0304 becomes
// 04 03.
void put16(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, v & 0xFFFFFFFF);
  put32(out, v >> 32);
}

std::string deflate_raw(const std::string& data) {
  // Negative window bits give a raw deflate stream without the zlib header and checksum, which is
  // the form ZIP stores.
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound covers the worst case, so a single call with Z_FINISH can write everything.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string build_zip(const std::vector<TestEntry>& entries, const ZipOptions& options) {
  std::string out, directory;
  for (const TestEntry& e : entries) {
    const std::string stored = e.method == 8 ? deflate_raw(e.data) : e.data;
    const std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
    const std::uint64_t size = e.declared_size.value_or(e.data.size());
    // Taken before the header is appended, since the directory must point at the header's first
    // byte.
    const std::uint64_t offset = out.size();
    const bool wide = options.zip64;
    std::string extra;
    if (wide) {
      // ZIP64 extra field: tag 1, then 24 bytes for three 64-bit values, whose order is fixed.
      put16(extra, 0x0001);
      put16(extra, 24);
      put64(extra, size);
      put64(extra, stored.size());
      put64(extra, offset);
    }
    out += "PK\x03\x04";
    put16(out, wide ? 45 : 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);
    put32(out, crc);
    put32(out, wide ? 0xFFFFFFFF : stored.size());
    put32(out, wide ? 0xFFFFFFFF : size);
    put16(out, e.name.size());
    put16(out, 0);
    out += e.name;
    out += stored;

    directory += "PK\x01\x02";
    put16(directory, e.made_by);
    put16(directory, wide ? 45 : 20);
    put16(directory, e.flags);
    put16(directory, e.method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, wide ? 0xFFFFFFFF : stored.size());
    put32(directory, wide ? 0xFFFFFFFF : size);
    put16(directory, e.name.size());
    put16(directory, extra.size());
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, e.external);
    put32(directory, wide ? 0xFFFFFFFF : offset);
    directory += e.name;
    directory += extra;
  }
  const std::uint64_t directory_offset = out.size();
  const std::uint64_t count = options.claimed_entries.value_or(entries.size());
  out += directory;
  if (options.zip64) {
    const std::uint64_t record = out.size();
    out += "PK\x06\x06";
    // Counts the bytes after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, directory.size());
    put64(out, directory_offset);
    out += "PK\x06\x07";
    put32(out, 0);
    put64(out, record);
    put32(out, 1);
  }
  out += "PK\x05\x06";
  put16(out, 0);
  put16(out, 0);
  // All ones in these fields send the reader to the ZIP64 record.
  put16(out, options.zip64 ? 0xFFFF : count);
  put16(out, options.zip64 ? 0xFFFF : count);
  put32(out, options.zip64 ? 0xFFFFFFFF : directory.size());
  put32(out, options.zip64 ? 0xFFFFFFFF : directory_offset);
  put16(out, 0);
  return out;
}

}  // namespace quillmere::managed::testing

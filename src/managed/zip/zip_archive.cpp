/*
 * Finds and checks the records of a zip file and streams the data of its entries.
 * `ZipArchive::open` locates the end record, loads the central directory and turns it into
 * ZipEntry values; `open_entry` then follows one entry to its local header and answers the data
 * offset that an EntryReader must be given. Every read names its own offset and each reader keeps
 * its own position, so several readers can work on one archive at once. A reader only refers to
 * its archive and entry, which must outlive it.
 */
#include "managed/zip/zip_archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/files.hpp"

namespace quillmere::managed::zip {

namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t local_signature = 0x04034b50;
// The record sizes here cover the fixed parts only; names, extra fields and comments follow them.
// The length of a comment is a 16-bit field, hence 65535.
constexpr std::size_t end_record_size = 22;
constexpr std::size_t max_comment = 65535;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t local_header_size = 30;
// The directory is read into memory; no archive within the entry limit needs more.
constexpr std::uint64_t max_directory_bytes = 512ull * 1024 * 1024;
constexpr std::size_t input_bytes = 256 * 1024;

// Builds the little-endian value byte by byte, so neither alignment nor the byte order of the host
// matters: 0x34 0x12 gives 0x1234. The caller must have checked that the bytes are there.
std::uint16_t u16(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | (std::to_integer<unsigned>(p[1]) << 8));
}
std::uint32_t u32(const std::byte* p) {
  return static_cast<std::uint32_t>(u16(p)) | (static_cast<std::uint32_t>(u16(p + 2)) << 16);
}
std::uint64_t u64(const std::byte* p) {
  return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

// Reads exactly `out.size()` bytes at `offset`; false for a short file.
std::expected<bool, ManagedError> read_exact(const platform::UniqueFd& fd, std::span<std::byte> out,
                                             std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = platform::read_at(fd, out.subspan(done), offset + done);
    if (!n) return std::unexpected(ManagedError::io);
    // Zero bytes before the span is full means the end of the file; a merely short read goes round
    // again.
    if (*n == 0) return false;
    done += *n;
  }
  return true;
}

struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_limit = 0;  // where the directory must end: the first end record
};

std::expected<EndRecord, ManagedError> read_end_record(const platform::UniqueFd& fd, std::uint64_t size) {
  const auto invalid = std::unexpected(ManagedError::invalid_archive);
  if (size < end_record_size) return invalid;
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, end_record_size + max_comment);
  std::vector<std::byte> tail(tail_size);
  auto got = read_exact(fd, tail, size - tail_size);
  if (!got) return std::unexpected(got.error());
  if (!*got) return invalid;

  // The last signature whose record and comment fit in the file.
  std::optional<std::size_t> at;
  // Searches backwards from the last place where 22 bytes fit: in a tail of 100 bytes `i` starts
  // at 78. The comment length is tested too, since the signature bytes may also occur inside a
  // comment.
  for (std::size_t i = tail_size - end_record_size + 1; i-- > 0;) {
    if (u32(&tail[i]) == end_signature && i + end_record_size + u16(&tail[i + 20]) <= tail_size) {
      at = i;
      break;
    }
  }
  if (!at) return invalid;
  const std::byte* r = &tail[*at];
  const std::uint64_t record_offset = size - tail_size + *at;
  const std::uint16_t disk = u16(r + 4), directory_disk = u16(r + 6);
  const std::uint16_t disk_entries = u16(r + 8), total_entries = u16(r + 10);
  EndRecord end{total_entries, u32(r + 12), u32(r + 16), record_offset};

  // A ZIP64 locator sits right before the end record when the archive needs the wide fields.
  bool zip64 = false;
  if (record_offset >= 20) {
    std::byte locator[20];
    auto read = read_exact(fd, locator, record_offset - 20);
    if (!read) return std::unexpected(read.error());
    if (*read && u32(locator) == zip64_locator_signature) {
      if (u32(locator + 4) != 0 || u32(locator + 16) > 1) return invalid;
      const std::uint64_t offset = u64(locator + 8);
      std::byte z[56];
      // The 56 bytes must end at or before the locator; the first test keeps the subtraction from
      // wrapping.
      if (offset > record_offset - 20 || record_offset - 20 - offset < sizeof z) return invalid;
      auto ok = read_exact(fd, z, offset);
      if (!ok) return std::unexpected(ok.error());
      if (!*ok || u32(z) != zip64_end_signature) return invalid;
      if (u32(z + 16) != 0 || u32(z + 20) != 0 || u64(z + 24) != u64(z + 32)) return invalid;
      // The wide record replaces all four values, so the directory must now end at or before this
      // record rather than the classic one.
      end = {u64(z + 32), u64(z + 40), u64(z + 48), offset};
      zip64 = true;
    }
  }
  // With ZIP64 the classic fields may hold markers instead of real numbers, and the wide ones were
  // checked above.
  if (!zip64 && (disk != 0 || directory_disk != 0 || disk_entries != total_entries)) return invalid;
  // Compared by subtraction because offset plus size could wrap. With offset 100 and limit 150, a
  // size of 50 passes and 51 is refused.
  if (end.directory_offset > end.directory_limit ||
      end.directory_size > end.directory_limit - end.directory_offset) {
    return invalid;
  }
  return end;
}

// Replaces the fields that the central header marks as too wide with their ZIP64 extra values.
bool apply_zip64_extra(ZipEntry& entry, std::span<const std::byte> extra, bool wide_uncompressed,
                       bool wide_compressed, bool wide_offset) {
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const std::uint16_t id = u16(&extra[at]);
    const std::uint16_t length = u16(&extra[at + 2]);
    if (at + 4 + length > extra.size()) return false;
    if (id == 0x0001) {
      std::span<const std::byte> field = extra.subspan(at + 4, length);
      std::size_t pos = 0;
      // The field holds only the values marked as too wide, packed in a fixed order, so the three
      // calls below must keep theirs: if only the offset is wide, it is the first 8 bytes.
      auto take = [&](std::uint64_t& value) {
        if (pos + 8 > field.size()) return false;
        value = u64(&field[pos]);
        pos += 8;
        return true;
      };
      if (wide_uncompressed && !take(entry.uncompressed_size)) return false;
      if (wide_compressed && !take(entry.compressed_size)) return false;
      if (wide_offset && !take(entry.local_header_offset)) return false;
      return true;
    }
    at += 4 + length;
  }
  // Without a ZIP64 field the entry is usable only if nothing was marked.
  return !(wide_uncompressed || wide_compressed || wide_offset);
}

}  // namespace

// The high byte of `made_by` is the system and the high half of the attributes is the mode: 0x0314
// with 0x81A40000 gives system 3 and mode 0x81A4, a regular file with permissions 0644.
std::optional<std::uint32_t> ZipEntry::unix_mode() const {
  const unsigned system = made_by >> 8;
  if (system != 3 && system != 19) return std::nullopt;  // Unix, OS X
  const std::uint32_t mode = external_attributes >> 16;
  if (mode == 0) return std::nullopt;
  return mode;
}

std::expected<ZipArchive, ManagedError> ZipArchive::open(const std::filesystem::path& path,
                                                         std::size_t max_entries) {
  auto opened = platform::open_file(path, platform::OpenMode::read);
  if (!opened) return std::unexpected(ManagedError::io);
  auto file = std::make_shared<platform::UniqueFd>(std::move(*opened));
  auto info = platform::probe(*file);
  if (!info) return std::unexpected(ManagedError::io);
  const std::uint64_t size = info->size;

  auto end = read_end_record(*file, size);
  if (!end) return std::unexpected(end.error());
  // This test and the next bound the two allocations below, whose sizes come from the file.
  if (end->entries > max_entries) return std::unexpected(ManagedError::archive_limit);
  if (end->directory_size > max_directory_bytes) return std::unexpected(ManagedError::invalid_archive);

  std::vector<std::byte> directory(end->directory_size);
  auto got = read_exact(*file, directory, end->directory_offset);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::unexpected(ManagedError::invalid_archive);

  std::vector<ZipEntry> entries;
  entries.reserve(end->entries);
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < end->entries; ++i) {
    // `at` never exceeds the directory size, so the subtraction cannot wrap. The fixed header must
    // fit before its length fields are read, and those lengths must fit before the name and extra
    // are.
    if (directory.size() - at < central_header_size) return std::unexpected(ManagedError::invalid_archive);
    const std::byte* h = &directory[at];
    if (u32(h) != central_signature) return std::unexpected(ManagedError::invalid_archive);
    const std::size_t name_length = u16(h + 28), extra_length = u16(h + 30), comment_length = u16(h + 32);
    if (directory.size() - at - central_header_size < name_length + extra_length + comment_length) {
      return std::unexpected(ManagedError::invalid_archive);
    }
    ZipEntry entry;
    entry.made_by = u16(h + 4);
    entry.flags = u16(h + 8);
    entry.method = u16(h + 10);
    entry.crc32 = u32(h + 16);
    entry.compressed_size = u32(h + 20);
    entry.uncompressed_size = u32(h + 24);
    entry.external_attributes = u32(h + 38);
    entry.local_header_offset = u32(h + 42);
    const std::uint16_t start_disk = u16(h + 34);
    entry.raw_name.assign(reinterpret_cast<const char*>(h + central_header_size), name_length);
    const auto extra = std::span<const std::byte>(h + central_header_size + name_length, extra_length);
    // 0xFFFFFFFF in a 32-bit field means that the real value is in the ZIP64 extra. The three
    // flags are computed before the call overwrites the fields.
    if (!apply_zip64_extra(entry, extra, entry.uncompressed_size == 0xFFFFFFFF,
                           entry.compressed_size == 0xFFFFFFFF, entry.local_header_offset == 0xFFFFFFFF)) {
      return std::unexpected(ManagedError::invalid_archive);
    }
    // 0xFFFF is likewise a marker, not a disk number.
    if (start_disk != 0 && start_disk != 0xFFFF) return std::unexpected(ManagedError::invalid_archive);
    entries.push_back(std::move(entry));
    at += central_header_size + name_length + extra_length + comment_length;
  }
  return ZipArchive(std::move(file), size, std::move(entries));
}

std::expected<std::uint64_t, ManagedError> open_entry(const ZipArchive& archive, const ZipEntry& entry) {
  const auto invalid = std::unexpected(ManagedError::invalid_archive);
  // Bit 0: encrypted; bit 6: strong encryption.
  if ((entry.flags & 0x0041) != 0) return invalid;
  if (entry.method != 0 && entry.method != 8) return invalid;
  const std::uint64_t size = archive.file_size();
  if (entry.local_header_offset > size || size - entry.local_header_offset < local_header_size)
    return invalid;
  std::byte header[local_header_size];
  auto got = read_exact(archive.file(), header, entry.local_header_offset);
  if (!got) return std::unexpected(got.error());
  if (!*got || u32(header) != local_signature) return invalid;
  // Uses the lengths in the local header, which may differ from the central ones. A header at 1000
  // with a name of 8 bytes and an extra of 28 puts the data at 1066.
  const std::uint64_t data =
      entry.local_header_offset + local_header_size + u16(header + 26) + u16(header + 28);
  if (data > size || size - data < entry.compressed_size) return invalid;
  return data;
}

// The zlib state points back at its z_stream, so this object must stay at one address; the reader
// holds it by pointer. `ready` keeps `inflateEnd` away from a stream that was never set up.
struct EntryReader::Inflater {
  z_stream stream{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

EntryReader::EntryReader(const ZipArchive& archive, const ZipEntry& entry, std::uint64_t data_offset)
    : archive_(archive),
      entry_(entry),
      next_offset_(data_offset),
      remaining_input_(entry.compressed_size),
      crc_(static_cast<std::uint32_t>(crc32(0, nullptr, 0))) {
  if (entry.method == 8) {
    inflater_ = std::make_unique<Inflater>();
    input_.resize(input_bytes);
    // Negative window bits select raw deflate, the form zip uses, without a zlib header. A failed
    // setup surfaces as `io` in `read`.
    inflater_->ready = inflateInit2(&inflater_->stream, -MAX_WBITS) == Z_OK;
  }
}

// Defined here because destroying the unique_ptr needs the complete Inflater.
EntryReader::~EntryReader() = default;

// Loads the next compressed chunk. zlib reads straight from `input_`, so this may be called only
// when `avail_in` is 0.
std::expected<void, ManagedError> EntryReader::refill() {
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_input_, input_.size()));
  auto got = read_exact(archive_.file(), std::span(input_).first(take), next_offset_);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::unexpected(ManagedError::io);
  next_offset_ += take;
  remaining_input_ -= take;
  inflater_->stream.next_in = reinterpret_cast<Bytef*>(input_.data());
  inflater_->stream.avail_in = static_cast<uInt>(take);
  return {};
}

// Ends the data once the CRC-32 over everything handed out matches. Returning `produced` lets the
// last inflated bytes and the check share one call; later reads answer 0.
std::expected<std::size_t, ManagedError> EntryReader::finish(std::size_t produced) {
  if (crc_ != entry_.crc32) return std::unexpected(ManagedError::io);
  ended_ = true;
  return produced;
}

std::expected<std::size_t, ManagedError> EntryReader::read(std::span<std::byte> out) {
  if (ended_ || out.empty()) return 0;
  if (!inflater_) {
    // Stored: the data is the compressed bytes themselves.
    if (remaining_input_ == 0) return finish(0);
    // For 10 stored bytes and a larger buffer, the first call returns 10 and the second returns 0
    // after the CRC-32 check, so a caller must read up to that 0 to have the data checked.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_input_, out.size()));
    auto got = read_exact(archive_.file(), out.first(take), next_offset_);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(ManagedError::io);
    next_offset_ += take;
    remaining_input_ -= take;
    crc_ = static_cast<std::uint32_t>(
        crc32(crc_, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(take)));
    return take;
  }
  if (!inflater_->ready) return std::unexpected(ManagedError::io);
  z_stream& z = inflater_->stream;
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
  const uInt wanted = z.avail_out;
  // Runs until some output appears: inflate can consume input without producing any, and returning
  // 0 then would look like the end of the data.
  while (z.avail_out == wanted) {
    if (z.avail_in == 0) {
      if (remaining_input_ == 0) return std::unexpected(ManagedError::io);  // data ended inside the stream
      if (auto ok = refill(); !ok) return std::unexpected(ok.error());
    }
    const int status = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = wanted - z.avail_out;
    crc_ = static_cast<std::uint32_t>(
        crc32(crc_, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(produced)));
    if (status == Z_STREAM_END) return finish(produced);
    // Z_BUF_ERROR with no input left only means that zlib wants more; the next round refills or,
    // with nothing remaining, fails.
    if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_in == 0))
      return std::unexpected(ManagedError::io);
    if (produced > 0) return produced;
  }
  return std::unexpected(ManagedError::io);
}

}  // namespace quillmere::managed::zip

/*
 * Renders a shading function to a complete PNG in memory and prints byte arrays as C++ source.
 * rgba_png collects scanlines from the averaged samples, compresses them with zlib as one block
 * and frames them as PNG chunks, which must go out in the order written here. Nothing is kept
 * between calls.
 */
#include "picture.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillmere::picture {

namespace {

void put32be(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

// The checksum covers the type and the data but not the length, so those two are joined in one
// buffer first.
void chunk(Bytes& png, const char* type, const Bytes& data) {
  put32be(png, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32be(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

}  // namespace

unsigned char byte_of(double value) {
  return static_cast<unsigned char>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

Bytes rgba_png(int size, const Shade& shade) {
  Bytes raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < size; ++x) {
      std::array<double, 4> sum{};
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          const auto c = shade((x + (sx + 0.5) / 4) / size, (y + (sy + 0.5) / 4) / size);
          // Colour is weighted by coverage so that transparent samples don't tint an edge: 8
          // opaque red samples and 8 empty ones give red 8 / 8 = 255 and alpha 8 / 16 = 128.
          for (int k = 0; k < 3; ++k) sum[k] += c[k] * c[3];
          sum[3] += c[3];
        }
      for (int k = 0; k < 3; ++k) raw.push_back(byte_of(sum[3] > 0 ? sum[k] / sum[3] : 0));
      raw.push_back(byte_of(sum[3] / 16));
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  // packed_size goes in as the buffer's capacity and comes back as the length used, hence the
  // resize.
  compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(packed_size);
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32be(ihdr, static_cast<std::uint32_t>(size));
  put32be(ihdr, static_cast<std::uint32_t>(size));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  return png;
}

void write_array(std::ostream& out, std::string_view data_name, std::string_view size_name,
                 const Bytes& bytes) {
  // Without extern, a const at namespace scope would be local to its source file.
  out << "extern const unsigned char " << data_name << "[" << bytes.size() << "] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n ";
    out << ' ' << static_cast<int>(bytes[i]) << ',';
  }
  out << "\n};\n";
  out << "extern const std::size_t " << size_name << " = " << bytes.size() << ";\n";
}

}  // namespace quillmere::picture

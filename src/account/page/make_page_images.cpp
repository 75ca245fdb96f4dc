// Draws the two pictures of the sign-in result page and writes them as C++ source: the emblem (a 160 x 160
// RGBA PNG, also the page's favicon) and the background (a 1672 x 941 lossy WebP). Run at build time, so the
// pictures are reproducible from this file alone and no binary art is kept in the repository.
//
// usage: make_page_images OUTPUT.cpp
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void put32be(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
  put32be(png, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32be(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

unsigned char byte_of(double v) {
  return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

// The emblem: a dark disc ringed by a broken orbit in the accent colour, with a quill across it.
std::array<double, 4> emblem(double x, double y) {
  const double dx = x - 0.5, dy = y - 0.5, r = std::sqrt(dx * dx + dy * dy);
  std::array<double, 4> c{0, 0, 0, 0};
  if (r < 0.40) c = {0.08, 0.08, 0.13, 1};
  const double angle = std::atan2(dy, dx);
  if (std::abs(r - 0.46) < 0.025 && std::fmod(angle + 7.0, 1.2) > 0.15) c = {0.55, 0.89, 0.80, 1};
  const double u = (x + (1 - y)) / 2, v = (x - (1 - y)) / std::sqrt(2.0);
  const double half = 0.09 * std::sin(std::clamp((u - 0.25) / 0.5, 0.0, 1.0) * 3.14159265);
  if (r < 0.40 && u > 0.25 && u < 0.75 && std::abs(v) < half) c = {1.0, 0.96, 0.92, 1};
  return c;
}

Bytes emblem_png() {
  constexpr int size = 160;
  Bytes raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < size; ++x) {
      std::array<double, 4> sum{};
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          auto c = emblem((x + (sx + 0.5) / 4) / size, (y + (sy + 0.5) / 4) / size);
          for (int i = 0; i < 3; ++i) sum[i] += c[i] * c[3];
          sum[3] += c[3];
        }
      const double a = sum[3] / 16;
      for (int i = 0; i < 3; ++i) raw.push_back(byte_of(sum[3] > 0 ? sum[i] / sum[3] : 0));
      raw.push_back(byte_of(a));
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(packed_size);
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32be(ihdr, size);
  put32be(ihdr, size);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  return png;
}

// The background: a night coast, sea and sky in bands with a low moon and drifting swells.
Bytes coast_webp() {
  constexpr int width = 1672, height = 941;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      const double horizon = 0.58 + 0.03 * std::sin(u * 9.0);
      double r, g, b;
      if (v < horizon) {
        const double t = v / horizon;
        r = 0.10 + 0.25 * t, g = 0.08 + 0.12 * t, b = 0.20 + 0.22 * t;
        const double mx = u - 0.76, my = v - 0.30, m = std::sqrt(mx * mx + my * my);
        const double glow = std::exp(-m * 9.0);
        r += 0.55 * glow, g += 0.45 * glow, b += 0.35 * glow;
        if (m < 0.035) r = 1.0, g = 0.93, b = 0.82;
      } else {
        const double t = (v - horizon) / (1 - horizon);
        const double swell = 0.5 + 0.5 * std::sin(u * 60.0 + t * 40.0 + std::sin(u * 7.0) * 3.0);
        r = 0.05 + 0.06 * swell * (1 - t), g = 0.16 + 0.12 * swell * (1 - t), b = 0.22 + 0.10 * swell;
      }
      std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      px[0] = byte_of(r), px[1] = byte_of(g), px[2] = byte_of(b);
    }
  }
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeRGB(rgb.data(), width, height, width * 3, 80.0f, &out);
  Bytes webp(out, out + size);
  WebPFree(out);
  return webp;
}

void write_array(std::ofstream& out, const char* name, const Bytes& bytes) {
  out << "extern const unsigned char " << name << "[" << bytes.size() << "] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n ";
    out << ' ' << static_cast<int>(bytes[i]) << ',';
  }
  out << "\n};\n";
  out << "extern const std::size_t " << name << "_size = " << bytes.size() << ";\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_page_images OUTPUT.cpp\n");
    return 2;
  }
  const Bytes logo = emblem_png();
  const Bytes art = coast_webp();
  if (art.empty()) {
    std::fprintf(stderr, "make_page_images: the WebP encoder failed\n");
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << "// Generated by make_page_images; do not edit.\n#include <cstddef>\n\n";
  out << "namespace quillmere::account::loopback {\n";
  write_array(out, "page_logo_png", logo);
  write_array(out, "page_art_webp", art);
  out << "}  // namespace quillmere::account::loopback\n";
  return out ? 0 : 1;
}

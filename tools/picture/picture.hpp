// What the build-time picture programs share: a shading function drawn into an RGBA PNG, each pixel sampled
// 4 x 4 for smooth edges, and bytes written out as a C++ array definition. The pictures are therefore
// reproducible from their sources and no binary art is kept in the repository.
#pragma once

#include <array>
#include <functional>
#include <ostream>
#include <string_view>
#include <vector>

namespace quillmere::picture {

using Bytes = std::vector<unsigned char>;

// The colour at a point of the unit square (x to the right, y down) as straight red, green, blue and
// coverage, each in [0, 1].
using Shade = std::function<std::array<double, 4>(double x, double y)>;

// A `size` x `size` 8-bit RGBA PNG of `shade`.
[[nodiscard]] Bytes rgba_png(int size, const Shade& shade);

// "extern const unsigned char <data_name>[N] = {...};" and "extern const std::size_t <size_name> = N;".
void write_array(std::ostream& out, std::string_view data_name, std::string_view size_name,
                 const Bytes& bytes);

// A colour channel in [0, 1] as a byte.
[[nodiscard]] unsigned char byte_of(double value);

}  // namespace quillmere::picture

/*
 * Turns the hardware snapshot into JSON text and back through the schemas declared beside its
 * types.
 */
#include "hardware/snapshot.hpp"

namespace quillmere::hardware {

json::Result<HardwareSnapshot> read_snapshot(std::string_view text) {
  return json::decode_text<HardwareSnapshot>(text);
}

std::string write_snapshot(const HardwareSnapshot& snapshot) {
  std::string out;
  json::encode_into(snapshot, out);
  return out;
}

}  // namespace quillmere::hardware

/*
 * Finds the built file for a request path, unpacks it and names its media type. `serve_asset`
 * turns the path into candidate keys and asks `asset_bytes` for each in turn, which searches the
 * sorted table and decodes the entry afresh on every call. The table is never changed. Served
 * bytes are owned by the result, while `page_script_hashes` returns views that need the table's
 * strings to stay alive.
 */
#include "shell/rules/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quillmere::shell::rules {
namespace {

// Streams through fixed 4096-byte windows so a corrupt entry cannot make the decoder ask for unbounded room
// in one step; the output grows as the data really decodes.
std::optional<std::string> brotli_decode(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(compressed.size());
  constexpr std::size_t window = 4096;
  std::size_t offset = 0;
  uint8_t buffer[window];
  for (;;) {
    // With 5000 bytes the decoder is offered 4096 first and, once it has taken them all, the
    // remaining 904.
    std::size_t in_avail = std::min(window, compressed.size() - offset);
    const auto* in = reinterpret_cast<const uint8_t*>(compressed.data() + offset);
    const uint8_t* next_in = in;
    std::size_t out_avail = window;
    uint8_t* next_out = buffer;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &in_avail, &next_in, &out_avail, &next_out, nullptr);
    // The decoder can stop with input unread when the output window is full, so the offset moves
    // only by what it consumed and the rest is offered again.
    offset += static_cast<std::size_t>(next_in - in);
    out.append(reinterpret_cast<const char*>(buffer), window - out_avail);
    // Bytes left over after the end of the stream make the whole entry invalid.
    if (r == BROTLI_DECODER_RESULT_SUCCESS)
      return offset == compressed.size() ? std::optional(std::move(out)) : std::nullopt;
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // The data is cut short. Without this exit the loop would go on offering empty input for ever.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && offset == compressed.size()) return std::nullopt;
  }
}

const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  // The binary search relies on the entries being sorted by key. It yields the first key not less
  // than the one sought, so equality still has to be tested.
  auto it = std::ranges::lower_bound(table.entries, key, {}, &AssetEntry::key);
  return it != table.entries.end() && it->key == key ? &*it : nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.ends_with(suffix);
}

}  // namespace

std::optional<std::string> asset_bytes(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = find_entry(table, key);
  if (!entry) return std::nullopt;
  return brotli_decode(entry->compressed);
}

// A key with no page entry gets just the global hashes.
std::vector<std::string_view> page_script_hashes(const AssetTable& table, std::string_view key) {
  std::vector<std::string_view> out(table.global_hashes.begin(), table.global_hashes.end());
  for (const PageHashes& page : table.page_hashes) {
    if (page.key == key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view path = request_path;
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.ends_with('/')) path.remove_suffix(1);
  // "/map/" becomes "/map" and tries "/map", "/map.html", "/map/index.html", then "/index.html".
  const std::string base = path.empty() ? std::string("/index.html") : "/" + std::string(path);
  for (const std::string& key : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    // An entry that fails to decompress is passed over like a missing one. The returned key names
    // the file really served, which for an unknown route is the start page.
    if (auto bytes = asset_bytes(table, key)) return ServedAsset{key, std::move(*bytes)};
  }
  return std::nullopt;
}

std::string_view media_type(std::string_view key, std::string_view bytes) {
  struct Suffix {
    std::string_view suffix, type;
  };
  static constexpr Suffix by_name[] = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},    {".jpeg", "image/jpeg"},       {".webp", "image/webp"},
      {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},    {".txt", "text/plain"},        {".wasm", "application/wasm"},
  };
  for (const Suffix& s : by_name) {
    if (ends_with(key, s.suffix)) return s.type;
  }
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  // RIFF is a container for other formats too, so the tag at byte 8 decides. The size test comes
  // first because `substr` throws when its start lies past the end.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  if (bytes.starts_with("GIF8")) return "image/gif";
  return "application/octet-stream";
}

}  // namespace quillmere::shell::rules

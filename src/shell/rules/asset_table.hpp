// The front end's built files, compiled into the program brotli-compressed, and the way a request of the web
// view on the application origin is answered from them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::shell::rules {

struct AssetEntry {
  std::string_view key;         // "/assets/index-abc.js": the path inside the build folder with a leading "/"
  std::string_view compressed;  // brotli
};

struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;  // "'sha256-…'" sources of the page's inline scripts
};

struct AssetTable {
  std::span<const AssetEntry> entries;              // sorted by key
  std::span<const std::string_view> global_hashes;  // one per script file of the build
  std::span<const PageHashes> page_hashes;
};

// The table generated from the front end's build at compile time.
const AssetTable& embedded_assets();

// The decompressed bytes of `key`, or nothing when the key is absent or its bytes do not decompress.
[[nodiscard]] std::optional<std::string> asset_bytes(const AssetTable& table, std::string_view key);

// The script hashes of a page: the global ones followed by the page's own.
[[nodiscard]] std::vector<std::string_view> page_script_hashes(const AssetTable& table, std::string_view key);

struct ServedAsset {
  std::string key;
  std::string bytes;
};

// Answers a request path ("/", "/assets/x.js", "/some/route/"): drops a trailing "/", then tries the path,
// the path with ".html", the path with "/index.html" and last "index.html". Nothing when none is there.
[[nodiscard]] std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

// The media type of a served file, from its name and, where the name says nothing, its first bytes.
[[nodiscard]] std::string_view media_type(std::string_view key, std::string_view bytes);

}  // namespace quillmere::shell::rules

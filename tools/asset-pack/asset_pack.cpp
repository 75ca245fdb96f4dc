// quillmere-asset-pack: turns the front end's build folder into the program's compiled-in asset table.
//
//   quillmere-asset-pack <output.cpp> <build folder> [<fallback folder>]
//
// The fallback folder is used when the build folder has no "index.html" (the front end is not built yet).
// Every file is stored brotli-compressed under its path with a leading "/", and the content-security policy's
// script hashes are computed: one per script file of the build, and per HTML page one per inline script. The
// output depends only on the input files (sorted walk, fixed compression settings), so it is reproducible,
// and it is rewritten only when it changes, so an unchanged front end costs no rebuild.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Asset {
  std::string key;
  std::string bytes;
};

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// The policy's hash-source form: "'sha256-" + base64 of the digest + "'".
std::string hash_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n)) + "'";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The text of each <script> element without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  const std::string text = lower(html);
  for (std::size_t at = text.find("<script"); at != std::string::npos; at = text.find("<script", at + 1)) {
    const std::size_t open_end = text.find('>', at);
    if (open_end == std::string::npos) break;
    const std::string tag = text.substr(at, open_end - at);
    const std::size_t close = text.find("</script", open_end);
    if (close == std::string::npos) break;
    const bool external = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                          tag.find("\nsrc=") != std::string::npos;
    if (!external) out.push_back(html.substr(open_end + 1, close - open_end - 1));
    at = close;
  }
  return out;
}

void put_literal(std::string& out, std::string_view bytes) {
  out += "    \"";
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= 100) {
      out += "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"' && c != '?') {
      out.push_back(static_cast<char>(c));
      ++column;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o",
                    c);  // always three digits, so no digit can follow into it
      out += escape;
      column += 4;
    }
  }
  out += "\"";
}

std::string literal(std::string_view text) {
  std::string out;
  put_literal(out, text);
  return out.substr(4);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: quillmere-asset-pack <output.cpp> <build folder> [<fallback folder>]\n");
    return 2;
  }
  const fs::path output = argv[1];
  fs::path root = argv[2];
  std::error_code ec;
  if (!fs::is_regular_file(root / "index.html", ec) && argc == 4) root = argv[3];
  if (!fs::is_regular_file(root / "index.html", ec)) {
    std::fprintf(stderr, "quillmere-asset-pack: %s has no index.html\n", root.c_str());
    return 1;
  }

  std::vector<Asset> assets;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    auto bytes = read_file(it->path());
    if (!bytes) {
      std::fprintf(stderr, "quillmere-asset-pack: cannot read %s\n", it->path().c_str());
      return 1;
    }
    assets.push_back({"/" + fs::relative(it->path(), root).generic_string(), std::move(*bytes)});
  }
  if (ec) {
    std::fprintf(stderr, "quillmere-asset-pack: %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }
  std::ranges::sort(assets, {}, &Asset::key);

  std::string out =
      "// Generated by quillmere-asset-pack from the front end's build; do not edit.\n"
      "#include \"shell/rules/asset_table.hpp\"\n\n"
      "namespace quillmere::shell::rules {\nnamespace {\n\n";
  std::string entries, globals, pages, page_lists;
  std::size_t page_count = 0;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const Asset& a = assets[i];
    auto compressed = brotli(a.bytes);
    if (!compressed) {
      std::fprintf(stderr, "quillmere-asset-pack: cannot compress %s\n", a.key.c_str());
      return 1;
    }
    out += "constexpr char data_" + std::to_string(i) + "[] =\n";
    put_literal(out, *compressed);
    out += ";\n";
    entries += "    {" + literal(a.key) + ", {data_" + std::to_string(i) + ", " +
               std::to_string(compressed->size()) + "}},\n";
    if (a.key.ends_with(".js") || a.key.ends_with(".mjs"))
      globals += "    " + literal(hash_source(a.bytes)) + ",\n";
    if (a.key.ends_with(".html")) {
      const std::string list = "page_" + std::to_string(page_count++);
      std::string hashes;
      for (const std::string& script : inline_scripts(a.bytes))
        hashes += "    " + literal(hash_source(script)) + ",\n";
      if (hashes.empty()) {
        pages += "    {" + literal(a.key) + ", {}},\n";
      } else {
        page_lists += "constexpr std::string_view " + list + "[] = {\n" + hashes + "};\n";
        pages += "    {" + literal(a.key) + ", " + list + "},\n";
      }
    }
  }
  out += "\nconstexpr AssetEntry entries[] = {\n" + entries + "};\n";
  out += globals.empty() ? "constexpr std::span<const std::string_view> global_hashes;\n"
                         : "constexpr std::string_view global_hashes[] = {\n" + globals + "};\n";
  out += page_lists;
  out += "constexpr PageHashes page_hashes[] = {\n" + pages + "};\n";
  out +=
      "constexpr AssetTable table{entries, global_hashes, page_hashes};\n\n}  // namespace\n\n"
      "const AssetTable& embedded_assets() { return table; }\n\n}  // namespace quillmere::shell::rules\n";

  if (auto existing = read_file(output); existing && *existing == out) return 0;
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out;
    if (!file.flush()) {
      std::fprintf(stderr, "quillmere-asset-pack: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  fs::rename(temporary, output, ec);
  if (ec) {
    std::fprintf(stderr, "quillmere-asset-pack: cannot write %s: %s\n", output.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}

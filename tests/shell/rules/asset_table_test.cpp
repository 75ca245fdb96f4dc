/*
 * Checks lookup in a compressed asset table: how a request path falls back to a key, when stored
 * bytes count as absent, how a media type is chosen and which script hashes a page gets. The
 * fixture compresses a small set of files, damages one and points a table at the entries.
 * serve_asset is tested with its fallbacks, asset_bytes as the exact lookup without them. Several
 * tests address the fixture's vectors by position, so the order in SetUp matters.
 */
#include "shell/rules/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace quillmere::shell::rules {
namespace {

// size goes in as the capacity of out and comes back as the number of bytes written, so out is cut
// to it afterwards. Leftover zeros would otherwise become part of the stored data.
std::string compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A build folder like the front end's: an entry page, a folder with its own index, one without, and a
// broken entry.
class AssetTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    big_ = std::string(100000, 'x') + "end";
    // Keys are added in ascending order, as the generator writes them. Their positions are used
    // elsewhere: 1 is /big.bin, 2 is /broken.css and 4 is /index.html.
    add("/assets/app.js", "console.log(1)");
    add("/big.bin", big_);
    add("/broken.css", "");
    add("/docs/index.html", "<p>docs</p>");
    add("/index.html", "<p>entry</p>");
    add("/page.html", "<p>page</p>");
    compressed_[2] = "\x1b\x03\x00garbage";  // /broken.css does not decompress
    // Entries are built only after the last add and after the bytes at position 2 were replaced,
    // so no later growth or assignment can leave an entry out of date.
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], compressed_[i]});
    table_.entries = entries_;
  }
  void add(std::string key, std::string_view bytes) {
    keys_.push_back(std::move(key));
    compressed_.push_back(compress(bytes));
  }
  std::string served_key(std::string_view path) {
    auto a = serve_asset(table_, path);
    return a ? a->key : "<none>";
  }

  std::string big_;
  std::vector<std::string> keys_, compressed_;
  std::vector<AssetEntry> entries_;
  AssetTable table_;
};

TEST_F(AssetTableTest, FallbacksEndAtTheEntryPage) {
  // /page finds /page.html, and /docs, which has no /docs.html, finds /docs/index.html; a trailing
  // slash changes neither. No path here has both forms, so the table does not pin which one wins.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/page", "/page.html"},
      {"/page/", "/page.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets", "/index.html"},  // a folder without its own index
      {"/no/such/route", "/index.html"},
      {"/broken.css", "/index.html"},  // undecodable bytes count as absent
      {"/Assets/app.js", "/index.html"},
  };
  for (auto [path, key] : cases) EXPECT_EQ(served_key(path), key) << path;
  EXPECT_EQ(serve_asset(table_, "/assets/app.js")->bytes, "console.log(1)");
  // These 100003 bytes are nearly all the same letter and compress to very little, so the output
  // must grow far beyond the input. The different ending shows that the tail arrives too.
  EXPECT_EQ(asset_bytes(table_, "/big.bin"), big_);
  // The exact lookup has no fallback: serve_asset answers the same path with the entry page.
  EXPECT_FALSE(asset_bytes(table_, "/broken.css"));
  EXPECT_FALSE(asset_bytes(table_, "/missing"));
}

TEST_F(AssetTableTest, NoEntryPageMeansNoAnswer) {
  entries_.erase(entries_.begin() + 4);
  // The table has to be pointed at entries_ again, because the erase made the vector shorter.
  table_.entries = entries_;
  EXPECT_FALSE(serve_asset(table_, "/no/such/route"));
}

// Half of the compressed data can still decode to a valid beginning; that part must not be handed
// out as the file.
TEST_F(AssetTableTest, TruncatedDataIsRefused) {
  std::string cut = compressed_[1].substr(0, compressed_[1].size() / 2);
  const AssetEntry one[] = {{"/big.bin", cut}};
  AssetTable table{one, {}, {}};
  EXPECT_FALSE(asset_bytes(table, "/big.bin"));
}

TEST(AssetMediaType, FromNameThenContent) {
  EXPECT_EQ(media_type("/index.html", ""), "text/html");
  EXPECT_EQ(media_type("/assets/index-x.js", ""), "text/javascript");
  EXPECT_EQ(media_type("/assets/index-x.css", ""), "text/css");
  EXPECT_EQ(media_type("/brand/a.png", ""), "image/png");
  EXPECT_EQ(media_type("/posters/a.jpg", ""), "image/jpeg");
  EXPECT_EQ(media_type("/stage/a.webp", ""), "image/webp");
  EXPECT_EQ(media_type("/blob", "\x89PNG\r\n\x1a\nrest"), "image/png");
  // The length is given because the RIFF size field contains zero bytes. The 16 bytes reach past
  // the WEBP mark at offset 8.
  EXPECT_EQ(media_type("/blob", std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
  EXPECT_EQ(media_type("/blob", "plain"), "application/octet-stream");
}

// The global hashes apply to every page and come first; a page without its own hashes still gets
// them.
TEST(AssetHashes, GlobalThenPageOwn) {
  const std::string_view global[] = {"'sha256-g1'", "'sha256-g2'"};
  const std::string_view own[] = {"'sha256-p'"};
  const PageHashes pages[] = {{"/index.html", {}}, {"/other.html", own}};
  AssetTable table{{}, global, pages};
  EXPECT_EQ(page_script_hashes(table, "/index.html"),
            (std::vector<std::string_view>{"'sha256-g1'", "'sha256-g2'"}));
  EXPECT_EQ(page_script_hashes(table, "/other.html"),
            (std::vector<std::string_view>{"'sha256-g1'", "'sha256-g2'", "'sha256-p'"}));
}

}  // namespace
}  // namespace quillmere::shell::rules

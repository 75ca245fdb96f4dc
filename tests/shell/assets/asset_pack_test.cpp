// The build-time generator of the asset table, run on small build folders.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so callers first assert that the
// generator succeeded.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Builds the quoted form a content policy uses. The 32-byte digest encodes to 44 characters, and
// EVP_EncodeBlock adds a zero that its return value does not count, so 45 of the 64 bytes are
// used.
std::string hash_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char encoded[64];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n)) + "'";
}

class AssetPack : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quillmere-asset-pack-" + std::to_string(::getpid()));
    // A run that was killed may have left a folder under the same process id; old files in it
    // would be packed too.
    fs::remove_all(root_);
    write(root_ / "dist/index.html",
          "<html><script type=\"module\" src=\"/assets/app-1.js\"></script><script>window.x = "
          "1;</script></html>");
    write(root_ / "dist/assets/app-1.js", "export const a = 1;\n");
    // The explicit length of 20 keeps the zero bytes, which would otherwise end the string early;
    // it covers 19 written bytes and the literal's own terminator. The quote, backslash and
    // question mark are characters that need care in generated C++ source.
    write(root_ / "dist/brand/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0binary\"\\?", 20));
    write(root_ / "placeholder/index.html", "<p>placeholder</p>");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The paths are single-quoted for the shell, so they must not contain a single quote themselves.
  // The result is the raw status from std::system, which the tests only compare with zero.
  int pack(const fs::path& out, const fs::path& dist, const fs::path& fallback) {
    const std::string command = std::string(QUILLMERE_ASSET_PACK) + " '" + out.string() + "' '" +
                                dist.string() + "' '" + fallback.string() + "' 2>/dev/null";
    return std::system(command.c_str());
  }

  fs::path root_;
};

TEST_F(AssetPack, KeysHashesAndReproducibleOutput) {
  ASSERT_EQ(pack(root_ / "a.cpp", root_ / "dist", root_ / "placeholder"), 0);
  const std::string out = read(root_ / "a.cpp");
  const auto at = [&](std::string_view s) { return out.find(s); };
  // Sorted keys with a leading "/".
  ASSERT_NE(at("\"/assets/app-1.js\""), std::string::npos);
  // Offsets in the generated text stand for the order of the table.
  EXPECT_LT(at("\"/assets/app-1.js\""), at("\"/brand/logo.png\""));
  EXPECT_LT(at("\"/brand/logo.png\""), at("\"/index.html\""));
  // One global hash per script file, and the entry page's inline script under its own key.
  EXPECT_NE(at(hash_source("export const a = 1;\n")), std::string::npos);
  EXPECT_NE(at(hash_source("window.x = 1;")), std::string::npos);
  EXPECT_EQ(at("placeholder"), std::string::npos);

  // The second run writes to another file name, so equal text also shows that neither the output
  // path nor the time of the run gets into it.
  ASSERT_EQ(pack(root_ / "b.cpp", root_ / "dist", root_ / "placeholder"), 0);
  EXPECT_EQ(read(root_ / "b.cpp"), out);
}

TEST_F(AssetPack, PlaceholderWhenTheFrontEndIsNotBuilt) {
  ASSERT_EQ(pack(root_ / "a.cpp", root_ / "missing", root_ / "placeholder"), 0);
  const std::string out = read(root_ / "a.cpp");
  EXPECT_NE(out.find("\"/index.html\""), std::string::npos);
  EXPECT_EQ(out.find("app-1.js"), std::string::npos);
  // With neither folder present the generator must fail and leave no output file, which a later
  // build step could mistake for a good table. c.cpp is a name no earlier run wrote.
  EXPECT_NE(pack(root_ / "c.cpp", root_ / "missing", root_ / "missing-too"), 0);
  EXPECT_FALSE(fs::exists(root_ / "c.cpp"));
}

}  // namespace

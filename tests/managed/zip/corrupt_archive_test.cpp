// Feeds the extractor thousands of damaged archives: every one must end in a result or one of the
// extraction's codes, never in a crash, a hang or a write outside the destination.
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "managed/files/digest.hpp"
#include "managed/zip/extract_zip.hpp"
#include "platform/random.hpp"
#include "zip_writer.hpp"

namespace quillmere::managed::testing {
namespace {

namespace fs = std::filesystem;

// Builds a valid archive of one to six entries with distinct names. Files go to dir0 or dir1 by
// the parity of their index, so several can share a folder, with or without an entry for it. Three
// bytes in four are 'a', which gives deflate something to compress.
std::string seed_archive(std::mt19937_64& random) {
  std::vector<TestEntry> entries;
  const int count = 1 + static_cast<int>(random() % 6);
  for (int i = 0; i < count; ++i) {
    std::string data(random() % 5000, '\0');
    for (char& c : data) c = static_cast<char>(random() % 4 == 0 ? random() : 'a');
    if (random() % 5 == 0) {
      entries.push_back(folder("dir" + std::to_string(i) + "/"));
    } else {
      entries.push_back({"dir" + std::to_string(i % 2) + "/file" + std::to_string(i), data,
                         static_cast<std::uint16_t>(random() % 2 ? 8 : 0)});
    }
  }
  return build_zip(entries, {.zip64 = random() % 4 == 0});
}

// Makes one to six edits in place, stopping early if a truncation leaves nothing.
void damage(std::string& bytes, std::mt19937_64& random) {
  const int edits = 1 + static_cast<int>(random() % 6);
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    // Half of the edits hit the last 200 bytes, where the directory and the end record are.
    const std::size_t window = random() % 2 ? std::min<std::size_t>(bytes.size(), 200) : bytes.size();
    // With 1000 bytes and a window of 200, this picks an offset from 800 to 999.
    const std::size_t at = bytes.size() - window + random() % window;
    // The edits flip a bit, replace a byte, write up to four 0xff bytes (the mark that sends a
    // reader to the ZIP64 fields), cut the archive off, or insert one to eight equal bytes, which
    // shifts all offsets behind them.
    switch (random() % 5) {
      case 0:
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
        break;
      case 1:
        bytes[at] = static_cast<char>(random());
        break;
      case 2:
        for (std::size_t i = at; i < std::min(bytes.size(), at + 4); ++i) bytes[i] = '\xff';
        break;
      case 3:
        bytes.resize(at);
        break;
      default:
        bytes.insert(at, std::string(1 + random() % 8, static_cast<char>(random())));
        break;
    }
  }
}

TEST(CorruptArchives, NeverCrashNorWriteOutsideTheDestination) {
  const fs::path root =
      fs::temp_directory_path() / ("quillmere-zip-corrupt-" + platform::random_alphanumeric(8));
  fs::remove_all(root);
  fs::create_directories(root / "outside");
  // The fixed seed repeats the same sequence on each run, so the round number in a failure message
  // leads back to the same archive.
  std::mt19937_64 random(20261219);
  const int rounds = 2500;
  int extracted = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string bytes = seed_archive(random);
    damage(bytes, random);
    { std::ofstream(root / "package.zip", std::ios::binary | std::ios::trunc) << bytes; }
    // Emptied each round, so files of an earlier round can neither block this one nor pass for its
    // output.
    fs::remove_all(root / "payload");
    fs::create_directories(root / "payload");
    std::vector<InstalledFile> files;
    // The budget is 1048576 bytes, while an undamaged seed holds at most 6 * 4999 = 29994, so only
    // damaged sizes can exceed it.
    auto result = zip::extract_zip_package(root / "package.zip", root / "payload", 1 << 20, files);
    if (result) {
      ++extracted;
      for (const auto& f : files) {
        auto digest = file_sha256_hex(root / "payload" / f.path);
        ASSERT_TRUE(digest) << "round " << round << ": " << f.path;
        EXPECT_EQ(*digest, f.digest) << "round " << round;
      }
    } else {
      const ManagedError e = result.error();
      EXPECT_TRUE(e == ManagedError::io || e == ManagedError::invalid_archive ||
                  e == ManagedError::archive_limit || e == ManagedError::unsafe_path ||
                  e == ManagedError::size_mismatch)
          << "round " << round << ": " << error_code_text(e);
      // A refusal must take back whatever was already written and listed.
      EXPECT_TRUE(files.empty());
      EXPECT_TRUE(fs::is_empty(root / "payload")) << "round " << round;
    }
    std::size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
      (void)entry;
      ++beside;
    }
    // The three are package.zip, payload and outside.
    ASSERT_EQ(beside, 3u) << "round " << round << ": something appeared beside the destination";
    ASSERT_TRUE(fs::is_empty(root / "outside")) << "round " << round;
  }
  // The damage must leave some archives readable, or the test would only exercise the end record.
  EXPECT_GT(extracted, rounds / 100);
  // Reached only if no ASSERT failed; otherwise the folder stays, with the failing round's
  // package.zip in it.
  fs::remove_all(root);
}

}  // namespace
}  // namespace quillmere::managed::testing

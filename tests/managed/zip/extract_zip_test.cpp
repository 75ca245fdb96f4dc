/*
 * Checks what extracting a package puts on disk, which archives are refused with which code, and
 * what remains after a refusal. A test describes an archive as a list of entries, build_zip turns
 * it into bytes, and the fixture's extract writes them to package.zip and unpacks that into
 * payload. The outside folder is a target that must stay untouched. The payload and the list of
 * extracted files carry over between calls within one test, so a test that extracts repeatedly
 * resets them where leftovers would matter.
 */
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "../../support/links.hpp"
#include "../../support/zone_marks.hpp"
#include "managed/files/digest.hpp"
#include "managed/zip/extract_zip.hpp"
#include "platform/extended_attribute.hpp"
#include "platform/fault_point.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "zip_writer.hpp"

namespace quillmere::managed::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh root with an empty payload and an empty outside folder, and removes it
// afterwards.
class ExtractZip : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unique per process: the plain and the sanitizer trees may run these tests at the same time.
    root = fs::temp_directory_path() / ("quillmere-zip-" + platform::random_alphanumeric(8));
    fs::remove_all(root);
    fs::create_directories(root / "payload");
    fs::create_directories(root / "outside");
  }
  void TearDown() override { fs::remove_all(root); }

  // Replaces package.zip and unpacks it into payload. The inner scope closes the stream, so all
  // bytes are on disk before the extractor opens the file. The default budget of 2^40 bytes is far
  // above the test data, so the size limit matters only to tests that pass their own.
  std::expected<void, ManagedError> extract(const std::string& bytes, std::uint64_t budget = 1ull << 40) {
    { std::ofstream(root / "package.zip", std::ios::binary) << bytes; }
    return zip::extract_zip_package(root / "package.zip", root / "payload", budget, files);
  }

  // Everything below the payload and beside it, so a test can say nothing was left anywhere.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.path().filename() != "package.zip") out.push_back(fs::relative(e.path(), root).generic_string());
    }
    // Directory iteration has no fixed order; sorting lets tests compare against a literal list.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Returns an empty string for a missing file too, so comparing with empty content does not prove
  // that the file exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root;
  // Filled by the extractor with the path and digest of each extracted file; folder entries do not
  // appear in it.
  std::vector<InstalledFile> files;
};

TEST_F(ExtractZip, WritesFilesInDirectoryOrderWithDigestsAndMarks) {
  std::string big(300000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  // Each entry covers one rule: a backslash in a name becomes a folder separator, a stored entry
  // works like a deflated one, an empty file is still written and listed, and a/b/c is created
  // although no entry names those folders. The setuid entry carries mode 0104777 in the upper 16
  // bits of its attributes, yet must end up as 0644.
  const std::vector<TestEntry> entries = {
      folder("Data/"),
      {"Data/big.bin", big},
      {"bin\\game.dll", "dll bytes", 0},
      {"setuid", "s", 8, 0x0800, (3 << 8) | 20, 0104777u << 16},
      {"empty.txt", ""},
      {"a/b/c/deep.txt", "deep"},
  };
  ASSERT_TRUE(extract(build_zip(entries)));
  // Six entries give five files, since the folder entry is not listed.
  ASSERT_EQ(files.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> expected = {{"Data/big.bin", big},
                                                                     {"bin/game.dll", "dll bytes"},
                                                                     {"setuid", "s"},
                                                                     {"empty.txt", ""},
                                                                     {"a/b/c/deep.txt", "deep"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(files[i].path, expected[i].first);
    EXPECT_EQ(files[i].digest, sha256_hex_bytes(expected[i].second));
    EXPECT_EQ(read(root / "payload" / expected[i].first), expected[i].second);
    auto fd = platform::open_file(root / "payload" / expected[i].first, platform::OpenMode::read);
    ASSERT_TRUE(fd);
    SCOPED_TRACE(expected[i].first);
    quillmere::testing::expect_mark(*fd, "user.Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n");
  }
  // No mode bits come from the archive.
  EXPECT_EQ(platform::probe(root / "payload/setuid")->mode, 0644u);
}

TEST_F(ExtractZip, RefusalsLeaveNothingBehind) {
  // Placed first in each case, so every refusal has a valid entry before it that must not remain
  // on disk.
  const TestEntry good{"ok/first.txt", "first"};
  // 0120777 is the Unix mode of a symbolic link; the high byte of made_by, 3, tells the reader
  // that the attributes hold a Unix mode.
  auto link = TestEntry{"link", "target", 0, 0x0800, (3 << 8) | 20, 0120777u << 16};
  // Bit 0 of the flags marks the entry as encrypted; 0x0800 declares the name as UTF-8.
  auto encrypted = TestEntry{"secret", "x", 0, 0x0801};
  auto bzip2 = TestEntry{"packed", "x", 12};
  struct Case {
    const char* name;
    std::vector<TestEntry> entries;
    ManagedError expected;
  };
  // The positional values after the name and data are method, flags, made_by, attributes, declared
  // size and CRC. "12345" holds 5 bytes, so declaring 4 or 6 is wrong in either direction, and the
  // bomb declares 10 bytes for 50 million. The name with a NUL needs its explicit length, or the
  // string would end at "a". Names that differ only in case count as the same, also between a file
  // and a folder.
  const std::vector<Case> cases = {
      {"escaping", {good, {"../evil.dll", "x"}}, ManagedError::unsafe_path},
      {"escaping inside", {good, {"ok/../../evil.dll", "x"}}, ManagedError::unsafe_path},
      {"absolute", {good, {"/abs.dll", "x"}}, ManagedError::unsafe_path},
      {"drive letter", {good, {"C:/x.dll", "x"}}, ManagedError::unsafe_path},
      {"device name", {good, {"con.txt", "x"}}, ManagedError::unsafe_path},
      {"empty name", {good, {"/", ""}}, ManagedError::unsafe_path},
      {"nul in name", {good, {std::string("a\0b", 3), "x"}}, ManagedError::unsafe_path},
      {"not utf-8", {good, {"caf\x82.txt", "x"}}, ManagedError::unsafe_path},
      {"symbolic link", {good, link}, ManagedError::unsafe_path},
      {"names differing in case", {good, folder("Data/"), {"data", "x"}}, ManagedError::unsafe_path},
      {"file then folder of one name", {good, {"x", "1"}, folder("X\\")}, ManagedError::unsafe_path},
      {"encrypted", {good, encrypted}, ManagedError::invalid_archive},
      {"other method", {good, bzip2}, ManagedError::invalid_archive},
      {"data longer than declared",
       {good, {"long", "12345", 8, 0x0800, (3 << 8) | 20, 0100644u << 16, 4}},
       ManagedError::size_mismatch},
      {"data shorter than declared",
       {good, {"short", "12345", 0, 0x0800, (3 << 8) | 20, 0100644u << 16, 6}},
       ManagedError::size_mismatch},
      {"bad crc",
       {good, {"crc", "12345", 8, 0x0800, (3 << 8) | 20, 0100644u << 16, std::nullopt, 1234}},
       ManagedError::io},
      {"a bomb: tiny declared size, large data",
       {good, {"bomb", std::string(50'000'000, '\0'), 8, 0x0800, (3 << 8) | 20, 0100644u << 16, 10}},
       ManagedError::size_mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.clear();
    EXPECT_EQ(extract(build_zip(c.entries)).error(), c.expected);
    EXPECT_TRUE(files.empty());
    // Even the ok folder must be gone. This also leaves the payload empty for the next case.
    EXPECT_EQ(tree(), (std::vector<std::string>{"outside", "payload"}));
  }
}

// The sizes add up to 1000, so a budget of 999 refuses the archive and 1000 accepts it: the limit
// is inclusive.
TEST_F(ExtractZip, BudgetCoversDeclaredSizesExactly) {
  const std::vector<TestEntry> entries = {{"a", std::string(600, 'a')}, {"b", std::string(400, 'b')}};
  EXPECT_EQ(extract(build_zip(entries), 999).error(), ManagedError::archive_limit);
  EXPECT_EQ(tree(), (std::vector<std::string>{"outside", "payload"}));
  ASSERT_TRUE(extract(build_zip(entries), 1000));
  EXPECT_EQ(files.size(), 2u);
  // A declared size that would overflow the running total.
  files.clear();
  // Extraction does not overwrite existing files, so a and b from the previous call have to go
  // first.
  fs::remove_all(root / "payload");
  fs::create_directories(root / "payload");
  // 1 + (2^64 - 1) wraps around to 0, which would fit into any budget if the sum were not checked
  // for overflow.
  const std::vector<TestEntry> huge = {{"a", "a"},
                                       {"b", "b", 0, 0x0800, (3 << 8) | 20, 0100644u << 16, ~0ull}};
  EXPECT_EQ(extract(build_zip(huge, {.zip64 = true}), ~0ull).error(), ManagedError::archive_limit);
}

// 20000 entries are accepted and 20001 refused. Both counts fit the 16-bit field of the plain end
// record, so ZIP64 plays no part in the first two calls.
TEST_F(ExtractZip, EntryCountLimit) {
  std::vector<TestEntry> entries;
  for (int i = 0; i < 20000; ++i) entries.push_back({"f" + std::to_string(i), "", 0});
  const auto within = extract(build_zip(entries));
  ASSERT_TRUE(within) << error_code_text(within.error());
  EXPECT_EQ(files.size(), 20000u);
  fs::remove_all(root / "payload");
  fs::create_directories(root / "payload");
  files.clear();
  entries.push_back({"one-more", "", 0});
  EXPECT_EQ(extract(build_zip(entries)).error(), ManagedError::archive_limit);
  EXPECT_EQ(tree(), (std::vector<std::string>{"outside", "payload"}));
  // A ZIP64 end record that claims a huge count is refused before anything is read.
  EXPECT_EQ(extract(build_zip({{"a", "a"}}, {.zip64 = true, .claimed_entries = 1ull << 40})).error(),
            ManagedError::archive_limit);
}

TEST_F(ExtractZip, ContainerShapes) {
  ASSERT_TRUE(extract(build_zip({folder("only/"), folder("folders/")})));
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(fs::is_directory(root / "payload/only"));

  // An archive without entries is only an end record of 22 bytes, and it is valid.
  ASSERT_TRUE(extract(build_zip({}, {})));
  ASSERT_TRUE(extract(build_zip({{"wide.txt", "zip64 sizes"}}, {.zip64 = true})));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(read(root / "payload/wide.txt"), "zip64 sizes");

  EXPECT_EQ(extract("this is not a zip archive at all, just some text").error(),
            ManagedError::invalid_archive);
  EXPECT_EQ(extract("").error(), ManagedError::invalid_archive);
  // An archive that cannot be opened gives io, unlike one that opens but is not a zip.
  EXPECT_EQ(zip::extract_zip_package(root / "missing.zip", root / "payload", 1, files).error(),
            ManagedError::io);
}

TEST_F(ExtractZip, NeverWritesThroughALinkOrOverAFile) {
  const bool links = quillmere::testing::links_supported();
  if (links) {
    quillmere::testing::make_link(root / "outside", root / "payload" / "linked");
    EXPECT_EQ(extract(build_zip({{"linked/evil.txt", "x"}})).error(), ManagedError::unsafe_path);
    EXPECT_TRUE(fs::is_empty(root / "outside"));
    fs::remove(root / "payload" / "linked");
  }

  { std::ofstream(root / "payload" / "kept.txt") << "player data"; }
  EXPECT_EQ(extract(build_zip({{"kept.txt", "replacement"}})).error(), ManagedError::io);
  EXPECT_EQ(read(root / "payload" / "kept.txt"), "player data");
  // The skip comes last so that the check for existing files also runs where links are not
  // supported.
  if (!links) GTEST_SKIP() << quillmere::testing::no_links;
}

// Between the checks of the entries' folders and the writing of the files, a folder that was checked is
// swapped for a link to a folder outside; the writes must not follow it.
fs::path swap_root;
// Runs inside the extractor at its named fault points and acts on one of them. The handler
// receives only the point's name, so it finds the test's folder through swap_root.
void swap_folder_for_link(std::string_view point) {
  if (point != "zip.folders-made") return;
  fs::rename(swap_root / "payload" / "a", swap_root / "moved");
  quillmere::testing::make_link(swap_root / "outside", swap_root / "payload" / "a");
}

TEST_F(ExtractZip, AFolderSwappedForALinkAfterItsCheckIsNotFollowed) {
  if (!quillmere::testing::links_supported()) GTEST_SKIP() << quillmere::testing::no_links;
  // With b already present outside, a write that followed the link would find its folder and
  // succeed, so the checks below would notice it.
  fs::create_directories(root / "outside" / "b");
  swap_root = root;
  platform::set_fault_handler(swap_folder_for_link);
  const auto extracted = extract(build_zip({{"a/b/evil.dll", "x"}, {"a/b/c/deep.dll", "y"}}));
  // Reset before the first ASSERT, which returns from the test on failure and would leave the
  // handler set for later tests.
  platform::set_fault_handler(nullptr);
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error(), ManagedError::unsafe_path);
  EXPECT_FALSE(fs::exists(root / "outside" / "b" / "evil.dll"));
  EXPECT_FALSE(fs::exists(root / "outside" / "b" / "c"));
}

}  // namespace
}  // namespace quillmere::managed::testing

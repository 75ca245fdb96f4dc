/*
 * Checks how a save tree is scanned into a digest and how it is copied. Each test builds a small
 * tree in a scratch folder, calls scan_save_tree on a location, and compares the ordered entries,
 * totals or error code. The copy tests pass that scan result on to copy_save_tree, which measures
 * the copied data against it, so the scan has to come first. One test changes the source in the
 * middle of a copy through a process-wide fault handler, which must be taken out again afterwards.
 */
#include "managed/saves/scan.hpp"

#include "managed/files/digest.hpp"
#include "platform/fault_point.hpp"
#include "saves_fixture.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {
namespace {

using testing::write_text;

// The tree has two files of 3 and 2 bytes and one empty folder. "a" and "a b" are chosen because
// ordering by component and ordering by whole path text give different results for them.
struct ScanTree : testing::SavesFixture {
  std::filesystem::path base = scratch.root() / "game/data/7952987A";
  Location location{base, SaveLayout::orvik};
  ScanTree() {
    write_text(base / "saves/a/c", "abc");
    std::filesystem::create_directories(base / "saves/a b");
    write_text(base / "storage/x.json", "{}");
  }
};

TEST(SaveScan, DigestIsTheHashOfTheOrderedMapWithBackslashKeys) {
  ScanTree tree;
  auto scan = scan_save_tree(tree.location);
  ASSERT_TRUE(scan);
  // Component order: saves\a\c before saves\a b, although ' ' sorts before '\' byte for byte.
  EXPECT_EQ(scan->digest, "3cda7454ef9ecc8718921d87a17ae994aab64d1b7875f00d926cd7d0600231e8");
  // Only files are listed here, while entries below also holds the four folders, which makes six
  // keys.
  EXPECT_EQ(scan->files.size(), 2u);
  // 3 bytes of "abc" plus 2 bytes of "{}".
  EXPECT_EQ(scan->bytes, 5u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : scan->entries) keys.push_back(k);
  // Folders are keys of their own and come before what they contain; the base folder is not a key.
  EXPECT_EQ(keys, (std::vector<std::string>{"saves", "saves\\a", "saves\\a\\c", "saves\\a b", "storage",
                                            "storage\\x.json"}));
}

TEST(SaveScan, DigestFollowsNamesAndContentNotTimes) {
  ScanTree tree;
  const std::string before = tree.digest_of(tree.location);
  // Only the time changes, to a moment in 2020, and the digest has to stay the same.
  testing::set_mtime(tree.base / "saves/a/c", 1'600'000'000);
  EXPECT_EQ(tree.digest_of(tree.location), before);
  auto dated = scan_save_tree(tree.location);
  ASSERT_TRUE(dated);
  // newest is converted to milliseconds and then to seconds. The check is "at least" because
  // storage/x.json was written just now and is newer than the time set on the other file.
  EXPECT_EQ(filetime_to_unix_ms(dated->newest) / 1000 >= 1'600'000'000u, true);

  // An empty folder holds no bytes but is still an entry, so it changes the digest.
  std::filesystem::create_directories(tree.base / "storage/empty");
  const std::string with_folder = tree.digest_of(tree.location);
  EXPECT_NE(with_folder, before);
  // The content stays the same and only the name moves from c to d. The comparison is with the
  // digest taken after the folder was added, so the rename alone accounts for the difference.
  std::filesystem::rename(tree.base / "saves/a/c", tree.base / "saves/a/d");
  EXPECT_NE(tree.digest_of(tree.location), with_folder);
}

// A location that does not exist is a successful scan with nothing in it, not an error. Its digest
// is that of the two characters "{}", an empty map in text form, and its newest time converts to
// 0.
TEST(SaveScan, AnEmptyLocationHasTheDigestOfAnEmptyObject) {
  testing::SavesFixture f;
  auto scan = scan_save_tree({f.scratch.root() / "nothing/here", SaveLayout::saves});
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->files.empty());
  EXPECT_EQ(scan->digest, sha256_hex_bytes("{}"));
  EXPECT_EQ(scan->bytes, 0u);
  EXPECT_EQ(filetime_to_unix_ms(scan->newest), 0u);
}

#ifndef _WIN32  // FIFOs are POSIX objects; the Windows forms refuse reparse points instead
TEST(SaveScan, RefusesWhatIsNotPlainSaveData) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    ManagedError code;
  };
  // Each entry adds one offending thing to a tree that is otherwise plain. The upper-case "LNK"
  // shows that the extension check is not limited to lower-case names. "storage" as a file matters
  // because the orvik layout expects a folder there.
  const std::vector<Case> cases = {
      {"program file", [](auto& b) { write_text(b / "saves/readme.LNK", "x"); }, ManagedError::unsafe_path},
      {"script", [](auto& b) { write_text(b / "saves/mod/init.lua", "x"); }, ManagedError::unsafe_path},
      {"link", [](auto& b) { testing::make_link("/etc/hostname", b / "saves/link.sav"); },
       ManagedError::unsafe_path},
      {"fifo", [](auto& b) { testing::make_fifo(b / "saves/pipe"); }, ManagedError::unsafe_path},
      {"backslash", [](auto& b) { write_text(b / "saves/a\\b", "x"); }, ManagedError::unsafe_path},
      {"not utf-8", [](auto& b) { write_text(b / "saves/\xff", "x"); }, ManagedError::unsafe_path},
      {"layout folder is a file", [](auto& b) { write_text(b / "storage", "x"); }, ManagedError::unsafe_path},
      {"too deep",
       [](auto& b) {
         std::filesystem::path p = b / "saves";
         // "saves" plus 32 nested folders is 33 components, which is over the limit with no file
         // in the tree.
         for (int i = 0; i < 32; ++i) p /= "d";
         std::filesystem::create_directories(p);
       },
       ManagedError::archive_limit},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case keeps the refused object of one case from causing the refusal in
    // the next.
    testing::SavesFixture f;
    const auto base = f.scratch.root() / "base";
    // An ordinary save file is present each time, so the refusal comes from what make adds and not
    // from an empty tree.
    write_text(base / "saves/ok.sav", "ok");
    c.make(base);
    auto scan = scan_save_tree({base, SaveLayout::orvik});
    // ASSERT ends the whole test at the first case that scans successfully, since there would be
    // no error to read on the next line.
    ASSERT_FALSE(scan) << c.what;
    EXPECT_EQ(scan.error(), c.code) << c.what;
  }
  testing::SavesFixture f;
  const auto base = f.scratch.root() / "deep-ok";
  std::filesystem::path p = base / "saves";
  for (int i = 0; i < 31; ++i) p /= "d";
  write_text(p / "f.sav", "x");  // 33 components counting the file itself is one too many
  EXPECT_EQ(scan_save_tree({base, SaveLayout::saves}).error(), ManagedError::archive_limit);
}
#endif

TEST(SaveScan, ManyEntriesStopAtTheLimit) {
  testing::SavesFixture f;
  const auto base = f.scratch.root() / "many";
  std::filesystem::create_directories(base / "save");
  // The files are empty, so it is the number of entries that trips the limit and not their size.
  for (int i = 0; i < 20'001; ++i) write_text(base / "save" / (std::to_string(i) + ".sav"), "");
  auto scan = scan_save_tree({base, SaveLayout::save});
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), ManagedError::archive_limit);
}

TEST(SaveScan, ABaseThroughALinkOrWithDotDotIsRefused) {
  ScanTree tree;
  // This path leads to the same existing folder as tree.location. It is refused for the ".." in
  // its text, and the check stands before the skip below because it needs no links.
  EXPECT_EQ(scan_save_tree({tree.scratch.root() / "game/data/../data/7952987A", SaveLayout::orvik}).error(),
            ManagedError::unsafe_path);
  if (!testing::links_supported()) GTEST_SKIP() << testing::no_links;
  // Here the link stands above the base folder: "alias" leads to "game", and the rest of the path
  // is real.
  testing::make_link(tree.scratch.root() / "game", tree.scratch.root() / "alias");
  EXPECT_EQ(scan_save_tree({tree.scratch.root() / "alias/data/7952987A", SaveLayout::orvik}).error(),
            ManagedError::unsafe_path);
  testing::make_link(tree.base / "saves", tree.base / "../linked");
  std::filesystem::create_directories(tree.scratch.root() / "g2/data/7952987A");
  // This time the base is a real folder and the link is the layout folder inside it, so checking
  // the base path alone would not catch it.
  testing::make_link(tree.base / "saves", tree.scratch.root() / "g2/data/7952987A/saves");
  EXPECT_EQ(scan_save_tree({tree.scratch.root() / "g2/data/7952987A", SaveLayout::orvik}).error(),
            ManagedError::unsafe_path);
}

// mutate_on_copy is a plain function and cannot capture the test's tree, so the path reaches it
// through this variable. Set it before the handler is installed.
std::filesystem::path mutate_target;
// Rewrites the source file at the one named point of the copy and ignores other points.
void mutate_on_copy(std::string_view point) {
  if (point == "save-copy.copied") write_text(mutate_target, "written by the game meanwhile");
}

TEST(SaveCopy, CopiesVerifiedAndNoticesASourceThatChangedMeanwhile) {
  ScanTree tree;
  auto scan = scan_save_tree(tree.location);
  ASSERT_TRUE(scan);
  const auto copy = tree.scratch.root() / "copy";
  // The destination must already exist; the "missing" case further down answers io.
  std::filesystem::create_directories(copy);
  ASSERT_TRUE(copy_save_tree(tree.location, copy, *scan));
  // Keys are relative to the base, so a true copy has the same digest in another folder.
  EXPECT_EQ(tree.digest_of({copy, SaveLayout::orvik}), scan->digest);
  // Copying again into the same folder never overwrites a file.
  EXPECT_EQ(copy_save_tree(tree.location, copy, *scan).error(), ManagedError::io);

  const auto second = tree.scratch.root() / "second";
  std::filesystem::create_directories(second);
  mutate_target = tree.base / "saves/a/c";
  platform::set_fault_handler(mutate_on_copy);
  auto changed = copy_save_tree(tree.location, second, *scan);
  // The handler is removed before the first assertion, because an ASSERT that leaves the test
  // early would otherwise keep it installed for later tests.
  platform::set_fault_handler(nullptr);
  ASSERT_FALSE(changed);
  // The scan was taken before the file was rewritten, so the data no longer agrees with the digest
  // it recorded.
  EXPECT_EQ(changed.error(), ManagedError::digest_mismatch);

  // The source still differs from *scan here, yet both calls answer for the destination: a missing
  // folder gives io, and a plain file in its place gives unsafe_path.
  EXPECT_EQ(copy_save_tree(tree.location, tree.scratch.root() / "missing", *scan).error(), ManagedError::io);
  write_text(tree.scratch.root() / "file", "x");
  EXPECT_EQ(copy_save_tree(tree.location, tree.scratch.root() / "file", *scan).error(),
            ManagedError::unsafe_path);
}

// Listed names are UTF-8 text; joined back onto their folder they must name the same files on every system.
TEST(SaveCopy, NamesThatAreNotAsciiAreScannedAndCopiedUnderTheirOwnNames) {
  testing::SavesFixture f;
  // join_utf8 is used instead of the path operator because the literal is UTF-8, which a narrow
  // path string need not be on Windows.
  const auto base = text::join_utf8(f.scratch.root(), "Jeux/Ação");
  write_text(text::join_utf8(base, "saves/Données/Sauvegarde-ü.sav"), "abc");
  const Location location{base, SaveLayout::saves};
  auto scan = scan_save_tree(location);
  ASSERT_TRUE(scan) << static_cast<int>(scan.error());
  // The listed name uses backslashes on every platform, although the file was created with forward
  // slashes.
  EXPECT_EQ(scan->files, (std::vector<std::string>{"saves\\Données\\Sauvegarde-ü.sav"}));
  EXPECT_EQ(scan->bytes, 3u);

  const auto copy = text::join_utf8(f.scratch.root(), "Copie-ß");
  std::filesystem::create_directories(copy);
  ASSERT_TRUE(copy_save_tree(location, copy, *scan));
  EXPECT_EQ(testing::read_text(text::join_utf8(copy, "saves/Données/Sauvegarde-ü.sav")), "abc");
  EXPECT_EQ(f.digest_of({copy, SaveLayout::saves}), scan->digest);
}

// File times count steps of 100 ns, so 10,000 of them make a millisecond. 1234 ms plus 9,999 steps
// still gives 1234, because the rest is cut off. One step before the Unix epoch gives 0 instead of
// wrapping to a huge unsigned value. In the other direction, 1,000,000,000 ns is 10,000,000 steps.
TEST(SaveCopy, FileTimesConvert) {
  EXPECT_EQ(filetime_to_unix_ms(filetime_unix_epoch), 0u);
  EXPECT_EQ(filetime_to_unix_ms(filetime_unix_epoch - 1), 0u);
  EXPECT_EQ(filetime_to_unix_ms(filetime_unix_epoch + 10'000 * 1234 + 9'999), 1234u);
  EXPECT_EQ(filetime_from_unix_ns(1'000'000'000), filetime_unix_epoch + 10'000'000);
}

}  // namespace
}  // namespace quillmere::managed

/*
 * Runs CheckInstallFolder against a fake file system, so the path rules and free-space verdicts
 * are tested without a real disk. The fake says what a path resolves to, whether it is a
 * directory, a file or missing, and how many bytes its volume has free. It also logs the paths
 * whose kind was asked, which pins the order of the walk from the wanted folder up to an existing
 * ancestor. The log grows over all calls on one fake, so it is compared or cleared before the next
 * call that matters.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "velkrin/folder_check.hpp"

namespace velkrin {
namespace {

// A small file system: existing directories with their volume's free bytes, existing files, and the
// directories measured (to see how far the walk went).
class FakeDisk : public FileSystemProbe {
 public:
  std::map<Text, uint64_t> directories{{u"C:\\", 5000}};
  std::vector<Text> files;
  std::vector<Text> failingFreeSpace;
  std::vector<Text> asked;

  std::optional<Text> FullPath(const Text& text) override {
    // Refuses long paths from 260 characters on. The folder limit of 227 lies well below that, so
    // the 228-character path in the length test is not rejected here.
    if (text.size() >= 260) return std::nullopt;
    return text;
  }
  PathKind Kind(const Text& path) override {
    asked.push_back(path);
    if (directories.contains(path)) return PathKind::Directory;
    for (const Text& f : files) {
      if (f == path) return PathKind::File;
    }
    return PathKind::Missing;
  }
  std::optional<uint64_t> FreeBytes(const Text& directory) override {
    for (const Text& f : failingFreeSpace) {
      if (f == directory) return std::nullopt;
    }
    // Throws for a path that is not a listed directory, so a check that measured a missing folder
    // would fail its test.
    return directories.at(directory);
  }
};

TEST(FolderCheck, TextRules) {
  struct Case {
    Text text;
    FolderCheck verdict;
  };
  const Case cases[] = {
      {u"", FolderCheck::Invalid},
      {u"C:\\Program Files\\Example", FolderCheck::Ok},
      {u"C:Example", FolderCheck::Invalid},
      {u"C:/Example", FolderCheck::Invalid},
      {u"Example", FolderCheck::Invalid},
      {u"C:\\", FolderCheck::Invalid},
      {u"C:", FolderCheck::Invalid},
      {u"\\\\.\\C:\\Apps", FolderCheck::Invalid},
      {u"\\\\?\\C:\\Apps", FolderCheck::Invalid},
      {u"C:\\Apps\\a:b", FolderCheck::Invalid},
      {u"C:\\Apps\\\\b", FolderCheck::Invalid},
      {u"C:\\Apps.\\b", FolderCheck::Invalid},
      {u"C:\\Apps \\b", FolderCheck::Invalid},
      {u"C:\\A\"b", FolderCheck::Invalid},
      {u"C:\\A<b", FolderCheck::Invalid},
      {u"C:\\A|b", FolderCheck::Invalid},
      {u"C:\\A?b", FolderCheck::Invalid},
      {u"C:\\A*b", FolderCheck::Invalid},
      {u"C:\\A\tb", FolderCheck::Invalid},
      {u"C:\\A\nb", FolderCheck::Invalid},
      {u"C:\\\\\\", FolderCheck::Invalid},  // only separators after the root
  };
  for (const Case& c : cases) {
    FakeDisk disk;
    EXPECT_EQ(CheckInstallFolder(c.text, 100, disk).verdict, c.verdict)
        << std::string(c.text.begin(), c.text.end());
  }
}

TEST(FolderCheck, LengthLimitIs227Characters) {
  FakeDisk disk;
  const Text base = u"C:\\";
  const Text ok = base + Text(224, u'a');
  ASSERT_EQ(ok.size(), 227u);
  EXPECT_EQ(CheckInstallFolder(ok, 1, disk).verdict, FolderCheck::Ok);
  EXPECT_EQ(CheckInstallFolder(ok + u"a", 1, disk).verdict, FolderCheck::Invalid);
}

// Doubled separators are tolerated at the end only; the text rules above reject them in the
// middle, as in C:\Apps\\b.
TEST(FolderCheck, TrailingSeparatorsAreDropped) {
  FakeDisk disk;
  FolderResult r = CheckInstallFolder(u"C:\\Example\\\\", 1, disk);
  EXPECT_EQ(r.verdict, FolderCheck::Ok);
  EXPECT_EQ(r.fullPath, u"C:\\Example");
}

TEST(FolderCheck, WalksToTheNearestExistingAncestor) {
  FakeDisk disk;
  FolderResult r = CheckInstallFolder(u"C:\\New\\Deeper\\Folder", 5000, disk);
  EXPECT_EQ(r.verdict, FolderCheck::Ok);  // exactly the required bytes
  EXPECT_EQ(r.freeBytes, 5000u);
  // Compared before the calls below, which append to the same log.
  EXPECT_EQ(disk.asked,
            (std::vector<Text>{u"C:\\New\\Deeper\\Folder", u"C:\\New\\Deeper", u"C:\\New", u"C:\\"}));

  EXPECT_EQ(CheckInstallFolder(u"C:\\New\\Deeper\\Folder", 5001, disk).verdict, FolderCheck::NotEnoughSpace);
  EXPECT_EQ(CheckInstallFolder(u"C:\\New", 0, disk).verdict, FolderCheck::Ok);
}

TEST(FolderCheck, AnAncestorThatIsAFileIsUnknown) {
  FakeDisk disk;
  disk.files.push_back(u"C:\\file.txt");
  FolderResult r = CheckInstallFolder(u"C:\\file.txt\\sub", 1, disk);
  EXPECT_EQ(r.verdict, FolderCheck::Unknown);
  EXPECT_EQ(r.fullPath, u"C:\\file.txt\\sub");
}

TEST(FolderCheck, UnmeasurableVolumesAreUnknown) {
  FakeDisk disk;
  EXPECT_EQ(CheckInstallFolder(u"Q:\\Apps", 1, disk).verdict, FolderCheck::Unknown);
  EXPECT_EQ(disk.asked, (std::vector<Text>{u"Q:\\Apps", u"Q:\\"}));

  disk.asked.clear();
  // A network path is climbed past its share to the server name before the check gives up.
  EXPECT_EQ(CheckInstallFolder(u"\\\\server\\share\\Apps", 1, disk).verdict, FolderCheck::Unknown);
  EXPECT_EQ(disk.asked, (std::vector<Text>{u"\\\\server\\share\\Apps", u"\\\\server\\share", u"\\\\server"}));

  disk.directories[u"\\\\server\\share"] = 9;
  EXPECT_EQ(CheckInstallFolder(u"\\\\server\\share\\Apps", 9, disk).verdict, FolderCheck::Ok);

  disk.failingFreeSpace.push_back(u"C:\\");
  FolderResult r = CheckInstallFolder(u"C:\\Apps", 1, disk);
  EXPECT_EQ(r.verdict, FolderCheck::Unknown);
  EXPECT_EQ(r.freeBytes, 0u);
}

TEST(FolderCheck, AResolutionTheSystemRefusesIsInvalid) {
  // The same path would pass with the plain fake, so the refused resolution alone makes it
  // invalid.
  class Refusing : public FakeDisk {
    std::optional<Text> FullPath(const Text&) override { return std::nullopt; }
  } disk;
  EXPECT_EQ(CheckInstallFolder(u"C:\\Apps", 1, disk).verdict, FolderCheck::Invalid);
}

}  // namespace
}  // namespace velkrin

/*
 * Runs the file helpers against real files, folders, links and FIFOs, with a Scratch folder for
 * the tests that need a tree and a bare pipe for the last one. The common thread is that a helper
 * acts on the very object a path names: links are reported, refused or removed as links, and their
 * targets stay untouched. Expected failures come back as values, read through error() as a
 * FileProblem or a std::errc.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <span>

#include <thread>

#include "platform/files.hpp"
#include "scratch.hpp"

namespace quillmere::platform {
namespace {

using testing::Scratch;

TEST(PlatformFiles, ProbeReportsTheObjectItselfNeverALinksTarget) {
  Scratch s;
  testing::write_text(s / "file", "abc");
  std::filesystem::create_directory(s / "dir");
  testing::make_link(s / "dir", s / "link-to-dir");
  testing::make_link(s / "nowhere", s / "dangling");
  testing::make_fifo(s / "fifo");

  struct Case {
    const char* name;
    FileType type;
  } cases[] = {{"file", FileType::regular},        {"dir", FileType::directory},
               {"link-to-dir", FileType::symlink}, {"dangling", FileType::symlink},
               {"fifo", FileType::other},          {"absent", FileType::missing},
               {"file/below", FileType::missing}};
  for (const auto& c : cases) {
    auto info = probe(s / c.name);
    // Absence is an answer and not a failure, so even "absent" must give a value. So must
    // "file/below", whose parent is a plain file: it counts as missing.
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->type, c.type) << c.name;
  }
  EXPECT_EQ(probe(s / "file")->size, 3u);
}

// An ordinary open of a FIFO for reading waits for a writer, so a helper that did the same would
// hang this test instead of failing it.
TEST(PlatformFiles, OpenRefusesLinksFifosAndFoldersWithoutBlocking) {
  Scratch s;
  testing::write_text(s / "file", "abc");
  testing::make_link(s / "file", s / "link");
  testing::make_fifo(s / "fifo");
  std::filesystem::create_directory(s / "dir");

  // create_new is left out of the loop because a taken name gives it a different answer: exists,
  // even when the name is a link, as checked further down.
  for (OpenMode mode : {OpenMode::read, OpenMode::read_write, OpenMode::append, OpenMode::open_or_create,
                        OpenMode::truncate}) {
    auto link = open_file(s / "link", mode);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().problem, FileProblem::not_plain);
    auto fifo = open_file(s / "fifo", mode);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().problem, FileProblem::not_plain);
    auto dir = open_file(s / "dir", mode);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().problem, FileProblem::directory);
  }
  EXPECT_EQ(testing::read_text(s / "file"), "abc") << "no open through the link may truncate its target";
  EXPECT_EQ(open_file(s / "absent", OpenMode::read).error().problem, FileProblem::not_found);
  EXPECT_EQ(open_file(s / "file", OpenMode::create_new).error().problem, FileProblem::exists);
  EXPECT_EQ(open_file(s / "link", OpenMode::create_new).error().problem, FileProblem::exists);

  auto t = open_file(s / "file", OpenMode::truncate);
  ASSERT_TRUE(t);
  // The text is read back while t is still open, so write_all must have handed over its bytes by
  // the time it returns. Without the truncation the file would hold "xyc".
  ASSERT_TRUE(write_all(*t, "xy"));
  EXPECT_EQ(testing::read_text(s / "file"), "xy");

  auto d = open_directory(s / "dir");
  EXPECT_TRUE(d);
  EXPECT_EQ(open_directory(s / "file").error().problem, FileProblem::not_plain);
  testing::make_link(s / "dir", s / "dirlink");
  // The link is refused although it leads to a real folder, and with the same problem as a plain
  // file.
  EXPECT_EQ(open_directory(s / "dirlink").error().problem, FileProblem::not_plain);
  EXPECT_EQ(open_directory(s / "absent").error().problem, FileProblem::not_found);
}

TEST(PlatformFiles, DescriptorsAreCloseOnExec) {
  Scratch s;
  testing::write_text(s / "file", "abc");
  auto f = open_file(s / "file", OpenMode::read);
  ASSERT_TRUE(f);
  // Without this flag, a program started by exec would inherit the descriptor.
  EXPECT_NE(::fcntl(f->get(), F_GETFD) & FD_CLOEXEC, 0);
  auto d = open_directory(s.root());
  ASSERT_TRUE(d);
  EXPECT_NE(::fcntl(d->get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(PlatformFiles, RemoveTreeNeverEntersALink) {
  Scratch s;
  testing::write_text(s / "outside/keep.txt", "mine");
  testing::write_text(s / "tree/a/b/c.txt", "1");
  testing::write_text(s / "tree/top.txt", "2");
  // Following this link during the removal would delete keep.txt, which lies outside the tree.
  testing::make_link(s / "outside", s / "tree/a/into-outside");
  testing::make_link(s / "outside/keep.txt", s / "tree/file-link");
  testing::make_fifo(s / "tree/a/fifo");

  auto r = remove_tree(s / "tree");
  ASSERT_TRUE(r) << r.error().message();
  // The value tells whether there was anything to remove: true here, and false for the absent path
  // at the end, which is still a success.
  EXPECT_TRUE(*r);
  EXPECT_FALSE(std::filesystem::exists(s / "tree"));
  EXPECT_EQ(testing::read_text(s / "outside/keep.txt"), "mine");

  // A link at the path itself goes as a link.
  testing::make_link(s / "outside", s / "link");
  ASSERT_TRUE(remove_tree(s / "link"));
  EXPECT_TRUE(std::filesystem::exists(s / "outside/keep.txt"));
  EXPECT_FALSE(*remove_tree(s / "absent"));
}

TEST(PlatformFiles, RenameNoReplaceKeepsWhatIsThere) {
  Scratch s;
  std::filesystem::create_directories(s / "from/inner");
  // An empty folder is the telling target: a plain POSIX rename of a folder would silently replace
  // it.
  std::filesystem::create_directory(s / "empty");
  auto r = rename_noreplace(s / "from", s / "empty");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::file_exists);
  EXPECT_TRUE(std::filesystem::exists(s / "from/inner"));
  ASSERT_TRUE(rename_noreplace(s / "from", s / "to"));
  EXPECT_TRUE(std::filesystem::exists(s / "to/inner"));
}

TEST(PlatformFiles, ListDirectoryGivesEachEntrysOwnType) {
  Scratch s;
  testing::write_text(s / "d/f", "");
  std::filesystem::create_directory(s / "d/sub");
  testing::make_link(s / "d/sub", s / "d/l");
  testing::make_fifo(s / "d/p");
  auto entries = list_directory(s / "d");
  ASSERT_TRUE(entries);
  // Collecting into a map keeps the check independent of the order in which entries are listed.
  std::map<std::string, FileType> got;
  for (auto& e : *entries) got[e.name] = e.type;
  EXPECT_EQ(got, (std::map<std::string, FileType>{{"f", FileType::regular},
                                                  {"sub", FileType::directory},
                                                  {"l", FileType::symlink},
                                                  {"p", FileType::other}}));
  // Listing through a link is refused, although the link leads to a folder.
  EXPECT_EQ(list_directory(s / "d/l").error().problem, FileProblem::not_plain);
}

TEST(PlatformFiles, ReadToEndStopsAtItsLimit) {
  Scratch s;
  testing::write_text(s / "f", std::string(100, 'x'));
  auto f = open_file(s / "f", OpenMode::read);
  // The limit is inclusive: 100 bytes pass a limit of 100, while a limit of 99 gives an error and
  // not a shortened text.
  EXPECT_EQ(read_to_end(*f, 100)->size(), 100u);
  // A fresh descriptor starts at offset zero, wherever the first read left the other one.
  auto g = open_file(s / "f", OpenMode::read);
  EXPECT_EQ(read_to_end(*g, 99).error(), std::errc::file_too_large);
}

// A read of what is there never waits: an empty pipe whose writer is still open answers none, and one whose
// writer has gone answers the end.
TEST(PlatformFiles, ReadReadyTakesWhatThePipeHoldsWithoutWaiting) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  char buffer[8] = {};
  // The two spans cover 5 and 3 bytes of one buffer. Of the ten bytes written, the first read
  // fills both with "abcdefgh" and leaves "ij", hence the 2 that follows.
  const auto first = std::as_writable_bytes(std::span(buffer, 5));
  const auto second = std::as_writable_bytes(std::span(buffer + 5, 3));
  EXPECT_EQ(read_ready(read_end, first, second).value(), std::nullopt);
  ASSERT_EQ(::write(write_end.get(), "abcdefghij", 10), 10);
  const auto got = read_ready(read_end, first, second).value();
  // Data is waiting by now, so none can only mean that the kernel lacks the non-waiting read. The
  // earlier check on the empty pipe cannot tell the two apart.
  if (!got) GTEST_SKIP() << "this kernel cannot read a pipe without waiting (RWF_NOWAIT)";
  EXPECT_EQ(got, std::optional<std::size_t>(8));
  EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
  EXPECT_EQ(read_ready(read_end, first, second).value(), std::optional<std::size_t>(2));
  EXPECT_EQ(read_ready(read_end, first, second).value(), std::nullopt);
  // Giving up the last write end turns the answer from none (nothing yet) into 0 (the end).
  write_end = UniqueFd();
  EXPECT_EQ(read_ready(read_end, first, second).value(), std::optional<std::size_t>(0));
}

}  // namespace
}  // namespace quillmere::platform

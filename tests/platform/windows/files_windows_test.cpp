/*
 * Runs the file, folder, lock and pipe functions against a real Windows file system, with the
 * cases that differ there: device names, stream names, long paths, sharing between handles,
 * read-only files and junctions. Each file test builds its own Scratch folder, acts through the
 * platform functions and then looks at the folder again, so that a refused call is also shown to
 * have changed nothing. Where the system lacks junctions or POSIX renames, a test skips what
 * depends on them. Handles are often released on purpose before a step, because an open one can
 * change what Windows allows.
 */
#include <windows.h>

#include <span>
#include <string>

#include "platform/directory_reader.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/handle_windows.hpp"
#include "win_scratch.hpp"

namespace quillmere::platform {
namespace {

using testing::Scratch;

// 100 characters is a valid length for one component, but three of them with their separators pass
// the classic limit of 260 for a whole path.
std::string long_name(char c) {
  return std::string(100, c);
}

TEST(WindowsFiles, ReservedDeviceNamesAreNeverFilesOrFolders) {
  Scratch s;
  // Whether as a file, a folder or on the way to one, a device name reaches the device; it is refused, and
  // nothing is created.
  for (const char* name : {"CON", "nul", "Nul.tar.gz", "com1", "LPT9.txt", "aux ", "PRN.a.b"}) {
    // The probe itself succeeds and reports `other`; a device name is an answer here, not an
    // error. The list mixes letter case, one or more extensions and a trailing space, none of
    // which turns a device name into an ordinary one.
    auto info = probe(s / name);
    ASSERT_TRUE(info) << name;
    EXPECT_EQ(info->type, FileType::other) << name;
    auto file = open_file(s / name, OpenMode::create_new);
    ASSERT_FALSE(file) << name;
    EXPECT_EQ(file.error().problem, FileProblem::not_plain) << name;
    // Qualified because the path argument also brings in std::filesystem's function of this name,
    // which would make a plain call ambiguous.
    EXPECT_FALSE(platform::create_directory(s / name)) << name;
    EXPECT_FALSE(platform::create_directories(s / name / "below")) << name;
    EXPECT_FALSE(open_directory(s / name)) << name;
  }
  // Names that only look like devices are ordinary.
  for (const char* name : {"COM", "LPT", "COM10", "AUX1", "CONSOLE", "nul_", "x.con"}) {
    auto file = open_file(s / name, OpenMode::create_new);
    EXPECT_TRUE(file) << name;
  }
  auto dir = open_directory(s.root());
  ASSERT_TRUE(dir);
  // Opening relative to a folder handle must apply the same rule as opening by full path.
  auto at = open_file_at(*dir, "con.txt", OpenMode::create_new);
  ASSERT_FALSE(at);
  EXPECT_EQ(at.error().problem, FileProblem::not_plain);
  // Exactly the seven ordinary names from the second list; a refused name that left an entry would
  // raise the count.
  EXPECT_TRUE(list_directory(s.root())->size() == 7);
}

TEST(WindowsFiles, NamesInsideAFolderAreSingleComponentsWithoutStreams) {
  Scratch s;
  testing::write_text(s / "sub" / "f", "x");
  auto dir = open_directory(s.root());
  ASSERT_TRUE(dir);
  // "sub/f" really exists, so its refusal has to come from the form of the name and not from a
  // missing file. "f:stream" would name an alternate data stream of a file.
  for (const char* name : {"sub\\f", "sub/f", "f:stream", "..", ".", ""}) {
    EXPECT_FALSE(open_file_at(*dir, name, OpenMode::read)) << name;
    EXPECT_FALSE(remove_file_at(*dir, name)) << name;
  }
  // The remove calls in the loop must not have reached the file through its two-part name.
  EXPECT_EQ(testing::read_text(s / "sub" / "f"), "x");

  // Folders one component at a time, as the archive extraction walks them.
  ASSERT_TRUE(create_directory_at(*dir, "made"));
  EXPECT_EQ(create_directory_at(*dir, "made").error(), std::errc::file_exists);
  // Unlike the file functions above, which refuse ".", opening a folder accepts it and gives
  // another handle to the same folder.
  auto itself = open_directory_at(*dir, ".");
  ASSERT_TRUE(itself);
  auto made = open_directory_at(*itself, "made");
  ASSERT_TRUE(made);
  ASSERT_TRUE(open_file_at(*made, "inner.txt", OpenMode::create_new));
  EXPECT_EQ(remove_empty_directory_at(*dir, "made").error(), std::errc::directory_not_empty);
  ASSERT_TRUE(remove_file_at(*made, "inner.txt"));
  *made = UniqueFd();
  // Both the file inside and the handle `made` have to go first: a folder with content is refused,
  // and an open handle can keep a deleted folder's name in place.
  ASSERT_TRUE(remove_empty_directory_at(*dir, "made"));
  EXPECT_EQ(probe(s / "made")->type, FileType::missing);
  EXPECT_EQ(open_directory_at(*dir, "made").error().problem, FileProblem::not_found);
  // An ordinary file where a folder is wanted is a `system` problem; `not_plain` is kept for cases
  // such as the bad names below. The temporary folder handle lives until the end of this
  // statement, long enough for the call.
  auto file_there = open_directory_at(*open_directory(s / "sub"), "f");
  ASSERT_FALSE(file_there);
  EXPECT_EQ(file_there.error().problem, FileProblem::system);
  for (const char* name : {"sub\\f", "a:b", "..", "CON", "lpt1.dir"}) {
    EXPECT_FALSE(create_directory_at(*dir, name)) << name;
    EXPECT_EQ(open_directory_at(*dir, name).error().problem, FileProblem::not_plain) << name;
  }
  // Only "sub" is left: "made" was removed and the refused names created nothing.
  EXPECT_EQ(list_directory(s.root())->size(), 1u);
}

TEST(WindowsFiles, PathsBeyondTheOldLimitWorkEndToEnd) {
  Scratch s;
  const std::filesystem::path deep = s / long_name('a') / long_name('b') / long_name('c');
  // Three names of 100 characters and the separators between them already make 302, before the
  // scratch folder's own path is counted.
  ASSERT_GT(deep.native().size(), 300u);
  auto made = platform::create_directories(deep);
  ASSERT_TRUE(made) << made.error().message();
  auto info = probe(deep);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->type, FileType::directory);
  {
    // The inner block closes the file before it is renamed. Content is synced first and the folder
    // after the rename, the usual order for a replace that should survive a crash.
    auto file = open_file(deep / "data.tmp", OpenMode::create_new);
    ASSERT_TRUE(file) << file.error().code.message();
    ASSERT_TRUE(write_all(*file, "long"));
    ASSERT_TRUE(sync(*file));
  }
  auto renamed = rename_replace(deep / "data.tmp", deep / "data.json");
  ASSERT_TRUE(renamed) << renamed.error().message();
  auto synced = sync_directory(deep);
  ASSERT_TRUE(synced) << synced.error().message();
  auto read = open_file(deep / "data.json", OpenMode::read);
  ASSERT_TRUE(read);
  EXPECT_EQ(read_to_end(*read, 100).value(), "long");
  auto entries = list_directory(deep);
  ASSERT_TRUE(entries);
  // A single entry shows that the rename moved data.tmp and did not copy it.
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "data.json");
  *read = UniqueFd();
  // Starts at the topmost long name, so the walk itself has to handle the paths beyond the limit
  // on its way down.
  auto removed = remove_tree(s / long_name('a'));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(*removed);
  EXPECT_EQ(probe(s / long_name('a'))->type, FileType::missing);
}

TEST(WindowsFiles, AReplaceOrDeleteOfAHeldFileFailsAndLosesNothing) {
  Scratch s;
  testing::write_text(s / "record.json", "old");
  testing::write_text(s / "record.tmp", "new");
  {
    testing::Holder other(s / "record.json");
    ASSERT_TRUE(other.holding());
    // While `other` holds the target, the replace, the delete and the removal of the whole folder
    // must all fail.
    EXPECT_FALSE(rename_replace(s / "record.tmp", s / "record.json"));
    EXPECT_FALSE(remove_file(s / "record.json"));
    EXPECT_FALSE(remove_tree(s.root()));
    EXPECT_EQ(testing::read_text(s / "record.json"), "old");
  }
  // The failed remove_tree was given the folder that also holds this file, yet the file must still
  // be there.
  EXPECT_EQ(testing::read_text(s / "record.tmp"), "new");
  // Our own handles share deletion, so with POSIX renames a reader does not block the atomic replace; where
  // the system lacks them the replace fails as above, and still loses nothing.
  auto reader = open_file(s / "record.json", OpenMode::read);
  ASSERT_TRUE(reader);
  // Kept as a bool because both outcomes are accepted; the branch below checks the one that
  // applies.
  const bool replaced = rename_replace(s / "record.tmp", s / "record.json").has_value();
  // The reader was opened before the replace and stays with the file it opened, so it reads "old"
  // even when the name now leads to the new content.
  EXPECT_EQ(read_to_end(*reader, 100).value(), "old");
  if (!replaced) {
    EXPECT_EQ(testing::read_text(s / "record.json"), "old");
    EXPECT_EQ(testing::read_text(s / "record.tmp"), "new");
    GTEST_SKIP() << "no POSIX renames here: a reader keeps the old file in place until it closes";
  }
  EXPECT_EQ(testing::read_text(s / "record.json"), "new");
  EXPECT_EQ(probe(s / "record.tmp")->type, FileType::missing);
}

TEST(WindowsFiles, OpenModesKeepOrEmptyAsAsked) {
  Scratch s;
  testing::write_text(s / "f", "abcdef");
  EXPECT_EQ(open_file(s / "f", OpenMode::create_new).error().problem, FileProblem::exists);
  EXPECT_EQ(open_file(s / "none", OpenMode::read).error().problem, FileProblem::not_found);
  // A missing parent folder reports the same problem as a missing file.
  EXPECT_EQ(open_file(s / "none" / "x", OpenMode::read).error().problem, FileProblem::not_found);
  std::filesystem::create_directory(s / "d");
  EXPECT_EQ(open_file(s / "d", OpenMode::read).error().problem, FileProblem::directory);
  {
    auto f = open_file(s / "f", OpenMode::append);
    ASSERT_TRUE(f);
    ASSERT_TRUE(write_all(*f, "gh"));
  }
  EXPECT_EQ(testing::read_text(s / "f"), "abcdefgh");
  {
    auto f = open_file(s / "f", OpenMode::read_write);
    ASSERT_TRUE(f);
    // Offset 5 of the eight bytes "abcdefgh" leaves exactly three, "fgh", so the read fills the
    // array and its first byte is 'f'.
    std::array<std::byte, 3> three{};
    // A positioned read leaves the handle where it was.
    ASSERT_EQ(read_at(*f, three, 5).value(), 3u);
    EXPECT_EQ(static_cast<char>(three[0]), 'f');
    EXPECT_EQ(read_to_end(*f, 100).value(), "abcdefgh");
    // Eight bytes against a limit of 4 are an error, not a shortened result, so a caller never
    // mistakes a part for the whole.
    EXPECT_FALSE(read_to_end(*open_file(s / "f", OpenMode::read), 4));
    ASSERT_TRUE(truncate_file(*f, 2));
  }
  EXPECT_EQ(testing::read_text(s / "f"), "ab");
  // The returned handle is a temporary that closes at once; opening in this mode is what empties
  // the file.
  ASSERT_TRUE(open_file(s / "f", OpenMode::truncate));
  EXPECT_EQ(probe(s / "f")->size, 0u);
  EXPECT_EQ(platform::create_directory(s / "d").error(), std::errc::file_exists);
  // The target here is a folder, and it counts as taken just as a file would.
  EXPECT_EQ(rename_noreplace(s / "f", s / "d").error(), std::errc::file_exists);
  EXPECT_TRUE(is_not_found(remove_file(s / "gone").error()));
}

TEST(WindowsFiles, TreesGoWithTheirReadOnlyFilesAndNothingOutsideThem) {
  Scratch s;
  testing::write_text(s / "tree" / "a" / "b" / "deep.txt", "x");
  testing::write_text(s / "tree" / "locked.txt", "y");
  // Windows refuses to delete a file with this attribute as long as it is set, so remove_tree has
  // to deal with it by itself.
  ASSERT_TRUE(::SetFileAttributesW((s / "tree" / "locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  testing::write_text(s / "outside" / "keep.txt", "keep");
  // The link lies inside the tree and leads out of it; a walk that followed it would delete
  // keep.txt. The result is kept, not asserted, so the other checks still run without junctions.
  const bool junctions = testing::make_junction(s / "outside", s / "tree" / "a" / "link");
  EXPECT_TRUE(remove_tree(s / "tree").value());
  EXPECT_EQ(probe(s / "tree")->type, FileType::missing);
  // A tree that is already gone is a success with the value false, while a real removal gives
  // true.
  EXPECT_FALSE(remove_tree(s / "tree").value());
  EXPECT_EQ(testing::read_text(s / "outside" / "keep.txt"), "keep");
  if (!junctions) GTEST_SKIP() << "this file system has no junctions; the walk's own rule is tested on Linux";
}

TEST(WindowsFiles, AJunctionIsALinkNeverTheFolderItPointsTo) {
  Scratch s;
  testing::write_text(s / "real" / "inside.txt", "data");
  if (!testing::make_junction(s / "real", s / "junction"))
    GTEST_SKIP() << "this file system has no junctions; the Linux tests cover links";
  EXPECT_EQ(probe(s / "junction")->type, FileType::symlink);
  EXPECT_EQ(open_directory(s / "junction").error().problem, FileProblem::not_plain);
  auto listed = list_directory(s.root());
  ASSERT_TRUE(listed);
  for (const auto& e : *listed) {
    // The root holds just "real" and "junction", so any entry that is not the junction has to be a
    // folder.
    EXPECT_EQ(e.type, e.name == "junction" ? FileType::symlink : FileType::directory) << e.name;
  }
  auto reader = DirectoryReader::open(s.root());
  ASSERT_TRUE(reader);
  int seen = 0;
  while (auto entry = reader->next().value()) {
    ++seen;
    EXPECT_EQ(entry->type, entry->name == "junction" ? FileType::symlink : FileType::directory);
  }
  // Guards the loop above, whose checks would pass unnoticed if the reader ended early or returned
  // nothing.
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(DirectoryReader::open(s / "junction").error().problem, FileProblem::not_plain);
  // Removing the junction removes the link; the folder and its file stay.
  EXPECT_TRUE(remove_tree(s / "junction").value());
  EXPECT_EQ(testing::read_text(s / "real" / "inside.txt"), "data");
}

TEST(WindowsFiles, LocksBelongToTheirHandle) {
  Scratch s;
  // Each call opens the file anew, so the handles in one process compete as separate users would.
  auto open = [&] { return open_file(s / "runtime.lock", OpenMode::open_or_create).value(); };
  UniqueFd first = open();
  UniqueFd second = open();
  ASSERT_TRUE(try_lock(first, LockMode::shared));
  ASSERT_TRUE(try_lock(second, LockMode::shared));
  UniqueFd third = open();
  // Two shared holders get along, but either one is enough to keep an exclusive lock out.
  auto busy = try_lock(third, LockMode::exclusive);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().failure, LockFailure::busy);
  // Assigning an empty UniqueFd closes the old handle, and its lock goes with it. Both shared
  // holders have to go before the exclusive request can succeed.
  first = UniqueFd();
  second = UniqueFd();
  ASSERT_TRUE(try_lock(third, LockMode::exclusive));
  UniqueFd fourth = open();
  EXPECT_EQ(try_lock(fourth, LockMode::shared).error().failure, LockFailure::busy);
  third = UniqueFd();
  // `fourth` was refused a moment ago but stays usable. With `third` closed nobody holds the lock,
  // so the wait has nothing to wait for.
  EXPECT_TRUE(wait_lock(fourth, LockMode::exclusive));
  // A lock file is never truncated by its users.
  EXPECT_EQ(probe(s / "runtime.lock")->size, 0u);
}

// A read of what is there never waits: an empty pipe whose writer is still open answers none, and one whose
// writer has gone answers the end. A read takes at most what the pipe holds, into its first part.
TEST(WindowsFiles, ReadReadyTakesWhatThePipeHoldsWithoutWaiting) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(::CreatePipe(&r, &w, nullptr, 0));
  // The UniqueFds own the two ends; `w` is kept as a plain handle for WriteFile below and must not
  // be used once write_end is released.
  UniqueFd read_end(fd_of(r)), write_end(fd_of(w));
  char buffer[8] = {};
  const auto first = std::as_writable_bytes(std::span(buffer, 5));
  const auto second = std::as_writable_bytes(std::span(buffer + 5, 3));
  EXPECT_EQ(read_ready(read_end, first, second).value(), std::nullopt);
  DWORD wrote = 0;
  ASSERT_TRUE(::WriteFile(w, "abcdefg", 7, &wrote, nullptr));
  // Seven bytes are waiting and both parts together have room for eight, yet the answer is 5: one
  // call fills the first part only and leaves "fg" in the pipe.
  EXPECT_EQ(read_ready(read_end, first, second).value(), std::optional<std::size_t>(5));
  EXPECT_EQ(std::string(buffer, 5), "abcde");
  // The remaining two bytes go to the start of the buffer again, over "ab"; the second part is not
  // used.
  EXPECT_EQ(read_ready(read_end, first, second).value(), std::optional<std::size_t>(2));
  EXPECT_EQ(read_ready(read_end, first, second).value(), std::nullopt);
  write_end = UniqueFd();
  // Zero bytes means the end, and nullopt above meant nothing yet. A caller that mixed them up
  // would stop too early or keep asking forever.
  EXPECT_EQ(read_ready(read_end, first, second).value(), std::optional<std::size_t>(0));
}

}  // namespace
}  // namespace quillmere::platform

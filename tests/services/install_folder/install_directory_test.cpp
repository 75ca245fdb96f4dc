// The install folder and its free space: the folder's files byte for byte, the refusals, and the free-space
// command through the runner.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bridge_process.hpp"
#include "platform/disk_space.hpp"
#include "services/install_folder/install_directory.hpp"

namespace {

using namespace quillmere;
namespace fs = std::filesystem;
namespace qt = quillmere::testing;
using services::InstallFolderError;

// Calls the install folder functions on a scratch directory and reads what they wrote back from
// disk. The fixture empties and creates that directory before each test and deletes it afterwards,
// while slurp and le turn the written files into strings and integers to compare. Most tests call
// the services directly; the last one starts the runner as a separate process and holds its answer
// against platform::available_space. slurp gives an empty string for a file that cannot be opened,
// so a missing file shows up as wrong content.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Folds the bytes in from the highest down, so 20 00 (hex) gives 0x20 = 32. The cast to unsigned
// char stops bytes from 0x80 up being sign-extended over the bits above them. n may be at most 4,
// and b must hold at least at + n bytes because the index is not checked.
std::uint32_t le(const std::string& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

class InstallFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test processes running side by side out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("qm-install-dir-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an aborted run that had the same process id would already contain Quillmere
    // and turn a creation into a refusal.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(InstallFolderTest, CreatesTheFolderWithItsIconAndDesktopIni) {
  auto r = services::create_install_folder(dir_);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->path, (dir_ / "Quillmere").string());
  EXPECT_TRUE(r->icon_applied);

  const std::string ini = slurp(dir_ / "Quillmere" / "desktop.ini");
  const std::string text = "[.ShellClassInfo]\r\nIconFile=Quillmere.ico\r\nIconIndex=0\r\n";
  // UTF-16 with a byte order mark: 2 bytes, then 2 for each of the 56 characters, 114 in all. It
  // is an ASSERT because the loop below indexes up to that size.
  ASSERT_EQ(ini.size(), 2 + 2 * text.size());
  EXPECT_EQ(ini.substr(0, 2), "\xFF\xFE");
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(ini[2 + 2 * i], text[i]);
    // The text is pure ASCII, so in little-endian UTF-16 the second byte of each pair is zero.
    EXPECT_EQ(ini[3 + 2 * i], '\0');
  }

  // An icon directory of six 32-bit PNG images, 16 to 256 pixels in order, each entry pointing at a PNG.
  const std::string ico = slurp(dir_ / "Quillmere" / "Quillmere.ico");
  const auto compiled = services::folder_icon_bytes();
  ASSERT_EQ(ico, std::string(compiled.begin(), compiled.end()));
  // A 6-byte header and six 16-byte entries make 102 bytes; the fixed-position reads below depend
  // on at least that many.
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u);
  ASSERT_EQ(le(ico, 4, 2), 6u);
  const unsigned sizes[] = {16, 24, 32, 48, 64, 256};
  // Image data starts right behind the directory, at byte 102. Each entry must then start where
  // the previous image ended, which rules out gaps and overlaps.
  std::size_t expected_offset = 6 + 6 * 16;
  for (int i = 0; i < 6; ++i) {
    const std::size_t e = 6 + 16 * i;
    // The width field is a single byte, so 256 is stored as 0 (256 % 256), while 48 stays 48.
    EXPECT_EQ(static_cast<unsigned char>(ico[e]), sizes[i] % 256);
    EXPECT_EQ(le(ico, e + 6, 2), 32u);
    const std::uint32_t size = le(ico, e + 8, 4), offset = le(ico, e + 12, 4);
    EXPECT_EQ(offset, expected_offset);
    // Stops the test before substr, which throws when the offset lies past the end of the string.
    ASSERT_LE(offset + size, ico.size());
    EXPECT_EQ(ico.substr(offset, 8), "\x89PNG\r\n\x1a\n");
    // The PNG's own width (big-endian, in its header chunk) matches the entry.
    const auto width = (le(ico, offset + 16, 1) << 24) | (le(ico, offset + 17, 1) << 16) |
                       (le(ico, offset + 18, 1) << 8) | le(ico, offset + 19, 1);
    // The width sits at byte 16 of a PNG, after the 8-byte signature and the header chunk's length
    // and type. le would read it backwards as a whole, so it was put together from single bytes:
    // 00 00 01 00 gives 256.
    EXPECT_EQ(width, sizes[i]);
    expected_offset += size;
  }
  // The last image ends exactly at the end of the file, with no bytes left over.
  EXPECT_EQ(expected_offset, ico.size());
}

TEST_F(InstallFolderTest, AnExistingFolderIsRefusedAndLeftAlone) {
  fs::create_directory(dir_ / "Quillmere");
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // call below.
  std::ofstream(dir_ / "Quillmere" / "keep.txt") << "mine";
  auto r = services::create_install_folder(dir_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(services::install_folder_error_text(r.error()), "already-exists");
  EXPECT_EQ(slurp(dir_ / "Quillmere" / "keep.txt"), "mine");
  // The refusal has to come before anything is written into the existing folder.
  EXPECT_FALSE(fs::exists(dir_ / "Quillmere" / "desktop.ini"));

  // A file of that name is just as much in the way.
  fs::create_directory(dir_ / "b");
  std::ofstream(dir_ / "b" / "Quillmere") << "x";
  EXPECT_EQ(services::create_install_folder(dir_ / "b").error(), InstallFolderError::already_exists);
}

TEST_F(InstallFolderTest, LocationsThatAreNotExistingAbsoluteFolders) {
  std::ofstream(dir_ / "file") << "x";
  // The link leads back to dir_ itself, so a folder created through it appears directly in dir_,
  // where the last check looks.
  fs::create_directory_symlink(dir_, dir_ / "link");
  for (const fs::path& location : {fs::path("relative/dir"), dir_ / "missing", dir_ / "file", fs::path()}) {
    auto r = services::create_install_folder(location);
    ASSERT_FALSE(r.has_value()) << location;
    EXPECT_EQ(services::install_folder_error_text(r.error()), "invalid-location") << location;
  }
  // A link to a folder is a folder.
  auto linked = services::create_install_folder(dir_ / "link");
  ASSERT_TRUE(linked.has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "Quillmere"));
}

TEST_F(InstallFolderTest, ALocationWithoutWriteRightsIsPermissionDenied) {
  // CI runs as root, for whom every folder is writable: the refusal is seen from a child that drops to
  // nobody.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // The child must leave through _exit: returning from the test body would run TearDown and the
  // test reporting a second time. Its status tells the outcomes apart: 0 for the expected refusal,
  // 1 for any other result, 10 when dropping the rights failed, 11 when it is still root.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since after setuid the process no longer has the right to change it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    if (::geteuid() == 0) ::_exit(11);
    auto r = services::create_install_folder(dir_);
    ::_exit(!r && r.error() == InstallFolderError::permission_denied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(dir_ / "Quillmere"));
}

TEST_F(InstallFolderTest, WriteNewFileNeverReplacesAndCreatesExactBytes) {
  const unsigned char bytes[] = {1, 2, 3};
  ASSERT_TRUE(services::write_new_file(dir_ / "a", bytes).has_value());
  EXPECT_EQ(slurp(dir_ / "a"), "\x01\x02\x03");
  // An empty span makes a replacement visible: had the file been opened for overwriting, it would
  // now be empty instead of holding the three bytes.
  auto again = services::write_new_file(dir_ / "a", std::span<const unsigned char>{});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(slurp(dir_ / "a"), "\x01\x02\x03");
  fs::create_symlink(dir_ / "a", dir_ / "l");
  // The name is taken by a link, and that counts as existing too.
  EXPECT_FALSE(services::write_new_file(dir_ / "l", bytes).has_value());
  EXPECT_FALSE(services::write_new_file(dir_ / "missing" / "x", bytes).has_value());
}

TEST_F(InstallFolderTest, PickerStartFolder) {
  fs::create_directories(dir_ / "games");
  fs::create_directories(dir_ / "games" / "Quillmere");
  struct Case {
    std::optional<fs::path> current;
    std::optional<fs::path> start;
  };
  // A folder named Quillmere leads to its parent, so that choosing it again does not nest a second
  // one inside; another existing folder is its own start. The third row ends in a separator, which
  // leaves the path's last component empty, and must still give the parent.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {dir_ / "games" / "Quillmere", dir_ / "games"},
      {dir_ / "games" / "Quillmere" / "", dir_ / "games"},
      {dir_ / "missing" / "Quillmere", std::nullopt},
      {dir_ / "games", dir_ / "games"},
      {dir_ / "games" / "quillmere", std::nullopt},  // exact characters only, and it does not exist
      {fs::path("games"), std::nullopt},
      {dir_ / "nothing", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(services::picker_start_folder(c.current), c.start)
        << (c.current ? c.current->string() : "none");
  }
}

TEST_F(InstallFolderTest, FreeBytesThroughTheRunner) {
  std::ofstream(dir_ / "file") << "x";
  qt::BridgeProcess p({"--data-dir", (dir_ / "data").string()});
  auto r = p.call("install_directory_free_bytes", R"({"path":)" + quillmere::testing::json_path(dir_) + "}");
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_TRUE(r.value.is_integer()) << r.text;
  const auto reference = platform::available_space(dir_);
  ASSERT_TRUE(reference.has_value());
  // Other tests write to the same volume meanwhile; the figure only has to be this volume's.
  const double got = static_cast<double>(r.value.as_integer().magnitude);
  // The tolerance is 1 GiB either way. Converting to double rounds very large figures, but by far
  // less than that.
  EXPECT_NEAR(got, static_cast<double>(*reference), 1024.0 * 1024 * 1024);

  // A file, a missing folder and a relative path are successful calls that answer null; only the
  // absent argument further down is an error.
  for (const std::string& path :
       {(dir_ / "file").string(), (dir_ / "missing").string(), std::string("tmp")}) {
    auto none = p.call("install_directory_free_bytes", R"({"path":")" + path + "\"}");
    ASSERT_TRUE(none.ok) << none.text;
    EXPECT_EQ(none.text, "null") << path;
  }
  auto missing = p.call("install_directory_free_bytes", "{}");
  EXPECT_FALSE(missing.ok);
}

}  // namespace

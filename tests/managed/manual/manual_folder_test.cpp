// The manual downloads folder and the finalisation of a finished download: the second digest check, the zone
// mark and the free numbered name that never replaces a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../support/links.hpp"
#include "../../support/zone_marks.hpp"
#include "managed/files/digest.hpp"
#include "managed/files/zone_mark.hpp"
#include "managed/manual/manual_folder.hpp"
#include "platform/extended_attribute.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

namespace quillmere::managed {
namespace {

namespace fs = std::filesystem;

// Checks the last stage of a manual download directly, without a runner or a service. SetUp lets
// manual_downloads_dir create the folder inside a random temporary one. Each test then writes
// bytes into a temporary file there and hands it to finalize_manual_download with a listed name
// and a digest. The outcome is either a saved file under a free name, carrying the zone mark, or
// an error with the temporary file gone. The directory listing is compared as well, so strays show
// up.
class ManualFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    downloads = fs::temp_directory_path() / ("quillmere-manual-folder-" + platform::random_alphanumeric(8));
    fs::create_directories(downloads);
    auto made = manual_downloads_dir(downloads);
    ASSERT_TRUE(made);
    folder = *made;
  }
  void TearDown() override { fs::remove_all(downloads); }

  // A temporary file holding `content`, as a finished transfer leaves it.
  ManualTempFile finished(const std::string& content) {
    auto temp = create_manual_temp_file(folder);
    EXPECT_TRUE(temp);
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before the file is handed on.
    std::ofstream(temp->path(), std::ios::binary) << content;
    // Ownership moves to the caller, which passes it straight into the finalisation.
    return std::move(*temp);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Directory order is unspecified. Sorted by byte value, upper case comes before lower case and
    // "setup (1).exe" before "setup.exe", since a space sorts before a dot.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path downloads;
  fs::path folder;
  const std::string content = "installer bytes";
  // Computed from content, which must therefore stay declared above it.
  const std::string digest = sha256_hex_bytes(content);
};

TEST_F(ManualFolder, FolderIsCreatedOnceAndMustBePlain) {
  EXPECT_EQ(folder, downloads / "Quillmere");
  // A second call finds the existing folder and returns the same path.
  EXPECT_EQ(manual_downloads_dir(downloads).value(), folder);
  EXPECT_EQ(manual_downloads_dir(fs::path()).error(), ManagedError::unsafe_path);
  // Only the last folder is created: a missing parent is an io error, while an empty path or a
  // link is refused as unsafe.
  EXPECT_EQ(manual_downloads_dir(downloads / "missing").error(), ManagedError::io);
  const bool links = testing::links_supported();
  if (links) {
    fs::create_directories(downloads / "real");
    testing::make_link(downloads / "real", downloads / "linked");
    EXPECT_EQ(manual_downloads_dir(downloads / "linked").error(), ManagedError::unsafe_path);
  }
  // The folder from SetUp has to go first, so that a plain file can take its name.
  fs::remove_all(folder);
  std::ofstream(folder) << "a file where the folder should be";
  EXPECT_EQ(manual_downloads_dir(downloads).error(), ManagedError::unsafe_path);
  if (!links) GTEST_SKIP() << testing::no_links;
}

TEST_F(ManualFolder, NamesAreNumberedAndKeepTheirCase) {
  // The cases run in order in one folder, so the names saved by earlier ones decide the numbers of
  // later ones. The number goes before the last extension: "Game.tar.zip" becomes "Game.tar
  // (1).zip".
  struct Case {
    std::string listed;
    std::vector<std::string> saved;
  } cases[] = {
      {"setup.exe", {"setup.exe", "setup (1).exe", "setup (2).exe"}},
      {"Game.tar.zip", {"Game.tar.zip", "Game.tar (1).zip"}},
#ifdef _WIN32
      // Names differing only in case are one name here: the numbering goes on past the ones taken.
      {"SETUP.EXE", {"SETUP (3).EXE", "SETUP (4).EXE"}},
#else
      {"SETUP.EXE", {"SETUP.EXE", "SETUP (1).EXE"}},
#endif
  };
  for (const Case& c : cases) {
    for (const std::string& expected : c.saved) {
      // Every pass hands over a new temporary file with the same bytes, so only the name can
      // differ.
      auto saved = finalize_manual_download(finished(content), c.listed, digest);
      ASSERT_TRUE(saved) << c.listed;
      EXPECT_EQ(*saved, folder / expected);
      auto fd = platform::open_file(*saved, platform::OpenMode::read);
      ASSERT_TRUE(fd);
      testing::expect_mark(*fd, zone_identifier_attribute, zone_identifier_text);
    }
  }
  // Exactly these, no temporary file left.
  EXPECT_EQ(names(), (std::vector<std::string>{"Game.tar (1).zip", "Game.tar.zip",
#ifdef _WIN32
                                               "SETUP (3).EXE", "SETUP (4).EXE",
#else
                                               "SETUP (1).EXE", "SETUP.EXE",
#endif
                                               "setup (1).exe", "setup (2).exe", "setup.exe"}));
  if (!testing::links_supported()) GTEST_SKIP() << testing::no_links;
  // A link under the plain name is never followed or replaced: the next name is taken.
  testing::make_link(downloads / "target", folder / "tool.zip");
  EXPECT_EQ(finalize_manual_download(finished(content), "tool.zip", digest).value(), folder / "tool (1).zip");
  // The link points at nothing, so writing through it would have created this target.
  EXPECT_FALSE(fs::exists(downloads / "target"));
}

TEST_F(ManualFolder, RefusalsDeleteTheDownloadedData) {
  EXPECT_EQ(finalize_manual_download(finished("other bytes"), "setup.exe", digest).error(),
            ManagedError::digest_mismatch);
  // A name without an extension and one ending in .bat are both refused although the digest
  // matches.
  EXPECT_EQ(finalize_manual_download(finished(content), "exe", digest).error(), ManagedError::unsafe_path);
  EXPECT_EQ(finalize_manual_download(finished(content), "setup.bat", digest).error(),
            ManagedError::unsafe_path);
  // None of the three refusals left its temporary file behind.
  EXPECT_TRUE(names().empty());

  std::ofstream(folder / "full.exe") << "x";
  // Takes the plain name and the numbers 1 to 999, 1000 files in all. Numbering stops there, so
  // the next download fails with io and does not try "full (1000).exe".
  for (int n = 1; n <= 999; ++n) std::ofstream(folder / ("full (" + std::to_string(n) + ").exe")) << "x";
  EXPECT_EQ(finalize_manual_download(finished(content), "full.exe", digest).error(), ManagedError::io);
  // Still 1000: nothing was added, and nothing was replaced by a file under another name.
  EXPECT_EQ(names().size(), 1000u);
  for (const auto& name : names()) EXPECT_FALSE(name.starts_with(".tmp")) << name;
}

}  // namespace
}  // namespace quillmere::managed

/*
 * Runs the platform layer against the real Windows API: the executable header check, alternate
 * data streams, drive roots and free space, protected data, known folders and file attributes.
 * Tests that touch the disk build their own Scratch folder and work below it, so they share no
 * state and may run in any order. Results are checked through plain Win32 calls or by reading the
 * file back, not just through the layer's own getters. Where Wine or a volume lacks a feature, the
 * test checks what still holds there before it skips.
 */
#include <windows.h>

#include <vector>

#include "../../support/wine.hpp"
#include "platform/desktop/preferred_languages.hpp"
#include "platform/disk_space.hpp"
#include "platform/executable_image.hpp"
#include "platform/extended_attribute.hpp"
#include "platform/file_attributes.hpp"
#include "platform/files.hpp"
#include "platform/handle_windows.hpp"
#include "platform/known_folders.hpp"
#include "platform/local_drives.hpp"
#include "platform/protected/protected_data.hpp"
#include "win_scratch.hpp"

namespace quillmere::platform {
namespace {

using testing::Scratch;

constexpr std::string_view zone_mark = "[ZoneTransfer]\r\nZoneId=3\r\n";

// A minimal x64 program header: DOS header, PE signature, file header and the start of a PE32+ optional one.
std::string pe_bytes(std::uint16_t machine, std::uint16_t characteristics, std::uint16_t magic = 0x20B,
                     std::uint32_t pe_at = 128) {
  // The image stops 96 bytes after the signature's offset, 224 bytes in all for the default of
  // 128. Only the first 72 bytes of the optional header are present, though its size field says
  // 240.
  std::string b(pe_at + 96, '\0');
  // Writes the low `width` bytes of `v` least significant first, as the format wants: put(60,
  // 4096, 4) stores 00 10 00 00.
  const auto put = [&](std::size_t at, std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  b[0] = 'M';
  b[1] = 'Z';
  // Offset 60 of the DOS header holds the position of the PE signature. The "far header" case
  // moves it to 4096, so a check that reads just the start of the file would miss it.
  put(60, pe_at, 4);
  // The explicit length keeps the two NULs. Built from the bare literal, the string would be "PE"
  // alone, and the replacement would shorten the buffer by two bytes.
  b.replace(pe_at, 4, std::string("PE\0\0", 4));
  put(pe_at + 4, machine, 2);
  put(pe_at + 6, 3, 2);     // sections
  put(pe_at + 20, 240, 2);  // size of the optional header
  put(pe_at + 22, characteristics, 2);
  put(pe_at + 24, magic, 2);
  return b;
}

// Most cases differ from the accepted one in one respect. Characteristics 0x0022 include the
// executable bit 0x0002; 0x2022 adds the DLL bit 0x2000, and 0x0020 lacks the executable bit. "Cut
// short" ends at byte 150, exactly where the characteristics (128 + 22) would begin.
TEST(WindowsSystem, TheEntryCheckAcceptsOnlyX64Programs) {
  Scratch s;
  struct Case {
    const char* name;
    std::string bytes;
    ImageKind kind;
  } cases[] = {
      {"program", pe_bytes(0x8664, 0x0022), ImageKind::native},
      {"far header", pe_bytes(0x8664, 0x0022, 0x20B, 4096), ImageKind::native},
      {"32-bit", pe_bytes(0x014C, 0x0102, 0x10B), ImageKind::not_image},
      {"dll", pe_bytes(0x8664, 0x2022), ImageKind::not_image},
      {"not executable", pe_bytes(0x8664, 0x0020), ImageKind::not_image},
      {"arm64", pe_bytes(0xAA64, 0x0022), ImageKind::not_image},
      {"pe32 header", pe_bytes(0x8664, 0x0022, 0x10B), ImageKind::not_image},
      {"cut short", pe_bytes(0x8664, 0x0022).substr(0, 150), ImageKind::not_image},
      {"text", std::string(200, 'x'), ImageKind::not_image},
  };
  for (const auto& c : cases) {
    testing::write_text(s / "f.exe", c.bytes);
    auto file = open_file(s / "f.exe", OpenMode::read);
    ASSERT_TRUE(file) << c.name;
    // A file of the wrong kind is an answer, not an error: the call must succeed even for plain
    // text or a truncated header.
    auto kind = executable_image_kind(*file);
    ASSERT_TRUE(kind) << c.name;
    EXPECT_EQ(*kind, c.kind) << c.name;
  }
  // And the program running this test is one.
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  auto file = open_file(self, OpenMode::read);
  ASSERT_TRUE(file);
  EXPECT_EQ(executable_image_kind(*file).value(), ImageKind::native);
}

TEST(WindowsSystem, TheZoneMarkIsTheFilesAlternateStream) {
  Scratch s;
  testing::write_text(s / "game.exe", "program");
  auto file = open_file(s / "game.exe", OpenMode::read);
  ASSERT_TRUE(file);
  EXPECT_FALSE(get_attribute(*file, "user.Zone.Identifier"));
  // This first value is seven bytes longer than zone_mark, so an overwrite that did not truncate
  // would leave a tail for the comparison below to find.
  ASSERT_TRUE(set_attribute(*file, "user.Zone.Identifier", "[ZoneTransfer]\r\nZoneId=2\r\nextra\r\n"));
  // Written again, the mark is replaced, not appended to.
  ASSERT_TRUE(set_attribute(*file, "user.Zone.Identifier", zone_mark));
  // A colon separates the parts of a stream path, so a name that contains one is refused.
  EXPECT_FALSE(set_attribute(*file, "user.a:b", "x"));
  EXPECT_EQ(testing::read_text(s / "game.exe"), "program");
  // Nothing is ever written beside the file.
  EXPECT_EQ(list_directory(s.root())->size(), 1u);
  // The two writes above must succeed even on a volume without named streams; there the loss shows
  // on reading, as no_message_available.
  DWORD features = 0;
  ASSERT_TRUE(
      ::GetVolumeInformationByHandleW(handle_of(*file), nullptr, 0, nullptr, nullptr, &features, nullptr, 0));
  if (!(features & FILE_NAMED_STREAMS)) {
    EXPECT_EQ(get_attribute(*file, "user.Zone.Identifier").error(), std::errc::no_message_available);
    GTEST_SKIP() << "this volume keeps no alternate data streams (Wine, FAT): the mark is not kept";
  }
  // The stream name is the attribute name without its "user." prefix. It is appended to the native
  // string because operator/ would put a path separator before it.
  EXPECT_EQ(testing::read_text(std::filesystem::path((s / "game.exe").native() + L":Zone.Identifier")),
            zone_mark);
  EXPECT_EQ(get_attribute(*file, "user.Zone.Identifier").value(), zone_mark);
}

TEST(WindowsSystem, DrivesAreTheFixedLettersAndHaveSpace) {
  const auto roots = local_drive_roots();
  ASSERT_FALSE(roots.empty());
  for (const std::string& root : roots) {
    ASSERT_EQ(root.size(), 3u) << root;
    EXPECT_TRUE(root[0] >= 'A' && root[0] <= 'Z' && root.substr(1) == ":\\") << root;
    EXPECT_EQ(::GetDriveTypeW(std::filesystem::path(root).c_str()), static_cast<UINT>(DRIVE_FIXED)) << root;
  }
  wchar_t windows[MAX_PATH];
  ASSERT_GT(::GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  // The drive that holds the Windows folder must be among the roots, which ties the list to
  // something known about this machine.
  EXPECT_NE(std::find(roots.begin(), roots.end(), std::string{static_cast<char>(windows[0]), ':', '\\'}),
            roots.end());

  Scratch s;
  testing::write_text(s / "f", "x");
  // Both a folder and a file inside it will do as the starting point, but a path whose parent is
  // missing too gives an error.
  EXPECT_GT(available_space(s.root()).value(), 0u);
  EXPECT_EQ(available_space(s / "f").value() > 0, true);
  EXPECT_FALSE(available_space(s / "missing" / "deeper"));
}

TEST(WindowsSystem, ProtectedDataOpensOnlyWithItsOwnEntropy) {
  const std::string token = "refresh-token-\x01\x02";
  auto blob = protected_data::protect({}, token, "https://issuer.example");
  ASSERT_TRUE(blob) << blob.error().message();
  EXPECT_EQ(blob->find("refresh-token"), std::string::npos);
  EXPECT_EQ(protected_data::unprotect({}, *blob, "https://issuer.example"), token);
  EXPECT_FALSE(protected_data::unprotect({}, *blob, "https://other.example"));
  EXPECT_FALSE(protected_data::unprotect({}, *blob, ""));
  // Flipping a single bit in the middle must make opening fail, not return altered text.
  std::string damaged = *blob;
  damaged[damaged.size() / 2] ^= 0x40;
  EXPECT_FALSE(protected_data::unprotect({}, damaged, "https://issuer.example"));
  EXPECT_FALSE(protected_data::unprotect({}, "", "https://issuer.example"));
  EXPECT_FALSE(protected_data::unprotect({}, "not a blob", "https://issuer.example"));
}

TEST(WindowsSystem, KnownFoldersAndLanguagesComeFromTheSystem) {
  const KnownFolders folders = known_folders();
  for (const auto* path : {&folders.local_data, &folders.roaming_data, &folders.downloads}) {
    EXPECT_TRUE(path->is_absolute()) << path->string();
  }
  EXPECT_NE(folders.local_data, folders.roaming_data);
  // An empty list passes. A NUL inside a tag would betray a NUL-separated list that was not split.
  for (const std::string& tag : desktop::preferred_languages()) {
    EXPECT_FALSE(tag.empty());
    EXPECT_EQ(tag.find('\0'), std::string::npos);
  }
}

TEST(WindowsSystem, AttributesAreAddedToWhatIsThere) {
  Scratch s;
  testing::write_text(s / "folder" / "desktop.ini", "x");
  const auto attributes = [](const std::filesystem::path& p) { return ::GetFileAttributesW(p.c_str()); };
  ASSERT_TRUE(add_file_attributes(s / "folder" / "desktop.ini", attribute_hidden | attribute_system));
  // Masked, because the file may carry other attributes besides these two, such as the archive
  // bit.
  EXPECT_EQ(attributes(s / "folder" / "desktop.ini") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_FALSE(add_file_attributes(s / "missing", attribute_hidden));
  ASSERT_TRUE(add_file_attributes(s / "folder", attribute_read_only));
  // Taken before the attributes are reset to normal below; the later checks of the folder use this
  // copy.
  const DWORD folder = attributes(s / "folder");
  EXPECT_TRUE(folder & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(attributes(s / "folder" / "desktop.ini") & FILE_ATTRIBUTE_HIDDEN);
  ::SetFileAttributesW((s / "folder").c_str(), FILE_ATTRIBUTE_NORMAL);  // so the scratch folder can go
  // Skips only if Wine really dropped the bit. On Windows a missing bit falls through to the last
  // check and fails.
  if (testing::running_under_wine() && !(folder & FILE_ATTRIBUTE_READONLY))
    GTEST_SKIP() << "Wine keeps no read-only attribute on folders";
  EXPECT_TRUE(folder & FILE_ATTRIBUTE_READONLY);
}

}  // namespace
}  // namespace quillmere::platform

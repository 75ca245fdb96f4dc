/*
 * Exercises the small file helpers under managed/files against real files: hashing, the plain file
 * and folder checks, the executable check, the zone mark and the sorting of names by extension.
 * The tests that touch the disk each make their own Scratch folder, so they share no state and can
 * run in any order. They compare error codes and not just failure: across these helpers a link
 * gives unsafe_path and an absent name gives io. Tests that need FIFOs, or this program's own file
 * under /proc, are left out on Windows.
 */
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "../../platform/scratch.hpp"
#include "managed/files/digest.hpp"
#include "managed/files/executable_check.hpp"
#include "managed/files/file_extension.hpp"
#include "managed/files/plain_paths.hpp"
#include "managed/files/zone_mark.hpp"
#include "platform/extended_attribute.hpp"
#include "platform/files.hpp"

namespace quillmere::managed {
namespace {

// The known vectors pin sha256_hex_bytes first; it then serves as the reference for
// file_sha256_hex on the same content.
TEST(Digest, KnownVectorsAndPieceBoundaries) {
  EXPECT_EQ(sha256_hex_bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The length 4 must be given: the text begins with a NUL, so a view made from the pointer alone
  // would be empty. The bytes 00 and 0f also show that leading zero digits are kept.
  EXPECT_EQ(encode_hex_lower(std::string_view("\x00\x0f\xf0\xff", 4)), "000ff0ff");

  testing::Scratch s;
  // The sizes lie around multiples of 65536: empty, one byte short, exact, one over, and three
  // pieces with 11 bytes more (196619). A reader that drops or repeats bytes at an edge gives
  // another hash.
  for (std::size_t size : {std::size_t{0}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                           std::size_t{3 * 65536 + 11}}) {
    std::string content(size, '\0');
    // 131 is odd, so 256 bytes in a row hold each value once: 7, 138, 13 (269 - 256) and so on. A
    // lost or doubled byte shifts all that follow.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 + 7);
    testing::write_text(s / "f", content);
    auto hex = file_sha256_hex(s / "f");
    ASSERT_TRUE(hex) << size;
    EXPECT_EQ(*hex, sha256_hex_bytes(content)) << size;
  }
}

#ifndef _WIN32  // FIFOs are POSIX objects; the Windows forms refuse reparse points instead
TEST(Digest, RefusesWhatIsNotAPlainFileWithoutBlocking) {
  testing::Scratch s;
  testing::write_text(s / "f", "abc");
  testing::make_link(s / "f", s / "link");
  testing::make_fifo(s / "fifo");
  std::filesystem::create_directory(s / "dir");
  // Opening a FIFO for reading normally blocks until a writer comes, and this one has none. A
  // second thread lets the test notice that within its time limit.
  auto hashing = std::async(std::launch::async, [&] { return file_sha256_hex(s / "fifo"); });
  ASSERT_EQ(hashing.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "a FIFO must never be read";
  EXPECT_EQ(hashing.get().error(), ManagedError::unsafe_path);
  EXPECT_EQ(file_sha256_hex(s / "link").error(), ManagedError::unsafe_path);
  EXPECT_EQ(file_sha256_hex(s / "absent").error(), ManagedError::io);
  // A folder gives io here, whereas plain_file_metadata answers unsafe_path for one.
  EXPECT_EQ(file_sha256_hex(s / "dir").error(), ManagedError::io);
}
#endif

// A digest is 64 hex digits after an optional sha256: prefix whose letter case does not matter,
// and the result is the bare digits in lower case. The refused rows miss narrowly: 63 letters a
// and a g have the right length but a wrong digit.
TEST(Digest, Normalisation) {
  const std::string lower(64, 'a');
  const std::string upper(64, 'A');
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"SHA256:" + upper, lower},
      {"sha256:" + lower, lower},
      {"Sha256:" + std::string(32, '0') + std::string(32, 'F'), std::string(32, '0') + std::string(32, 'f')},
      {upper, lower},
      {std::string(63, 'a'), std::nullopt},
      {std::string(65, 'a'), std::nullopt},
      {"sha256:" + std::string(63, 'a') + "g", std::nullopt},
      {"sha256:", std::nullopt},
      {"sha256", std::nullopt},
      {" " + lower, std::nullopt},
      {"sha512:" + lower, std::nullopt},
      {"sha256:sha256:" + lower, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_digest(c.text), c.expected) << c.text;
}

#ifndef _WIN32  // FIFOs are POSIX objects; the Windows forms refuse reparse points instead
// Each name is put to both checks. A link is refused even when its target is of the wanted kind,
// as dl is for the folder check. Only the absent name gives io, so a caller can tell a missing
// entry from one of the wrong kind.
TEST(PlainPaths, FilesAndFolders) {
  testing::Scratch s;
  testing::write_text(s / "f", "abc");
  std::filesystem::create_directory(s / "d");
  testing::make_link(s / "d", s / "dl");
  testing::make_link(s / "f", s / "fl");
  testing::make_fifo(s / "p");
  struct Case {
    const char* name;
    std::optional<ManagedError> file, dir;
  } cases[] = {
      {"f", std::nullopt, ManagedError::unsafe_path},
      {"d", ManagedError::unsafe_path, std::nullopt},
      {"dl", ManagedError::unsafe_path, ManagedError::unsafe_path},
      {"fl", ManagedError::unsafe_path, ManagedError::unsafe_path},
      {"p", ManagedError::unsafe_path, ManagedError::unsafe_path},
      {"absent", ManagedError::io, ManagedError::io},
  };
  for (const auto& c : cases) {
    auto file = plain_file_metadata(s / c.name);
    // Success becomes nullopt and failure its code, so one comparison with the table covers both.
    EXPECT_EQ(file ? std::nullopt : std::optional(file.error()), c.file) << c.name;
    auto dir = require_plain_dir(s / c.name);
    EXPECT_EQ(dir ? std::nullopt : std::optional(dir.error()), c.dir) << c.name;
  }
  EXPECT_EQ(plain_file_metadata(s / "f")->size, 3u);
}
#endif

#ifndef _WIN32  // the native program here is this Linux program; the Windows PE check has its own tests
TEST(ExecutableCheck, NativeProgramsPassScriptsAndShortFilesDoNot) {
  testing::Scratch s;
  // A byte copy of the running test program has this machine's own format whatever the
  // architecture, and its name has no extension to go by.
  testing::write_text(s / "game", testing::read_text("/proc/self/exe"));
  EXPECT_TRUE(is_pe_executable(s / "game"));
  testing::write_text(s / "script.sh", "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(is_pe_executable(s / "script.sh").error(), ManagedError::invalid_executable);
  // The literal is split because a hex escape takes in the hex digits after it, and E is one. The
  // four bytes are the ELF magic and nothing more: the right start is not enough.
  testing::write_text(s / "tiny",
                      "\x7f"
                      "ELF");
  EXPECT_EQ(is_pe_executable(s / "tiny").error(), ManagedError::invalid_executable);
  EXPECT_EQ(is_pe_executable(s / "absent").error(), ManagedError::io);
  testing::make_link(s / "game", s / "link");
  EXPECT_EQ(is_pe_executable(s / "link").error(), ManagedError::unsafe_path);
}
#endif

TEST(ZoneMark, WritesExactlyTheMarkAndReplacesAnOldOne) {
  testing::Scratch s;
  testing::write_text(s / "f", "payload");
  {
    // The old value is longer than the mark, so a write that did not cut it off would leave a
    // tail. The block ends this handle's life before the mark is written.
    auto fd = platform::open_file(s / "f", platform::OpenMode::read);
    ASSERT_TRUE(
        platform::set_attribute(*fd, zone_identifier_attribute, "something much longer than the mark"));
  }
  ASSERT_TRUE(write_zone_identifier(s / "f"));
  auto fd = platform::open_file(s / "f", platform::OpenMode::read);
  auto mark = platform::get_attribute(*fd, zone_identifier_attribute);
#ifdef _WIN32
  if (!mark && mark.error() == std::errc::no_message_available)
    GTEST_SKIP() << "this volume keeps no alternate data streams (Wine, FAT): the mark is not kept";
#endif
  ASSERT_TRUE(mark);
  EXPECT_EQ(*mark, std::string("[ZoneTransfer]\r\nZoneId=3\r\n"));
  // 14 bytes for the section line and 8 for ZoneId=3, each with CR and LF: 14 + 2 + 8 + 2 = 26, so
  // no closing NUL is stored.
  EXPECT_EQ(mark->size(), 26u);
  EXPECT_EQ(testing::read_text(s / "f"), "payload");
  // On POSIX a colon is an ordinary character in a name, so a mark written by path would show up
  // as a second file here.
  EXPECT_FALSE(std::filesystem::exists(s / "f:Zone.Identifier"));

  EXPECT_EQ(write_zone_identifier(s / "absent").error(), ManagedError::io);
  testing::make_link(s / "f", s / "link");
  EXPECT_EQ(write_zone_identifier(s / "link").error(), ManagedError::unsafe_path);
}

// The flag picks the question: true is compared with the program column, false with the setting
// column. Upper and mixed case names are there so that a comparison that minds letter case fails.
TEST(FileExtension, ProgramAndSettingTypes) {
  struct Case {
    const char* name;
    bool program, setting;
  } cases[] = {
      {"a.EXE", false, false},   {"x/y.Lua", false, false}, {"readme.LNK", false, false},
      {"save.dat", true, false}, {"noext", true, false},    {"Game.INI", true, true},
      {"a.json", true, true},    {"b.save", true, true},    {"c.tar.js", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_file_extension(c.name, true), c.program) << c.name;
    EXPECT_EQ(classify_file_extension(c.name, false), c.setting) << c.name;
  }
}

}  // namespace
}  // namespace quillmere::managed

/*
 * Checks small platform helpers against the real system: telling native ELF programs from other
 * files, extended attributes, free disk space, random names and the fault hook. The tests do not
 * depend on one another. Those that touch files work in a Scratch folder of their own, and the ELF
 * samples are cut from the running test binary, so no sample files are needed.
 */
#include <elf.h>

#include <set>

#include "platform/disk_space.hpp"
#include "platform/executable_image.hpp"
#include "platform/extended_attribute.hpp"
#include "platform/fault_point.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "scratch.hpp"

namespace quillmere::platform {
namespace {

ImageKind kind_of(const std::filesystem::path& path) {
  auto fd = open_file(path, OpenMode::read);
  EXPECT_TRUE(fd) << path;
  auto k = executable_image_kind(*fd);
  EXPECT_TRUE(k);
  return *k;
}

TEST(PlatformExecutable, OnlyANativeElfProgramPasses) {
  testing::Scratch s;
  // The test's own binary serves as the known good sample. The size check below makes sure a whole
  // ELF header is there before bytes in it are replaced.
  const std::string self = testing::read_text("/proc/self/exe");
  ASSERT_GT(self.size(), sizeof(Elf64_Ehdr));
  testing::write_text(s / "self", self);
  EXPECT_EQ(kind_of(s / "self"), ImageKind::native);

  // The header sits at the start of the file, so 4096 bytes are enough. The replacement has the
  // length of what it replaces, so later fields keep their offsets.
  auto patched = [&](std::size_t offset, std::string_view bytes) {
    std::string copy = self.substr(0, 4096);
    copy.replace(offset, bytes.size(), bytes);
    return copy;
  };
  const std::uint16_t arm = EM_AARCH64 == EM_X86_64 ? EM_386 : EM_AARCH64;
  // "short" has 63 bytes, one less than the 64 of Elf64_Ehdr. "object" stores 1 (ET_REL) low byte
  // first, with an explicit length of 2 because a plain literal would end at its zero byte.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"script", "#!/bin/sh\necho hi\n" + std::string(64, ' ')},
      {"short", self.substr(0, 63)},
      {"empty", ""},
      {"pe", "MZ" + std::string(200, '\0')},
      {"other-arch",
       patched(offsetof(Elf64_Ehdr, e_machine), std::string(reinterpret_cast<const char*>(&arm), 2))},
      {"32-bit", patched(EI_CLASS, std::string(1, ELFCLASS32))},
      {"object", patched(offsetof(Elf64_Ehdr, e_type), std::string("\x01\x00", 2))},
  };
  for (const auto& c : cases) {
    testing::write_text(s / c.name, c.bytes);
    EXPECT_EQ(kind_of(s / c.name), ImageKind::not_image) << c.name;
  }
}

TEST(PlatformAttribute, RoundTripsExactBytes) {
  testing::Scratch s;
  testing::write_text(s / "f", "x");
  auto fd = open_file(s / "f", OpenMode::read);
  ASSERT_TRUE(fd);
  EXPECT_EQ(get_attribute(*fd, "user.test").error(), std::errc::no_message_available);
  // The length is given because the value holds a zero byte: without it the string would stop
  // after three bytes and lose the "b".
  const std::string value("a\r\n\0b", 5);
  ASSERT_TRUE(set_attribute(*fd, "user.test", value));
  EXPECT_EQ(*get_attribute(*fd, "user.test"), value);
  // One byte over five: leftovers of the longer value would show here.
  ASSERT_TRUE(set_attribute(*fd, "user.test", "z"));
  EXPECT_EQ(*get_attribute(*fd, "user.test"), "z");
}

TEST(PlatformDisk, AvailableSpaceOfAnExistingFolder) {
  testing::Scratch s;
  auto free = available_space(s.root());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(available_space(s / "absent"));
}

TEST(PlatformRandom, AlphanumericNamesUseTheWholeAlphabet) {
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string name = random_alphanumeric(6);
    ASSERT_EQ(name.size(), 6u);
    for (char c : name) {
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
      seen.insert(c);
    }
  }
  // 26 + 26 + 10 = 62. With 1200 evenly drawn characters, missing one by chance is far below one
  // in a million.
  EXPECT_EQ(seen.size(), 62u);
}

// At namespace scope because the handler captures nothing. It is a string, so the text is copied
// out of the handler's view.
std::string last_point;
TEST(PlatformFaultPoint, CallsTheHandlerOnlyWhileInstalled) {
  fault_point("before");
  set_fault_handler([](std::string_view p) { last_point = p; });
  fault_point("during");
  set_fault_handler(nullptr);
  fault_point("after");
  EXPECT_EQ(last_point, "during");
}

}  // namespace
}  // namespace quillmere::platform

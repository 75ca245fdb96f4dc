/*
 * Checks the rules for relative paths in two stages. check_relative_path judges the text alone and
 * splits it into its components; join_checked applies such a path to a base folder and also looks
 * at the disk, refusing a link or a FIFO among the parts below the base. Neither needs the target
 * to exist.
 */
#include "managed/files/relative_path.hpp"

#include "../../platform/scratch.hpp"

namespace quillmere::managed {
namespace {

// Device names are refused in mixed case, with an extension and in a deeper folder, while near
// misses such as COM, COM10 and CONSOLE pass. A leading space is allowed, but a component may not
// end in a space or a dot.
TEST(RelativePath, ComponentAndLengthRules) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"a b/c(1)+d_e-f.txt", true},
      {"a//b", false},
      {"/a", false},
      {"a/", false},
      {"", false},
      {"a:b", false},
      {"a\\b", false},
      {"..", false},
      {"a/./b", false},
      {"data/file.", false},
      {"data/file ", false},
      {" data", true},
      {"saves/CON", false},
      {"x/com1.dat", false},
      {"Aux", false},
      {"con.txt", false},
      {"Nul.tar.gz", false},
      {"lpt0", false},
      {"COM", true},
      {"CONSOLE", true},
      {"COM10", true},
      {"AUX1", true},
      {"caf\xc3\xa9", false},
      {"a*b", false},
      {"tab\there", false},
      {std::string(120, 'a'), true},
      {std::string(121, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_relative_path(c.text).has_value(), c.ok) << c.text;

  std::string longest;  // 512 bytes of 120-byte components
  while (longest.size() + 121 <= 512) longest += std::string(120, 'a') + "/";
  // Four rounds of 121 bytes give 484, and a fifth would pass 512, so 28 letters b fill the rest.
  // No component is over 120 bytes, which leaves the total length as the only rule at its limit.
  longest += std::string(512 - longest.size(), 'b');
  ASSERT_EQ(longest.size(), 512u);
  EXPECT_TRUE(check_relative_path(longest));
  // The last component grows to just 29 bytes, so it is the total of 513 that is refused.
  EXPECT_EQ(check_relative_path(longest + "b").error(), ManagedError::unsafe_path);

  EXPECT_EQ(*check_relative_path("bin/game.exe"), (std::vector<std::string>{"bin", "game.exe"}));
}

#ifndef _WIN32  // FIFOs are POSIX objects; the Windows forms refuse reparse points instead
TEST(RelativePath, JoinNeverWalksThroughALinkOrAFifo) {
  testing::Scratch s;
  testing::write_text(s / "base/real/file.txt", "x");
  testing::write_text(s / "outside/secret", "x");
  testing::make_link(s / "outside", s / "base/link");
  testing::make_fifo(s / "base/pipe");

  EXPECT_EQ(*join_checked(s / "base", "real/file.txt"), s / "base/real/file.txt");
  EXPECT_EQ(*join_checked(s / "base", "missing/deeper/x"), s / "base/missing/deeper/x");
  // A plain file in the middle of the path is no reason to refuse: the join looks for links and
  // FIFOs, and using such a path fails later.
  EXPECT_EQ(*join_checked(s / "base", "real/file.txt/under"), s / "base/real/file.txt/under");
  EXPECT_EQ(join_checked(s / "base", "link/secret").error(), ManagedError::unsafe_path);
  // The name after the link exists nowhere, yet the answer is the same: the link itself decides.
  EXPECT_EQ(join_checked(s / "base", "link/not-there").error(), ManagedError::unsafe_path);
  EXPECT_EQ(join_checked(s / "base", "link").error(), ManagedError::unsafe_path);
  EXPECT_EQ(join_checked(s / "base", "pipe").error(), ManagedError::unsafe_path);
  EXPECT_EQ(join_checked(s / "base", "../outside").error(), ManagedError::unsafe_path);
  // The base is the caller's: a link there is not probed.
  testing::make_link(s / "base", s / "base-link");
  EXPECT_TRUE(join_checked(s / "base-link", "real"));
  EXPECT_FALSE(std::filesystem::exists(s / "base/missing")) << "nothing is created";
}
#endif

}  // namespace
}  // namespace quillmere::managed

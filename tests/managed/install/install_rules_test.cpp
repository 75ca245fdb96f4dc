// The pure rules of installing: the package plan, the launch-argument templates, the Windows program header,
// the uninstall keep rule and the residue revision's hash.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "managed/install/build_actions.hpp"
#include "managed/install/install_stage.hpp"
#include "managed/install/package_plan.hpp"
#include "managed/install/pe_image.hpp"
#include "managed/install/residue.hpp"

namespace quillmere::managed {
namespace {

// Calls the install rules directly on values built in memory, with no runner, service or installed
// build. The larger tests start from a sample that passes, a package description or a program
// header, and alter it one rule at a time, so a failure points at the rule that moved. Tables pair
// each change with the expected outcome, often with the last accepted and the first refused value
// side by side. The tests share no state and can run in any order.
catalog::PackageFile zip_file() {
  catalog::PackageFile f;
  f.asset_id = "a";
  f.name = "Build-1.0.zip";
  f.bytes = 100;
  f.estimated_extracted_bytes = 200;
  // Prefix and hex are in upper case on purpose, so that the plan has something to normalise.
  f.digest = "SHA256:" + std::string(64, 'A');
  f.verified_entries = {"bin/Game.exe"};
  // Set although the mode is none, to show that the plan drops it.
  f.game_base = "orvik";
  f.game_dir_mode.kind = "none";
  f.runtime = catalog::RuntimeRecipe{};
  f.runtime->format = catalog::RuntimeFormat::zip;
  return f;
}

TEST(PackagePlan, AcceptedFileBecomesItsPlan) {
  auto f = zip_file();
  f.variant = catalog::PackageVariant{"nv", std::nullopt, {}};
  f.runtime->arguments = {"--console", "series-x"};
  // This option is accepted together with the two arguments above. The last row of the table below
  // sets it without them and is refused.
  f.runtime->launch_options = {"console"};
  auto plan = build_package_plan(f);
  ASSERT_TRUE(plan) << error_code_text(plan.error());
  // The digest loses its prefix and turns to lower case, while the entry on the next line keeps
  // its case.
  EXPECT_EQ(plan->digest, std::string(64, 'a'));
  EXPECT_EQ(plan->entry, "bin/Game.exe");
  EXPECT_EQ(plan->bytes, 100u);
  EXPECT_EQ(plan->extracted_bytes, 200u);
  EXPECT_EQ(plan->variant_id, "nv");
  EXPECT_EQ(plan->launch_options, std::vector<std::string>{"console"});
  EXPECT_FALSE(plan->game_base) << "kind none binds no game folder";
}

TEST(PackagePlan, EachRuleWithItsCode) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(catalog::PackageFile&);
    // No code means that the change must be accepted.
    std::optional<ManagedError> code;
  };
  using E = ManagedError;
  // Limits come in pairs: 24 arguments pass and 25 fail, 384 bytes pass and 385 fail, and a size
  // of 1 << 36 bytes, 64 GiB, passes while one more fails. The C1 row holds U+0085 in UTF-8, a
  // control character made of two bytes, neither of which is in the ASCII control range.
  const Case cases[] = {
      {"no runtime", [](auto& f) { f.runtime.reset(); }, E::unsupported_package},
      {"guided", [](auto& f) { f.guided = true; }, E::unsupported_package},
      {"supplement", [](auto& f) { f.supplement = true; }, E::unsupported_package},
      {"two entries", [](auto& f) { f.verified_entries.push_back("b.exe"); }, E::unsupported_package},
      {"entry with backslash", [](auto& f) { f.verified_entries = {"bin\\g.exe"}; }, E::unsafe_path},
      {".ZIP", [](auto& f) { f.name = "B.ZIP"; }, std::nullopt},
      {"two extensions", [](auto& f) { f.name = "b.tar.zip"; }, std::nullopt},
      {"trailing dot", [](auto& f) { f.name = "b.zip."; }, E::unsupported_package},
      {"no dot", [](auto& f) { f.name = "bzip"; }, E::unsupported_package},
      {"exe named zip", [](auto& f) { f.runtime->format = catalog::RuntimeFormat::exe; }, E::unsupported_package},
      {"entry .EXE", [](auto& f) { f.verified_entries = {"G.EXE"}; }, std::nullopt},
      {"entry .exe.txt", [](auto& f) { f.verified_entries = {"g.exe.txt"}; }, E::unsupported_package},
      {"24 arguments", [](auto& f) { f.runtime->arguments.assign(24, "x"); }, std::nullopt},
      {"25 arguments", [](auto& f) { f.runtime->arguments.assign(25, "x"); }, E::unsupported_package},
      {"384 bytes", [](auto& f) { f.runtime->arguments = {std::string(384, 'x')}; }, std::nullopt},
      {"385 bytes", [](auto& f) { f.runtime->arguments = {std::string(385, 'x')}; }, E::unsupported_package},
      {"tab", [](auto& f) { f.runtime->arguments = {"a\tb"}; }, E::unsupported_package},
      {"C1 control", [](auto& f) { f.runtime->arguments = {"a\xC2\x85"}; }, E::unsupported_package},
      {"template inside", [](auto& f) { f.runtime->arguments = {"--dir={gameDir}"}; }, E::unsupported_package},
      {"game process", [](auto& f) { f.runtime->game_process = "other"; }, E::invalid_manifest},
      {"save profile", [](auto& f) { f.runtime->save_profile = "other"; }, E::invalid_manifest},
      {"working directory", [](auto& f) { f.runtime->working_directory = "../up"; }, E::unsafe_path},
      {"none with template", [](auto& f) { f.runtime->arguments = {"{gameExecutable}"}; }, E::unsupported_package},
      {"argument without template", [](auto& f) { f.game_dir_mode.kind = "argument"; }, E::unsupported_package},
      {"config .TXT",
       [](auto& f) {
         f.game_dir_mode.kind = "config_file";
         // The extension is matched without regard to case.
         f.game_dir_mode.relative_path = "cfg/GAME.TXT";
       },
       std::nullopt},
      {"config .ini",
       [](auto& f) {
         f.game_dir_mode.kind = "config_file";
         f.game_dir_mode.relative_path = "game.ini";
       },
       E::unsupported_package},
      {"config backslash",
       [](auto& f) {
         f.game_dir_mode.kind = "config_file";
         // The extension is an accepted one, so only the backslash can be the cause of the
         // refusal.
         f.game_dir_mode.relative_path = "a\\b.txt";
       },
       E::unsafe_path},
      {"environment",
       [](auto& f) {
         f.game_dir_mode.kind = "environment";
         f.game_dir_mode.environment_variable = "X_GAME_DIR";
       },
       std::nullopt},
      {"environment lower",
       [](auto& f) {
         f.game_dir_mode.kind = "environment";
         // Differs from the accepted name above in the case of its first letter alone.
         f.game_dir_mode.environment_variable = "x_GAME_DIR";
       },
       E::unsupported_package},
      {"unknown kind", [](auto& f) { f.game_dir_mode.kind = "registry"; }, E::unsupported_package},
      {"digest", [](auto& f) { f.digest = "abc"; }, E::invalid_manifest},
      {"zero bytes", [](auto& f) { f.bytes = 0; }, E::invalid_manifest},
      {"64 GiB", [](auto& f) { f.bytes = std::int64_t{1} << 36; }, std::nullopt},
      {"64 GiB + 1", [](auto& f) { f.bytes = (std::int64_t{1} << 36) + 1; }, E::invalid_manifest},
      {"zip extracted 0", [](auto& f) { f.estimated_extracted_bytes = 0; }, E::invalid_manifest},
      {"launch option", [](auto& f) { f.runtime->launch_options = {"console"}; }, E::invalid_manifest},
  };
  for (const Case& c : cases) {
    // A fresh sample for each row, so no change carries over into the next.
    auto f = zip_file();
    c.change(f);
    auto plan = build_package_plan(f);
    if (c.code) {
      // An ASSERT, because the line after it reads the error, which exists only when the plan
      // failed.
      ASSERT_FALSE(plan) << c.what;
      EXPECT_EQ(plan.error(), *c.code) << c.what;
    } else {
      EXPECT_TRUE(plan) << c.what << ": " << (plan ? "" : error_code_text(plan.error()));
    }
  }
  // An exe package takes its size as the unpacked size.
  auto exe = zip_file();
  // Name and format have to change together; the "exe named zip" row shows that a mismatch is
  // refused.
  exe.name = "Game.exe";
  exe.runtime->format = catalog::RuntimeFormat::exe;
  // Zero is refused for a zip, but here the plan falls back on the 100 bytes of the file itself.
  exe.estimated_extracted_bytes = 0;
  auto plan = build_package_plan(exe);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->extracted_bytes, 100u);
}

TEST(PackagePlan, ArgumentTemplatesAndVariableNames) {
  // A template is replaced only as a whole argument; other arguments pass through unchanged.
  EXPECT_EQ(render_launch_arguments({"a", "{gameDir}", "{gameExecutable}"}, "/g", "/g/G.exe"),
            (std::vector<std::string>{"a", "/g", "/g/G.exe"}));
  // A template without a value to fill it is an error about the game folder, never an empty
  // argument.
  EXPECT_EQ(render_launch_arguments({"{gameExecutable}"}, "/g", std::nullopt).error(), ManagedError::game_directory);
  EXPECT_EQ(render_launch_arguments({"a", "b"}, std::nullopt, std::nullopt), (std::vector<std::string>{"a", "b"}));
  // Braces around an unknown name are refused instead of being passed to the program as text.
  EXPECT_EQ(render_launch_arguments({"{x}"}, std::nullopt, std::nullopt).error(), ManagedError::invalid_manifest);
  EXPECT_TRUE(is_game_dir_variable("A_GAME_DIR"));
  // Digits and underscores are fine after the first letter.
  EXPECT_TRUE(is_game_dir_variable("ORVIK_2_GAME_DIR"));
  // In turn: nothing before the suffix, a lower-case start, a digit at the start, a lower-case
  // letter inside, and 49 characters where 48 are the limit.
  for (const std::string& name : {std::string("_GAME_DIR"), std::string("a_GAME_DIR"), std::string("1_GAME_DIR"),
                                 std::string("Ab_GAME_DIR"), std::string(49, 'A') + "_GAME_DIR"}) {
    EXPECT_FALSE(is_game_dir_variable(name)) << name;
  }
  EXPECT_TRUE(is_game_dir_variable(std::string(48, 'A') + "_GAME_DIR"));
}

// Builds the least that passes as a program: 64 bytes of DOS header, then 96 bytes for the PE
// header that starts at offset 64. The test below overwrites the same fields, so its offsets are
// these sums written out: 68 is 64 + 4, and 86 is 64 + 22.
std::vector<std::byte> pe_image() {
  std::vector<std::byte> file(64 + 96, std::byte{0});
  auto put = [&](std::size_t at, std::uint32_t value, std::size_t width) {
    // Writes the lowest byte first, so 0x5A4D becomes 4D 5A, the letters MZ.
    for (std::size_t i = 0; i < width; ++i) file[at + i] = static_cast<std::byte>(value >> (8 * i));
  };
  put(0, 0x5A4D, 2);
  // The field at offset 60 says where the PE header starts.
  put(60, 64, 4);
  put(64, 0x00004550, 4);
  put(64 + 4, 0x8664, 2);
  put(64 + 6, 3, 2);
  // The declared size of 240 exceeds the 72 bytes left after offset 88, and the sample still
  // passes, so the size is not held against the file's length.
  put(64 + 20, 240, 2);
  // The failing rows vary this value: 0x0020 lacks the executable bit, and 0x2022 adds the DLL
  // bit.
  put(64 + 22, 0x0022, 2);
  put(64 + 24, 0x20B, 2);
  return file;
}

TEST(WindowsProgramHeader, OnlyAnX64ExecutableImagePasses) {
  EXPECT_TRUE(is_pe64_program(pe_image()));
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    std::size_t width;
  };
  for (const Case& c : {Case{"no MZ", 0, 0x4D5A, 2}, Case{"header inside the DOS header", 60, 32, 4},
                        Case{"header past the end", 60, 4096, 4}, Case{"no PE", 64, 0x00454E, 4},
                        Case{"32-bit machine", 68, 0x014C, 2}, Case{"no sections", 70, 0, 2},
                        Case{"not executable", 86, 0x0020, 2}, Case{"a DLL", 86, 0x2022, 2},
                        Case{"short optional header", 84, 95, 2}, Case{"PE32", 88, 0x10B, 2}}) {
    auto file = pe_image();
    // Same byte order as in pe_image, so the swapped 0x4D5A puts ZM at the start of the file.
    for (std::size_t i = 0; i < c.width; ++i) file[c.at + i] = static_cast<std::byte>(c.value >> (8 * i));
    EXPECT_FALSE(is_pe64_program(file)) << c.what;
  }
  auto shorter = pe_image();
  // One byte short of a full DOS header, which cuts into the offset field at 60.
  shorter.resize(63);
  EXPECT_FALSE(is_pe64_program(shorter));
}

TEST(UninstallKeepRule, PlayersFilesAndProgramFiles) {
  // Folder names count at any depth and in any case, as in a/CACHE/b.
  for (const char* kept : {"Saves/a.dat", "bin/mods/x.dll", "settings.ini", "GAME-DIR.TXT", "config.json", "Data",
                           "a/CACHE/b", "logs/x.log", "x.XML", "p.cfg"}) {
    EXPECT_TRUE(classify_user_data(kept)) << kept;
  }
  // Settings extensions count only at the top, so sub/settings.ini goes. Folder names must match
  // whole: savesx is not saves.
  for (const char* removed : {"bin/game.exe", "sub/settings.ini", "data.bin", "readme.txt", "savesx/a"}) {
    EXPECT_FALSE(classify_user_data(removed)) << removed;
  }
}

TEST(InstallSpace, NeedWithTheMargin) {
  constexpr std::uint64_t mib = 1 << 20;
  // The need is what is still to download plus the unpacked size: 500 - 0 + 700, and with 400
  // already there 100 + 700.
  EXPECT_EQ(install_space_need(500 * mib, 0, 700 * mib), 1200 * mib);
  EXPECT_EQ(install_space_need(500 * mib, 400 * mib, 700 * mib), 800 * mib);
  // A partial larger than the package counts as nothing left to download; a plain subtraction
  // would wrap around.
  EXPECT_EQ(install_space_need(500 * mib, 600 * mib, 700 * mib), 700 * mib);
  EXPECT_FALSE(install_space_need(1, 0, ~std::uint64_t{0}));
  // The sum itself still fits in 64 bits, but adding the margin would pass the maximum by one, so
  // there is no result.
  EXPECT_FALSE(install_space_need(0, 0, ~std::uint64_t{0} - free_space_margin + 1));
}

TEST(ResidueRevision, SipHash13ReferenceValues) {
  // SipHash-1-3 with zero keys of the empty input (checked against a reference implementation whose
  // SipHash-2-4 form gives the published test vector).
  EXPECT_EQ(siphash13(0, 0, ""), 0xd1fba762150c532cULL);
  std::string bytes;
  for (int i = 0; i < 15; ++i) bytes.push_back(static_cast<char>(i));
  // SipHash reads words of eight bytes, so 15 bytes are one word and a tail of seven. Dropping the
  // last byte has to change the hash.
  EXPECT_NE(siphash13(0, 0, bytes), siphash13(0, 0, bytes.substr(0, 14)));
  // The same text under another first key must hash differently.
  EXPECT_NE(siphash13(0, 0, "a"), siphash13(1, 0, "a"));
}

}  // namespace
}  // namespace quillmere::managed

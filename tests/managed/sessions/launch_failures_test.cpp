// Every refusal of a launch, each reached by a record or folder that a package or the player could leave
// behind: the first failing check answers its code, nothing is started or recorded, and "runtime.lock" is
// free again for the next action.
#include "managed/files/digest.hpp"
#include "session_fixture.hpp"

namespace quillmere::managed::testing {
namespace {

// One way to spoil an installed record and the code the launch must answer. change receives the
// record, its first version, and the scratch folder in which it may create things.
struct Case {
  std::string name;
  std::function<void(Record&, Version&, const std::filesystem::path& scratch)> change;
  std::string code;
};

TEST_F(SessionFlow, EveryLaunchRefusalHasItsCode) {
  install("game");
  // A build without a record is refused before anything has been installed under that id.
  EXPECT_EQ(action("never", "launch").error(), "not-installed");
  // Each case starts again from this copy, so changes do not add up from one case to the next.
  const Record pristine = record("game");
  // The digest of the content of readme.txt. The "not a program" case lists that file with its
  // correct digest, so the launch gets past the digest check and fails on the file's format.
  const std::string text_digest = sha256_hex_bytes("a build\n");
  const std::vector<Case> cases = {
      {"half removed", [](Record& r, Version&, auto&) { r.cleanup_pending = true; }, "cleanup-pending"},
      {"no current version", [](Record& r, Version&, auto&) { r.current = 7; }, "not-installed"},
      {"entry not in the manifest", [](Record&, Version& v, auto&) { v.files[0].path = "bin/Other.exe"; },
       "invalid-manifest"},
      {"entry missing",
       [](Record&, Version& v, auto&) {
         // Entry and manifest path change together. If only the entry changed, the launch would
         // stop at the manifest check, as the case above it does.
         v.entry = "bin/Missing.exe";
         v.files[0].path = "bin/Missing.exe";
       },
       "missing-entry"},
      {"entry is a folder",
       [](Record&, Version& v, auto&) {
         // The name exists in the version folder but is a folder, and it gets the same answer as a
         // missing file.
         v.entry = "bin";
         v.files[0].path = "bin";
       },
       "missing-entry"},
      {"digest with a prefix",
       [](Record&, Version& v, auto&) { v.files[0].digest = "sha256:" + v.files[0].digest; },
       "digest-mismatch"},
      {"not a program",
       [&](Record&, Version& v, auto&) {
         v.entry = "readme.txt";
         v.files.push_back({"readme.txt", text_digest});
       },
       "invalid-executable"},
      {"game folder missing", [](Record&, Version& v, const auto& s) { v.game_directory = s / "nowhere"; },
       "game-directory"},
      {"working folder is a file", [](Record&, Version& v, auto&) { v.working_directory = "readme.txt"; },
       "unsafe-path"},
      {"working folder escapes", [](Record&, Version& v, auto&) { v.working_directory = "../x"; },
       "unsafe-path"},
      {"game program without a game folder",
       [](Record&, Version& v, auto&) { v.game_primary_executable = "Calvenor.exe"; }, "game-directory"},
      {"game program not a program",
       [](Record&, Version& v, const auto& s) {
         // The file exists under the expected name, so the refusal is about its content and not
         // about a missing program.
         write_file(s / "Game" / "Calvenor.exe", "text\n");
         v.game_directory = s / "Game";
         v.game_primary_executable = "Calvenor.exe";
       },
       "game-executable-format"},
      {"console chosen without a console argument",
       [](Record&, Version& v, auto&) {
         v.arguments = {"--console", "default"};
         v.launch_options = {"console"};
         v.selected_options.console = "series-s";
       },
       "invalid-manifest"},
      {"template refused", [](Record&, Version& v, auto&) { v.arguments = {"--x={gameDir}"}; },
       "invalid-manifest"},
      {"template without a game folder", [](Record&, Version& v, auto&) { v.arguments = {"{gameDir}"}; },
       "game-directory"},
      {"bad variable name",
       [](Record&, Version& v, const auto& s) {
         // The game folder is real, which leaves the lower-case start of the variable name as the
         // thing to refuse. The next case uses the upper-case name without a folder and gets as
         // far as "game-directory".
         std::filesystem::create_directories(s / "Game");
         v.game_directory = s / "Game";
         v.game_environment_variable = "vzk_GAME_DIR";
       },
       "invalid-manifest"},
      {"variable without a game folder",
       [](Record&, Version& v, auto&) { v.game_environment_variable = "VZK_GAME_DIR"; }, "game-directory"},
#ifdef _WIN32
      // No Windows name holds a line break; a device's name stands where a folder should be instead.
      {"device name as the game folder",
       [](Record&, Version& v, const auto& s) {
         // config_path points at an existing file, so a launch that wrote the folder name before
         // refusing would change readme.txt. Its content is checked after the loop.
         v.game_directory = s / "COM1";
         v.config_path = "readme.txt";
       },
       "game-directory"},
#else
      {"line break in the game folder",
       [](Record&, Version& v, const auto& s) {
         // The folder really exists, so it is its name that is refused. The config file holds the
         // folder as one line of text, and a line break would split it in two.
         std::filesystem::create_directories(s / "Cal\nvenor");
         v.game_directory = s / "Cal\nvenor";
         v.config_path = "readme.txt";
       },
       "game-directory"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = pristine;
    // The version is a reference into r itself, so a case's edits end up in the record written
    // below. For that reason a case must not add to or remove from r.versions.
    c.change(r, r.versions.at(0), scratch.root());
    // Overwrites the record of the previous case; the runner finds the new one at the next call.
    ASSERT_TRUE(write_state_record(record_path("game"), r));
    EXPECT_EQ(action("game", "launch").error(), c.code);
  }
  // The refused launches never started, so nothing was recorded, and the config target kept its content.
  EXPECT_TRUE(history("game").value.find("reports")->as_array().empty());
  EXPECT_EQ(read_file(version_folder("game") / "readme.txt"), "a build\n");

  // A revoked build is refused before any file is read.
  Record r = pristine;
  // "0" cannot be the digest of a file, so reading the files first would end in "digest-mismatch".
  // The answer "withdrawn" shows that the revocation is looked at earlier.
  r.versions.at(0).files[0].digest = "0";
  ASSERT_TRUE(write_state_record(record_path("game"), r));
  catalog->revoke_build("game");
  EXPECT_EQ(action("game", "launch").error(), "withdrawn");
  // And "runtime.lock" is free after all of them.
  EXPECT_TRUE(action("game", "uninstall").ok);
}

TEST_F(SessionFlow, TheEntryIsFoundIgnoringCaseAndItsPathAnsweredWithoutLocks) {
  install("game");
  // Only the manifest's spelling changes, while the version's entry keeps its own. The two must
  // still be matched with each other.
  edit_version("game", [](Version& v) { v.files[0].path = "BIN/orvik.EXE"; });
  auto path = runner().call("managed_build_executable_path", R"({"buildId":"game"})");
  ASSERT_TRUE(path.ok) << path.text;
  // The answer has the spelling used on disk, not the changed one from the manifest.
  EXPECT_EQ(path.value.as_string(), (version_folder("game") / "bin" / "Orvik.exe").string());
  // An id that could climb out of the folder is refused for its form, while "stub" is a
  // well-formed id that merely has no installed build.
  EXPECT_EQ(runner().call("managed_build_executable_path", R"({"buildId":"../x"})").error(),
            "invalid-manifest");
  EXPECT_EQ(runner().call("managed_build_executable_path", R"({"buildId":"stub"})").error(), "not-installed");
  Record r = record("game");
  // A half-removed build gives no path either, with the same code that a launch gives.
  r.cleanup_pending = true;
  ASSERT_TRUE(write_state_record(record_path("game"), r));
  EXPECT_EQ(runner().call("managed_build_executable_path", R"({"buildId":"game"})").error(),
            "cleanup-pending");
}

}  // namespace
}  // namespace quillmere::managed::testing

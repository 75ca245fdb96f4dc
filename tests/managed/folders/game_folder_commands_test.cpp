// The game-folder commands through the headless runner, as the page calls them. The runner reads its drive
// list from a mount table of the test's own (--system-root), so the "drives" are folders of the scratch area.
#include <sys/file.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "bridge_process.hpp"
#include "folder_fixtures.hpp"
#include "managed/files/digest.hpp"
#include "managed/folders/game_exclusions.hpp"
#include "managed/state/records.hpp"

namespace quillmere::managed {
namespace {

using namespace std::chrono_literals;
using testing::drive_text;
using testing::make_executable;
using testing::make_sized_file;

// The game most tests ask for. It is put into requests as raw JSON, so it must stay valid as text.
constexpr std::string_view game_json =
    R"({"name":"Base","primaryExe":"game.exe","requiredFiles":[{"path":"data.rpf","minBytes":1}]})";

// Makes a folder that game_json accepts without problems: data.rpf has exactly the smallest size
// allowed, 1. Tests make such a folder unusable by removing that file again.
void make_game(const std::filesystem::path& folder) {
  make_executable(folder / "game.exe");
  make_sized_file(folder / "data.rpf", 1);
}

// Adds the quotes and escapes nothing, so it fits only text without quotes, backslashes or control
// characters.
std::string json_text(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// One headless runner with a data folder, mount table and home of its own. The table and the
// folders are made before the process starts. Members are destroyed in reverse order, so the
// bridge goes before the scratch folder it works in; scratch must also stay first because drive
// and home are built from it.
class Machine {
 public:
  explicit Machine(std::vector<std::string> extra_args = {},
                   std::optional<std::filesystem::path> home_dir = {}) {
    set_drives({drive});
    std::filesystem::create_directories(home);
    std::vector<std::string> args = {"--data-dir", (scratch / "data").string(), "--system-root",
                                     (scratch / "system").string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    bridge = std::make_unique<testing::BridgeProcess>(std::move(args), std::vector<std::string>{},
                                                      home_dir.value_or(home));
  }

  // The machine's mount table, read anew by every command.
  void set_drives(const std::vector<std::filesystem::path>& drives) {
    // The proc line is a mount that must not turn up as a drive. The first real drive then gets
    // "30 1 254:0 / <path> rw - ext4 /dev/vda rw", the next one id 31. Paths are written as they
    // are, so they must hold no space, which this format writes as \040.
    std::string table = "22 28 0:21 / /proc rw - proc proc rw\n";
    int id = 30;
    for (const auto& d : drives) {
      std::filesystem::create_directories(d);
      table += std::to_string(id++) + " 1 254:0 / " + d.string() + " rw - ext4 /dev/vda rw\n";
    }
    testing::write_text(scratch / "system/proc/self/mountinfo", table);
  }

  // Sends a search and waits for its reply. drives_json and game go in as raw JSON, which lets a
  // test send wrong shapes; id and base are quoted here.
  testing::Reply search(std::string_view id, std::string_view drives_json, std::string_view game = game_json,
                        std::string_view base = "gta5") {
    return bridge->call("search_game_drives",
                        "{\"id\":" + json_text(id) + ",\"drives\":" + std::string(drives_json) +
                            ",\"gameBase\":" + json_text(base) + ",\"game\":" + std::string(game) + "}");
  }
  // Sends the search without waiting and returns the number that bridge->wait() takes, so a test
  // can act while the walk is running.
  std::uint64_t start_search(std::string_view id) {
    return bridge->send("search_game_drives",
                        "{\"id\":" + json_text(id) + ",\"drives\":[" + json_text(root()) +
                            "],\"gameBase\":\"gta5\",\"game\":" + std::string(game_json) + "}");
  }
  // extra is raw JSON put before the closing brace, so it must be empty or start with a comma.
  // When it is empty the command looks up the known folder instead of checking a chosen one.
  testing::Reply directory(std::string_view extra, std::string_view build = "build-1") {
    return bridge->call("managed_game_directory", "{\"buildId\":" + json_text(build) +
                                                      ",\"gameBase\":\"gta5\",\"game\":" +
                                                      std::string(game_json) + std::string(extra) + "}");
  }
  // A search must name a drive just as the drive list gives it, with the '/' at the end.
  std::string root() const { return drive_text(drive); }
  std::filesystem::path managed() const { return scratch / "data/managed-builds"; }

  testing::Scratch scratch;
  std::filesystem::path drive = scratch / "drive";
  // Made canonical because the runner reports the home folder with its links resolved, and the
  // tests compare that text. It lies beside the drive and not in it, so a search of the drive
  // alone does not meet the games in home.
  std::filesystem::path home = std::filesystem::weakly_canonical(scratch.root()) / "home";
  std::unique_ptr<testing::BridgeProcess> bridge;
};

TEST(GameFolderCommands, SearchesTheNamedDrivesToDepthThree) {
  Machine m;
  // a/b/c is three folders below the drive and is found; x/y/z/w is four below and is not. The
  // folder broken has the executable but no data.rpf: it is still a candidate, listed with its
  // problem, which makes two.
  make_game(m.drive / "a/b/c");
  make_game(m.drive / "x/y/z/w");
  make_executable(m.drive / "broken/game.exe");

  auto drives = m.bridge->call("fixed_game_drives");
  ASSERT_TRUE(drives.ok) << drives.text;
  // The home folder comes first, then the drives of the mount table. The proc mount is not among
  // them.
  EXPECT_EQ(drives.text, "[" + json_text(drive_text(m.home)) + "," + json_text(m.root()) + "]");

  auto found = m.search("9f0c2d1e-0000-4000-8000-000000000001", "[" + json_text(m.root()) + "]");
  ASSERT_TRUE(found.ok) << found.text;
  const json::Value& candidates = *found.value.find("candidates");
  ASSERT_EQ(candidates.as_array().size(), 2u) << found.text;
  // The candidates are looked for in the reply's text, so this test does not depend on the order
  // of the two.
  EXPECT_NE(found.text.find("{\"path\":" + json_text(m.root() + "a/b/c") +
                            ",\"problems\":[],\"archiveMismatch\":false}"),
            std::string::npos)
      << found.text;
  EXPECT_NE(found.text.find(
                "{\"path\":" + json_text(m.root() + "broken") +
                ",\"problems\":[{\"path\":\"data.rpf\",\"kind\":\"missing\"}],\"archiveMismatch\":false}"),
            std::string::npos)
      << found.text;
  EXPECT_EQ(found.text.find("x/y/z/w"), std::string::npos);
  EXPECT_NE(found.text.find(",\"limited\":false,\"cancelled\":false,\"skipped\":0}"), std::string::npos);

  // A drive named twice is walked once.
  auto twice = m.search("s2", "[" + json_text(m.root()) + "," + json_text(m.root()) + "]");
  ASSERT_TRUE(twice.ok) << twice.text;
  EXPECT_EQ(twice.value.find("visited")->as_integer().magnitude,
            found.value.find("visited")->as_integer().magnitude);
  // The game base may come as an array of its values.
  auto positional =
      m.search("s3", "[" + json_text(m.root()) + "]", R"(["Base","game.exe",[["data.rpf",1]]])");
  ASSERT_TRUE(positional.ok) << positional.text;
  EXPECT_EQ(positional.value.find("candidates")->as_array().size(), 2u);
}

TEST(GameFolderCommands, TheHomeFolderIsASearchRootAndReachesItsGameLibraries) {
  Machine m;
  make_game(m.home / "Games/Base");
  // This game lies six folders below home, too deep for the walk from home itself. It is found
  // because the Steam library counts as a start of its own.
  make_game(m.home / ".local/share/Steam/steamapps/common/Base");
  // Four folders down and in no library, so it must be absent from the exact list compared below.
  make_game(m.home / "deep/er/than/three");
  // The library is a start of its own, so its game comes first.
  auto found = m.search("home-1", "[" + json_text(drive_text(m.home)) + "]");
  ASSERT_TRUE(found.ok) << found.text;
  std::vector<std::string> paths;
  for (const auto& c : found.value.find("candidates")->as_array())
    paths.push_back(c.find("path")->as_string());
  EXPECT_EQ(paths, (std::vector<std::string>{drive_text(m.home) + ".local/share/Steam/steamapps/common/Base",
                                             drive_text(m.home) + "Games/Base"}));

  // The home folder and a drive it lies on, walked together, give each game once.
  const auto outer = std::filesystem::weakly_canonical(m.scratch.root());
  // Seen from this outer drive, home/Games/Base is three folders down, so both walks reach it. Two
  // candidates and not three show that the repeat is dropped.
  m.set_drives({outer});
  const auto both =
      m.search("home-2", "[" + json_text(drive_text(outer)) + "," + json_text(drive_text(m.home)) + "]");
  ASSERT_TRUE(both.ok) << both.text;
  EXPECT_EQ(both.value.find("candidates")->as_array().size(), 2u) << both.text;

  // A library reached through a link is not walked.
  std::filesystem::remove_all(m.home / ".local/share/Steam");
  // The target lies outside home, so this game could be reached only through the link.
  make_game(m.scratch / "elsewhere/steamapps/common/Base");
  testing::make_link(m.scratch / "elsewhere", m.home / ".local/share/Steam");
  auto linked = m.search("home-3", "[" + json_text(drive_text(m.home)) + "]");
  ASSERT_TRUE(linked.ok) << linked.text;
  // What remains is Games/Base.
  EXPECT_EQ(linked.value.find("candidates")->as_array().size(), 1u) << linked.text;
}

TEST(GameFolderCommands, AHomeFolderThatIsALinkIsOfferedAsTheFolderItNames) {
  testing::Scratch links;
  const auto real = std::filesystem::weakly_canonical(links.root()) / "real-home";
  std::filesystem::create_directories(real);
  testing::make_link(real, links.root() / "home");
  // The runner is given the link as its home folder, not the folder behind it.
  Machine m({}, links.root() / "home");
  auto drives = m.bridge->call("fixed_game_drives");
  ASSERT_TRUE(drives.ok) << drives.text;
  EXPECT_EQ(drives.value.as_array()[0].as_string(), drive_text(real));
  // The drive list offers the real folder, and only its text is accepted. The link leads to the
  // same place but is refused.
  EXPECT_EQ(m.search("link-1", "[" + json_text(drive_text(links.root() / "home")) + "]").error(),
            "unsafe-path");
}

TEST(GameFolderCommands, BadSearchArgumentsHaveTheirCodes) {
  Machine m;
  std::string upper = m.root();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string one = "[" + json_text(m.root()) + "]";
  // An empty list, the wrong letter case, no '/' at the end, and a root that the mount table does
  // not name. Drive texts must match the drive list exactly; nothing is adjusted for the caller.
  for (const std::string& drives : {std::string("[]"), "[" + json_text(upper) + "]",
                                    "[" + json_text(m.drive.string()) + "]", std::string("[\"/\"]")}) {
    EXPECT_EQ(m.search("s", drives).error(), "unsafe-path") << drives;
  }
  // The search id and the game base follow the same kind of rule: a dot-dot name, a space or a
  // slash makes them invalid.
  EXPECT_EQ(m.search("..", one).error(), "invalid-manifest");
  EXPECT_EQ(m.search("a b", one).error(), "invalid-manifest");
  EXPECT_EQ(m.search("s", one, game_json, "bad/key").error(), "invalid-manifest");
  // The primary executable must be a bare name, not a path, and the list of required files may not
  // be empty.
  EXPECT_EQ(
      m.search("s", one, R"({"name":"B","primaryExe":"bin/game.exe","requiredFiles":[["a",0]]})").error(),
      "invalid-manifest");
  EXPECT_EQ(m.search("s", one, R"({"name":"B","primaryExe":"game.exe","requiredFiles":[]})").error(),
            "invalid-manifest");
  // A candidate is put in place first, so the walk has a folder to hold the required file against.
  // The backslash in that file's path then gives unsafe-path, not invalid-manifest.
  make_game(m.drive / "g");
  EXPECT_EQ(
      m.search("s", one, R"({"name":"B","primaryExe":"game.exe","requiredFiles":[["sub\\file.rpf",0]]})")
          .error(),
      "unsafe-path");
  // These do not decode as a game at all: an entry with three values, a negative size, a fraction,
  // a missing list and a key given twice. The error is then a message and not a code, and it must
  // name both the argument and the command.
  for (std::string_view game :
       {R"(["B","game.exe",[["a.rpf",1,2]]])", R"(["B","game.exe",[{"path":"a","minBytes":-1}]])",
        R"(["B","game.exe",[{"path":"a","minBytes":1.5}]])", R"(["B","game.exe"])",
        R"({"name":"B","name":"C","primaryExe":"g","requiredFiles":[]})"}) {
    auto reply = m.search("s", one, game);
    EXPECT_FALSE(reply.ok) << game;
    EXPECT_NE(reply.error().find("game"), std::string::npos) << reply.error();
    EXPECT_NE(reply.error().find("search_game_drives"), std::string::npos) << reply.error();
  }
}

TEST(GameFolderCommands, TheFingerprintTableThroughTheBridge) {
  Machine m;
  const std::string release =
      R"({"name":"Base","primaryExe":"GAME_SCARLETT_MASTER.EXE","requiredFiles":[{"path":"x64a.rpf","minBytes":1}]})";
  // Makes a folder with the executable grown to a fixed size and the given number of archives,
  // named from x64a.rpf on; 22 of them end at x64v.rpf.
  auto make_release = [&](const std::filesystem::path& folder, int archives) {
    make_executable(folder / "GAME_SCARLETT_MASTER.EXE", 120'181'760);
    const std::uint64_t total = 224'001'114'630;
    for (int i = 0; i < archives; ++i) {
      // The division leaves a remainder of 18, which the first archive takes: x64a.rpf gets
      // 10'181'868'864 bytes and the others 10'181'868'846 each. All 22 together then make exactly
      // the total, where equal shares would fall 18 bytes short.
      const std::uint64_t share = total / 22;
      make_sized_file(folder / ("x64" + std::string(1, static_cast<char>('a' + i)) + ".rpf"),
                      i == 0 ? total - share * 21 : share);
    }
  };
  make_release(m.drive / "Games/Matching", 22);
  // x64v.rpf is left out, so the sum is one share short while the executable is the same as in
  // Matching.
  make_release(m.drive / "Games/Short", 21);
  auto reply = m.search("s", "[" + json_text(m.root()) + "]", release);
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_NE(
      reply.text.find(json_text(m.root() + "Games/Matching") + ",\"problems\":[],\"archiveMismatch\":false"),
      std::string::npos)
      << reply.text;
  // The one required file, x64a.rpf, is there, so the list of problems stays empty and
  // archiveMismatch alone tells the two folders apart.
  EXPECT_NE(
      reply.text.find(json_text(m.root() + "Games/Short") + ",\"problems\":[],\"archiveMismatch\":true"),
      std::string::npos)
      << reply.text;
}

TEST(GameFolderCommands, ACancelEndsTheRunningSearchAtOnceAndANewOneMayStart) {
  // Every folder visit takes 20 ms, so the walk over 300 folders would run for six seconds.
  Machine m({"--fault-delay", "game-search-folder=20"});
  for (int i = 0; i < 300; ++i) std::filesystem::create_directories(m.drive / ("f" + std::to_string(i)));
  make_game(m.drive / "f7/game");

  const auto first = m.start_search("first");
  // 300 ms leaves room for about 15 visits of 20 ms, so the first search should have registered
  // and be well short of its end.
  std::this_thread::sleep_for(300ms);
  // One search runs at a time. The next one is turned away at once and not queued.
  EXPECT_EQ(m.search("second", "[" + json_text(m.root()) + "]").error(), "busy");
  // Cancelling an id that is not running is no error; it gives null like a cancel that hits.
  EXPECT_EQ(m.bridge->call("cancel_game_search", R"({"id":"second"})").text, "null");
  EXPECT_EQ(m.bridge->call("cancel_game_search", R"({"id":"first"})").text, "null");
  const auto cancelled_at = std::chrono::steady_clock::now();
  const auto third = m.start_search("third");  // accepted while the first winds down
  auto reply = m.bridge->wait(first);
  const auto took = std::chrono::steady_clock::now() - cancelled_at;
  ASSERT_TRUE(reply.ok) << reply.text;
  // 100 ms is the time of five visits, so the cancel has to take effect between folders and not at
  // the end of the walk.
  EXPECT_LT(took, 100ms);
  EXPECT_EQ(reply.value.find("candidates")->as_array().size(), 0u);
  // A cancelled search is still a success: it says so in its own field and reports the folders
  // visited up to then.
  EXPECT_TRUE(reply.value.find("cancelled")->as_bool());
  EXPECT_GT(reply.value.find("visited")->as_integer().magnitude, 1u);

  // A cancel only reaches a search that has registered, and the third may not have yet: ask again until it
  // ends.
  std::optional<testing::Reply> second_reply;
  // The waits add up to at most five seconds (100 times 50 ms), less than the six seconds of the
  // full walk.
  for (int i = 0; i < 100 && !second_reply; ++i) {
    EXPECT_EQ(m.bridge->call("cancel_game_search", R"({"id":"third"})").text, "null");
    try {
      // wait() throws when the 50 ms run out, which here only means asking again. If no round
      // brings a reply, the assertion after the loop fails.
      second_reply = m.bridge->wait(third, 50ms);
    } catch (const std::runtime_error&) {
    }
  }
  ASSERT_TRUE(second_reply);
  ASSERT_TRUE(second_reply->ok) << second_reply->text;
  EXPECT_TRUE(second_reply->value.find("cancelled")->as_bool());
}

TEST(GameFolderCommands, TheWalkStopsAtTheFolderAndCandidateLimits) {
  Machine m;
  // 20,000 folders are made and removed far faster in memory; on disk where the test may not mount.
  testing::TmpfsMount in_memory(m.drive);
  // 25 candidates against a limit of 20. Each executable is just 64 empty bytes, which is enough
  // for its folder to be listed.
  for (int i = 0; i < 25; ++i) make_sized_file(m.drive / "many" / ("g" + std::to_string(i)) / "game.exe", 64);
  auto reply = m.search("s", "[" + json_text(m.root()) + "]");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.value.find("candidates")->as_array().size(), 20u);
  EXPECT_TRUE(reply.value.find("limited")->as_bool());

  // With these left in place the candidate limit could end the next walk before the folder limit
  // does.
  std::filesystem::remove_all(m.drive / "many");
  // 201 folders with 100 in each make 201 + 20'100 = 20'301, more than the limit of 20'000. They
  // lie at most two deep, so the depth limit plays no part.
  for (int i = 0; i < 201; ++i) {
    for (int j = 0; j < 100; ++j)
      std::filesystem::create_directories(m.drive / std::to_string(i) / std::to_string(j));
  }
  reply = m.search("s", "[" + json_text(m.root()) + "]");
  ASSERT_TRUE(reply.ok) << reply.text;
  // The count stops at the limit exactly, and limited tells the page that the result is not
  // complete.
  EXPECT_EQ(reply.value.find("visited")->as_integer().magnitude, 20'000u);
  EXPECT_TRUE(reply.value.find("limited")->as_bool());
}

TEST(GameFolderCommands, ASecondMountIsADriveOfItsOwnAndItsWalkStopsAtTheEntryLimit) {
  Machine m;
  // Declared after the machine, so it is unmounted before the scratch folder that holds its mount
  // point is removed.
  testing::TmpfsMount mount(m.drive / "mnt", "64m");
  if (!mount.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root; the second mount is not tested here";
  make_game(m.drive / "mnt/game");
  const std::string one = "[" + json_text(m.root()) + "]";
  auto reply = m.search("s", one);
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.value.find("candidates")->as_array().size(), 0u) << "another device is not entered";

  // The request stays the same and names the outer drive alone. Once the table lists the mount
  // below it as a drive, the search finds the game there too.
  m.set_drives({m.drive, m.drive / "mnt"});
  reply = m.search("s", one);
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_NE(reply.text.find(json_text(m.root() + "mnt/game")), std::string::npos) << reply.text;

  // The loop includes its upper bound: 200'001 files, and the game folder beside them. That puts
  // more than 200'000 entries into one folder.
  for (int i = 0; i <= 200'000; ++i) {
    const std::string path = (m.drive / "mnt" / std::to_string(i)).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  reply = m.search("s", "[" + json_text(drive_text(m.drive / "mnt")) + "]");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_TRUE(reply.value.find("limited")->as_bool()) << reply.text;
  // The limit is met while the root of the drive is still being listed, so no other folder is
  // visited. The game beside the files is therefore missing, and limited is what tells the page
  // why.
  EXPECT_EQ(reply.value.find("visited")->as_integer().magnitude, 1u);
  EXPECT_EQ(reply.value.find("candidates")->as_array().size(), 0u);
}

// The cast to unsigned char is needed because toupper has no defined result for a negative char,
// which bytes above 0x7f can be.
std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(GameFolderCommands, AnExcludedFolderIsNotOfferedUntilThePlayerPicksIt) {
  Machine m;
  make_game(m.drive / "Games/Game");
  make_game(m.drive / "Games/Other");
  const std::string one = "[" + json_text(m.root()) + "]";
  auto before = m.search("s", one);
  ASSERT_EQ(before.value.find("candidates")->as_array().size(), 2u) << before.text;

  // Another spelling of the same folder: letter case and a trailing separator.
  auto excluded = m.bridge->call(
      "exclude_game_directory",
      "{\"gameBase\":\"gta5\",\"path\":" + json_text(upper_case(m.root() + "Games/Game/")) + "}");
  // The folder is matched by its normalized key, so the upper-case path with a slash at its end
  // hides the folder under its real name.
  ASSERT_TRUE(excluded.ok) << excluded.text;
  EXPECT_EQ(excluded.text, "null");
  auto after = m.search("s", one);
  ASSERT_TRUE(after.ok) << after.text;
  EXPECT_EQ(after.value.find("candidates")->as_array().size(), 1u) << after.text;
  // The quote ends the path in the JSON text, so a folder whose name merely starts with Game would
  // not match.
  EXPECT_EQ(after.text.find("Games/Game\""), std::string::npos) << after.text;
  // The walk itself does not change: an excluded folder is still visited and only left out of the
  // candidates.
  EXPECT_EQ(after.value.find("visited")->as_integer().magnitude,
            before.value.find("visited")->as_integer().magnitude);
  // Other game bases are not affected.
  EXPECT_EQ(m.search("s", one, game_json, "other").value.find("candidates")->as_array().size(), 2u);

  // Picking it takes it out of the store and remembers it.
  auto picked = m.directory(",\"selectedPath\":" + json_text(m.root() + "Games/Game"));
  ASSERT_TRUE(picked.ok) << picked.text;
  // reused is false because the player named the folder; a folder found from records comes back
  // with true.
  EXPECT_EQ(picked.text,
            "{\"path\":" + json_text(m.root() + "Games/Game") + ",\"reused\":false,\"problems\":[]}");
  EXPECT_EQ(m.search("s", one).value.find("candidates")->as_array().size(), 2u);
  EXPECT_EQ(testing::read_text(m.managed() / "game-directories" / (sha256_hex_bytes("gta5") + ".json")),
            json_text(m.root() + "Games/Game"));

  // A relative path and a bad game base are told apart by their codes, and both are refused while
  // the store is still sound.
  EXPECT_EQ(m.bridge->call("exclude_game_directory", R"({"gameBase":"gta5","path":"games/game"})").error(),
            "unsafe-path");
  EXPECT_EQ(m.bridge->call("exclude_game_directory", R"({"gameBase":"..","path":"/games/game"})").error(),
            "invalid-manifest");
  // An object where an array of keys belongs. The search, the exclusion and the folder lookup must
  // each fail with state; taking the store for an empty list would offer excluded folders again.
  testing::write_text(m.managed() / ("ignored-" + sha256_hex_bytes("gta5") + ".json"), R"({"keys":[]})");
  EXPECT_EQ(m.search("s", one).error(), "state");
  EXPECT_EQ(m.bridge->call("exclude_game_directory", R"({"gameBase":"gta5","path":"/games/game"})").error(),
            "state");
  EXPECT_EQ(m.directory("").error(), "state");
}

// A build installed for `base` whose current version uses `folder`.
void write_record(const std::filesystem::path& managed, std::string_view build,
                  std::optional<std::filesystem::path> folder, std::string base = "gta5",
                  bool cleanup = false) {
  Version version;
  version.directory = "version-abc123";
  version.release_id = "r1";
  version.version = "1.0";
  version.asset_id = "asset";
  version.digest = std::string(64, 'a');
  version.entry = "game";
  // The folder is stored as given and need not exist, which lets tests record folders that were
  // never made.
  version.game_directory = std::move(folder);
  version.game_base = std::move(base);
  version.game_primary_executable = "game.exe";
  Record record;
  record.root = managed.parent_path() / "content";
  // An index into versions, so 0 names the single version put there on the next line.
  record.current = 0;
  record.versions = {version};
  record.cleanup_pending = cleanup;
  // Tests may write a record before any command has made the managed folder.
  std::filesystem::create_directories(managed);
  ASSERT_TRUE(write_state_record(state_record_path(ManagedRoot{managed, std::string(build)}), record));
}

std::optional<std::filesystem::path> recorded_folder(const std::filesystem::path& managed,
                                                     std::string_view build) {
  // An unreadable record, no record, no current version and a version without a game folder all
  // give nullopt, so a comparison with a real path fails in each of these cases.
  auto record = read_state_record(state_record_path(ManagedRoot{managed, std::string(build)}));
  if (!record || !*record || !(*record)->current_version()) return std::nullopt;
  return (*record)->current_version()->game_directory;
}

TEST(GameFolderCommands, TheKnownFolderByTheResolutionOrder) {
  Machine m;
  // With nothing recorded yet the answer is null, which is a result and not an error.
  EXPECT_EQ(m.directory("").text, "null");

  const auto remembered_record = m.managed() / "game-directories" / (sha256_hex_bytes("gta5") + ".json");
  make_game(m.drive / "remembered");
  // Written by hand in the form the command itself keeps: one JSON string in a file named after
  // the hash of the game base.
  testing::write_text(remembered_record, json_text((m.drive / "remembered").string()));
  // Asks without a choice and compares the whole reply, so the path, reused and the problems are
  // all fixed at once. By default the folder must have no problems.
  const auto expect_known = [&](const std::filesystem::path& folder, std::string_view problems = "[]") {
    auto reply = m.directory("");
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, "{\"path\":" + json_text(folder.string()) +
                              ",\"reused\":true,\"problems\":" + std::string(problems) + "}");
  };
  expect_known(m.drive / "remembered");
  // Looking up a folder leaves no exclusion store behind.
  EXPECT_FALSE(std::filesystem::exists(m.managed() / ("ignored-" + sha256_hex_bytes("gta5") + ".json")));

  // The remembered folder lost a file: the installed version's folder comes next ...
  std::filesystem::remove(m.drive / "remembered/data.rpf");
  make_game(m.drive / "installed");
  // build-1 is the build that directory() asks for by default, so this record is the installed one
  // for the lookups below.
  write_record(m.managed(), "build-1", m.drive / "installed");
  expect_known(m.drive / "installed");
  // ... then other builds of the game base, the newest record first ...
  std::filesystem::remove(m.drive / "installed/data.rpf");
  make_game(m.drive / "older");
  make_game(m.drive / "newer");
  write_record(m.managed(), "build-2", m.drive / "older");
  write_record(m.managed(), "build-3", m.drive / "newer");
  write_record(m.managed(), "build-4", m.drive / "remembered", "another-base");
  const auto now = std::filesystem::file_time_type::clock::now();
  // The times are set by hand because records written in quick succession might not differ. At one
  // hour old, build-2 beats build-3 at two hours; once build-3 is set to now, it wins. So the
  // record file's time decides, not the name of the build.
  std::filesystem::last_write_time(state_record_path(ManagedRoot{m.managed(), "build-2"}), now - 1h);
  std::filesystem::last_write_time(state_record_path(ManagedRoot{m.managed(), "build-3"}), now - 2h);
  expect_known(m.drive / "older");
  std::filesystem::last_write_time(state_record_path(ManagedRoot{m.managed(), "build-3"}), now);
  expect_known(m.drive / "newer");
  // ... and without a usable one, the installed folder, then the remembered one, with their problems.
  std::filesystem::remove(m.drive / "older/data.rpf");
  std::filesystem::remove(m.drive / "newer/data.rpf");
  expect_known(m.drive / "installed", R"([{"path":"data.rpf","kind":"missing"}])");
  std::filesystem::remove(state_record_path(ManagedRoot{m.managed(), "build-1"}));
  // The broken folders of build-2 and build-3 are not used as a last resort: with the record of
  // build-1 gone, the answer goes straight on to the remembered folder.
  expect_known(m.drive / "remembered", R"([{"path":"data.rpf","kind":"missing"}])");
  // An excluded remembered folder is passed over.
  make_game(m.drive / "remembered");
  // The folder is whole again by now, so its exclusion is the only thing that keeps it from being
  // the answer.
  ASSERT_TRUE(m.bridge
                  ->call("exclude_game_directory", "{\"gameBase\":\"gta5\",\"path\":" +
                                                       json_text((m.drive / "remembered").string()) + "}")
                  .ok);
  EXPECT_EQ(m.directory("").text, "null");

  // Valid JSON, but not a string, so it cannot be a folder.
  testing::write_text(remembered_record, "42");
  EXPECT_EQ(m.directory("").error(), "state");
  // The remembered record still holds 42, so this code shows that the build id is checked before
  // that record is read.
  EXPECT_EQ(m.directory("", "..").error(), "invalid-manifest");
  EXPECT_EQ(m.bridge
                ->call("managed_game_directory",
                       "{\"buildId\":\"b\",\"gameBase\":\"a b\",\"game\":" + std::string(game_json) + "}")
                .error(),
            "invalid-manifest");
}

TEST(GameFolderCommands, AChosenFolderIsCheckedAndOnlyAUsableOneIsKept) {
  Machine m;
  make_game(m.drive / "chosen");
  std::filesystem::remove(m.drive / "chosen/data.rpf");
  // The installed folder is never made. The record is there so that an unwanted change to it would
  // show in the comparison of its text.
  write_record(m.managed(), "build-1", m.drive / "installed");
  const auto record_before = testing::read_text(state_record_path(ManagedRoot{m.managed(), "build-1"}));
  const std::string chosen = ",\"selectedPath\":" + json_text((m.drive / "chosen").string());

  // A folder with problems gives a normal reply that lists them, with applyToInstalled or without.
  // Nothing may be stored in either case, which the two checks after the loop confirm.
  for (const std::string apply : {"", ",\"applyToInstalled\":true"}) {
    auto reply = m.directory(chosen + apply);
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, "{\"path\":" + json_text((m.drive / "chosen").string()) +
                              R"(,"reused":false,"problems":[{"path":"data.rpf","kind":"missing"}]})");
  }
  EXPECT_FALSE(std::filesystem::exists(m.managed() / "game-directories"));
  EXPECT_EQ(testing::read_text(state_record_path(ManagedRoot{m.managed(), "build-1"})), record_before);

  // A usable choice with applyToInstalled absent or null is remembered, not applied.
  make_sized_file(m.drive / "chosen/data.rpf", 1);
  for (const std::string apply : {"", ",\"applyToInstalled\":null", ",\"applyToInstalled\":false"}) {
    auto reply = m.directory(chosen + apply);
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.value.find("problems")->as_array().size(), 0u);
  }
  // The choice is now remembered for the game base, while the installed record must still be the
  // same byte for byte.
  EXPECT_TRUE(
      std::filesystem::exists(m.managed() / "game-directories" / (sha256_hex_bytes("gta5") + ".json")));
  EXPECT_EQ(testing::read_text(state_record_path(ManagedRoot{m.managed(), "build-1"})), record_before);
}

TEST(GameFolderCommands, ApplyingToTheInstalledVersion) {
  Machine m;
  make_game(m.drive / "chosen");
  const std::string chosen = ",\"selectedPath\":" + json_text((m.drive / "chosen").string());
  const std::string apply = ",\"applyToInstalled\":true";

  // Another process holds the runtime lock (a running build, an install).
  std::filesystem::create_directories(m.managed());
  // The test makes the lock file itself, since no command has run yet. LOCK_NB makes the test fail
  // instead of hanging should the lock be held already.
  const int lock = ::open((m.managed() / "runtime.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(m.directory(apply).error(), "game-directory");  // before any lock
  // With a usable folder the command does need the lock, and it answers busy and does not wait for
  // the holder.
  EXPECT_EQ(m.directory(chosen + apply).error(), "busy");
  ::close(lock);

  // Closing the descriptor released the lock, so the command now gets as far as the record. The
  // next checks go through its states in turn: no record, a version for another game base, and a
  // cleanup still pending.
  EXPECT_EQ(m.directory(chosen + apply).error(), "not-installed");
  write_record(m.managed(), "build-1", m.drive / "old", "another-base");
  EXPECT_EQ(m.directory(chosen + apply).error(), "game-directory");
  write_record(m.managed(), "build-1", m.drive / "old", "gta5", /*cleanup=*/true);
  EXPECT_EQ(m.directory(chosen + apply).error(), "cleanup-pending");

  // The same record with the right game base and no cleanup pending, so nothing stands in the way
  // of the change.
  write_record(m.managed(), "build-1", m.drive / "old");
  auto reply = m.directory(chosen + apply);
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text,
            "{\"path\":" + json_text((m.drive / "chosen").string()) + R"(,"reused":false,"problems":[]})");
  EXPECT_EQ(recorded_folder(m.managed(), "build-1"), m.drive / "chosen");
  // Applying writes the folder into the installed record alone; it is not remembered for the game
  // base as well.
  EXPECT_FALSE(std::filesystem::exists(m.managed() / "game-directories"));
  // The next lookup without a choice finds the applied folder.
  EXPECT_EQ(m.directory("").text,
            "{\"path\":" + json_text((m.drive / "chosen").string()) + R"(,"reused":true,"problems":[]})");
}

}  // namespace
}  // namespace quillmere::managed

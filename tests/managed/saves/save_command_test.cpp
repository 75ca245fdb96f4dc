// managed_save_action through the headless runner, as the page calls it, with the runner's scripted folder
// picker standing in for the player.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "bridge_process.hpp"
#include "json/write.hpp"
#include "platform/files.hpp"
#include "saves_fixture.hpp"

namespace quillmere::managed {
namespace {

using testing::read_text;
using testing::write_text;

// Installs build.a and makes an empty savedata folder, but locates nothing: a test that needs
// build.a's saves has to send a locate request first.
struct Launcher : testing::SavesFixture {
  // Replies are compared with these paths as text, so links in the temporary path are resolved up
  // front; otherwise equal folders could be spelled differently.
  std::filesystem::path data = std::filesystem::canonical(scratch.root()) / "data";
  std::filesystem::path game =
      std::filesystem::canonical(scratch.root()) / "Game";  // the located save folder
  Launcher() {
    // Set before install_build, so that the build lands under the data folder that the runner is
    // started with.
    builds = data / "managed-builds";
    std::filesystem::create_directories(builds);
    std::filesystem::create_directories(game / "savedata");
    // The nullopt here, where other builds pass "orvik", goes with a folder the player must
    // locate: replies give canLocate true for build.a and false for build.b.
    install_build("build.a", {version("version-abc", std::nullopt, "1.0")});
  }

  // Each pick answers one opening of the folder picker, in order, and "cancel" stands for closing
  // it. LOCALAPPDATA points at the fixture's home, so the per-user saves stay inside the scratch
  // folder.
  testing::BridgeProcess runner(const std::vector<std::string>& picks = {}) const {
    std::vector<std::string> args{"--data-dir", data.string()};
    for (const auto& p : picks) {
      args.push_back("--pick");
      args.push_back(p);
    }
    return testing::BridgeProcess(args, {"LOCALAPPDATA=" + home.string()}, scratch.root() / "runner-home");
  }

  // Both parts are pasted in unescaped, so the action must already be valid JSON.
  static std::string request(std::string_view build, std::string_view action) {
    return R"({"buildId":")" + std::string(build) + R"(","request":)" + std::string(action) + "}";
  }
  // Returns the text as a JSON string with its quotes included. Paths need this, since a Windows
  // backslash would otherwise start an escape.
  static std::string quoted(std::string_view text) {
    std::string out;
    json::write_string(text, out);
    return out;
  }
};

// A missing key records a failure and yields a shared default value, so the test does not follow a
// null pointer. Otherwise the result refers into v, which must outlive it.
const json::Value& at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  EXPECT_TRUE(found) << key;
  static const json::Value none;
  return found ? *found : none;
}

// Keeps the order of the reply, which lists the newest backup first; callers take [0] as the one
// just made.
std::vector<std::string> backup_ids(const testing::Reply& reply) {
  std::vector<std::string> ids;
  for (const auto& b : at(reply.value, "backups").as_array()) ids.push_back(at(b, "id").as_string());
  return ids;
}

TEST(SaveActionCommand, LocateBackupRestoreExportImportEndToEnd) {
  Launcher l;
  write_text(l.game / "savedata/profile.sav", "chapter 1");
  write_text(l.game / "savedata/slots/a.sav", "slot a");

  // A cancelled picker answers null and takes no lock.
  {
    auto r = l.runner({"cancel"});
    auto reply = r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"locate"})"));
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, "null");
  }
  // Kept outside the block because later blocks send them to new runner processes, which must find
  // the same backup on disk.
  std::string revision;
  std::string first;
  {
    auto r = l.runner({(l.game / "savedata").string()});
    auto located = r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"locate"})"));
    ASSERT_TRUE(located.ok) << located.text;
    EXPECT_EQ(at(located.value, "path").as_string(), (l.game / "savedata").string());
    EXPECT_TRUE(at(located.value, "hasData").as_bool());
    EXPECT_TRUE(at(located.value, "canLocate").as_bool());

    // The spaces around the name are trimmed before it is stored, as the check on the entry shows.
    auto named = r.call("managed_save_action",
                        Launcher::request("build.a", R"({"kind":"backup","name":"  Before the boss  "})"));
    ASSERT_TRUE(named.ok) << named.text;
    ASSERT_EQ(at(named.value, "backups").as_array().size(), 1u);
    const auto& entry = at(named.value, "backups").as_array()[0];
    EXPECT_EQ(at(entry, "name").as_string(), "Before the boss");
    EXPECT_EQ(at(entry, "version").as_string(), "1.0");
    EXPECT_TRUE(at(entry, "compatible").as_bool());
    first = at(entry, "id").as_string();
    // Later requests reuse this value after more backups, after the player changes the saves and
    // after a restore, so none of these may alter the revision.
    revision = at(named.value, "revision").as_string();
    EXPECT_EQ(revision.size(), 64u);

    // Bad input gets its code and touches nothing.
    EXPECT_EQ(r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"backup","name":")" +
                                                                             std::string(61, 'x') + R"("})"))
                  .error(),
              "invalid-manifest");
    // 60 characters pass where 61 were refused just above, so the limit includes 60. This also
    // adds a second backup, which makes `first` no longer the newest.
    EXPECT_TRUE(
        r.call("managed_save_action",
               Launcher::request("build.a", R"({"kind":"backup","name":")" + std::string(60, 'y') + R"("})"))
            .ok);
    EXPECT_EQ(
        r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"restore","id":")" + first +
                                                                       R"(","revision":"stale"})"))
            .error(),
        "changed");
    // The build id has to be refused as a name: taken as a path, ".." would lead out of the builds
    // folder.
    EXPECT_EQ(r.call("managed_save_action", Launcher::request("..", R"({"kind":"list"})")).error(),
              "invalid-manifest");
    // Kinds are matched by exact case, so "Restore" is unknown although "restore" is valid.
    auto bad_kind = r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"Restore"})"));
    EXPECT_NE(bad_kind.error().find("unknown variant `Restore`"), std::string::npos) << bad_kind.text;
    auto extra =
        r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"backup","name":"a","x":1})"));
    EXPECT_NE(extra.error().find("unknown field `x`, expected `name`"), std::string::npos) << extra.text;
    // A list request ignores an unknown field, while the backup request above refuses one; both
    // behaviours are fixed here.
    EXPECT_TRUE(
        r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"list","extra":1})")).ok);
  }

  // The player plays on: one file renamed, one deleted, one changed.
  std::filesystem::rename(l.game / "savedata/slots/a.sav", l.game / "savedata/slots/b.sav");
  std::filesystem::remove(l.game / "savedata/profile.sav");
  write_text(l.game / "savedata/new.sav", "chapter 2");
  // The base is the parent of the picked folder, since the layout adds savedata itself. This
  // digest is compared again after the automatic backup is restored, which shows that the backup
  // held the renamed, deleted and changed files exactly.
  const std::string played = l.digest_of({l.game, SaveLayout::save_data});
  std::string automatic;
  {
    // No picks are given: this process has to remember the folder that an earlier one located.
    auto r = l.runner();
    auto restored = r.call("managed_save_action",
                           Launcher::request("build.a", R"({"kind":"restore","id":")" + first +
                                                            R"(","revision":")" + revision + R"("})"));
    ASSERT_TRUE(restored.ok) << restored.text;
    EXPECT_EQ(read_text(l.game / "savedata/profile.sav"), "chapter 1");
    EXPECT_EQ(read_text(l.game / "savedata/slots/a.sav"), "slot a");
    // The backup has no new.sav, so the file must go; a restore that only copied files over would
    // leave it behind.
    EXPECT_FALSE(std::filesystem::exists(l.game / "savedata/new.sav"));
    // The replaced data was backed up first, automatically, and is itself restorable.
    const auto& newest = at(restored.value, "backups").as_array()[0];
    // A null name marks a backup as automatic; the ones a player asks for carry a name.
    EXPECT_TRUE(at(newest, "name").is_null());
    automatic = at(newest, "id").as_string();
    auto back = r.call("managed_save_action",
                       Launcher::request("build.a", R"({"kind":"restore","id":")" + automatic +
                                                        R"(","revision":")" + revision + R"("})"));
    ASSERT_TRUE(back.ok) << back.text;
    EXPECT_EQ(l.digest_of({l.game, SaveLayout::save_data}), played);
  }

  // Export, then import that folder back: the same data as the backup exported.
  const auto exports = l.scratch.root() / "exports";
  std::filesystem::create_directories(exports);
  std::string exported;
  {
    auto r = l.runner({exports.string()});
    auto reply = r.call("managed_save_action",
                        Launcher::request("build.a", R"({"kind":"export","id":")" + first + "\"}"));
    ASSERT_TRUE(reply.ok) << reply.text;
    exported = at(reply.value, "exported").as_string();
    EXPECT_TRUE(std::filesystem::path(exported).filename().string().starts_with("QVZ-save-"));
    // An export keeps the savedata folder inside it, which is what lets the next block import it
    // as it stands.
    EXPECT_EQ(read_text(std::filesystem::path(exported) / "savedata/profile.sav"), "chapter 1");
  }
  {
    // The first pick serves the import of the export, the second the import that must be refused.
    auto r = l.runner({exported, l.store_folder().string()});
    auto reply = r.call("managed_save_action",
                        Launcher::request("build.a", R"({"kind":"import","name":"From the export"})"));
    ASSERT_TRUE(reply.ok) << reply.text;
    const Index index = l.index();
    // The index on disk appends new slots at the end, unlike the replies, which put the newest
    // first.
    const Slot& imported = index.slots.back();
    EXPECT_EQ(imported.name, "From the export");
    const auto original =
        std::find_if(index.slots.begin(), index.slots.end(), [&](const Slot& s) { return s.id == first; });
    ASSERT_NE(original, index.slots.end());
    // Equal digests under different names show that the digest covers the save data and not the
    // slot's name.
    EXPECT_EQ(imported.digest, original->digest);
    // The store itself is no folder to import from.
    EXPECT_EQ(r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"import","name":"x"})"))
                  .error(),
              "unsafe-path");
  }

  // An edited backup is refused before anything is replaced.
  const std::string live = l.digest_of({l.game, SaveLayout::save_data});
  // Writing straight into the store leaves the index alone, so the recorded digest still describes
  // "chapter 1" and no longer fits the files.
  write_text(l.store_folder() / first / "savedata/profile.sav", "tampered");
  {
    auto r = l.runner();
    auto reply = r.call("managed_save_action",
                        Launcher::request("build.a", R"({"kind":"restore","id":")" + first +
                                                         R"(","revision":")" + revision + R"("})"));
    EXPECT_EQ(reply.error(), "digest-mismatch");
    EXPECT_EQ(l.digest_of({l.game, SaveLayout::save_data}), live);
  }
}

TEST(SaveActionCommand, PickedFoldersThatAreNotPlainFoldersAreRefused) {
  Launcher l;
  write_text(l.scratch.root() / "a-file", "x");
  std::filesystem::create_directories(l.scratch.root() / "x/savedata");
  // The first pick leads to a real folder, made just above, so what gets it refused is the ".." in
  // its spelling. The others are a file, a relative path and an address that is no local path.
  std::vector<std::string> picks = {
      (l.scratch.root() / "x/../x/savedata").string(), (l.scratch.root() / "a-file").string(),
      "relative/savedata", "smb://server/share/savedata"};  // an item the chooser has no local path for
  const bool links = testing::links_supported();
  if (links) {
    testing::make_link(l.game, l.scratch.root() / "linked");
    picks.push_back((l.scratch.root() / "linked").string());
  }
  auto r = l.runner(picks);
  // One process takes all the picks in turn, so a refusal must also leave it able to answer the
  // next request.
  for (std::size_t i = 0; i < picks.size(); ++i) {
    auto reply = r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"locate"})"));
    EXPECT_EQ(reply.error(), "unsafe-path") << i << " " << reply.text;
  }
  auto list = r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"list"})"));
  ASSERT_TRUE(list.ok);
  // A null path shows that none of the refused picks was remembered as the save folder.
  EXPECT_TRUE(at(list.value, "path").is_null());
  EXPECT_EQ(r.call("managed_save_action", Launcher::request("build.none", R"({"kind":"list"})")).error(),
            "not-installed");
  // A program file among the saves.
  write_text(l.game / "savedata/cheat.dll", "x");
  // The first runner has used up its picks, so a new one is started. This folder is a plain one,
  // and it is refused for the .dll inside it.
  auto r2 = l.runner({(l.game / "savedata").string()});
  EXPECT_EQ(r2.call("managed_save_action", Launcher::request("build.a", R"({"kind":"locate"})")).error(),
            "unsafe-path");
  // Skipped only at the end, so that the picks that need no link are checked on every system.
  if (!links) GTEST_SKIP() << testing::no_links;
}

TEST(SaveActionCommand, BuildsSharingAFolderSeeEachOthersAutomaticBackups) {
  Launcher l;
  // Both builds are of the "orvik" kind and so resolve to the same per-user folder, without
  // anything being located.
  l.install_build("build.b", {testing::SavesFixture::version("version-b1", "orvik", "b-1")});
  l.install_build("build.c", {testing::SavesFixture::version("version-c1", "orvik", "c-1")});
  write_text(l.per_user() / "saves/profile.sav", "shared progress");
  auto r = l.runner();
  auto listed = r.call("managed_save_action", Launcher::request("build.b", R"({"kind":"list"})"));
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(at(listed.value, "path").as_string(), l.per_user().string());
  EXPECT_FALSE(at(listed.value, "canLocate").as_bool());
  auto named =
      r.call("managed_save_action", Launcher::request("build.b", R"({"kind":"backup","name":"b only"})"));
  ASSERT_TRUE(named.ok) << named.text;
  // Changes the live data after the named backup, so the automatic backup made by the restore
  // holds a text that the named one does not.
  write_text(l.per_user() / "saves/profile.sav", "more shared progress");
  auto restored = r.call(
      "managed_save_action",
      Launcher::request("build.b", R"({"kind":"restore","id":")" + backup_ids(named)[0] + R"(","revision":)" +
                                       Launcher::quoted(at(named.value, "revision").as_string()) + "}"));
  ASSERT_TRUE(restored.ok) << restored.text;
  const std::string automatic = backup_ids(restored)[0];

  auto seen = r.call("managed_save_action", Launcher::request("build.c", R"({"kind":"list"})"));
  ASSERT_TRUE(seen.ok) << seen.text;
  // Lists the other build using the folder, not the one asking; build.a has no part in this folder
  // and is absent.
  EXPECT_EQ(at(seen.value, "shared").as_array().size(), 1u);
  EXPECT_EQ(at(seen.value, "shared").as_array()[0].as_string(), "build.b");
  const auto ids = backup_ids(seen);
  ASSERT_EQ(ids, std::vector<std::string>{automatic});  // the named backup stays with its build
  const auto& entry = at(seen.value, "backups").as_array()[0];
  EXPECT_EQ(at(entry, "sourceBuild").as_string(), "build.b");
  EXPECT_TRUE(at(entry, "compatible").as_bool());
  // build.c may restore build.b's automatic backup of the folder they share.
  auto back = r.call(
      "managed_save_action",
      Launcher::request("build.c", R"({"kind":"restore","id":")" + automatic + R"(","revision":)" +
                                       Launcher::quoted(at(seen.value, "revision").as_string()) + "}"));
  ASSERT_TRUE(back.ok) << back.text;
  // The earlier restore had put "shared progress" back, so this text can only have come from the
  // automatic backup.
  EXPECT_EQ(read_text(l.per_user() / "saves/profile.sav"), "more shared progress");
}

#ifndef _WIN32  // a forked child stands in for the game
TEST(SaveActionCommand, AGameWritingDuringTheRestoreGetsChangedAndNothingIsReplaced) {
  Launcher l;
  // 64 files of 1 MiB each make 64 MiB to copy, which keeps the restore staging long enough for
  // the polling child to see the stage folder and write.
  for (int i = 0; i < 64; ++i)
    write_text(l.game / "savedata" / ("big" + std::to_string(i) + ".sav"), std::string(1 << 20, 'a'));
  std::string revision;
  std::string id;
  {
    auto r = l.runner({(l.game / "savedata").string()});
    ASSERT_TRUE(r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"locate"})")).ok);
    auto named =
        r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"backup","name":"big"})"));
    ASSERT_TRUE(named.ok) << named.text;
    revision = at(named.value, "revision").as_string();
    id = backup_ids(named)[0];
  }
  // Differs both from the backup and from what the child writes later, so the final content of
  // big0.sav tells whose write survived.
  write_text(l.game / "savedata/big0.sav", "the player's latest");
  // The game: as soon as the restore stages its copy next to the live folder, it saves once more.
  const pid_t game = ::fork();
  // The fork comes before the runner is made, so the child inherits nothing of it. The child
  // leaves through _exit, which keeps it from returning into the test body or flushing output
  // buffers copied from the parent.
  if (game == 0) {
    // 200,000 rounds with pauses of 200 microseconds come to at least 40 seconds. After that the
    // child gives up with status 1, so waitpid cannot hang when no stage folder appears.
    for (int i = 0; i < 200'000; ++i) {
      for (const auto& e : std::filesystem::directory_iterator(l.game)) {
        if (e.path().filename().string().starts_with("qvz-restore-")) {
          write_text(l.game / "savedata/big0.sav", "saved during the restore");
          ::_exit(0);
        }
      }
      ::usleep(200);
    }
    ::_exit(1);
  }
  auto r = l.runner();
  auto reply = r.call("managed_save_action",
                      Launcher::request("build.a", R"({"kind":"restore","id":")" + id + R"(","revision":")" +
                                                       revision + R"("})"));
  int status = 0;
  ::waitpid(game, &status, 0);
  // Status 0 means that the child saw the stage and wrote its save. Without that, the checks below
  // would say nothing about a write during a restore.
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(reply.error(), "changed") << reply.text;
  EXPECT_EQ(read_text(l.game / "savedata/big0.sav"), "saved during the restore");
  // big0.sav alone was written by the game; big1.sav stands for the files that nobody touched and
  // must still be whole.
  EXPECT_EQ(read_text(l.game / "savedata/big1.sav"), std::string(1 << 20, 'a'));
  // A restore that answers changed has to clear its stage and journal itself, because no store is
  // opened between the reply and these checks.
  for (const auto& e : std::filesystem::directory_iterator(l.game)) {
    EXPECT_FALSE(e.path().filename().string().starts_with("qvz-restore-"));
  }
  EXPECT_FALSE(std::filesystem::exists(l.store_folder() / "restore.json"));
}
#endif

}  // namespace
}  // namespace quillmere::managed

namespace quillmere::managed {
namespace {

// Goes through the build action and not a save action: the uninstall has to make the backup on its
// own and leave the live folder where it is.
TEST(SaveHandOverThroughBuildActions, UninstallBacksTheSavesUpAndKeepsThem) {
  Launcher l;
  l.install_build("build.o", {testing::SavesFixture::version("version-o1", "orvik", "o-1")});
  write_text(l.per_user() / "saves/profile.sav", "kept progress");
  auto r = l.runner();
  auto reply = r.call("managed_build_action", R"({"buildId":"build.o","action":"uninstall"})");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(read_text(l.per_user() / "saves/profile.sav"), "kept progress");
  const Index index = l.index();
  ASSERT_EQ(index.slots.size(), 1u);
  // The slot records version labels for each build, here the "o-1" that was installed, and
  // last_active still names it after the uninstall.
  EXPECT_EQ(index.slots[0].versions.at("build.o"), std::vector<std::string>{"o-1"});
  EXPECT_EQ(index.last_active.at("build.o").version, "o-1");
  // The build state answers while a restore that concerns another folder waits in vain to be undone.
  std::filesystem::create_directories(l.game / "qvz-restore-abc123/old");
  // A journal written by hand with a digest of "0", which the tree cannot match, so its undo can
  // never be confirmed. It has a single flag because the SaveData layout has one folder.
  write_text(l.store_folder() / "restore.json",
             R"({"target":{"base":)" + Launcher::quoted(l.game.string()) +
                 R"(,"layout":"SaveData"},"stage":"qvz-restore-abc123","existed":[true],"before":"0"})");
  EXPECT_TRUE(r.call("managed_build_state", R"({"buildId":"build.o"})").ok);
  // Even a plain list opens the store, and the opening tries the undo first. So build.a gets the
  // undo's error while the build state above still answers.
  EXPECT_EQ(r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"list"})")).error(),
            "digest-mismatch");
}

}  // namespace
}  // namespace quillmere::managed

namespace quillmere::managed {
namespace {

// Asks for the newest backup in the reply. Given the reply to a backup that is the one just made;
// given the reply to a restore it is the automatic copy of what was replaced.
std::string restore_request(const testing::Reply& backed_up) {
  return R"({"kind":"restore","id":")" + backup_ids(backed_up)[0] + R"(","revision":)" +
         Launcher::quoted(at(backed_up.value, "revision").as_string()) + "}";
}

// Locates the picked folder, expects the reply to show `shown` holding data, and makes a named backup.
testing::Reply locate_and_back_up(testing::BridgeProcess& r, const std::filesystem::path& shown) {
  auto located = r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"locate"})"));
  EXPECT_TRUE(located.ok) << located.text;
  // A failed reply has no path to read, so these checks would only add misleading failures.
  if (located.ok) {
    EXPECT_EQ(at(located.value, "path").as_string(), shown.string());
    EXPECT_TRUE(at(located.value, "hasData").as_bool());
  }
  auto named = r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"backup","name":"a"})"));
  // EXPECT, because ASSERT cannot be used in a function that returns a value; callers assert
  // named.ok before they read from the reply.
  EXPECT_TRUE(named.ok) << named.text;
  return named;
}

TEST(SaveFoldersOnDisk, ALocatedSaveDataFolderIsBackedUpAndRestoredUnderItsOwnName) {
  Launcher l;
  // Removes the fixture's lower-case folder first. Where names ignore case, writing to SaveData
  // would otherwise reuse it and keep the old spelling.
  std::filesystem::remove_all(l.game / "savedata");
  write_text(l.game / "SaveData/profile.sav", "chapter 1");
  auto r = l.runner({(l.game / "SaveData").string()});
  auto named = locate_and_back_up(r, l.game / "SaveData");
  ASSERT_TRUE(named.ok);
  // Inside the store the folder has the layout's lower-case name, whatever it is called on disk,
  // so the restore has to map it back to SaveData.
  EXPECT_EQ(read_text(l.store_folder() / backup_ids(named)[0] / "savedata/profile.sav"), "chapter 1");

  write_text(l.game / "SaveData/profile.sav", "chapter 2");
  auto restored = r.call("managed_save_action", Launcher::request("build.a", restore_request(named)));
  ASSERT_TRUE(restored.ok) << restored.text;
  EXPECT_EQ(read_text(l.game / "SaveData/profile.sav"), "chapter 1");
  // The folder alone, under its own name: no lower-case twin was made (nor, where names ignore case, was the
  // folder renamed).
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(l.game))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"SaveData"});

  // Everything above runs on every system; only the part with the link depends on being able to
  // make one.
  if (!testing::links_supported()) GTEST_SKIP() << testing::no_links;
  // The folder becomes a link to somewhere else before the next restore: refused, nothing written there.
  const auto elsewhere = l.scratch.root() / "elsewhere";
  std::filesystem::rename(l.game / "SaveData", elsewhere);
  testing::make_link(elsewhere, l.game / "SaveData");
  // The newest backup is now the automatic one holding "chapter 2". A restore that followed the
  // link would therefore change "chapter 1" in the folder behind it.
  auto refused = r.call("managed_save_action", Launcher::request("build.a", restore_request(restored)));
  EXPECT_EQ(refused.error(), "unsafe-path") << refused.text;
  EXPECT_EQ(read_text(elsewhere / "profile.sav"), "chapter 1");
  // Exactly one entry, profile.sav: no stage or extra file was made through the link.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere), {}), 1);
  // The link itself is still in place, neither replaced by a real folder nor removed.
  EXPECT_EQ(platform::probe(l.game / "SaveData")->type, platform::FileType::symlink);
  EXPECT_FALSE(std::filesystem::exists(l.store_folder() / "restore.json"));
}

TEST(SaveFoldersOnDisk, UninstallBacksUpTheLocatedFolderUnderItsOwnName) {
  Launcher l;
  std::filesystem::remove_all(l.game / "savedata");
  write_text(l.game / "SaveData/profile.sav", "chapter 7");
  auto r = l.runner({(l.game / "SaveData").string()});
  // The uninstall has no picker to ask, so it relies on the folder remembered from this request.
  ASSERT_TRUE(r.call("managed_save_action", Launcher::request("build.a", R"({"kind":"locate"})")).ok);
  auto removed = r.call("managed_build_action", R"({"buildId":"build.a","action":"uninstall"})");
  ASSERT_TRUE(removed.ok) << removed.text;
  const Index index = l.index();
  ASSERT_EQ(index.slots.size(), 1u);
  // The copy lies under the lower-case name in the store, while the live SaveData folder keeps
  // both its name and its content.
  EXPECT_EQ(read_text(l.store_folder() / index.slots[0].id / "savedata/profile.sav"), "chapter 7");
  EXPECT_EQ(read_text(l.game / "SaveData/profile.sav"), "chapter 7");
}

TEST(SaveFoldersOnDisk, OfTwoNamesDifferingByCaseTheOneHoldingDataWins) {
#ifdef _WIN32
  // Returns before the Launcher is built, so nothing below runs on Windows.
  GTEST_SKIP() << "two names differing only by case are one folder on Windows; the rule is tested on Linux";
#endif
  Launcher l;
  std::filesystem::remove_all(l.game / "savedata");
  // Leaves two folders that differ only by case: an empty saves and a Saves with one file.
  std::filesystem::create_directories(l.game / "saves");
  write_text(l.game / "Saves/slot.sav", "level 3");
  // The player picks the empty one of the two.
  auto r = l.runner({(l.game / "saves").string()});
  // The helper expects the reply to show Saves although saves was picked: the choice falls on the
  // folder that holds data.
  auto named = locate_and_back_up(r, l.game / "Saves");
  ASSERT_TRUE(named.ok);
  write_text(l.game / "Saves/slot.sav", "level 4");
  auto restored = r.call("managed_save_action", Launcher::request("build.a", restore_request(named)));
  ASSERT_TRUE(restored.ok) << restored.text;
  EXPECT_EQ(read_text(l.game / "Saves/slot.sav"), "level 3");
  // The restore wrote to the folder the data came from; had it gone by the layout's lower-case
  // name, the files would have landed here.
  EXPECT_TRUE(std::filesystem::is_empty(l.game / "saves"));
  // The replaced "level 4" went into the automatic backup first.
  EXPECT_EQ(read_text(l.store_folder() / backup_ids(restored)[0] / "saves/slot.sav"), "level 4");
}

TEST(SaveFoldersOnDisk, TheDataFolderVariableReachesTheGamesFoldersInAnyCase) {
  Launcher l;
  l.install_build("build.o", {testing::SavesFixture::version("version-o1", "orvik", "o-1")});
  // The variable's value is relative and is resolved inside the folder of the installed version.
  // The names below it differ in case from those the fixture uses elsewhere.
  const auto data = l.marker("build.o") / "version-o1" / "userdata" / "7952987a";
  write_text(data / "SAVES/profile.sav", "orvik progress");
  write_text(data / "Storage/options.ini", "vsync=1");
  // Started directly because runner() passes only LOCALAPPDATA, and this case needs the data
  // folder variable as well.
  testing::BridgeProcess r({"--data-dir", l.data.string()},
                           {"LOCALAPPDATA=" + l.home.string(), "ORVIK_DATA_DIR=userdata"},
                           l.scratch.root() / "runner-home");
  auto listed = r.call("managed_save_action", Launcher::request("build.o", R"({"kind":"list"})"));
  ASSERT_TRUE(listed.ok) << listed.text;
  // The path is reported as spelled on disk, with the lower-case "a" at its end.
  EXPECT_EQ(at(listed.value, "path").as_string(), data.string());
  EXPECT_TRUE(at(listed.value, "hasData").as_bool());
  auto named = r.call("managed_save_action", Launcher::request("build.o", R"({"kind":"backup","name":"o"})"));
  ASSERT_TRUE(named.ok) << named.text;
  const auto backup = l.store_folder() / backup_ids(named)[0];
  // SAVES and Storage are both stored under lower-case names, so a backup does not depend on how
  // the live folders are spelled.
  EXPECT_EQ(read_text(backup / "saves/profile.sav"), "orvik progress");
  EXPECT_EQ(read_text(backup / "storage/options.ini"), "vsync=1");
  // One file is changed and one deleted, so the restore has to put back content in one folder and
  // a missing file in the other.
  write_text(data / "SAVES/profile.sav", "lost progress");
  std::filesystem::remove(data / "Storage/options.ini");
  auto restored = r.call("managed_save_action", Launcher::request("build.o", restore_request(named)));
  ASSERT_TRUE(restored.ok) << restored.text;
  EXPECT_EQ(read_text(data / "SAVES/profile.sav"), "orvik progress");
  EXPECT_EQ(read_text(data / "Storage/options.ini"), "vsync=1");
  // Just SAVES and Storage remain: no lower-case twins and no leftover stage folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data), {}), 2);
}

}  // namespace
}  // namespace quillmere::managed

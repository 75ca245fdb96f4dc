// Installing, updating, rolling back and uninstalling a build through the headless runner against the fake
// service, as the page does it.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <thread>

#include "install_fixture.hpp"
#include "managed/state/locks.hpp"

namespace quillmere::managed::testing {
namespace {

using namespace std::chrono_literals;

// Runs installs, updates, rollbacks, uninstalls and launches end to end by sending commands to the
// runner, then checks the reply, the progress channel, the files on disk and the requests the fake
// service logged. The tests prepare the catalog, the server's routes or the scratch folders first,
// since a job works with what it finds when it runs. A job started with send gives an id, which
// later fetches its progress records and, through wait, its final reply; install and action give
// the reply directly. Where the absence of a request matters, the log is read only after the step
// under test. The helper below reduces a state reply to its version, with "none" for a missing or
// null current.
[[maybe_unused]] std::string current_version(const quillmere::testing::Reply& reply) {
  const json::Value* current = reply.value.find("current");
  if (!current || current->is_null()) return "none";
  return current->find("version")->as_string();
}

#ifndef _WIN32  // the POSIX permission bits
// One build goes through its whole life here, and each stage relies on the files and the record
// left by the one before. Both version folders stay on disk until the uninstall, which is why the
// test can compare them side by side.
TEST_F(InstallFlow, InstallUpdateRollbackTwiceAndUninstallKeepThePlayersFiles) {
  // A fresh install of 1.0, with its progress records in order.
  const std::uint64_t id = runner().send("managed_install", install_args("demo", "v1", "job-1"));
  // The records are read after the final reply, so the list is complete and the end marker can be
  // expected in it.
  auto installed = runner().wait(id);
  ASSERT_TRUE(installed.ok) << installed.text;
  EXPECT_EQ(current_version(installed), "1.0");
  auto records = channel_records(id);
  // Four is the least that holds one preparing, one downloading and one verifying record plus the
  // end marker. It is an ASSERT because front, back and pop_back below need records to work on.
  ASSERT_GE(records.size(), 4u);
  EXPECT_TRUE(records.back().end);
  // Without the end marker, back() is the last real progress record and can be asked for its
  // phase.
  records.pop_back();
  EXPECT_EQ(records.front().message.find("phase")->as_string(), "preparing");
  EXPECT_EQ(records.back().message.find("phase")->as_string(), "verifying");
  std::uint64_t received = 0;
  // Looks only at what lies between the first and the last record. With three records left that is
  // index 1 alone.
  for (std::size_t i = 1; i + 1 < records.size(); ++i) {
    EXPECT_EQ(records[i].message.find("phase")->as_string(), "downloading");
    const std::uint64_t now = records[i].message.find("receivedBytes")->as_integer().magnitude;
    // Equal counts in neighbouring records are allowed; a count that goes back is not.
    EXPECT_GE(now, received);
    received = now;
  }
  // The reply is what the build state says right after.
  EXPECT_EQ(state("demo").text, installed.text);
  // The path is taken now because current_folder follows the current version and gives another
  // folder after the update.
  const auto v1 = current_folder("demo");
  struct stat entry {};
  ASSERT_EQ(::stat((v1 / "bin/game.exe").c_str(), &entry), 0);
  // 0100 is the owner's execute bit.
  EXPECT_NE(entry.st_mode & 0100, 0u) << "the verified entry is executable";

  // The player edits the settings, plays, and adds a setting of their own.
  write_file(v1 / "settings.ini", "volume=9\n");
  write_file(v1 / "Saves/slot1.sav", "progress\n");
  write_file(v1 / "user.cfg", "fov=90\n");
  // The counterexample to the three files above: neither its folder nor its extension marks it as
  // the player's, so the update must leave it behind.
  write_file(v1 / "notes.txt", "not carried\n");

  // The update to 2.0 carries them over; the shipped files are the new version's.
  auto updated = install("demo", "v2", "job-2");
  ASSERT_TRUE(updated.ok) << updated.text;
  EXPECT_EQ(current_version(updated), "2.0");
  EXPECT_EQ(updated.value.find("previousVersion")->as_string(), "1.0");
  const auto v2 = current_folder("demo");
  // The checks below tell old from new by folder, so they would prove nothing if the update had
  // reused the first one.
  ASSERT_NE(v1, v2);
  EXPECT_EQ(read_file(v2 / "settings.ini"), "volume=9\n");
  EXPECT_EQ(read_file(v2 / "Saves/slot1.sav"), "progress\n");
  EXPECT_EQ(read_file(v2 / "user.cfg"), "fov=90\n");
  // The uninstall below treats "data" as the player's folder, yet a shipped file in it that nobody
  // edited must come from the new version and not be covered by the old copy.
  EXPECT_EQ(read_file(v2 / "data/core.pak"), "core two\n");
  EXPECT_FALSE(std::filesystem::exists(v2 / "notes.txt"));
  EXPECT_EQ(read_file(v1 / "settings.ini"), "volume=9\n") << "the old version is only read";

  // The same release again is refused before anything is downloaded.
  server.clear_log();
  EXPECT_EQ(install("demo", "v2", "job-3").error(), "already-installed");
  // The log was emptied just before the attempt, so the earlier download of the same file cannot
  // be mistaken for a new one.
  EXPECT_TRUE(server.log_for("/o/r/releases/download/v2/demo-2.0.zip").empty());

  // Two rollbacks return to the start.
  auto back = action("demo", "rollback");
  ASSERT_TRUE(back.ok) << back.text;
  EXPECT_EQ(current_version(back), "1.0");
  // A rollback swaps current and previous instead of dropping the newer version. That is what lets
  // the second rollback go forward to 2.0 again.
  EXPECT_EQ(back.value.find("previousVersion")->as_string(), "2.0");
  auto forth = action("demo", "rollback");
  ASSERT_TRUE(forth.ok) << forth.text;
  // Comparing the whole text covers every reported field, not only the two versions.
  EXPECT_EQ(forth.text, updated.text);

  // Uninstall keeps saves, settings and changed files, and removes the rest.
  write_file(v2 / "readme.txt", "edited by the player\n");
  auto removed = action("demo", "uninstall");
  ASSERT_TRUE(removed.ok) << removed.text;
  EXPECT_EQ(current_version(removed), "none");
  EXPECT_TRUE(removed.value.find("installRoot")->is_null());
  EXPECT_FALSE(std::filesystem::exists(record_path("demo")));
  // Uninstall works through the previous version's folder as well as the current one, with the
  // same keep rule in both.
  for (const auto& folder : {v1, v2}) {
    EXPECT_TRUE(std::filesystem::exists(folder / "Saves/slot0.sav")) << folder;
    EXPECT_TRUE(std::filesystem::exists(folder / "settings.ini")) << folder;
    EXPECT_TRUE(std::filesystem::exists(folder / "data/core.pak")) << folder;  // "data" is the player's
    // Not only the program file but the folder it leaves empty has to go.
    EXPECT_FALSE(std::filesystem::exists(folder / "bin")) << folder;
  }
  // The same shipped name ends differently in the two folders: untouched in v1 it is removed,
  // edited in v2 it stays. The content decides, folder by folder.
  EXPECT_FALSE(std::filesystem::exists(v1 / "readme.txt"));
  EXPECT_EQ(read_file(v2 / "readme.txt"), "edited by the player\n");
  EXPECT_EQ(read_file(v1 / "Saves/slot1.sav"), "progress\n");
  EXPECT_EQ(action("demo", "rollback").error(), "not-installed");
  // Uninstalling again succeeds, while a rollback of the same absent build is an error.
  EXPECT_TRUE(action("demo", "uninstall").ok) << "nothing left to do";
}
#endif

TEST_F(InstallFlow, SingleExecutableInstallsAsItsEntry) {
  auto installed = install("solo", "s1");
  ASSERT_TRUE(installed.ok) << installed.text;
  const auto folder = current_folder("solo");
  // The package is the program itself and no archive, so the folder must hold that one file and no
  // leftovers of the download.
  EXPECT_EQ(entries_of(folder), std::vector<std::string>{"Solo.exe"});
  EXPECT_EQ(read_file(folder / "Solo.exe"), fake_service::fixture_program());
  // A single installed version has no previous one to go back to.
  EXPECT_EQ(action("solo", "rollback").error(), "no-rollback");
  EXPECT_TRUE(action("solo", "uninstall").ok);
  EXPECT_FALSE(std::filesystem::exists(folder / "Solo.exe"));
}

TEST_F(InstallFlow, PackageThatNeedsTheGameFolderIsBoundToAValidOne) {
  EXPECT_EQ(install("bound", "g1").error(), "game-directory") << "no folder given or known";
  const auto game = scratch / "Orvik";
  write_file(game / "Orvik.exe", fake_service::fixture_program());
  // Two bytes are too few for what the package asks of this file. The four written further down
  // are enough, so the limit lies at three or four.
  write_file(game / "data/core.rpf", "ab");
  // Extra members for the JSON that the install helper builds, hence the leading comma.
  const std::string given = R"(,"gameDirectory":)" + quillmere::testing::json_path(game);
  EXPECT_EQ(install("bound", "g1", "job-1", given).error(), "game-directory") << "core.rpf is too small";
  // A refused folder must not leave a record behind, or the build would look installed.
  EXPECT_FALSE(std::filesystem::exists(record_path("bound")));
  // A folder the search found and the player deleted before installing.
  const std::string deleted = R"(,"gameDirectory":)" + quillmere::testing::json_path(scratch / "Deleted");
  EXPECT_EQ(install("bound", "g1", "job-1", deleted).error(), "game-directory");
  EXPECT_FALSE(std::filesystem::exists(record_path("bound")));
  write_file(game / "data/core.rpf", "abcd");
  auto installed = install("bound", "g1", "job-1", given);
  ASSERT_TRUE(installed.ok) << installed.text;
  EXPECT_EQ(installed.value.find("gameDirectory")->as_string(), game.string());
  EXPECT_EQ(installed.value.find("gameBase")->as_string(), "orvik");
  auto record = json::parse(read_file(record_path("bound")));
  ASSERT_TRUE(record);
  // This was the build's first install, so its version is the first in the list.
  const auto& version = record->find("versions")->as_array().at(0);
  EXPECT_EQ(version.find("game_primary_executable")->as_string(), "Orvik.exe");
  // The record keeps the template and not the folder's path; the path has its own field in the
  // state.
  EXPECT_EQ(version.find("arguments")->as_array().at(1).as_string(), "{gameDir}");
}

TEST_F(InstallFlow, RollbackChecksThePolicyAndThePreviousEntry) {
  ASSERT_TRUE(install("demo", "v1").ok);
  const auto v1 = current_folder("demo");
  ASSERT_TRUE(install("demo", "v2", "job-2").ok);
  // A revoked previous version cannot come back, though the current one is fine.
  catalog->revoke_digest(catalog->release("demo", "v1")->digest());
  EXPECT_EQ(action("demo", "rollback").error(), "withdrawn");
  // When the service cannot give a policy, the stored one still holds.
  server.route("GET", "/api/v1/launcher/bootstrap",
               [](const fake_service::Request&) { return fake_service::Response::text(503); });
  // Both installs came before the revocation, so the stored policy can only know of it from the
  // rollback just above, which still reached the service.
  EXPECT_EQ(action("demo", "rollback").error(), "withdrawn");
  // With neither the service nor a stored copy to ask, rollback refuses instead of going ahead
  // unchecked.
  std::filesystem::remove(managed_builds() / "policy.json");
  EXPECT_EQ(action("demo", "rollback").error(), "source-unavailable");
  EXPECT_EQ(state("demo").value.find("current")->find("version")->as_string(), "2.0");
  // The previous entry must still be the installed file.
  write_file(managed_builds() / "policy.json", R"({"build_ids":[],"digests":[]})");
  // The policy just written revokes nothing, so rollback now gets past it and reaches the file
  // check.
  write_file(v1 / "bin/game.exe", "changed");
  EXPECT_EQ(action("demo", "rollback").error(), "digest-mismatch");
  // A missing entry has its own code, apart from that of a changed one.
  std::filesystem::remove(v1 / "bin/game.exe");
  EXPECT_EQ(action("demo", "rollback").error(), "missing-entry");
  // An install never falls back on the stored policy, and leaves it as it was.
  EXPECT_EQ(install("demo", "v1", "job-3").error(), "source-unavailable");
  // Compared byte for byte: a failed refresh must not rewrite or empty the copy that rollback
  // depends on.
  EXPECT_EQ(read_file(managed_builds() / "policy.json"), R"({"build_ids":[],"digests":[]})");
  // Uninstall needs no policy and no service.
  EXPECT_TRUE(action("demo", "uninstall").ok);
}

TEST_F(InstallFlow, UninstallOfABuildWhoseFolderIsGone) {
  ASSERT_TRUE(install("solo", "s1").ok);
  // Takes the installed files away while the record still names them, so uninstall has to finish
  // without finding its folder.
  std::filesystem::remove_all(managed_builds() / "content");
  auto removed = action("solo", "uninstall");
  ASSERT_TRUE(removed.ok) << removed.text;
  EXPECT_FALSE(std::filesystem::exists(record_path("solo")));
  // Had the record survived, the same release could have been refused as already installed.
  EXPECT_TRUE(install("solo", "s1").ok) << "installs again from nothing";
}

TEST_F(InstallFlow, RevokedDigestIsWithdrawnBeforeThePackagesAreAsked) {
  // Revokes with an upper-case prefix, where the rollback test passes the bare hex. Both forms
  // have to match the same release.
  catalog->revoke_digest("SHA256:" + catalog->release("demo", "v1")->digest());
  auto reply = install("demo", "v1");
  EXPECT_EQ(reply.error(), "withdrawn");
  // The policy is settled first, so a revoked build costs no package request.
  EXPECT_TRUE(server.log_for("/api/v1/launcher/builds/demo/packages").empty());
  // The fetched policy is stored even though the install is refused; a later rollback without the
  // service can then rely on it. The search is for the bare digest, without the prefix.
  EXPECT_NE(read_file(managed_builds() / "policy.json").find(catalog->release("demo", "v1")->digest()),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(record_path("demo")));
}

TEST_F(InstallFlow, TheServiceNoLongerOffering) {
  struct Case {
    std::string build, release, code;
  };
  // The release was on offer when the catalog was set up and is now gone, which has to read as a
  // change and not as a withdrawal.
  catalog->update_release("demo", "v2", [](fake_service::InstallRelease& r) { r.gone = true; });
  for (const Case& c : {Case{"missing", "v1", "changed"}, Case{"blocked", "v1", "withdrawn"},
                        Case{"demo", "v2", "changed"}, Case{"nobody", "v1", "invalid-manifest"}}) {
    // The digest is made up but well formed, 64 hex digits, so it passes the text check and the
    // code comes from what the service answers about the build.
    auto reply = runner().call("managed_install",
                               R"({"request":{"buildId":")" + c.build + R"(","releaseId":")" + c.release +
                                   R"(","assetId":"demo-zip","digest":"sha256:)" + std::string(64, 'a') +
                                   R"(","speedCapMbps":0},"jobId":"j","onProgress":"__CHANNEL__:1"})");
    EXPECT_EQ(reply.error(), c.code) << c.build;
  }
  // A request the service would answer differently now.
  EXPECT_EQ(runner().call("managed_install", install_args("demo", "v1", "j", R"(,"variantId":"nv")")).error(),
            "changed");
  // Here the build and release are on offer and only the digest text is malformed.
  auto bad_digest = runner().call(
      "managed_install",
      R"({"request":{"buildId":"demo","releaseId":"v1","assetId":"demo-zip","digest":"abc","speedCapMbps":0},)"
      R"("jobId":"j","onProgress":"__CHANNEL__:1"})");
  EXPECT_EQ(bad_digest.error(), "invalid-manifest");
  EXPECT_FALSE(std::filesystem::exists(record_path("demo")));
  // Refusals must leave neither a partial download nor a stage in the build's folder.
  EXPECT_TRUE(entries_of(build_folder("demo")).empty());
}

TEST_F(InstallFlow, RelativeOrLinkedRootIsUnsafe) {
  const auto preferred = [](const std::filesystem::path& root) {
    return R"(,"preferredRoot":)" + quillmere::testing::json_path(root);
  };
  std::filesystem::create_directories(scratch / "real-root");
  std::vector<std::filesystem::path> unsafe = {"relative/root"};
  // Where links cannot be made, the relative path is still tested; the skip is reported at the
  // very end, after all other checks have run.
  if (quillmere::testing::links_supported()) {
    quillmere::testing::make_link(scratch / "real-root", scratch / "linked-root");
    unsafe.push_back(scratch / "linked-root");
  }
  for (const auto& root : unsafe) {
    auto reply = install("demo", "v1", "job-1", preferred(root));
    EXPECT_EQ(reply.error(), "unsafe-path") << root;
  }
  // Following the link would have put files into its target, so the target must still be empty.
  EXPECT_TRUE(entries_of(scratch / "real-root").empty());
  // An absent root is absolute and no link, so it fails as an I/O error and not as an unsafe path.
  EXPECT_EQ(install("demo", "v1", "job-1", preferred(scratch / "absent")).error(), "io");
  // An existing absolute root is used for the first install, and kept for the next.
  auto installed = install("demo", "v1", "job-1", preferred(scratch / "real-root"));
  ASSERT_TRUE(installed.ok) << installed.text;
  EXPECT_EQ(installed.value.find("installRoot")->as_string(), (scratch / "real-root").string());
  // "elsewhere" is relative and would be refused as unsafe on a first install. Success shows that
  // a preferred root is not considered once the build has one.
  auto second = install("demo", "v2", "job-1", R"(,"preferredRoot":"elsewhere")");
  ASSERT_TRUE(second.ok) << second.text;
  EXPECT_EQ(second.value.find("installRoot")->as_string(), (scratch / "real-root").string());
  if (!quillmere::testing::links_supported()) GTEST_SKIP() << quillmere::testing::no_links;
}

TEST_F(InstallFlow, PausedInstallResumesWithARange) {
  // The package is swapped for one of a little over 4 MiB. Sent in 32 KiB pieces with 10 ms
  // between them, that is about 128 pieces and more than a second, long enough to pause it midway.
  catalog->update_release("demo", "v1", [](fake_service::InstallRelease& r) {
    r.bytes = std::make_shared<const std::string>(
        fake_service::build_stored_zip({{"bin/game.exe", fake_service::fixture_program()},
                                        {"big.bin", fake_service::release_bytes(4 << 20)}}));
    r.serve.fault = fake_service::Fault::slow_body;
    r.serve.chunk = 32 * 1024;
    r.serve.delay = 10ms;
  });
  const std::uint64_t id = runner().send("managed_install", install_args("demo", "v1", "job-1"));
  // The deadline turns a stalled download into a failed assertion instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool downloading = false;
  while (!downloading && std::chrono::steady_clock::now() < deadline) {
    for (const auto& m : runner().channel(id)) {
      // The end marker is ruled out before the phase is read. Received bytes must be above zero so
      // that the pause leaves a partial file with something in it.
      if (!m.end && m.message.find("phase")->as_string() == "downloading" &&
          m.message.find("receivedBytes")->as_integer().magnitude > 0) {
        downloading = true;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(downloading);
  // While it runs: the same job id, another install of the same build and a state change are refused.
  EXPECT_EQ(install("demo", "v1", "job-1").error(), "busy");
  // Another release under another job id is still refused, so the refusal goes by the build and
  // not only by the job.
  EXPECT_EQ(install("demo", "v2", "job-x").error(), "busy");
  EXPECT_EQ(action("demo", "uninstall").error(), "busy");
  // This command names no build, yet it too is refused while an install is running.
  EXPECT_EQ(runner().call("managed_install_residue", "{}").error(), "busy");
  EXPECT_TRUE(runner().call("managed_interrupt_download", R"({"jobId":"job-1","action":"pause"})").ok);
  EXPECT_EQ(runner().wait(id).error(), "download-paused");
  // The partial is named after the package digest and not after the job, so job-2 can pick up what
  // job-1 left.
  const auto partial =
      build_folder("demo") / ("download-" + catalog->release("demo", "v1")->digest() + ".partial");
  ASSERT_TRUE(std::filesystem::exists(partial));
  // Measured after the wait, when the paused job has ended and no longer adds to the file.
  const auto kept = std::filesystem::file_size(partial);
  EXPECT_GT(kept, 0u);
  EXPECT_FALSE(std::filesystem::exists(record_path("demo")));

  // Only the way of serving is reset. The bytes stay the same, and with them the digest and the
  // partial's name.
  catalog->update_release("demo", "v1", [](fake_service::InstallRelease& r) { r.serve = {}; });
  server.clear_log();
  auto resumed = install("demo", "v1", "job-2");
  ASSERT_TRUE(resumed.ok) << resumed.text;
  // With the log cleared, the front entry is the resumed job's first request, and that one must
  // already carry the range.
  auto requests = server.log_for("/o/r/releases/download/v1/demo-1.0.zip");
  ASSERT_FALSE(requests.empty());
  std::string range;
  for (const auto& [name, value] : requests.front().headers) {
    if (name == "Range" || name == "range") range = value;
  }
  EXPECT_EQ(range.substr(0, 6), "bytes=");
  // stoull stops at the first character that is no digit, so "bytes=65536-" yields 65536. Starting
  // below the kept size would mean fetching bytes already on disk.
  EXPECT_GE(std::stoull(range.substr(6)), kept);
  EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST_F(InstallFlow, TwoInstallsRunTogetherAndAThirdIsBusy) {
  for (const auto& [build, release] : {std::pair{"demo", "v1"}, std::pair{"solo", "s1"}}) {
    catalog->update_release(build, release, [](fake_service::InstallRelease& r) {
      // About four seconds for either package, so both are still downloading on a loaded machine when
      // the third install is asked for; the pauses below end them long before that.
      r.serve.fault = fake_service::Fault::slow_body;
      // 1 KiB every 100 ms is about 10 KiB a second, so four seconds stand for roughly 40 KiB.
      r.serve.chunk = 1024;
      r.serve.delay = 100ms;
    });
  }
  const std::uint64_t first = runner().send("managed_install", install_args("demo", "v1", "job-1"));
  const std::uint64_t second = runner().send("managed_install", install_args("solo", "s1", "job-2"));
  // True only once bytes have arrived; the phase alone could be reported before any transfer.
  auto downloading = [&](std::uint64_t id) {
    for (const auto& m : runner().channel(id)) {
      if (!m.end && m.message.find("phase")->as_string() == "downloading" &&
          m.message.find("receivedBytes")->as_integer().magnitude > 0) {
        return true;
      }
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!(downloading(first) && downloading(second)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  // Both have to be under way at the same moment, or the third install could find a free slot.
  ASSERT_TRUE(downloading(first) && downloading(second));

  // A valid game folder is prepared so that the third install cannot fail for game-directory
  // instead.
  const auto game = scratch / "Orvik";
  write_file(game / "Orvik.exe", fake_service::fixture_program());
  write_file(game / "data/core.rpf", "abcd");
  const std::string given = R"(,"gameDirectory":)" + quillmere::testing::json_path(game);
  // This build has no job of its own, so "busy" comes from the number of running installs and not
  // from the rule of one job per build.
  EXPECT_EQ(install("bound", "g1", "job-3", given).error(), "busy");
  EXPECT_FALSE(std::filesystem::exists(record_path("bound")));

  for (const char* job : {"job-1", "job-2"}) {
    EXPECT_TRUE(
        runner()
            .call("managed_interrupt_download", std::string(R"({"jobId":")") + job + R"(","action":"pause"})")
            .ok);
  }
  // An accepted pause does not mean the job has ended. Both replies are awaited so that the slots
  // are free before the third install starts.
  EXPECT_EQ(runner().wait(first).error(), "download-paused");
  EXPECT_EQ(runner().wait(second).error(), "download-paused");
  // With both paused the slots are free again.
  auto third = install("bound", "g1", "job-3", given);
  EXPECT_TRUE(third.ok) << third.text;
}

TEST_F(InstallFlow, APauseWhileThePolicyRefreshWaitsEndsTheJobOnceTheLockIsFree) {
  // Another launcher process refreshing the policy holds its lock.
  auto held = try_lock_file(managed_builds(), "policy-refresh.lock", false);
  // Without the lock in hand the job would not wait, and the rest would test something else.
  ASSERT_TRUE(held);
  server.clear_log();
  const std::uint64_t id = runner().send("managed_install", install_args("demo", "v1", "job-1"));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The job reports preparing before it gets the lock, so this record is the sign that it has
  // started.
  auto preparing = [&] {
    for (const auto& m : runner().channel(id))
      if (!m.end && m.message.find("phase")->as_string() == "preparing") return true;
    return false;
  };
  while (!preparing() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(preparing());
  EXPECT_TRUE(runner().call("managed_interrupt_download", R"({"jobId":"job-1","action":"pause"})").ok);
  // Gives the job time to make a request it should not make; an immediate check would pass too
  // easily.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(server.log_for("/api/v1/launcher/bootstrap").empty())
      << "nothing is fetched while the lock waits";
  held->release();
  // The pause was noted while the job waited. Once it gets the lock it ends before fetching the
  // policy, as the second look at the log confirms.
  EXPECT_EQ(runner().wait(id).error(), "download-paused");
  EXPECT_TRUE(server.log_for("/api/v1/launcher/bootstrap").empty());
  EXPECT_FALSE(std::filesystem::exists(record_path("demo")));
  // The job let go of everything: the next install runs.
  auto installed = install("demo", "v1", "job-2");
  EXPECT_TRUE(installed.ok) << installed.text;
}

TEST_F(InstallFlow, DiscardRemovesThePartialAndStagesOnly) {
  const std::string digest = catalog->release("demo", "v1")->digest();
  // The stage holds a subfolder, so removing it has to work on a whole tree. The version folder
  // beside it must survive.
  std::filesystem::create_directories(build_folder("demo") / "stage-Ab12Cd/payload");
  std::filesystem::create_directories(build_folder("demo") / "version-Keep01");
  write_file(build_folder("demo") / ("download-" + digest + ".partial"), "partial");
  // A partial of another digest belongs to another package and is not this request's to remove.
  write_file(build_folder("demo") / ("download-" + std::string(64, 'b') + ".partial"), "other");
  // The file name uses the digest as the catalog gives it, while the request sends it in upper
  // case with a prefix. The discard only finds the file if it brings both to one form.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto reply =
      runner().call("managed_discard_download",
                    R"({"request":{"buildId":"demo","releaseId":"v1","assetId":"a","digest":"SHA256:)" +
                        upper + R"(","speedCapMbps":0}})");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, "null");
  EXPECT_EQ(entries_of(build_folder("demo")),
            (std::vector<std::string>{"download-" + std::string(64, 'b') + ".partial", "version-Keep01"}));
  // A build never installed has no folder: nothing to do, nothing created.
  reply = runner().call("managed_discard_download",
                        R"({"request":{"buildId":"fresh","releaseId":"v1","assetId":"a","digest":")" +
                            digest + R"(","speedCapMbps":0}})");
  EXPECT_EQ(reply.text, "null");
  EXPECT_FALSE(std::filesystem::exists(build_folder("fresh")));
  // A folder where the partial file should be is refused, and the stages stay.
  std::filesystem::create_directories(build_folder("demo") / ("download-" + digest + ".partial"));
  std::filesystem::create_directories(build_folder("demo") / "stage-Zz99Yy");
  reply = runner().call("managed_discard_download",
                        R"({"request":{"buildId":"demo","releaseId":"v1","assetId":"a","digest":")" + digest +
                            R"(","speedCapMbps":0}})");
  EXPECT_EQ(reply.error(), "unsafe-path");
  // The partial's path is judged before any stage is deleted, so a refusal leaves the folder as it
  // was.
  EXPECT_TRUE(std::filesystem::exists(build_folder("demo") / "stage-Zz99Yy"));
}

TEST_F(InstallFlow, BuildStateAndActionArguments) {
  // The exact text pins the names, the order and the presence of every field, even for a build
  // that was never installed: that is a valid state, not an error.
  EXPECT_EQ(
      state("never").text,
      R"({"current":null,"previousVersion":null,"previousDigest":null,"gameDirectory":null,"gameBase":null,)"
      R"("installRoot":null,"running":false,"exitCode":null,"stoppedByUser":false,"launchDiagnostic":null,)"
      R"("cleanupPending":false})");
  // A build id becomes a folder name, so dots and slashes could point to another folder. 257
  // characters is one too many, as the 256 accepted below show.
  for (const std::string& id :
       {std::string("."), std::string(".."), std::string(257, 'a'), std::string("a/b")}) {
    EXPECT_EQ(state(id).error(), "invalid-manifest") << id;
    EXPECT_EQ(action(id, "uninstall").error(), "invalid-manifest") << id;
  }
  EXPECT_TRUE(state(std::string(256, 'a')).ok);
  // The entry (a program that ends at once) starts, and once it has ended stop finds nothing to stop.
  ASSERT_TRUE(install("solo", "s1").ok);
  EXPECT_TRUE(action("solo", "launch").ok);
  // Polls for at most 200 times 20 ms, four seconds; the check after the loop catches a program
  // that is still running.
  for (int i = 0; i < 200 && state("solo").value.find("running")->as_bool(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(state("solo").value.find("running")->as_bool());
  EXPECT_EQ(action("solo", "stop").error(), "not-running");
  // Action names are case-sensitive, and the error lists the accepted ones.
  auto wrong = action("solo", "Launch");
  EXPECT_NE(wrong.error().find(
                "unknown variant `Launch`, expected one of `launch`, `rollback`, `uninstall`, `stop`"),
            std::string::npos)
      << wrong.error();
  // Launching, a refused stop and an unknown action leave the build installed.
  EXPECT_TRUE(state("solo").value.find("current")->is_object());
}

TEST_F(InstallFlow, RequestDecoding) {
  // Puts raw JSON in the place of the request, so that malformed shapes can be sent as well.
  auto call = [&](const std::string& request) {
    return runner().call("managed_install",
                         R"({"request":)" + request + R"(,"jobId":"j","onProgress":"__CHANNEL__:1"})");
  };
  // The required fields except speedCapMbps, without braces so that each case can add its own
  // members.
  const std::string base = R"("buildId":"demo","releaseId":"v1","assetId":"a","digest":"d")";
  EXPECT_NE(call("{" + base + "}").error().find("missing field `speedCapMbps`"), std::string::npos);
  // A null speed cap is a wrong type, which is told apart from a field that is absent.
  EXPECT_NE(call("{" + base + R"(,"speedCapMbps":null})").error().find("invalid type: null, expected f64"),
            std::string::npos);
  // A request may also come as an array with the fields by position. This one has eight elements,
  // one short of the nine needed.
  EXPECT_NE(call("[null,\"demo\",\"v1\",\"a\",\"d\",null,null,null]")
                .error()
                .find("struct InstallRequest with 9 elements"),
            std::string::npos);
  // The nested object is checked for its own required fields too.
  EXPECT_NE(
      call(R"({"acceptedFallback":{"latestVersion":"1","verifiedAt":"2"},)" + base + R"(,"speedCapMbps":0})")
          .error()
          .find("missing field `reason`"),
      std::string::npos);
  // Decoded requests reach the job, whose first content check is the digest text.
  EXPECT_EQ(call("{" + base + R"(,"speedCapMbps":12,"unknown":[1]})").error(), "invalid-manifest");
  // The full nine elements, with the fallback in first place itself given as an array of three.
  EXPECT_EQ(call(R"([["1","2","3"],"demo","v1","a","d",null,null,null,12.0])").error(), "invalid-manifest");
  EXPECT_EQ(call(R"({"buildId":"..","releaseId":"v1","assetId":"a","digest":"d","speedCapMbps":0})").error(),
            "invalid-manifest");
}

}  // namespace
}  // namespace quillmere::managed::testing

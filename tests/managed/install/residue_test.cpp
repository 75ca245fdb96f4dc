// Install leftovers through the runner: what is reported, what the revision protects, what is removed.
#include "managed/install/residue.hpp"
#include "install_fixture.hpp"
#include "json/write.hpp"
#include "managed/state/locks.hpp"
#include "managed/state/records.hpp"

namespace quillmere::managed::testing {
namespace {

// Drives the managed_install_residue command against real install folders and checks what it
// reports, skips and deletes. A call without a revision only reports, and its reply carries a
// revision. Handing that revision back asks for the removal, which goes ahead only while the
// leftovers still match the report. The tests plant leftovers beside an installed build, compare
// the counts, then look at the disk and the recorded state. The last test covers how residue,
// install and the state actions share the runtime lock.
class Residue : public InstallFlow {
 protected:
  quillmere::testing::Reply residue(const std::string& args = "{}") {
    return runner().call("managed_install_residue", args);
  }
  static std::string revision_of(const quillmere::testing::Reply& reply) {
    return reply.value.find("revision")->as_string();
  }
  std::filesystem::path folder() const { return build_folder("demo"); }
};

TEST_F(Residue, NothingLeftOver) {
  auto reply = residue();
  ASSERT_TRUE(reply.ok) << reply.text;
  // Sixteen hex digits and the terminator; the zero padding keeps the width fixed even when the
  // hash starts with zeros.
  char empty[17];
  std::snprintf(empty, sizeof empty, "%016llx",
                static_cast<unsigned long long>(siphash13(0, 0, std::string(8, '\0'))));
  // The whole text is compared, so a new, missing or reordered field fails here.
  EXPECT_EQ(reply.text, std::string(R"({"locations":[],"revision":")") + empty +
                            R"(","skipped":0,"removed":0,"failed":0})");
  // A preferred root that does not exist is counted as skipped and does not fail the call.
  auto absent = residue(R"({"preferredRoot":)" + quillmere::testing::json_path(scratch / "absent") + "}");
  EXPECT_EQ(absent.value.find("skipped")->as_integer().magnitude, 1u);
}

TEST_F(Residue, ReportsExactlyTheLeftoversAndRemovesThemOnConfirmation) {
  ASSERT_TRUE(install("demo", "v1").ok);
  const std::string digest(64, 'c');
  // Six characters after "stage-" make a leftover. The five and seven character names below are
  // neither reported nor counted as skipped.
  std::filesystem::create_directories(folder() / "stage-Ab12Cd/payload");
  write_file(folder() / "stage-Ab12Cd/payload/big.bin", std::string(1000, 'x'));
  std::filesystem::create_directories(folder() / "stage-Ab12C");
  std::filesystem::create_directories(folder() / "stage-Ab12Cde");
  write_file(folder() / ("download-" + digest + ".partial"), std::string(500, 'p'));
  // The name fits a partial download but it is a folder, so it counts as skipped and not as an
  // item.
  std::filesystem::create_directories(folder() / ("download-" + std::string(64, 'd') + ".partial"));
  // An activation that never reached the record.
  write_file(folder() / "version-Lost01/bin/game.exe", std::string(250, 'g'));
  ASSERT_TRUE(
      write_pending_journal(journal_path("demo"), Pending{managed_builds() / "content", "version-Lost01"}));
  // A leftover with a link inside is never touched.
  const bool links = quillmere::testing::links_supported();
  // Without link support only this part drops out; the rest still runs, and the skip is declared
  // at the very end.
  if (links) {
    std::filesystem::create_directories(folder() / "stage-Link01");
    quillmere::testing::make_link(scratch.root(), folder() / "stage-Link01/out");
  }

  // The install root comes from the record too, and is listed once.
  auto report = residue(R"({"preferredRoot":)" + quillmere::testing::json_path(managed_builds() / "content") + "}");
  ASSERT_TRUE(report.ok) << report.text;
  const auto& locations = report.value.find("locations")->as_array();
  ASSERT_EQ(locations.size(), 1u) << report.text;
  EXPECT_EQ(locations[0].find("path")->as_string(), (managed_builds() / "content").string());
  EXPECT_EQ(locations[0].find("items")->as_integer().magnitude, 3u);
  // The stage folder, the partial file and the folder named by the journal: 1000 + 500 + 250 =
  // 1750 bytes in 3 items.
  EXPECT_EQ(locations[0].find("bytes")->as_integer().magnitude, 1000u + 500u + 250u);
  EXPECT_EQ(report.value.find("skipped")->as_integer().magnitude, links ? 2u : 1u)
      << "the partial-named folder and the link";

  // A leftover that changed since the report is not removed.
  write_file(folder() / ("download-" + digest + ".partial"), std::string(501, 'p'));
  // The partial file grew from 500 to 501 bytes, so the old revision no longer fits. The refusal
  // covers the whole removal: the unchanged stage folder stays too.
  auto changed = residue(R"({"revision":")" + revision_of(report) + R"("})");
  EXPECT_EQ(changed.error(), "residue-changed");
  EXPECT_TRUE(std::filesystem::exists(folder() / "stage-Ab12Cd"));

  // A fresh report is needed, because the revision has to describe the leftovers as they are now.
  report = residue();
  auto removed = residue(R"({"revision":")" + revision_of(report) + R"("})");
  ASSERT_TRUE(removed.ok) << removed.text;
  EXPECT_EQ(removed.value.find("removed")->as_integer().magnitude, 3u);
  EXPECT_EQ(removed.value.find("failed")->as_integer().magnitude, 0u);
  EXPECT_TRUE(removed.value.find("locations")->as_array().empty());
  // The reply to a removal describes what is left afterwards, so its revision differs from the one
  // that was confirmed.
  EXPECT_NE(revision_of(removed), revision_of(report));
  // The journal goes together with the folder it named.
  EXPECT_FALSE(std::filesystem::exists(journal_path("demo")));
  EXPECT_FALSE(std::filesystem::exists(folder() / "version-Lost01"));
  EXPECT_TRUE(std::filesystem::exists(folder() / "stage-Ab12C"));
  if (links) {
    EXPECT_TRUE(std::filesystem::exists(folder() / "stage-Link01/out"));
  }
  EXPECT_TRUE(std::filesystem::exists(scratch / "data")) << "the link's target is untouched";
  // A revision that has been used cannot confirm a second removal.
  EXPECT_EQ(residue(R"({"revision":")" + revision_of(report) + R"("})").error(), "residue-changed");
  // The installed version was never residue.
  EXPECT_EQ(state("demo").value.find("current")->find("version")->as_string(), "1.0");
  if (!links) GTEST_SKIP() << quillmere::testing::no_links;
}

TEST_F(Residue, RecordedJournalIsNoLeftoverAndAHeldLockIsBusy) {
  ASSERT_TRUE(install("demo", "v1").ok);
  const std::string directory = current_folder("demo").filename().string();
  // "version-" is eight characters long, so only the prefix changes case and the rest still names
  // the recorded folder.
  const std::string other_case = "VERSION-" + directory.substr(8);
  ASSERT_TRUE(write_pending_journal(journal_path("demo"), Pending{managed_builds() / "content", other_case}));
  auto report = residue();
  ASSERT_TRUE(report.ok) << report.text;
  EXPECT_TRUE(report.value.find("locations")->as_array().empty()) << report.text;

  // Another process downloading (the runtime lock held shared): installs go on, state changes wait.
  auto shared = try_lock_file(managed_builds(), runtime_lock_name, true);
  ASSERT_TRUE(shared);
  // Residue needs the lock to itself even for a plain report, as uninstall does; an install gets
  // along with a shared holder.
  EXPECT_EQ(residue().error(), "busy");
  EXPECT_EQ(action("demo", "uninstall").error(), "busy");
  EXPECT_TRUE(install("demo", "v2").ok);
  // Has to come before the exclusive attempt, which could not succeed while the shared lock is
  // held.
  shared->release();
  // A state change elsewhere (held exclusively) keeps installs out too.
  auto exclusive = try_lock_file(managed_builds(), runtime_lock_name, false);
  ASSERT_TRUE(exclusive);
  EXPECT_EQ(install("demo", "v1", "job-2").error(), "busy");
  exclusive->release();
  // With both locks released the state change goes through. It lands on 1.0 because v2 was
  // installed over v1 while the shared lock was held.
  EXPECT_EQ(action("demo", "rollback").value.find("current")->find("version")->as_string(), "1.0");
}

}  // namespace
}  // namespace quillmere::managed::testing

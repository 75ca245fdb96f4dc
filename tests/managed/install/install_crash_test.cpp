// A crash at each step of the activation and of the uninstall: the runner process dies at a fault point, and
// the next operation of a fresh process repairs the build with nothing of the player's lost.
#include "install_fixture.hpp"

namespace quillmere::managed::testing {
namespace {

struct CrashCase {
  std::string point;  // fault point and the how-many-th pass
  bool recorded;      // the new version is in the record when the process dies
};

class InstallCrash : public InstallFlow, public ::testing::WithParamInterface<CrashCase> {
 protected:
  // Runs one request in a runner that dies at `point`.
  void crash_during(const std::string& point, const std::string& cmd, const std::string& args) {
    restart({"--crash-at", point});
    EXPECT_THROW((void)runner().call(cmd, args), std::runtime_error) << point << " was never reached";
    EXPECT_EQ(bridge->finish(), 86);
    restart();
  }
  // No journal, no version folder the record does not list and no stage folder of the crashed process.
  void expect_consistent(const std::string& build) {
    EXPECT_FALSE(std::filesystem::exists(journal_path(build)));
    auto record = json::parse(read_file(record_path(build)));
    ASSERT_TRUE(record);
    std::vector<std::string> listed;
    for (const auto& v : record->find("versions")->as_array())
      listed.push_back(v.find("directory")->as_string());
    for (const auto& name : entries_of(build_folder(build))) {
      EXPECT_FALSE(name.starts_with("stage-")) << name;
      if (name.starts_with("version-")) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name << " is not recorded";
      }
    }
  }
};

// Installing 2.0 over 1.0, dying at each step from the journal to its removal. The json-write points count
// every atomic write of the job: the policy first, then the journal, then the record.
INSTANTIATE_TEST_SUITE_P(
    Activation, InstallCrash,
    ::testing::Values(CrashCase{"json-write.renamed:2", false}, CrashCase{"install.journal-written", false},
                      CrashCase{"install.renamed", false}, CrashCase{"json-write.written:3", false},
                      CrashCase{"json-write.synced:3", false}, CrashCase{"json-write.renamed:3", true},
                      CrashCase{"install.recorded", true}),
    [](const auto& info) {
      std::string name = info.param.point;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST_P(InstallCrash, NextInstallRepairsTheActivation) {
  ASSERT_TRUE(install("demo", "v1").ok);
  const auto v1 = current_folder("demo");
  write_file(v1 / "settings.ini", "volume=9\n");
  write_file(v1 / "Saves/slot1.sav", "progress\n");

  crash_during(GetParam().point, "managed_install", install_args("demo", "v2", "job-2"));
  const std::string expected = GetParam().recorded ? "2.0" : "1.0";
  EXPECT_EQ(state("demo").value.find("current")->find("version")->as_string(), expected);

  // The next install resolves what the crash left, then goes on (or finds the version already active).
  auto again = install("demo", "v2", "job-3");
  if (GetParam().recorded) {
    EXPECT_EQ(again.error(), "already-installed");
  } else {
    ASSERT_TRUE(again.ok) << again.text;
  }
  expect_consistent("demo");
  EXPECT_EQ(state("demo").value.find("current")->find("version")->as_string(), "2.0");
  auto residue = runner().call("managed_install_residue", "{}");
  ASSERT_TRUE(residue.ok) << residue.text;
  if (residue.value.find("locations")->as_array().size() > 0) {
    auto cleaned = runner().call("managed_install_residue",
                                 R"({"revision":")" + residue.value.find("revision")->as_string() + R"("})");
    ASSERT_TRUE(cleaned.ok) << cleaned.text;
    EXPECT_EQ(cleaned.value.find("failed")->as_integer().magnitude, 0u);
  }
  for (const auto& name : entries_of(build_folder("demo"))) EXPECT_FALSE(name.starts_with("stage-")) << name;
  const auto v2 = current_folder("demo");
  EXPECT_EQ(read_file(v2 / "settings.ini"), "volume=9\n");
  EXPECT_EQ(read_file(v2 / "Saves/slot1.sav"), "progress\n");
  EXPECT_EQ(read_file(v1 / "Saves/slot1.sav"), "progress\n");
  EXPECT_EQ(action("demo", "rollback").value.find("current")->find("version")->as_string(), "1.0");
}

TEST_F(InstallFlow, CrashedActivationIsUndoneByAnyNextOperation) {
  ASSERT_TRUE(install("demo", "v1").ok);
  restart({"--crash-at", "install.renamed"});
  EXPECT_THROW((void)install("demo", "v2", "job-2"), std::runtime_error);
  restart();
  ASSERT_TRUE(std::filesystem::exists(journal_path("demo")));
  // A rollback (refused: there is no previous version) still resolves the journal first.
  EXPECT_EQ(action("demo", "rollback").error(), "no-rollback");
  EXPECT_FALSE(std::filesystem::exists(journal_path("demo")));
  std::size_t versions = 0;
  for (const auto& name : entries_of(build_folder("demo"))) versions += name.starts_with("version-");
  EXPECT_EQ(versions, 1u) << "only the recorded version is left";
}

struct UninstallCrash {
  std::string point;
  bool marked;
};

class UninstallCrashTest : public InstallFlow, public ::testing::WithParamInterface<UninstallCrash> {};

INSTANTIATE_TEST_SUITE_P(Sweep, UninstallCrashTest,
                         ::testing::Values(UninstallCrash{"json-write.synced:1", false},
                                           UninstallCrash{"uninstall.marked", true},
                                           UninstallCrash{"uninstall.file-removed:1", true},
                                           UninstallCrash{"uninstall.file-removed:3", true},
                                           UninstallCrash{"uninstall.swept", true}),
                         [](const auto& info) {
                           std::string name = info.param.point;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST_P(UninstallCrashTest, NextUninstallFinishesIt) {
  ASSERT_TRUE(install("demo", "v1").ok);
  ASSERT_TRUE(install("demo", "v2", "job-2").ok);
  const auto v2 = current_folder("demo");
  write_file(v2 / "Saves/slot1.sav", "progress\n");
  write_file(v2 / "settings.ini", "volume=9\n");

  restart({"--crash-at", GetParam().point});
  EXPECT_THROW((void)action("demo", "uninstall"), std::runtime_error);
  EXPECT_EQ(bridge->finish(), 86);
  restart();
  auto after = state("demo");
  EXPECT_EQ(after.value.find("cleanupPending")->as_bool(), GetParam().marked) << after.text;
  if (GetParam().marked) {
    EXPECT_TRUE(after.value.find("current")->is_null());
    EXPECT_EQ(action("demo", "rollback").error(), "cleanup-pending");
    EXPECT_EQ(install("demo", "v1", "job-3").error(), "cleanup-pending");
  }
  auto done = action("demo", "uninstall");
  ASSERT_TRUE(done.ok) << done.text;
  EXPECT_FALSE(std::filesystem::exists(record_path("demo")));
  EXPECT_EQ(read_file(v2 / "Saves/slot1.sav"), "progress\n");
  EXPECT_EQ(read_file(v2 / "settings.ini"), "volume=9\n");
  EXPECT_FALSE(std::filesystem::exists(v2 / "readme.txt"));
  // The folders that held only installed files go too, also where the crashed run had deleted the file.
  for (const auto& name : entries_of(build_folder("demo"))) {
    EXPECT_FALSE(std::filesystem::exists(build_folder("demo") / name / "bin")) << name;
  }
  // A fresh install starts from nothing again.
  EXPECT_TRUE(install("demo", "v1", "job-4").ok);
}

}  // namespace
}  // namespace quillmere::managed::testing

/*
 * Tests how a player's launch choices are checked against the options a version offers, turned
 * into program arguments and stored in a build's record. The first tests call the pure checks and
 * the JSON decoding with tables of cases. The later ones build a two-version install on disk, send
 * requests to `apply_launch_settings` and read the record back, comparing its whole text where a
 * request must change nothing. The console mode ties both halves together, since it can only be
 * chosen if the arguments already carry one.
 */
#include "managed/state/launch_options.hpp"

#include "../../platform/scratch.hpp"
#include "managed/state/pending.hpp"

namespace quillmere::managed {
namespace {

using Args = std::vector<std::string>;

// Choices are listed as console, resolution, controls. Each one that is set needs its option in
// the list and a known value in exact case: "720p" fails because no option offers it, "1080P"
// because of its capital. Leaving everything unset passes even with no options.
TEST(LaunchOptions, Compatibility) {
  struct Case {
    Choices choices;
    Args options;
    bool ok;
  } cases[] = {
      {{}, {}, true},
      {{"series-x", {}, {}}, {"orvik-resolution"}, false},
      {{"series-x", {}, {}}, {"console"}, true},
      {{"xbox", {}, {}}, {"console"}, false},
      {{{}, "900p", {}}, {"orvik-resolution"}, false},
      {{{}, "1080P", {}}, {"orvik-resolution"}, false},
      {{{}, "2160p", "mnk"}, {"orvik-controls", "orvik-resolution"}, true},
      {{{}, {}, "keyboard"}, {"orvik-controls"}, false},
      {{{}, "720p", {}}, {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(options_compatible(c.choices, c.options).has_value(), c.ok);
}

// The number in the result is the index of the argument holding the mode: the word after
// "--console", or the single flag itself, so both {"--console", "series-s"} and {"-x",
// "--series-x"} give 1. Two modes in one list are ambiguous and give nothing, as does a missing or
// unknown value.
TEST(LaunchOptions, ConsoleModeSearch) {
  struct Case {
    Args args;
    std::optional<ConsoleMode> found;
  } cases[] = {
      {{"--console", "series-s"}, ConsoleMode{1, "series-s"}},
      {{"--series-x", "--series-s"}, std::nullopt},
      {{"--console"}, std::nullopt},
      {{"--console", "xbox"}, std::nullopt},
      {{"--console", "default"}, std::nullopt},
      {{"--console", "series-z"}, std::nullopt},
      {{"-x", "--series-x"}, ConsoleMode{1, "series-x"}},
      {{"--console", "series-x", "--series-s"}, std::nullopt},
      {{"{gameExecutable}", "--fullscreen"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(console_mode_from_args(c.args), c.found) << ::testing::PrintToString(c.args);
}

// An option is accepted only with something to back it: "console" needs a console mode in the
// arguments, and the orvik options need a matching save profile, where "portable-orvik" passes but
// "Orvik" does not. Repeated and unknown options are refused.
TEST(LaunchOptions, PackageListChecks) {
  struct Case {
    Args options, args;
    std::optional<std::string> profile;
    bool ok;
  } cases[] = {
      {{}, {}, std::nullopt, true},
      {{"console", "console"}, {"--series-x"}, std::nullopt, false},
      {{"console"}, {"--series-x"}, std::nullopt, true},
      {{"console"}, {}, std::nullopt, false},
      {{"orvik-controls"}, {}, "portable-orvik", true},
      {{"orvik-controls"}, {}, std::nullopt, false},
      {{"orvik-resolution"}, {}, "Orvik", false},
      {{"fps"}, {}, "orvik", false},
  };
  for (const auto& c : cases) {
    auto r = check_launch_options(c.options, c.args, c.profile);
    EXPECT_EQ(r.has_value(), c.ok) << ::testing::PrintToString(c.options);
    if (r) {
      EXPECT_EQ(*r, c.options);
    }
  }
}

// The chosen mode replaces the one already there and keeps its spelling, so "--series-x" becomes
// "--series-s" and the two-word form stays two words. With "default" there is no mode to replace,
// so the choice yields an error instead of unchanged arguments.
TEST(LaunchOptions, ArgumentsCarryTheChosenConsoleMode) {
  Version v;
  v.launch_options = {"console"};
  struct Case {
    Args args;
    std::optional<std::string> console;
    std::optional<Args> rendered;
  } cases[] = {
      {{"--console", "series-x"}, "series-s", Args{"--console", "series-s"}},
      {{"--series-x"}, "series-s", Args{"--series-s"}},
      {{"a", "--series-s"}, std::nullopt, Args{"a", "--series-s"}},
      {{"--console", "default"}, "series-s", std::nullopt},
  };
  for (const auto& c : cases) {
    v.arguments = c.args;
    v.selected_options = Choices{c.console, {}, {}};
    auto r = launch_settings_arguments(v);
    EXPECT_EQ(r ? std::optional(*r) : std::nullopt, c.rendered);
  }
  // Choices the list no longer allows are ignored, not applied.
  v.launch_options = {};
  v.arguments = {"--series-x"};
  v.selected_options = Choices{"series-s", "900p", {}};
  // With the option list empty, both the console and the resolution choice drop out, and the
  // arguments below keep their own "--series-x".
  EXPECT_EQ(effective_launch_choices(v), Choices{});
  EXPECT_EQ(*launch_settings_arguments(v), Args{"--series-x"});
}

TEST(LaunchOptions, ChoicesJsonForm) {
  auto read = [](std::string_view text) { return json::decode_text<Choices>(text); };
  EXPECT_EQ(*json::encode(*read("{}")), "{}");
  // Null and a left-out key both mean unset, and encoding omits unset choices, so null does not
  // survive a round trip.
  EXPECT_EQ(*json::encode(*read(R"({"console":null,"resolution":"1080p"})")), R"({"resolution":"1080p"})");
  // The array form goes by position and needs all three elements, with null for an unset one.
  EXPECT_EQ(*read(R"(["series-x",null,"pad"])"), (Choices{"series-x", {}, "pad"}));
  EXPECT_EQ(*json::encode(Choices{"series-x", "900p", "pad"}),
            R"({"console":"series-x","resolution":"900p","controls":"pad"})");
  for (const char* bad :
       {R"({"Console":"series-x"})", R"({"console":"series-x","fps":60})", R"(["a",null])",
        R"(["a",null,null,null])", R"({"console":1})", R"({"console":"a","console":"b"})"}) {
    EXPECT_FALSE(read(bad)) << bad;
  }
  EXPECT_EQ(read(R"(["a",null])").error().message,
            "invalid length 2, expected struct Choices with 3 elements");
}

TEST(LaunchOptions, RequestJsonForm) {
  auto r = json::decode_text<LaunchSettingsRequest>(
      R"({"buildId":"b","releaseId":"r","assetId":"a","digest":"d","selected":{"controls":"pad"}})");
  ASSERT_TRUE(r) << r.error().message;
  // `variantId` may be left out, but `selected` may not, even when it would be empty.
  EXPECT_FALSE(r->variant_id);
  EXPECT_TRUE(json::decode_text<LaunchSettingsRequest>(R"(["b","r","a","d",null,{}])"));
  EXPECT_EQ(json::decode_text<LaunchSettingsRequest>(
                R"({"buildId":"b","releaseId":"r","assetId":"a","digest":"d","selected":{},"x":1})")
                .error()
                .message,
            "unknown field `x`, expected one of `buildId`, `releaseId`, `assetId`, `digest`, `variantId`, "
            "`selected`");
  EXPECT_FALSE(json::decode_text<LaunchSettingsRequest>(
      R"({"buildId":"b","releaseId":"r","assetId":"a","digest":"d"})"));
}

// A build with two installed versions, the second one current.
struct Installed {
  // Members are initialised in declaration order, so `scratch` must stay first: `managed` is built
  // from it and `root` from `managed`.
  testing::Scratch scratch;
  std::filesystem::path managed = scratch / "managed-builds";
  ManagedRoot root{managed, "b"};

  Installed() {
    std::filesystem::create_directories(managed);
    std::filesystem::create_directories(scratch / "install");
    Version old_version;
    old_version.directory = "version-old";
    old_version.release_id = "r1";
    old_version.asset_id = "a1";
    old_version.digest = "d1";
    Version current = old_version;
    current.directory = "version-cur";
    current.release_id = "r2";
    current.asset_id = "a2";
    current.digest = "d2";
    current.variant_id = "vk";
    // These arguments and the save profile below are what let the two listed options be used;
    // "orvik-controls" is left out on purpose so that a controls choice can be refused.
    current.arguments = {"--console", "series-x"};
    current.launch_options = {"console", "orvik-resolution"};
    current.save_profile = "orvik";
    // The 1 and 0 are indexes into the version list: the current version, then the previous one.
    EXPECT_TRUE(write_state_record(state_record_path(root),
                                   Record{scratch / "install", 1, 0, {old_version, current}}));
  }
  // Names the current version exactly, so a test that uses it varies only the selection.
  LaunchSettingsRequest request(Choices selected) const {
    return {"b", "r2", "a2", "d2", "vk", std::move(selected)};
  }
  std::string record_text() const { return testing::read_text(state_record_path(root)); }
};

TEST(LaunchOptions, StoringChoicesChangesOnlyTheCurrentVersionsSelection) {
  Installed build;
  ASSERT_TRUE(apply_launch_settings(build.managed, build.request(Choices{{}, "1080p", {}})));
  Record r = **read_state_record(state_record_path(build.root));
  EXPECT_EQ(r.versions[1].selected_options, (Choices{{}, "1080p", {}}));
  EXPECT_EQ(r.versions[0].selected_options, Choices{});
  EXPECT_NE(build.record_text().find(R"("selected_options":{"resolution":"1080p"})"), std::string::npos);
  // A second request replaces the whole selection instead of merging, so the stored "1080p" is
  // gone afterwards.
  ASSERT_TRUE(apply_launch_settings(build.managed, build.request(Choices{"series-s", {}, {}})));
  EXPECT_EQ((**read_state_record(state_record_path(build.root))).versions[1].selected_options,
            (Choices{"series-s", {}, {}}));
}

TEST(LaunchOptions, RefusedRequestsLeaveTheRecordAsItWas) {
  Installed build;
  const std::string before = build.record_text();
  // A build without a record is `not_installed`, an identity that differs from the current version
  // in any part is `changed`, and a selection the version does not allow is `invalid_manifest`.
  // "pad" fails for want of its option, "900p" for its value.
  struct Case {
    LaunchSettingsRequest request;
    ManagedError error;
  } cases[] = {
      {{"b", "r1", "a1", "d1", std::nullopt, {}}, ManagedError::changed},  // the previous version
      {{"b", "r2", "a2", "d2", std::nullopt, {}}, ManagedError::changed},  // variant left out
      {{"b", "r2", "a2", "D2", "vk", {}}, ManagedError::changed},
      {build.request(Choices{{}, {}, "pad"}), ManagedError::invalid_manifest},
      {build.request(Choices{{}, "900p", {}}), ManagedError::invalid_manifest},
      {{"other", "r2", "a2", "d2", "vk", {}}, ManagedError::not_installed},
  };
  for (const auto& c : cases) {
    auto r = apply_launch_settings(build.managed, c.request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // Compared after every case, because all of them share one install and an earlier write would
    // spoil the later ones.
    EXPECT_EQ(build.record_text(), before);
  }
}

TEST(LaunchOptions, AConsoleChoiceTheArgumentsCannotCarryIsRefused) {
  Installed build;
  Record r = **read_state_record(state_record_path(build.root));
  // The version still lists "console", so the choice itself is compatible; the refusal comes from
  // arguments that hold no mode to replace.
  r.versions[1].arguments = {"--console", "default"};
  ASSERT_TRUE(write_state_record(state_record_path(build.root), r));
  const std::string before = build.record_text();
  EXPECT_EQ(apply_launch_settings(build.managed, build.request(Choices{"series-s", {}, {}})).error(),
            ManagedError::invalid_manifest);
  EXPECT_EQ(build.record_text(), before);
}

TEST(LaunchOptions, AnUnfinishedUninstallHasNoCurrentVersion) {
  Installed build;
  Record r = **read_state_record(state_record_path(build.root));
  // Both versions stay in the list, yet without a current index the build counts as not installed.
  r.current.reset();
  r.previous.reset();
  r.cleanup_pending = true;
  ASSERT_TRUE(write_state_record(state_record_path(build.root), r));
  EXPECT_EQ(apply_launch_settings(build.managed, build.request({})).error(), ManagedError::not_installed);
}

TEST(LaunchOptions, AnInterruptedInstallIsUndoneFirst) {
  Installed build;
  const auto marker = build.scratch / "install/.qvz-managed" / build_hash("b");
  // Stands for a half-copied version: the folder exists and the journal names it, but the record
  // does not list it.
  testing::write_text(marker / "version-half/game", "x");
  ASSERT_TRUE(write_pending_journal(pending_journal_path(build.root),
                                    Pending{build.scratch / "install", "version-half"}));
  // Undoing removes both the folder and the journal, and the request then still succeeds in the
  // same call.
  ASSERT_TRUE(apply_launch_settings(build.managed, build.request({})));
  EXPECT_FALSE(std::filesystem::exists(marker / "version-half"));
  EXPECT_FALSE(std::filesystem::exists(pending_journal_path(build.root)));

  // An unreadable journal stops the request with `state` instead of being taken for no pending
  // install.
  testing::write_text(pending_journal_path(build.root), "{");
  EXPECT_EQ(apply_launch_settings(build.managed, build.request({})).error(), ManagedError::state);
}

}  // namespace
}  // namespace quillmere::managed

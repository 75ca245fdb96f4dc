// The build state record the page gets: its fields from the state record and the tracker, and its JSON form.
#include <gtest/gtest.h>

#include "managed/install/build_state.hpp"

#include "../../support/not_unicode.hpp"

namespace quillmere::managed {
namespace {

// Versions made here differ only in directory, release id and version; the digest is the same for
// all.
Version version(std::string name) {
  Version v;
  v.directory = "version-" + name;
  v.release_id = "r-" + name;
  v.version = name;
  v.asset_id = "a";
  v.digest = std::string(64, 'a');
  v.entry = "g.exe";
  return v;
}

TEST(BuildState, FieldsFromTheRecordAndTheTracker) {
  // Current is position 1 and previous is position 0, so "2" is reported as current and "1" as
  // previous.
  Record record{"/games", 1, 0, {version("1"), version("2")}, false};
  record.versions[1].variant_id = "nv";
  record.versions[1].game_directory = "/orvik";
  record.versions[1].game_base = "orvik";
  // The diagnostic is already JSON and goes into the output as an object, not as a quoted string.
  auto text = write_build_state(state_from_record(&record, RunView{false, -3, true, R"({"code":"x"})"}));
  ASSERT_TRUE(text);
  // The whole text is compared, so the order of the keys counts too. There is no launchSettings
  // key, since the current version has neither options nor a console argument.
  EXPECT_EQ(
      *text,
      R"({"current":{"releaseId":"r-2","version":"2","assetId":"a","digest":")" + std::string(64, 'a') +
          R"(","variantId":"nv"},"previousVersion":"1","previousDigest":")" + std::string(64, 'a') +
          R"(","gameDirectory":"/orvik","gameBase":"orvik","installRoot":"/games","running":false,)"
          R"("exitCode":-3,"stoppedByUser":true,"launchDiagnostic":{"code":"x"},"cleanupPending":false})");

  // Positions past the end count as no version; the record's own fields stay.
  record.current = 5;
  // With two versions the valid positions are 0 and 1, so 2 is the first one past the end.
  record.previous = 2;
  record.cleanup_pending = true;
  text = write_build_state(state_from_record(&record, {}));
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"current":null,"previousVersion":null,"previousDigest":null,"gameDirectory":null,"gameBase":null,)"
      R"("installRoot":"/games","running":false,"exitCode":null,"stoppedByUser":false,)"
      R"("launchDiagnostic":null,"cleanupPending":true})");
}

TEST(BuildState, LaunchSettingsView) {
  Version v = version("1");
  EXPECT_FALSE(launch_settings_view(v)) << "no options and no console argument";
  // A console argument alone is enough for a view: --series-x becomes the default series-x, with
  // no options to offer.
  v.arguments = {"--series-x"};
  auto view = launch_settings_view(v);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->options.empty());
  EXPECT_EQ(view->defaults.console, "series-x");
  EXPECT_FALSE(view->reset);
  v.arguments.clear();
  v.launch_options = {"orvik-resolution"};
  v.selected_options.console = "series-s";  // not allowed by the list
  view = launch_settings_view(v);
  ASSERT_TRUE(view);
  // A stored choice that the list does not allow is not passed on: reset is set and selected comes
  // back empty.
  EXPECT_TRUE(view->reset);
  EXPECT_EQ(view->selected, Choices{});
  Record record{"/r", 0, std::nullopt, {v}, false};
  auto text = write_build_state(state_from_record(&record, {}));
  ASSERT_TRUE(text);
  // Only the start of the text is compared. The defaults are empty because the arguments were
  // cleared above.
  EXPECT_TRUE(text->starts_with(
      R"({"launchSettings":{"options":["orvik-resolution"],"reset":true,"defaults":{},"selected":{}},"current":{)"))
      << *text;
}

TEST(BuildState, PathThatIsNotUnicodeCannotBeWritten) {
  // The path ends up in installRoot. With no versions in the record, it is the one string that can
  // make the writing fail.
  Record record{quillmere::testing::path_not_unicode("/games/"), std::nullopt, std::nullopt, {}, false};
  auto text = write_build_state(state_from_record(&record, {}));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace quillmere::managed

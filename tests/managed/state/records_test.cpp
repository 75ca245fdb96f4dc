/*
 * Fixes the JSON form of the stored records, journals and policies, and what their reader accepts.
 * Golden texts are read and written back to compare bytes, while inline texts probe defaults,
 * refusals and the array form. Reading gives two layers: an error for damaged content, and an
 * empty optional for a file that does not exist. Failed reads and failed writes must both leave
 * the existing file as it was.
 */
#include "managed/state/records.hpp"

#include "../../platform/scratch.hpp"
#include "../../support/not_unicode.hpp"
#include "managed/state/json_file.hpp"
#include "managed/state/policy.hpp"

namespace quillmere::managed {
namespace {

using testing::Scratch;

std::string golden(std::string_view name) {
  return testing::read_text(std::filesystem::path(QUILLMERE_GOLDENS) / name);
}

// Reads a golden through the store's reader, writes it back through the writer, and compares the bytes.
template <class T>
void expect_round_trip(std::string_view name) {
  Scratch s;
  const std::string text = golden(name);
  // Stops an empty golden here, with its name, before it shows up as a confusing decode failure.
  ASSERT_FALSE(text.empty()) << name;
  testing::write_text(s / "in.json", text);
  auto read = read_json_file<T>(s / "in.json");
  ASSERT_TRUE(read && *read) << name;
  ASSERT_TRUE(write_json_atomic(s / "out.json", **read));
  // Comparing text instead of values also fixes key order, spacing and escaping.
  EXPECT_EQ(testing::read_text(s / "out.json"), text) << name;
}

TEST(StoreRecords, GoldensReadAndWriteBackByteForByte) {
  expect_round_trip<Record>("record.json");
  expect_round_trip<Record>("record-cleanup.json");
  expect_round_trip<Pending>("pending.json");
  expect_round_trip<Policy>("policy.json");
}

TEST(StoreRecords, GoldenRecordHoldsWhatItSays) {
  auto record = json::decode_text<Record>(golden("record.json"));
  ASSERT_TRUE(record) << record.error().message;
  ASSERT_EQ(record->versions.size(), 2u);
  // Compares addresses: the accessors point into the record's own versions, at index 1 for current
  // and 0 for previous. Such pointers last no longer than that vector's elements.
  EXPECT_EQ(record->current_version(), &record->versions[1]);
  EXPECT_EQ(record->previous_version(), &record->versions[0]);
  const Version& v = record->versions[1];
  EXPECT_EQ(v.version, "1.1 \"beta\" é");
  EXPECT_EQ(v.game_directory, std::filesystem::path("/mnt/games/Orvik"));
  EXPECT_EQ(v.selected_options, (Choices{"series-x", "1080p", "mnk"}));
  EXPECT_EQ(v.files.size(), 2u);
  EXPECT_FALSE(record->versions[0].variant_id);
}

TEST(StoreRecords, AnAbsentValueIsWrittenAsNullExceptInsideTheChoices) {
  Version v;
  v.directory = "version-a";
  Record r{"/root", std::nullopt, std::nullopt, {v}, false};
  // Unset optional fields appear as null, but unset choices are left out, so selected_options is
  // written as {}.
  EXPECT_EQ(
      *json::encode(r),
      R"({"root":"/root","current":null,"previous":null,"versions":[{"directory":"version-a","release_id":"",)"
      R"("version":"","asset_id":"","digest":"","variant_id":null,"entry":"","working_directory":null,)"
      R"("save_profile":null,"game_process":null,"arguments":[],"launch_options":[],"selected_options":{},)"
      R"("game_directory":null,"game_base":null,"game_primary_executable":null,"config_path":null,)"
      R"("game_environment_variable":null,"files":[]}],"cleanup_pending":false})");
}

// Holds the keys a version must have. Those left out, such as launch_options and selected_options,
// fall back to defaults.
constexpr std::string_view minimal_version =
    R"({"directory":"version-a","release_id":"r","version":"1","asset_id":"a","digest":"d","entry":"e",)"
    R"("arguments":[],"files":[]})";

// Leaves out current, previous and cleanup_pending as well, which lets the test below check their
// defaults.
std::string with_version(std::string_view version) {
  return std::string(R"({"root":"/r","versions":[)") + std::string(version) + "]}";
}

TEST(StoreRecords, ReaderDefaultsAndRefusals) {
  auto minimal = json::decode_text<Record>(with_version(minimal_version));
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_FALSE(minimal->cleanup_pending);
  EXPECT_FALSE(minimal->current);
  EXPECT_FALSE(minimal->previous);
  EXPECT_TRUE(minimal->versions[0].launch_options.empty());
  EXPECT_EQ(minimal->versions[0].selected_options, Choices{});

  auto out_of_range =
      json::decode_text<Record>(R"({"root":"/r","current":5,"versions":[],"cleanup_pending":false})");
  // The reader does not check the index against the list. Index 5 with no versions decodes, and
  // current_version() answers with a null pointer that callers must expect.
  ASSERT_TRUE(out_of_range);
  EXPECT_EQ(out_of_range->current_version(), nullptr);

  // Unknown keys are skipped both at the top level and inside a version, so a record with added
  // keys stays readable.
  const std::string unknown_everywhere =
      R"({"x":[{"y":null}],"root":"/r","versions":[{"directory":"version-a","release_id":"r","version":"1",)"
      R"("asset_id":"a","digest":"d","entry":"e","arguments":[],"files":[{"path":"p","digest":"d","size":3}],)"
      R"("later":true}],"extra":1})";
  EXPECT_TRUE(json::decode_text<Record>(unknown_everywhere));

  // Near misses, most of them one change away from a valid record. insert(1, ...) puts a key just
  // after the opening brace of the minimal version. The last two show that selected_options and
  // launch_options may be absent but not null, and the "Console" case that a misspelt choice is
  // refused, not skipped.
  const std::string refused[] = {
      R"({"versions":[]})",                                             // no root
      R"({"root":"/r"})",                                               // no versions
      R"({"root":"/r","root":"/s","versions":[]})",                     // duplicate key
      R"({"root":"/r","versions":[],"current":-1})",                    // negative index
      R"({"root":"/r","versions":[],"current":1.0})",                   // float index
      R"({"root":"/r","versions":[],"current":18446744073709551616})",  // beyond 64 bits
      R"({"root":"/r","versions":[],"cleanup_pending":1})",             // not a boolean
      R"({"root":7,"versions":[]})",                                    // wrong type
      with_version(R"({"directory":"version-a","release_id":"r","version":"1","asset_id":"a","digest":"d",)"
                   R"("entry":"e","files":[]})"),  // no arguments
      with_version(R"({"directory":"version-a","release_id":"r","version":"1","asset_id":"a","digest":"d",)"
                   R"("entry":"e","arguments":[]})"),  // no files
      with_version(std::string(minimal_version).insert(1, R"("selected_options":{"fps":60},)")),
      with_version(std::string(minimal_version).insert(1, R"("selected_options":{"Console":"series-x"},)")),
      with_version(std::string(minimal_version).insert(1, R"("selected_options":null,)")),
      with_version(std::string(minimal_version).insert(1, R"("launch_options":null,)")),
  };
  for (const auto& text : refused) EXPECT_FALSE(json::decode_text<Record>(text)) << text;
}

TEST(StoreRecords, DamagedRecordFilesAreStateAndStayWhereTheyAre) {
  Scratch s;
  const std::string full = golden("record.json");
  // Cut in half, followed by a stray byte, empty, of the wrong top-level type, and a version short
  // of its required keys.
  const std::string damaged[] = {full.substr(0, full.size() / 2),
                                 full + "x",
                                 "",
                                 "[]",
                                 "null",
                                 with_version(R"({"directory":"version-a"})")};
  for (const auto& text : damaged) {
    testing::write_text(s / "r.json", text);
    EXPECT_EQ(read_state_record(s / "r.json").error(), ManagedError::state) << text;
    // The reader neither repairs nor removes what it cannot read.
    EXPECT_EQ(testing::read_text(s / "r.json"), text);
  }
  // No file is a valid answer, distinct from a damaged one: the read succeeds and holds nothing.
  EXPECT_FALSE(*read_state_record(s / "none.json"));
}

TEST(StoreRecords, ARecordWithAPathThatIsNotUnicodeIsNotWritten) {
  Scratch s;
  const std::string before = golden("record.json");
  testing::write_text(s / "r.json", before);
  Record record = **read_state_record(s / "r.json");
  // Each bad path goes into its own copy of a good record, so a refusal can have just that one
  // cause.
  Record bad_root = record;
  bad_root.root = testing::path_not_unicode("/games/");
  EXPECT_EQ(write_state_record(s / "r.json", bad_root).error(), ManagedError::state);
  Record bad_game_dir = record;
  // Shows that paths nested inside a version are checked too, not just the root.
  bad_game_dir.versions[1].game_directory = testing::path_not_unicode("/mnt/", "\xc3");
  EXPECT_EQ(write_state_record(s / "r.json", bad_game_dir).error(), ManagedError::state);
  EXPECT_EQ(write_pending_journal(s / "p.json", Pending{testing::path_not_unicode("/", "\xfe"), "version-a"})
                .error(),
            ManagedError::state);
  // The earlier record survives both refused writes byte for byte, and the refused journal leaves
  // no file behind.
  EXPECT_EQ(testing::read_text(s / "r.json"), before);
  EXPECT_FALSE(std::filesystem::exists(s / "p.json"));
}

TEST(StoreRecords, PositionalFormIsRead) {
  // An array gives the values in field order, without keys.
  auto p = json::decode_text<Pending>(R"(["/r","version-a"])");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (Pending{"/r", "version-a"}));
  // The fifth value, cleanup_pending, has a default and may be left off the end. The fourth,
  // versions, is required, so three values are too few.
  EXPECT_TRUE(json::decode_text<Record>(R"(["/r",null,null,[]])"));
  EXPECT_FALSE(json::decode_text<Record>(R"(["/r",null,null])"));
  // One list is not enough in this form either; a policy needs both ids and digests.
  EXPECT_FALSE(json::decode_text<Policy>(R"([["a"]])"));
}

}  // namespace
}  // namespace quillmere::managed

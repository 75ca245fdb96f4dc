// The run report's one text form and its strict readers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json/read.hpp"
#include "json/write.hpp"
#include "playtests/json_equal.hpp"
#include "playtests/local_runs.hpp"
#include "playtests/run_report.hpp"
#include "report_fixtures.hpp"

namespace quillmere::playtests {
namespace {

// Strips the newlines at the end of the file, since the serialized form has none. A missing file
// gives an empty string, so the comparison with it fails.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(QUILLMERE_PLAYTEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

json::Result<RunReport> read_report(std::string_view text) {
  return json::decode_text<RunReport>(text);
}

// Replaces one member of a report's JSON text (or removes it when `value` is empty).
std::string with_member(const std::string& text, const std::string& key, const std::string& value) {
  // Works on the parsed members, so the replacement keeps the old one's place. `value` is JSON
  // text, not a plain string: "5" puts in a number, and a string would need its own quotes.
  auto parsed = json::parse(text);
  json::Object object = parsed->as_object();
  json::Object out;
  for (auto& m : object) {
    if (m.key != key)
      out.push_back(m);
    else if (!value.empty())
      out.push_back({key, *json::parse(value)});
  }
  return json::to_string(json::Value(std::move(out)));
}

// Pins the form of a report with its optional fields absent: all 37 keys are written, 21 of them
// as null, and reading the text back gives an equal report.
TEST(RunReportRecord, AllAbsentReportWritesEveryKeyAndReadsBack) {
  const RunReport report = fixtures::bare_report("r1");
  const std::string text = serialize_run_report(report);
  EXPECT_EQ(text, read_fixture("report-bare.json"));
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->as_object().size(), 37u);
  int nulls = 0;
  for (const auto& m : parsed->as_object()) nulls += m.value.is_null() ? 1 : 0;
  EXPECT_EQ(nulls, 21);
  EXPECT_EQ(parsed->find("received")->as_bool(), false);
  auto back = read_report(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, report);
}

TEST(RunReportRecord, MeasuredReportPinsItsNumberForms) {
  RunReport report = fixtures::measured_report("r2");
  report.attempt_payload = json::Value(json::Object{{"b", 1}, {"a", json::Array{1.5, nullptr}}});
  report.first_attempt = 5;
  // The exit code is signed, so a negative value must survive the round trip.
  report.code = -1;
  const std::string text = serialize_run_report(report);
  EXPECT_EQ(text, read_fixture("report-measured.json"));
  // Floating-point fields keep a decimal point even for whole values. Written as 60, the number
  // would become an integer, which json_equal tells apart from 60.0.
  EXPECT_NE(text.find(R"("avgFps":60.0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("series":[[12.5,59.9],[24.0,61.0]])"), std::string::npos);
  auto back = read_report(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, report);
  // The memory and the stream writers are one writer: appending gives the same bytes.
  std::string appended = "x";
  serialize_run_report(report, appended);
  EXPECT_EQ(appended, "x" + text);
}

TEST(RunReportRecord, DefaultsUnknownKeysAndNulls) {
  const std::string base = serialize_run_report(fixtures::measured_report("r3"));
  // Absent `received` is false; absent optional counts in metrics are 0; a null payload reads as absent.
  auto without = read_report(with_member(base, "received", ""));
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->received);
  // The text leaves out the counts for missing seconds and source switches, gives avgFps as an
  // integer, which a floating-point field accepts, and adds an unknown member that is skipped.
  std::string metrics_text = R"({"source":"engine","warmup":"included","sampleCount":1,"effectiveSeconds":1,)"
                             R"("avgFps":1,"medianFps":1.5,"bandSeconds":[1,0,0,0],"series":[],"extra":[1]})";
  auto m = json::decode_text<Metrics>(metrics_text);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->missing_seconds, 0u);
  EXPECT_EQ(m->source_switches, 0u);
  auto skipped = read_report(with_member(base, "futureKey", R"({"nested":true})"));
  EXPECT_TRUE(skipped);
  auto payload_null = read_report(with_member(base, "attemptPayload", "null"));
  ASSERT_TRUE(payload_null);
  EXPECT_FALSE(payload_null->attempt_payload);
  // Absence is written back as an explicit null; the key does not disappear.
  EXPECT_NE(serialize_run_report(*payload_null).find(R"("attemptPayload":null)"), std::string::npos);
}

TEST(RunReportRecord, RefusesWhatTheStrictRulesRefuse) {
  const std::string base = serialize_run_report(fixtures::measured_report("r4"));
  // Each case removes or replaces one member of a report that is otherwise valid, so the refusal
  // can be laid to that member. The range cases lie one past the limit: 2147483648 for a signed
  // 32-bit field and 4294967296 for an unsigned one. Hardware is stricter than the report and its
  // metrics, which skip unknown keys: here an extra key is an error.
  struct Case {
    std::string key;
    std::string value;  // empty: removed
  } cases[] = {
      {"consecutive", ""},
      {"seconds", ""},
      {"sourceCoverage", ""},
      {"mods", ""},
      {"consoleMode", ""},
      {"received", "null"},  // a boolean field takes only true or false
      {"seconds", "1.0"},
      {"seconds", "1e2"},
      {"seconds", "-1"},       // integers only, and in range
      {"code", "2147483648"},  // wider than 32 bits
      {"peakRamPct", "4294967296"},
      {"id", "5"},
      {"hardware", R"({"cpuTier":"a","gpuTier":"b","vramBucket":"c","ramBucket":"d","extra":"e"})"},
      {"hardware", R"(["a","b","c"])"},
      {"metrics", R"({"source":"engine","warmup":"x","sampleCount":1,"effectiveSeconds":1,"avgFps":1,)"
                  R"("medianFps":1,"bandSeconds":[1,0,0,0]})"},  // no series
      {"metrics", R"({"source":"engine","warmup":"x","sampleCount":1,"effectiveSeconds":1,"avgFps":1,)"
                  R"("medianFps":1,"bandSeconds":[1,0,0],"series":[]})"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(read_report(with_member(base, c.key, c.value))) << c.key << " = " << c.value;
  }
  // A defined key given twice.
  std::string twice = base;
  // Goes in right after the opening brace. The report already has "mods" further on, so the key
  // now appears twice.
  twice.insert(1, R"("mods":"detected",)");
  EXPECT_FALSE(read_report(twice));
  // An unknown key given twice is simply skipped twice.
  std::string unknown_twice = base;
  unknown_twice.insert(1, R"("x":1,"x":2,)");
  EXPECT_TRUE(read_report(unknown_twice));
}

// A record may also be given as an array of its values in the order the writer emits them. Without
// names nothing can be skipped or defaulted, so one element fewer or more is refused, even if the
// extra one is null.
TEST(RunReportRecord, ArrayFormTakesExactlyOneElementPerField) {
  const RunReport report = fixtures::measured_report("r5");
  auto object = json::parse(serialize_run_report(report));
  json::Array positional;
  for (const auto& m : object->as_object()) positional.push_back(m.value);
  ASSERT_EQ(positional.size(), 37u);
  auto back = json::decode<RunReport>(json::Value(positional));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, report);
  json::Array shorter(positional.begin(), positional.end() - 1);
  EXPECT_FALSE(json::decode<RunReport>(json::Value(shorter)));
  json::Array longer = positional;
  longer.push_back(nullptr);
  EXPECT_FALSE(json::decode<RunReport>(json::Value(longer)));
  auto hw = json::decode_text<Hardware>(R"(["low","mid","0-3","8-15"])");
  ASSERT_TRUE(hw);
  EXPECT_EQ(hw->ram_bucket, "8-15");
}

// Hardware has two key orders. As a JSON value its keys are sorted, with ramBucket before
// vramBucket; as encoded text they keep the record's own order. Text comparisons must not mix the
// two.
TEST(RunReportRecord, HardwareValueKeepsSortedKeys) {
  EXPECT_EQ(json::to_string(hardware_to_value(Hardware{"c", "g", "v", "r"})),
            R"({"cpuTier":"c","gpuTier":"g","ramBucket":"r","vramBucket":"v"})");
  EXPECT_EQ(json::encode(Hardware{"c", "g", "v", "r"}).value(),
            R"({"cpuTier":"c","gpuTier":"g","vramBucket":"v","ramBucket":"r"})");
}

TEST(RunReportRecord, LocalRunsFormAndReader) {
  LocalRuns runs;
  runs.reports.push_back(fixtures::bare_report("r6"));
  runs.shader_status = "ready";
  const std::string text = json::encode(runs).value();
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(text.rfind(R"({"recording":true,"reports":[{"id":"r6",)", 0), 0u);
  EXPECT_TRUE(text.ends_with(R"(}],"shaderStatus":"ready"})"));
  auto back = json::decode_text<LocalRuns>(text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->shader_status);  // never read back
  EXPECT_EQ(back->reports, runs.reports);
  // On reading, shaderStatus is treated like an unknown key: neither its type nor its repetition
  // matters. "recording" and "reports" are both required, and a repeated "recording" is refused.
  EXPECT_TRUE(
      json::decode_text<LocalRuns>(R"({"recording":false,"reports":[],"shaderStatus":1,"shaderStatus":2})"));
  // The array form has two elements, because the shader state is written but not read.
  EXPECT_TRUE(json::decode_text<LocalRuns>(R"([false,[]])"));
  EXPECT_FALSE(json::decode_text<LocalRuns>(R"([false])"));
  EXPECT_FALSE(json::decode_text<LocalRuns>(R"({"reports":[]})"));
  EXPECT_FALSE(json::decode_text<LocalRuns>(R"({"recording":true})"));
  EXPECT_FALSE(json::decode_text<LocalRuns>(R"({"recording":true,"recording":true,"reports":[]})"));
}

TEST(RunReportRecord, ConsecutiveFailuresOfOneVersion) {
  // Failures of one streak share the result, exit code and category. The code is 3 unless a call
  // passes another.
  auto run = [](std::string result, std::optional<std::int32_t> code = 3) {
    RunReport r = fixtures::bare_report("x");
    r.result = std::move(result);
    r.code = code;
    r.category = "crash";
    return r;
  };
  std::vector<RunReport> stored;  // newest first
  auto add = [&](RunReport r) {
    // Counted before the run is inserted, so `stored` holds just the earlier runs, newest first.
    r.consecutive = next_consecutive(r, stored);
    stored.insert(stored.begin(), r);
    return r.consecutive;
  };
  EXPECT_EQ(add(run("failed")), 1u);
  EXPECT_EQ(add(run("failed")), 2u);
  EXPECT_EQ(add(run("stopped")), 0u);  // passed over
  // The stopped run got 0 itself but did not end the streak: the count goes from 2 to 3.
  EXPECT_EQ(add(run("failed")), 3u);
  RunReport other_version = run("completed");
  other_version.variant_id = "dx12";  // another installed version does not interrupt the count
  EXPECT_EQ(add(other_version), 0u);
  EXPECT_EQ(add(run("failed")), 4u);
  EXPECT_EQ(add(run("failed", std::nullopt)), 1u);  // another exit code
  // A different result starts a new count even with the same missing code. The next failure starts
  // at 1 again instead of resuming the streak before it.
  EXPECT_EQ(add(run("not-started", std::nullopt)), 1u);
  EXPECT_EQ(add(run("failed", std::nullopt)), 1u);
  EXPECT_EQ(add(run("completed")), 0u);
  EXPECT_EQ(add(run("failed", std::nullopt)), 1u);  // a completed run resets the count
  stored.front().consecutive = 9999;
  // The count stops at 9999 instead of growing to 10000.
  EXPECT_EQ(add(run("failed", std::nullopt)), 9999u);
}

// Object members compare by key whatever their order, while array elements compare by position. An
// integer never equals a floating-point number of the same value here, yet "-0" equals "0". The
// submission pins depend on these rules: reordered keys pass as the same payload, and 60 in place
// of 60.0 does not.
TEST(RunReportRecord, DeepEqualityIgnoresOrderNotNumberKinds) {
  auto v = [](std::string_view text) { return *json::parse(text); };
  EXPECT_TRUE(json_equal(v(R"({"a":1,"b":[true,null,"x"]})"), v(R"({"b":[true,null,"x"],"a":1})")));
  EXPECT_FALSE(json_equal(v("60"), v("60.0")));
  EXPECT_FALSE(json_equal(v("-1"), v("1")));
  EXPECT_TRUE(json_equal(v("-0"), v("0")));
  EXPECT_FALSE(json_equal(v(R"({"a":1})"), v(R"({"a":1,"b":1})")));
  EXPECT_FALSE(json_equal(v("[1,2]"), v("[2,1]")));
  EXPECT_FALSE(json_equal(v(R"({"a":"1"})"), v(R"({"a":1})")));
}

}  // namespace
}  // namespace quillmere::playtests

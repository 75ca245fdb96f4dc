// The submission summary: its strict reader, the service's validity rules, the body and the pinned payload.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "json/read.hpp"
#include "json/write.hpp"
#include "playtests/json_equal.hpp"
#include "playtests/local_runs.hpp"
#include "playtests/summary.hpp"
#include "report_fixtures.hpp"

namespace quillmere::playtests {
namespace {

// Written exactly as write_summary() puts it out, key order and "60.0" included, because the first
// test compares the two byte for byte. Its 19 keys are also the number that the positional form
// needs.
constexpr std::string_view valid_text =
    R"({"schemaVersion":1,"submissionId":"3f2b8c1e-9d4a-4b6f-a1c2-0e9d8f7a6b5c","buildId":"build-a",)"
    R"("releaseId":"rel-1","variantId":"","hardware":{"cpuTier":"mid","gpuTier":"high","vramBucket":"8-11",)"
    R"("ramBucket":"16-31"},"scene":"city","consoleMode":"default","resolution":"1440p","upscale":"dlss",)"
    R"("frameGen":"off","rtEnabled":true,"source":"engine","warmup":"excluded","mods":"none_detected",)"
    R"("effectiveSeconds":480,"sampleCount":480,"avgFps":60.0,"medianFps":59.9})";

// The common starting point; tests change one thing in a fresh copy, so a refusal can be traced to
// that change.
Summary valid() {
  return read_summary_arg(*json::parse(valid_text)).value();
}

TEST(PlaytestSummary, ReadsAndWritesTheDeclaredOrder) {
  const Summary s = valid();
  EXPECT_TRUE(validate_summary(s));
  std::string body;
  write_summary(s, body);
  EXPECT_EQ(body, valid_text);
  // 60 given as an integer reads as 60.0 and is written that way.
  std::string integral(valid_text);
  // "60.0" occurs once in the text, as avgFps, so the first match is the right one.
  integral.replace(integral.find("60.0"), 4, "60");
  auto again = read_summary_arg(*json::parse(integral));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, s);
  // The positional form.
  json::Array positional;
  // Held in a variable so that the parsed object outlives the loop over its members.
  const auto parsed = json::parse(valid_text);
  // The parsed object keeps the order of the text, so the values land in the declared order that
  // the positional form relies on.
  for (const auto& m : parsed->as_object()) positional.push_back(m.value);
  EXPECT_EQ(read_summary_arg(json::Value(positional)).value(), s);
  // Drops medianFps and leaves 18 values; the message must name the struct and the 19 it expects.
  positional.pop_back();
  auto shorter = read_summary_arg(json::Value(positional));
  ASSERT_FALSE(shorter);
  EXPECT_NE(shorter.error().message.find("struct Summary with 19 elements"), std::string::npos)
      << shorter.error().message;
}

TEST(PlaytestSummary, ReaderRefusesTypesWidthsAndKeys) {
  // Returns the valid object with one key's value replaced in place; an empty value leaves the key
  // out. "extra" matches no key, so the loop copies the object whole and the line after it appends
  // the unknown key.
  auto with = [](std::string_view key, std::string_view value) {
    json::Object object = json::parse(valid_text)->as_object();
    json::Object out;
    for (auto& m : object) {
      if (m.key != key)
        out.push_back(m);
      else if (!value.empty())
        out.push_back({m.key, *json::parse(value)});
    }
    if (key == "extra") out.push_back({"extra", 1});
    return json::Value(std::move(out));
  };
  // The widths are tested one past the end: 256 does not fit 8 bits, and 4294967296 does not fit
  // 32. Integer fields also refuse 1.0 and 1e3, even though their values are whole. Null, a number
  // for a boolean and a quoted number are not converted, and hardware is read as strictly as the
  // outer object.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"extra", ""},
      {"mods", ""},
      {"schemaVersion", "256"},
      {"schemaVersion", "1.0"},
      {"schemaVersion", "-1"},
      {"sampleCount", "4294967296"},
      {"effectiveSeconds", "1e3"},
      {"variantId", "null"},
      {"rtEnabled", "1"},
      {"avgFps", "\"60\""},
      {"hardware", R"({"cpuTier":"mid","gpuTier":"high","vramBucket":"8-11","ramBucket":"16-31","x":"y"})"},
      {"hardware", R"({"cpuTier":"mid","gpuTier":"high","vramBucket":"8-11"})"},
      {"hardware", R"(["mid","high","8-11"])"},
  };
  for (const auto& [key, value] : bad)
    EXPECT_FALSE(read_summary_arg(with(key, value))) << key << " " << value;
  // Hardware may be positional inside an object with keys, provided that its four values are
  // there.
  EXPECT_TRUE(read_summary_arg(with("hardware", R"(["mid","high","8-11","16-31"])")));
  EXPECT_FALSE(read_summary_arg(json::Value("summary")));
  EXPECT_FALSE(read_summary_arg(json::Value(nullptr)));
}

TEST(PlaytestSummary, ValidityRules) {
  using Change = std::function<void(Summary&)>;
  // The id rows break one property each: "version 1" changes the digit that opens the third group,
  // "variant c" the one that opens the fourth, which must be 8, 9, a or b. 604801 is one above the
  // limit for both counts. Frame rates may hold one decimal, which refuses 59.95 and 0.05. NaN
  // needs its own row, because it compares false with both bounds and would slip past a check that
  // merely refuses too small or too large.
  const std::pair<const char*, Change> invalid[] = {
      {"schema 2", [](Summary& s) { s.schema_version = 2; }},
      {"upper-case uuid", [](Summary& s) { s.submission_id = "3F2B8C1E-9D4A-4B6F-A1C2-0E9D8F7A6B5C"; }},
      {"braces", [](Summary& s) { s.submission_id = "{3f2b8c1e-9d4a-4b6f-a1c2-0e9d8f7a6b5c}"; }},
      {"no hyphens", [](Summary& s) { s.submission_id = "3f2b8c1e9d4a4b6fa1c20e9d8f7a6b5c"; }},
      {"version 1", [](Summary& s) { s.submission_id = "3f2b8c1e-9d4a-1b6f-a1c2-0e9d8f7a6b5c"; }},
      {"variant c", [](Summary& s) { s.submission_id = "3f2b8c1e-9d4a-4b6f-c1c2-0e9d8f7a6b5c"; }},
      {"empty build", [](Summary& s) { s.build_id = ""; }},
      {"202 bytes", [](Summary& s) { s.build_id = std::string(202, 'b'); }},
      {"leading dot", [](Summary& s) { s.release_id = ".rel"; }},
      {"variant dash", [](Summary& s) { s.variant_id = "-v"; }},
      {"space", [](Summary& s) { s.build_id = "a b"; }},
      {"Unknown", [](Summary& s) { s.mods = "Unknown"; }},
      {"title", [](Summary& s) { s.source = "title"; }},
      {"vram", [](Summary& s) { s.hardware.vram_bucket = "16"; }},
      {"samples 0", [](Summary& s) { s.sample_count = 0; }},
      {"samples max+1", [](Summary& s) { s.sample_count = 604801; }},
      {"seconds 0", [](Summary& s) { s.effective_seconds = 0; }},
      {"seconds max+1", [](Summary& s) { s.effective_seconds = 604801; }},
      {"fps 10000.1", [](Summary& s) { s.avg_fps = 10000.1; }},
      {"fps -0.1", [](Summary& s) { s.avg_fps = -0.1; }},
      {"fps 59.95", [](Summary& s) { s.median_fps = 59.95; }},
      {"fps 0.05", [](Summary& s) { s.median_fps = 0.05; }},
      {"fps nan", [](Summary& s) { s.avg_fps = std::nan(""); }},
  };
  for (const auto& [name, change] : invalid) {
    Summary s = valid();
    change(s);
    EXPECT_FALSE(validate_summary(s)) << name;
  }
  const std::pair<const char*, Change> fine[] = {
      {"201 bytes", [](Summary& s) { s.build_id = std::string(201, 'b'); }},
      {"inner dots", [](Summary& s) { s.build_id = "a..b_c-"; }},
      {"variant", [](Summary& s) { s.variant_id = "dx12"; }},
      {"unknowns",
       [](Summary& s) {
         // These eight fields accept "unknown", in lower case only: "Unknown" is among the refused
         // rows above.
         s.mods = s.console_mode = s.hardware.cpu_tier = s.hardware.gpu_tier = s.hardware.vram_bucket =
             s.hardware.ram_bucket = s.scene = s.source = "unknown";
       }},
      {"bounds",
       [](Summary& s) {
         // The limits themselves are valid: the smallest sample count, the largest duration and
         // both ends of the frame rate range.
         s.sample_count = 1;
         s.effective_seconds = 604800;
         s.avg_fps = 0;
         s.median_fps = 10000;
       }},
  };
  for (const auto& [name, change] : fine) {
    Summary s = valid();
    change(s);
    EXPECT_TRUE(validate_summary(s)) << name;
  }
  // Tries each tenth from 0.0 to 10000.0. Most tenths have no exact binary form, 59.9 (n = 599)
  // for one, so the one-decimal rule must accept the nearest double. ASSERT stops at the first
  // failure instead of reporting up to 100001.
  for (int n = 0; n <= 100000; ++n) {
    Summary s = valid();
    s.avg_fps = n / 10.0;
    ASSERT_TRUE(validate_summary(s)) << n;
  }
}

TEST(PlaytestSummary, PinnedPayloadSurvivesTheHistoryFile) {
  const Summary s = valid();
  const json::Value payload = summary_to_value(s);
  // Unlike the request body, the pinned value has its keys sorted, also inside hardware, where
  // ramBucket comes before vramBucket.
  const std::string text = json::to_string(payload);
  // rfind with position 0 looks at the start alone, so this tests for a prefix; the next check
  // covers the end of the text.
  EXPECT_EQ(text.rfind(R"({"avgFps":60.0,"buildId":"build-a","consoleMode":"default","effectiveSeconds":480,)"
                       R"("frameGen":"off","hardware":{"cpuTier":"mid","gpuTier":"high","ramBucket":"16-31",)"
                       R"("vramBucket":"8-11"},"medianFps":59.9,)",
                       0),
            0u)
      << text;
  EXPECT_TRUE(text.ends_with(R"("upscale":"dlss","variantId":"","warmup":"excluded"})")) << text;

  RunReport report = fixtures::measured_report("r");
  report.attempt_payload = payload;
  // Encodes and decodes a whole history, the way the payload is kept between a first attempt and
  // its retry. A number that changed on the way would make the retry look like another summary.
  const auto stored = json::encode(LocalRuns{true, {report}, std::nullopt}).value();
  auto back = json::decode_text<LocalRuns>(stored);
  ASSERT_TRUE(back);
  EXPECT_TRUE(json_equal(*back->reports.front().attempt_payload, summary_to_value(s)));
  Summary changed = s;
  // One tenth more must be noticed, which shows that the comparison above can fail.
  changed.avg_fps = 60.1;
  EXPECT_FALSE(json_equal(*back->reports.front().attempt_payload, summary_to_value(changed)));
}

}  // namespace
}  // namespace quillmere::playtests

/*
 * Exercises the JSON file reader and the atomic writer on real files in a scratch folder. Reading
 * is probed with malformed, oversized and non-regular inputs, then through a typed policy. Writing
 * is judged by the text left at the target and by a scan for leftover temporary files. The last
 * test runs the write in forked children that die at successive fault points; the parent then
 * inspects the same folder, so each round restores the starting state first.
 */
#include "managed/state/json_file.hpp"

#include <chrono>
#include <future>

#include "crash.hpp"
#include "managed/state/policy.hpp"

namespace quillmere::managed {
namespace {

using testing::Scratch;

// Returns bare names, so a caller joins them to the folder again before removing one. Directory
// order is unspecified, which matters as soon as two lists with more than one entry are compared.
std::vector<std::string> temp_files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".tmp")) names.push_back(name);
  }
  return names;
}

// An absent file also reads as success, so nullopt means "no error" and not "a value was found".
std::optional<ManagedError> read_error(const std::filesystem::path& path) {
  auto r = read_json_file<json::Value>(path);
  return r ? std::nullopt : std::optional(r.error());
}

// A JSON string whose whole text is exactly `bytes` long.
std::string string_of_size(std::size_t bytes) {
  // The two quotes count towards the size, so `bytes` must be at least 2 or the unsigned
  // subtraction wraps.
  return '"' + std::string(bytes - 2, 'a') + '"';
}

TEST(JsonFile, ReadingRefusesWhatIsNotOneValueInAPlainFile) {
  Scratch s;
  testing::write_text(s / "ok-newline", "{\"a\":1}\n");
  testing::write_text(s / "trailing-x", "{\"a\":1}x");
  testing::write_text(s / "empty", "");
  testing::write_text(s / "truncated", "{\"a\":");
  testing::write_text(s / "two-values", "1 2");
  // 128 nested arrays are accepted and 129 refused, which pins both sides of the depth limit.
  testing::write_text(s / "deep-128", std::string(128, '[') + std::string(128, ']'));
  testing::write_text(s / "deep-129", std::string(129, '[') + std::string(129, ']'));
  testing::write_text(s / "exact", string_of_size(json_file_limit));
  testing::write_text(s / "over", string_of_size(json_file_limit + 1));
  std::filesystem::create_directory(s / "policy.json");
  testing::write_text(s / "target", "{}");
  testing::make_link(s / "target", s / "link");
  testing::make_fifo(s / "fifo");

  struct Case {
    const char* name;
    std::optional<ManagedError> error;
  } cases[] = {{"ok-newline", std::nullopt},        {"trailing-x", ManagedError::state},
               {"empty", ManagedError::state},      {"truncated", ManagedError::state},
               {"two-values", ManagedError::state}, {"deep-128", std::nullopt},
               {"deep-129", ManagedError::state},   {"exact", std::nullopt},
               {"over", ManagedError::state},       {"policy.json", ManagedError::state},
               {"link", ManagedError::state},       {"fifo", ManagedError::state}};
  for (const auto& c : cases) {
    // Opening a FIFO that has no writer can block, so the read runs on its own thread and a wait
    // past 120 seconds fails with the case's name.
    auto reading = std::async(std::launch::async, [&] { return read_error(s / c.name); });
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(120)), std::future_status::ready) << c.name;
    EXPECT_EQ(reading.get(), c.error) << c.name;
  }
  // Absence is not an error: the result succeeds and holds an empty optional.
  auto missing = read_json_file<json::Value>(s / "absent");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST(JsonFile, ReadingChecksTheExpectedType) {
  Scratch s;
  testing::write_text(s / "dup", R"({"build_ids":[],"digests":[],"digests":[]})");
  testing::write_text(s / "typed", R"({"build_ids":[1],"digests":[]})");
  testing::write_text(s / "missing", R"({"build_ids":[]})");
  // The unknown key `x` is skipped with its nested value, while a repeated, mistyped or missing
  // known key is refused.
  testing::write_text(s / "good", R"({"x":{"deep":[1]},"build_ids":["a"],"digests":[]})");
  EXPECT_EQ(read_policy_file(s / "dup").error(), ManagedError::state);
  EXPECT_EQ(read_policy_file(s / "typed").error(), ManagedError::state);
  EXPECT_EQ(read_policy_file(s / "missing").error(), ManagedError::state);
  EXPECT_EQ(**read_policy_file(s / "good"), (Policy{{"a"}, {}}));
}

TEST(JsonFile, WritingReplacesWholeAndLeavesNoTemporaryFile) {
  Scratch s;
  const auto target = s / "policy.json";
  ASSERT_TRUE(write_json_atomic(target, Policy{{"a"}, {}}));
  ASSERT_TRUE(write_json_atomic(target, Policy{{"b"}, {"c"}}));
  EXPECT_EQ(testing::read_text(target), R"({"build_ids":["b"],"digests":["c"]})");
  EXPECT_TRUE(temp_files(s.root()).empty());

  // Exactly at the limit is stored; one byte more is not, and the old file stays.
  ASSERT_TRUE(write_json_atomic(s / "big", json::Value(std::string(json_file_limit - 2, 'a'))));
  // The limit counts encoded bytes: limit - 2 letters plus two quotes fit exactly, and limit - 1
  // letters come out one byte over.
  EXPECT_EQ(std::filesystem::file_size(s / "big"), json_file_limit);
  EXPECT_EQ(write_json_atomic(target, json::Value(std::string(json_file_limit - 1, 'a'))).error(),
            ManagedError::state);
  EXPECT_EQ(testing::read_text(target), R"({"build_ids":["b"],"digests":["c"]})");

  // A value the writer refuses (a path that is not UTF-8) is "state"; the old file stays.
  EXPECT_EQ(write_json_atomic(target, std::filesystem::path("/x/\xff")).error(), ManagedError::state);
  EXPECT_EQ(testing::read_text(target), R"({"build_ids":["b"],"digests":["c"]})");
  EXPECT_TRUE(temp_files(s.root()).empty());

  // The writer does not create the parent folder; its absence is reported as `io`, unlike a
  // refused value or path, which is `state`.
  EXPECT_EQ(write_json_atomic(s / "no-such-folder/policy.json", Policy{}).error(), ManagedError::io);
  EXPECT_FALSE(std::filesystem::exists(s / "no-such-folder"));
  EXPECT_EQ(write_json_atomic(std::filesystem::path("policy.json"), Policy{}).error(), ManagedError::state);

  // A link at the target is replaced, never written through.
  testing::write_text(s / "elsewhere", "keep");
  testing::make_link(s / "elsewhere", s / "linked.json");
  ASSERT_TRUE(write_json_atomic(s / "linked.json", Policy{}));
  EXPECT_EQ(testing::read_text(s / "elsewhere"), "keep");
  EXPECT_EQ(testing::read_text(s / "linked.json"), R"({"build_ids":[],"digests":[]})");
}

TEST(JsonFile, ACrashAtAnyStepLeavesTheOldOrTheNewFileWhole) {
  Scratch s;
  const auto target = s / "policy.json";
  const std::string old_text = R"({"build_ids":["old"],"digests":[]})";
  const std::string new_text = R"({"build_ids":["new"],"digests":[]})";
  auto write_new = [&] { (void)write_json_atomic(target, Policy{{"new"}, {}}); };

  testing::write_text(target, old_text);
  // This recording run carries the write through to the end in the child, so the target holds the
  // new text afterwards and the loop must put the old text back.
  const auto points = testing::fault_points_of(write_new, s / "points.log");
  ASSERT_EQ(points, (std::vector<std::string>{"json-write.created", "json-write.written", "json-write.synced",
                                              "json-write.renamed"}));
  for (std::size_t i = 0; i < points.size(); ++i) {
    testing::write_text(target, old_text);
    // Clears the stray left by the previous round, so the count below covers this crash alone.
    for (const auto& t : temp_files(s.root())) std::filesystem::remove(s / t);
    // Index 0 dies at "json-write.created", index 3 at "json-write.renamed"; a child that gets
    // past its point exits with another status and fails here.
    ASSERT_TRUE(testing::crash_at(static_cast<int>(i), write_new)) << points[i];
    const std::string after = testing::read_text(target);
    // The rename is the switch: a crash at "json-write.synced" still shows the old text, one step
    // later the new text is in place.
    EXPECT_EQ(after, points[i] == "json-write.renamed" ? new_text : old_text) << points[i];
    EXPECT_LE(temp_files(s.root()).size(), 1u) << points[i];
    // The next write goes through and never touches the stray temporary file.
    const auto strays = temp_files(s.root());
    ASSERT_TRUE(write_json_atomic(target, Policy{{"next"}, {}}));
    EXPECT_EQ(**read_policy_file(target), (Policy{{"next"}, {}}));
    EXPECT_EQ(temp_files(s.root()), strays);
  }
}

}  // namespace
}  // namespace quillmere::managed

// The playtest submission and the playtest groups: the checks against the report, the pin and the receipt,
// and every answer of the service, against the fake service on loopback (in process, with a short time
// limit, and once through the headless runner).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "bridge_process.hpp"
#include "fake_service.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "playtest_routes.hpp"
#include "playtests/history_lock.hpp"
#include "playtests/history_store.hpp"
#include "playtests/submission.hpp"
#include "report_fixtures.hpp"
#include "test_env.hpp"

namespace quillmere::playtests {
namespace {

namespace fs = std::filesystem;
using fake_service::Response;

// A lower-case version 4 id, shared by summary_text() and report() so that the two agree. Tests
// that need a mismatch change just its first digit, which leaves the id well formed, so the
// refusal comes from the difference and not from the format.
constexpr std::string_view submission_id = "3f2b8c1e-9d4a-4b6f-a1c2-0e9d8f7a6b5c";
// Kept in 64 bits because the products are large: 100 * day_ms is 8,640,000,000, more than 32 bits
// hold.
constexpr std::uint64_t day_ms = 86'400'000;

// The scene is pasted in without escaping, so pass plain words. The exact spelling matters: the
// bridge test searches this text for pieces such as "avgFps":60.0 and swaps them for bad ones.
std::string summary_text(std::string_view scene = "city") {
  return R"({"schemaVersion":1,"submissionId":")" + std::string(submission_id) +
         R"(","buildId":"build-a","releaseId":"rel-1","variantId":"","hardware":{"cpuTier":"mid",)"
         R"("gpuTier":"high","vramBucket":"8-11","ramBucket":"16-31"},"scene":")" +
         std::string(scene) +
         R"(","consoleMode":"default","resolution":"1440p","upscale":"dlss","frameGen":"off","rtEnabled":true,)"
         R"("source":"engine","warmup":"excluded","mods":"none_detected","effectiveSeconds":480,)"
         R"("sampleCount":480,"avgFps":60.0,"medianFps":59.9})";
}

// Goes through the real reader instead of filling a Summary by hand; value() throws if the reader
// refuses the text.
Summary summary(std::string_view scene = "city") {
  return read_summary_arg(*json::parse(summary_text(scene))).value();
}

// The completed, measured run that the summary describes.
RunReport report() {
  // The fixture's submission id and settings hash are replaced because the check refuses a foreign
  // id and an empty hash. Left as it is, this report has to pass together with summary(), as the
  // first row of the check table shows.
  RunReport r = fixtures::measured_report("run-1");
  r.submission_id = std::string(submission_id);
  r.settings_hash = "settings-1";
  return r;
}

// submit_playtest takes no time argument, so tests that go through it place first_attempt relative
// to the real clock and stay a day or more away from the window's edge. Exact edges are tested in
// PlaytestCheck, where the time is passed in.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

TEST(PlaytestCheck, SummaryAgainstItsReport) {
  // A fixed time far enough from zero that the unsigned subtractions below cannot wrap: now - 40 *
  // day_ms is still day 60.
  const std::uint64_t now = 100 * day_ms;
  // A row edits the summary, the report or both. An empty code means that the pair must be
  // accepted.
  struct Case {
    const char* what;
    std::function<void(Summary&, RunReport&)> change;
    std::optional<std::string_view> code;
  };
  // The window is open at its far end: an attempt one millisecond younger than
  // submission_window_ms passes, one exactly that old is expired, and so is one that lies in the
  // future. The report's average is brought to one decimal before it is compared with the
  // summary's 60.0, so 59.95 matches and 59.94, carried as 59.9, does not. The last row puts 59.95
  // into the summary itself, which is refused because a summary may hold one decimal at most.
  const Case cases[] = {
      {"as recorded", [](Summary&, RunReport&) {}, std::nullopt},
      {"first attempt just inside the window",
       [=](Summary&, RunReport& r) { r.first_attempt = now - submission_window_ms + 1; }, std::nullopt},
      {"window over", [=](Summary&, RunReport& r) { r.first_attempt = now - submission_window_ms; },
       codes::expired},
      {"first attempt in the future", [=](Summary&, RunReport& r) { r.first_attempt = now + 1; },
       codes::expired},
      {"no metrics, old attempt: metrics first",
       [=](Summary&, RunReport& r) {
         // Two reasons to refuse at once, missing metrics and a 40-day-old attempt. The expected
         // invalid_request fixes the order: the metrics are looked at before the window.
         r.metrics.reset();
         r.first_attempt = now - 40 * day_ms;
       },
       codes::invalid_request},
      {"another submission id", [](Summary& s, RunReport&) { s.submission_id[0] = 'a'; },
       codes::invalid_request},
      {"report scene unknown", [](Summary&, RunReport& r) { r.scene = "unknown"; }, std::nullopt},
      {"report scene other", [](Summary&, RunReport& r) { r.scene = "indoor"; }, codes::invalid_request},
      {"report resolution other", [](Summary&, RunReport& r) { r.resolution = "1080p"; },
       codes::invalid_request},
      {"report without rtEnabled", [](Summary& s, RunReport&) { s.rt_enabled = false; }, std::nullopt},
      {"rtEnabled differs", [](Summary&, RunReport& r) { r.rt_enabled = false; }, codes::invalid_request},
      {"hardware differs", [](Summary&, RunReport& r) { r.hardware->gpu_tier = "unknown"; },
       codes::invalid_request},
      {"no hardware", [](Summary&, RunReport& r) { r.hardware.reset(); }, codes::invalid_request},
      {"not completed", [](Summary&, RunReport& r) { r.result = "crashed"; }, codes::invalid_request},
      {"empty settings hash", [](Summary&, RunReport& r) { r.settings_hash = ""; }, codes::invalid_request},
      {"unknown role", [](Summary&, RunReport& r) { r.role = "unknown"; }, codes::invalid_request},
      {"variant absent counts as empty", [](Summary& s, RunReport&) { s.variant_id = "v"; },
       codes::invalid_request},
      {"title counts as window",
       [](Summary& s, RunReport& r) {
         // A report may say "title", but a summary may not, so such a run is submitted as "window"
         // and the two must count as equal. Both sides are set because the shared summary says
         // "engine".
         r.metrics->source = "title";
         s.source = "window";
       },
       std::nullopt},
      {"59.95 is carried as 60.0", [](Summary&, RunReport& r) { r.metrics->avg_fps = 59.95; }, std::nullopt},
      {"59.94 is carried as 59.9", [](Summary&, RunReport& r) { r.metrics->avg_fps = 59.94; },
       codes::invalid_request},
      {"sample count differs", [](Summary& s, RunReport&) { s.sample_count = 479; }, codes::invalid_request},
      {"invalid summary", [](Summary& s, RunReport&) { s.avg_fps = 59.95; }, codes::invalid_request},
  };
  for (const Case& c : cases) {
    // Fresh copies for each row, so that one row's change cannot leak into the next.
    Summary s = summary();
    RunReport r = report();
    c.change(s, r);
    auto checked = check_summary_against_report(s, r, now);
    if (c.code) {
      EXPECT_EQ(checked.error(), *c.code) << c.what;
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is read here
      // only from a result that holds one.
      EXPECT_TRUE(checked) << c.what << ": " << checked.error();
    }
  }
  // The submission tests see the same split: a summary refused locally comes back as not_started,
  // while invalid_request is what the service's own 400 turns into. Expired passes through
  // unchanged.
  EXPECT_EQ(map_not_started(std::string(codes::invalid_request)), codes::not_started);
  EXPECT_EQ(map_not_started(std::string(codes::expired)), codes::expired);
}

// Gives each test its own server, history folder and one stored report, "run-1", that matches
// summary(). The helpers read and write the history on disk, so the tests see what a later start
// of the program would find.
class PlaytestService_ : public ::testing::Test {
 protected:
  // The routes are added before the server starts, and its origin is read after that. A failed
  // ASSERT here makes the framework skip the test body but still run TearDown.
  void SetUp() override {
    fake_service::add_playtest_routes(server);
    ASSERT_EQ(server.start(), std::nullopt);
    // The process id and the test name keep test processes running side by side out of each
    // other's folders.
    root = fs::temp_directory_path() / ("playtests-submission-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder behind under a process id that is now in use
    // again.
    fs::remove_all(root);
    fs::create_directories(root);
    service.origin = server.origin();
    // Must stay below the 3-second stall that ServiceAnswersMapToTheirCodes scripts, so that the
    // stalled reply ends in a timeout.
    service.timeout = std::chrono::milliseconds(1500);
    store(report());
  }
  void TearDown() override {
    server.stop();
    fs::remove_all(root);
  }
  // Writes a history that holds r alone, so a second call drops earlier pins and receipts and puts
  // the run back to the state given. The lock is held until the function returns and is free again
  // before a submission starts.
  void store(const RunReport& r) {
    auto guard = run_history_lock().acquire();
    ASSERT_TRUE(guard);
    LocalRuns runs;
    runs.reports = {r};
    ASSERT_TRUE(save_run_history(root, "build-a", runs));
  }
  RunReport stored() { return find_run_report(root, "build-a", "run-1").value(); }
  // Names "run-1" in each call; a test for another report has to call submit_playtest itself.
  std::expected<void, PlaytestCode> submit(const Summary& s = summary(), bool confirmed = true) {
    return submit_playtest(root, service, "run-1", s, confirmed);
  }
  // Counts the logged requests on the path, whatever their method. Reading the groups uses the
  // same path, so the number equals the submissions only in tests that do not ask for groups.
  std::size_t posts() const { return server.log_for(fake_service::playtests_path).size(); }

  fake_service::Server server;
  fs::path root;
  PlaytestService service;
};

// Wraps the logged headers in a Request to reuse its lookup; a header that was not sent gives
// nullopt.
std::optional<std::string> header(const fake_service::LoggedRequest& r, std::string_view name) {
  fake_service::Request req;
  req.headers = r.headers;
  return req.header(name);
}

// The order of steps matters: the refusals come first, while the report is still untouched, and
// the repeats come last, because they depend on the stored receipt.
TEST_F(PlaytestService_, ConfirmedSummaryIsPinnedSentOnceAndItsReceiptKept) {
  EXPECT_EQ(submit(summary(), false).error(), codes::not_started);
  Summary other = summary();
  other.submission_id = "4f2b8c1e-9d4a-4b6f-a1c2-0e9d8f7a6b5c";
  EXPECT_EQ(submit(other).error(), codes::not_started);
  Summary off_list = summary();
  off_list.scene = "space";
  EXPECT_EQ(submit(off_list).error(), codes::not_started);
  // The history holds no report "run-2".
  EXPECT_EQ(submit_playtest(root, service, "run-2", summary(), true).error(), codes::not_started);
  EXPECT_EQ(stored(), report());  // nothing pinned
  EXPECT_EQ(posts(), 0u);

  // No proxy, not even the environment's.
  testing::set_env("https_proxy", "http://127.0.0.1:9");
  // Both spellings are set, since HTTP clients differ in which one they read.
  testing::set_env("HTTPS_PROXY", "http://127.0.0.1:9");
  auto sent = submit();
  // Unset before the ASSERT below, which leaves the test on failure and would otherwise keep the
  // variables set for later tests in this process.
  testing::unset_env("https_proxy");
  testing::unset_env("HTTPS_PROXY");
  ASSERT_TRUE(sent) << sent.error();
  auto log = server.log_for(fake_service::playtests_path);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  std::string body;
  // The body must equal the written summary byte for byte, with no wrapper around it and no report
  // id or confirmation flag added.
  write_summary(summary(), body);
  EXPECT_EQ(log[0].body, body);
  EXPECT_EQ(header(log[0], "Content-Type"), "application/json");
  EXPECT_EQ(header(log[0], "User-Agent"), std::nullopt);
  EXPECT_EQ(header(log[0], "Authorization"), std::nullopt);
  const RunReport after = stored();
  EXPECT_TRUE(after.received);
  ASSERT_TRUE(after.first_attempt);
  // The subtraction is unsigned, so a first attempt later than now fails as well: one millisecond
  // ahead wraps to the largest 64-bit value.
  EXPECT_LE(now_ms() - *after.first_attempt, 60'000u);
  EXPECT_EQ(after.attempt_payload, summary_to_value(summary()));

  // Received: answered without a request, and never with another summary.
  EXPECT_TRUE(submit());
  EXPECT_EQ(submit(summary("indoor")).error(), codes::not_started);
  EXPECT_EQ(posts(), 1u);
}

TEST_F(PlaytestService_, ServiceAnswersMapToTheirCodes) {
  const std::string id(submission_id);
  // A receipt counts only if it is a JSON object of at most 1024 bytes, with received as the
  // boolean true and the submission id that was sent. The rows miss these one by one: 1025 bytes,
  // another id, "true" as a string, an array, and text that is not JSON.
  struct Case {
    Response reply;
    std::optional<std::string_view> code;
  } cases[] = {
      {Response::json(R"({"error":"rate_limited"})", 429), codes::rate_limited},
      {Response::json(R"({"error":"invalid_request"})", 400), codes::invalid_request},
      {Response::redirect(302, "https://127.0.0.1:9/elsewhere"), codes::unavailable},
      {Response::text(500), codes::unavailable},
      {Response::json(fake_service::playtest_receipt(id, 1025)), codes::unavailable},
      {Response::json(R"({"received":true,"submissionId":"4f2b8c1e-9d4a-4b6f-a1c2-0e9d8f7a6b5c"})"),
       codes::unavailable},
      {Response::json(R"({"received":"true","submissionId":")" + id + "\"}"), codes::unavailable},
      {Response::json(R"([{"received":true}])"), codes::unavailable},
      {Response::json("not json"), codes::unavailable},
      {Response::with_fault(fake_service::Fault::stall_before_head, std::chrono::seconds(3)),
       codes::unavailable},
      {Response::json(fake_service::playtest_receipt(id, 1024)), std::nullopt},
  };
  // The rows share one stored report, so each one after the first is a retry of the pinned
  // attempt. The accepted row has to stay last: once a receipt is stored, submit() answers without
  // a request and the count of posts would fall short of the rows.
  for (const Case& c : cases) {
    server.script(std::string(fake_service::playtests_path), {c.reply});
    auto sent = submit();
    if (c.code) {
      EXPECT_EQ(sent.error(), *c.code) << c.reply.status << " " << c.reply.body;
      EXPECT_FALSE(stored().received);
    } else {
      EXPECT_TRUE(sent) << sent.error();
      EXPECT_TRUE(stored().received);
    }
  }
  // Every attempt after the first carried the same pinned body; the redirect was not followed.
  EXPECT_EQ(posts(), std::size(cases));
  EXPECT_TRUE(server.log_for("/elsewhere").empty());
}

TEST_F(PlaytestService_, WindowAndPinRefuseBeforeSending) {
  RunReport old = report();
  // One day past the 30-day window. The pinned payload equals the submitted summary, so age is the
  // sole reason to refuse.
  old.first_attempt = now_ms() - 31 * day_ms;
  old.attempt_payload = summary_to_value(summary());
  store(old);
  EXPECT_EQ(submit().error(), codes::expired);
  RunReport pinned_other = report();
  // The reverse case: well inside the window, but pinned with another scene, so the pin alone
  // refuses it.
  pinned_other.first_attempt = now_ms() - day_ms;
  pinned_other.attempt_payload = summary_to_value(summary("indoor"));
  store(pinned_other);
  EXPECT_EQ(submit().error(), codes::not_started);
  EXPECT_EQ(posts(), 0u);
  // A failed first attempt stays pinned; the retry sends the same body again.
  store(report());
  // One scripted reply, for the first attempt; the retry gets the route's normal receipt.
  server.script(std::string(fake_service::playtests_path), {Response::text(503)});
  EXPECT_EQ(submit().error(), codes::unavailable);
  // The pin is there although the service failed, and it is what ties the retry to the same body.
  EXPECT_TRUE(stored().first_attempt);
  EXPECT_TRUE(submit());
  auto log = server.log_for(fake_service::playtests_path);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].body, log[1].body);
}

TEST_F(PlaytestService_, HistoryChangedWhileTheRequestRuns) {
  const fs::path file = run_history_path(root, "build-a").value();
  // The history is cleared meanwhile: nothing to mark, and the submission still succeeded.
  server.route("POST", std::string(fake_service::playtests_path), [&](const fake_service::Request&) {
    // The handler takes the history lock while submit() waits for the reply, so a submission that
    // kept the lock during the request would collide with it here.
    auto guard = run_history_lock().acquire();
    EXPECT_TRUE(save_run_history(root, "build-a", LocalRuns{}));
    return Response::json(fake_service::playtest_receipt(submission_id));
  });
  EXPECT_TRUE(submit());
  // The history cannot be read back to mark the receipt.
  store(report());
  server.route("POST", std::string(fake_service::playtests_path), [&](const fake_service::Request&) {
    // A directory in place of the file makes the history unreadable after the service has
    // answered. The result must differ from unavailable, because the service did give its receipt.
    fs::remove(file);
    fs::create_directory(file);
    return Response::json(fake_service::playtest_receipt(submission_id));
  });
  EXPECT_EQ(submit().error(), codes::receipt_not_saved);
  fs::remove(file);
}

TEST_F(PlaytestService_, GroupsAreReadCappedAndChecked) {
  auto groups = playtest_groups(service, "build-a");
  ASSERT_TRUE(groups) << groups.error();
  EXPECT_EQ(*groups, *json::parse(fake_service::playtest_groups_document("build-a")));
  EXPECT_EQ(server.log_for(fake_service::playtests_path).back().target,
            "/api/v1/launcher/playtests?build=build-a");

  // Too long by one byte, empty, a leading dot and a space. They are refused before sending: the
  // log below holds two requests, one for "build-a" and one for the 201-byte id.
  for (const std::string& bad :
       {std::string(202, 'b'), std::string(), std::string(".build"), std::string("a b")}) {
    EXPECT_EQ(playtest_groups(service, bad).error(), codes::invalid_request);
  }
  const std::string longest(201, 'b');
  EXPECT_TRUE(playtest_groups(service, longest));
  EXPECT_EQ(server.log_for(fake_service::playtests_path).size(), 2u);

  // Builds a valid document of exactly the given size. The opening takes 20 bytes and the closing
  // quote and brace 2, so 1,048,576 needs 1,048,554 bytes of padding. A size below 22 would wrap
  // the subtraction.
  auto sized = [](std::size_t size) {
    std::string body = R"({"groups":[],"pad":")";
    body += std::string(size - body.size() - 2, 'x');
    return body + "\"}";
  };
  // The cap is inclusive: 1,048,576 bytes pass and one more is unavailable. The root must be an
  // object whose "groups" is an array; other keys are allowed and, as the comparison in the loop
  // shows, come back with the answer.
  struct Case {
    Response reply;
    std::optional<std::string_view> code;
  } cases[] = {
      {Response::json(R"({"groups":[],"note":{"a":1}})"), std::nullopt},
      {Response::json(sized(1024 * 1024)), std::nullopt},
      {Response::json(sized(1024 * 1024 + 1)), codes::unavailable},
      {Response::json(R"({"groups":{}})"), codes::unavailable},
      {Response::json(R"({"groups":null})"), codes::unavailable},
      {Response::json(R"({"other":[]})"), codes::unavailable},
      {Response::json(R"([{"groups":[]}])"), codes::unavailable},
      {Response::text(404), codes::unavailable},
      {Response::redirect(302, "https://127.0.0.1:9/"), codes::unavailable},
      {Response::text(500), codes::unavailable},
      {Response::text(400), codes::invalid_request},
      {Response::text(429), codes::rate_limited},
  };
  for (const Case& c : cases) {
    server.script(std::string(fake_service::playtests_path), {c.reply});
    auto answer = playtest_groups(service, "build-a");
    if (c.code) {
      EXPECT_EQ(answer.error(), *c.code) << c.reply.status;
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, *json::parse(c.reply.body));
    }
  }
}

// Through the runner: a recorded run submitted once, its receipt stored, a second submission answered without
// sending, a report older than 30 days refused, and the groups.
TEST(PlaytestCommands, SubmitAndGroupsThroughTheBridge) {
  fake_service::Server server;
  fake_service::add_playtest_routes(server);
  ASSERT_EQ(server.start(), std::nullopt);
  const fs::path data = fs::temp_directory_path() / ("playtests-bridge-" + std::to_string(::getpid()));
  fs::remove_all(data);
  {
    // The block releases the guard before the runner process starts to work on the same history.
    auto guard = run_history_lock().acquire();
    RunReport expired = report();
    expired.id = "run-0";
    expired.submission_id = "5f2b8c1e-9d4a-4b6f-a1c2-0e9d8f7a6b5c";
    // Has its own submission id, because the summary sent for it must fail on age and not on a
    // foreign id.
    expired.first_attempt = now_ms() - 31 * day_ms;
    LocalRuns runs;
    runs.reports = {report(), expired};
    // The data folder was removed and not created again, so saving has to create the missing
    // folders itself.
    ASSERT_TRUE(save_run_history(data / "managed-builds", "build-a", runs));
  }
  testing::BridgeProcess p({"--data-dir", data.string(), "--service-origin", server.origin()});
  const std::string args = R"({"reportId":"run-1","confirmed":true,"summary":)" + summary_text() + "}";
  EXPECT_EQ(
      p.call("submit_playtest", R"({"reportId":"run-1","confirmed":false,"summary":)" + summary_text() + "}")
          .error(),
      codes::not_started);
  // A successful submission carries no value, which the bridge answers as null. The repeat gets
  // the same answer from the stored receipt, hence the single request below.
  EXPECT_EQ(p.call("submit_playtest", args).text, "null");
  EXPECT_EQ(p.call("submit_playtest", args).text, "null");
  EXPECT_EQ(server.log_for(fake_service::playtests_path).size(), 1u);
  EXPECT_TRUE(find_run_report(data / "managed-builds", "build-a", "run-1")->received);

  std::string old = summary_text();
  // Without the swapped id the summary would not belong to "run-0", and the refusal would not show
  // the expiry.
  old.replace(old.find(submission_id), submission_id.size(), "5f2b8c1e-9d4a-4b6f-a1c2-0e9d8f7a6b5c");
  EXPECT_EQ(
      p.call("submit_playtest", R"({"reportId":"run-0","confirmed":true,"summary":)" + old + "}").error(),
      codes::expired);
  // Refused in the bridge before any request: 59.95, schemaVersion 1.0, a twentieth key.
  for (auto [from, to] : {std::pair{"\"avgFps\":60.0", "\"avgFps\":59.95"},
                          std::pair{"\"schemaVersion\":1", "\"schemaVersion\":1.0"},
                          std::pair{"\"mods\":", "\"extra\":1,\"mods\":"}}) {
    // The report already has its receipt, so a bad summary let through as equal to the pinned one
    // could succeed without a request. That is why the reply itself is checked as well as the log.
    // A search text missing from the summary makes replace() throw.
    std::string bad = summary_text();
    bad.replace(bad.find(from), std::string_view(from).size(), to);
    auto reply = p.call("submit_playtest", R"({"reportId":"run-1","confirmed":true,"summary":)" + bad + "}");
    EXPECT_FALSE(reply.ok) << bad;
  }
  // Counted before the groups are read, since those requests are logged under the same path.
  EXPECT_EQ(server.log_for(fake_service::playtests_path).size(), 1u);

  auto groups = p.call("playtest_groups", R"({"buildId":"build-a"})");
  ASSERT_TRUE(groups.ok) << groups.text;
  EXPECT_EQ(groups.value, *json::parse(fake_service::playtest_groups_document("build-a")));
  EXPECT_EQ(p.call("playtest_groups", R"({"buildId":".hidden"})").error(), codes::invalid_request);
  server.script(std::string(fake_service::playtests_path), {Response::text(429)});
  EXPECT_EQ(p.call("playtest_groups", R"({"buildId":"build-a"})").error(), codes::rate_limited);
  fs::remove_all(data);
}

}  // namespace
}  // namespace quillmere::playtests

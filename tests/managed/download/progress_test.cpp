/*
 * Checks the text of the progress records and how often a ProgressReporter sends them. A small
 * collector stands in for the channel and the tests count what arrives. They run against the real
 * clock: calls made back to back must fall within one 120 ms interval, and a sleep moves past it.
 */
#include <thread>

#include <gtest/gtest.h>

#include "managed/download/progress.hpp"

namespace quillmere::managed {
namespace {

using namespace std::chrono_literals;

// The sink keeps a pointer to this object, so it must stay in place while a reporter uses it.
// Without a lock, it suits a single thread only.
struct Sent {
  std::vector<std::string> records;
  ProgressSink sink() {
    return [this](std::string json) { records.push_back(std::move(json)); };
  }
};

TEST(Progress, RecordsAreCompactWithTheirKeysInOrder) {
  EXPECT_EQ(progress_json({"verifying", 10, 10}),
            R"({"phase":"verifying","receivedBytes":10,"totalBytes":10})");
  Sent sent;
  send_preparing_progress(sent.sink(), 99);
  send_verifying_progress(sent.sink(), 99, 99);
  EXPECT_EQ(sent.records,
            (std::vector<std::string>{R"({"phase":"preparing","receivedBytes":0,"totalBytes":99})",
                                      R"({"phase":"verifying","receivedBytes":99,"totalBytes":99})"}));
  send_verifying_progress(nullptr, 1, 1);  // no channel: nothing to do, nothing fails
}

TEST(Progress, OneRecordPer120MillisecondsExceptAtTheEnds) {
  Sent sent;
  ProgressReporter reporter(ProgressReporter::Form::install, 1000, sent.sink());
  reporter.emit_start(0, false);
  reporter.emit_chunk(100, false);
  reporter.emit_chunk(200, false);
  // 100 and 200 fall within the interval and are dropped. 1000 equals the total, so it is sent
  // without waiting.
  reporter.emit_chunk(1000, false);
  EXPECT_EQ(sent.records.size(), 2u);  // the start and the last byte
  std::this_thread::sleep_for(130ms);
  reporter.emit_chunk(300, false);
  EXPECT_EQ(sent.records.size(), 3u);
}

TEST(Progress, OnlyTheInstallFormSendsAPhaseChangeAtOnce) {
  for (auto form : {ProgressReporter::Form::install, ProgressReporter::Form::manual}) {
    Sent sent;
    ProgressReporter reporter(form, 1000, sent.sink());
    reporter.emit_start(0, false);
    reporter.emit_chunk(400, false);
    reporter.emit_start(400, true);  // a resumed attempt within the interval
    reporter.emit_chunk(500, true);
    // Install sends the start and the resumed start; manual sends only the first start. The chunks
    // at 400 and 500 come too soon in both forms.
    const std::size_t expected = form == ProgressReporter::Form::install ? 2u : 1u;
    EXPECT_EQ(sent.records.size(), expected);
    if (form == ProgressReporter::Form::install) {
      EXPECT_EQ(sent.records.back(), R"({"phase":"resuming","receivedBytes":400,"totalBytes":1000})");
    }
  }
}

}  // namespace
}  // namespace quillmere::managed

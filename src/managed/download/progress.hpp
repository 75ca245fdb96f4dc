// The progress records a download sends to the page: {phase, receivedBytes, totalBytes}, compact JSON, about
// one per 120 ms. A record that cannot be delivered is dropped; progress never fails a job.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::bridge {
class ProgressChannel;
}

namespace quillmere::managed {

struct TransferProgress {
  std::string_view phase;  // "preparing", "downloading", "resuming" or "verifying"
  std::uint64_t received_bytes = 0;
  std::uint64_t total_bytes = 0;
};

[[nodiscard]] std::string progress_json(const TransferProgress& progress);

// Delivers one record's JSON text; failures are the sink's to ignore.
using ProgressSink = std::function<void(std::string json)>;
[[nodiscard]] ProgressSink channel_sink(const bridge::ProgressChannel& channel);

inline constexpr std::chrono::milliseconds progress_interval{120};

// One job's reporter. The install form also sends at once when the phase changes ("downloading" to
// "resuming"); the manual form only ever waits out the interval.
class ProgressReporter {
 public:
  enum class Form : std::uint8_t { install, manual };
  using Clock = std::chrono::steady_clock;

  ProgressReporter(Form form, std::uint64_t total_bytes, ProgressSink sink)
      : form_(form), total_(total_bytes), sink_(std::move(sink)) {}

  [[nodiscard]] std::uint64_t total_bytes() const { return total_; }

  // The record at the start of each accepted response: sent unless one of the same kind went out less than
  // 120 ms ago and `bytes` is neither 0 nor the total.
  void emit_start(std::uint64_t bytes, bool resuming);
  // The record after a chunk: sent at the total, for the first record, on a phase change (install form),
  // or once 120 ms have passed.
  void emit_chunk(std::uint64_t bytes, bool resuming);

 private:
  struct Last {
    Clock::time_point at;
    bool resuming = false;
  };
  void send(std::uint64_t bytes, bool resuming);
  [[nodiscard]] bool phase_changed(bool resuming) const;

  Form form_;
  std::uint64_t total_;
  ProgressSink sink_;
  std::optional<Last> last_;
};

// The manual download's two fixed records.
void send_preparing_progress(const ProgressSink& sink, std::uint64_t file_size);
void send_verifying_progress(const ProgressSink& sink, std::uint64_t received, std::uint64_t total);

}  // namespace quillmere::managed

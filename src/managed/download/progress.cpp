/*
 * Turns transfer state into JSON records and limits how often they go out. ProgressReporter
 * decides from the time and phase of the last record whether a new one is due, and send both
 * delivers it and restarts the interval. The preparing and verifying records bypass that limit.
 */
#include "managed/download/progress.hpp"

#include "json/write.hpp"
#include "bridge/reply.hpp"

namespace quillmere::managed {

std::string progress_json(const TransferProgress& progress) {
  std::string out = "{\"phase\":";
  json::write_string(progress.phase, out);
  out += ",\"receivedBytes\":";
  json::write_unsigned(progress.received_bytes, out);
  out += ",\"totalBytes\":";
  json::write_unsigned(progress.total_bytes, out);
  out += "}";
  return out;
}

ProgressSink channel_sink(const bridge::ProgressChannel& channel) {
  // The channel is captured by value, so the sink does not depend on the caller's reference
  // staying alive.
  return [channel](std::string json) { (void)channel.send_json(std::move(json)); };
}

bool ProgressReporter::phase_changed(bool resuming) const {
  return form_ == Form::install && last_ && last_->resuming != resuming;
}

void ProgressReporter::emit_start(std::uint64_t bytes, bool resuming) {
  // With a total of 1000, a start at 400 sent 50 ms after the previous record is dropped, while a
  // start at 0 or 1000 goes out regardless.
  const bool quiet = bytes != 0 && bytes != total_ && last_ && !phase_changed(resuming) &&
                     Clock::now() - last_->at < progress_interval;
  if (!quiet) send(bytes, resuming);
}

void ProgressReporter::emit_chunk(std::uint64_t bytes, bool resuming) {
  if (bytes == total_ || !last_ || phase_changed(resuming) || Clock::now() - last_->at >= progress_interval) {
    send(bytes, resuming);
  }
}

void ProgressReporter::send(std::uint64_t bytes, bool resuming) {
  if (sink_) sink_(progress_json({resuming ? "resuming" : "downloading", bytes, total_}));
  // The time is noted even without a sink.
  last_ = Last{Clock::now(), resuming};
}

void send_preparing_progress(const ProgressSink& sink, std::uint64_t file_size) {
  if (sink) sink(progress_json({"preparing", 0, file_size}));
}

void send_verifying_progress(const ProgressSink& sink, std::uint64_t received, std::uint64_t total) {
  if (sink) sink(progress_json({"verifying", received, total}));
}

}  // namespace quillmere::managed

/*
 * Runs one download from a list of mirrors to a verified, renamed file. download_into_partial
 * loops over mirrors and attempts; each attempt that needs the network goes through fetch, which
 * gives every redirect hop its own Attempt. The client calls back into that Attempt, which judges
 * the head, writes the body and records why it stopped. The resume offset is the partial file's
 * length, read again before each attempt, so bytes written before a failure count without further
 * bookkeeping. A TrailingCheck follows the writes, which can spare a second read of the whole file
 * for its digest.
 */
#include "managed/download/resumable_download.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "managed/download/mirror_urls.hpp"
#include "managed/download/partial_file.hpp"
#include "managed/download/trailing_check.hpp"
#include "managed/files/digest.hpp"
#include "platform/files.hpp"

namespace quillmere::managed {

namespace {

using Clock = std::chrono::steady_clock;
using Result = std::expected<void, ManagedError>;

inline constexpr std::size_t chunk_bytes = 65536;

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return low(x) == low(y);
  });
}

// HTTP header names ignore case. The first match wins when a header is repeated, and the pointer
// is into `headers`, so it must not outlive them.
const std::string* find_header(const ResponseHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_case(key, name)) return &value;
  }
  return nullptr;
}

// Visible ASCII and tab only: any other byte makes the header count as missing.
bool visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before it happens: with 1844674407370955161 read so far, a final 5 gives
    // exactly UINT64_MAX and passes, while a final 6 lowers the limit to 1844674407370955160 and
    // is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Holds references to the caller's arguments and to locals of download_into_partial, so it must
// not outlive that call.
struct Job {
  const DownloadTarget& target;
  const platform::UniqueFd& file;
  TransferControl& control;
  ThrottleClock& clock;
  double cap;
  ProgressReporter& reporter;
  const DownloadNetwork& network;
  TrailingCheck& trailing;
};

// One request and its response, judged and written as it arrives.
class Attempt final : public ResponseHandler {
 public:
  Attempt(Job& job, std::uint64_t on_disk, bool slow_switch)
      : job_(job), on_disk_(on_disk), slow_switch_(slow_switch), last_activity_(Clock::now()) {}

  // Set when this attempt is judged a failure. It stays empty for a followed redirect, a good body
  // and a plain transport error, which fetch tells apart by `location`, `accepted` and `received`.
  std::optional<ManagedError> outcome;
  std::optional<std::string> location;  // set for a redirect
  bool accepted = false;
  std::uint64_t start = 0;  // S: where this response's body begins in the file
  std::uint64_t received = 0;

  bool on_head(int status, const ResponseHeaders& headers) override {
    last_activity_ = Clock::now();
    if (is_redirect_status(status)) {
      // A redirect status without a Location header is not followed; it falls through to the plain
      // download failure below.
      if (const std::string* where = find_header(headers, "location")) {
        location = *where;
        return false;
      }
    }
    if (!check()) return false;
    const std::uint64_t size = job_.target.size;
    if (status == 200) {
      start = 0;
    } else if (status == 206 && on_disk_ > 0 && exact_range(headers)) {
      start = on_disk_;
    } else if (status == 206 || status == 416) {
      // A 206 lands here when its extent is wrong or when nothing was on disk to resume.
      // size_mismatch makes the caller empty the file and, if it held bytes before, ask again from
      // byte 0.
      return fail(ManagedError::size_mismatch);
    } else if (status == 404 || status == 410) {
      return fail(ManagedError::asset_unavailable);
    } else {
      return fail(ManagedError::download);
    }
    // A transfer coding frames the body itself; a Content-Length beside it means nothing (RFC 9112 6.3).
    const std::string* length =
        find_header(headers, "transfer-encoding") ? nullptr : find_header(headers, "content-length");
    if (length) {
      // For a size of 1000 resumed at 400 the length must be 600. An unreadable length parses to
      // nullopt, which also compares unequal and fails.
      if (parse_length(*length) != size - start) return fail(ManagedError::size_mismatch);
    }
    job_.trailing.restart_at(start);  // before the file changes under the reader
    if (start == 0 && !platform::truncate_file(job_.file, 0)) return fail(ManagedError::io);
    accepted = true;
    received = start;
    window_start_ = Clock::now();
    // Counting starts at `start`, so bytes from earlier attempts do not make this mirror look
    // fast.
    window_bytes_ = start;
    job_.reporter.emit_start(start, start > 0);
    return true;
  }

  bool on_data(std::span<const std::byte> bytes) override {
    // Body bytes of a redirect or a refused response must never reach the file.
    if (outcome || !accepted) return false;
    const std::uint64_t size = job_.target.size;
    while (!bytes.empty()) {
      if (!check()) return false;
      if (received == size) {
        // Bytes beyond the declared size: this response is not the file.
        return cut_back(ManagedError::size_mismatch);
      }
      // Small pieces keep the control and pacing checks frequent: 150000 arriving bytes become
      // 65536, 65536 and 18928. The second bound stops the write exactly at the declared size, so
      // any surplus is caught on the next turn.
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>({bytes.size(), size - received, chunk_bytes}));
      if (!platform::write_all(job_.file, bytes.first(take))) {
        // A failed write may have left part of the piece behind, so the running hash can no longer
        // be matched to the file.
        job_.trailing.forget();
        return fail(ManagedError::io);
      }
      job_.trailing.wrote(take);
      bytes = bytes.subspan(take);
      // A pause during this wait returns before `received` advances, although the piece is already
      // on disk. Nothing is lost, since the next attempt measures the file.
      if (auto paced = throttle_transfer(job_.clock, take, job_.cap, job_.control); !paced) {
        return fail(paced.error());
      }
      received += take;
      last_activity_ = Clock::now();
      job_.reporter.emit_chunk(received, start > 0);
      // A finished body is not dropped for being slow, hence the size test first.
      if (received < size && slow_mirror()) return fail(ManagedError::download);
    }
    return true;
  }

  bool on_tick() override {
    if (outcome) return false;
    if (!check()) return false;
    // The activity time is first set when the Attempt is constructed, so waiting for the response
    // head counts against the same limit as a stalled body.
    if (Clock::now() - last_activity_ > job_.network.timings.read) return fail(ManagedError::download);
    return true;
  }

  // A failure of the transport after the last expected byte: what this response wrote is not trusted.
  Result failed_after_body() {
    // With fewer bytes than expected the partial file is left as it is and can be resumed. A
    // full-length file would instead be taken as complete by the next attempt, which is why it is
    // cut back.
    if (accepted && received == job_.target.size) {
      cut_back(ManagedError::download);
      return std::unexpected(*outcome);
    }
    return std::unexpected(ManagedError::download);
  }

 private:
  bool check() {
    if (auto ok = check_transfer(job_.control); !ok) return fail(ok.error());
    return true;
  }

  bool fail(ManagedError code) {
    outcome = code;
    return false;
  }

  // Removes only what this response wrote: a response that resumed at 400 leaves the first 400
  // bytes. A failed truncation replaces `code` with io.
  bool cut_back(ManagedError code) {
    job_.trailing.forget();
    if (!platform::truncate_file(job_.file, start)) return fail(ManagedError::io);
    received = start;
    return fail(code);
  }

  bool exact_range(const ResponseHeaders& headers) const {
    const std::string* range = find_header(headers, "content-range");
    if (!range || !visible_ascii(*range)) return false;
    const std::uint64_t size = job_.target.size;
    // With 400 bytes on disk out of 1000 the only accepted value is "bytes 400-999/1000"; even an
    // unknown total written as "*" is refused.
    return *range ==
           "bytes " + std::to_string(on_disk_) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
  }

  // Checked after each chunk: over every whole window, a mirror that stays below the floor is left for the
  // next one (only when one follows and no cap slows the transfer on purpose).
  bool slow_mirror() {
    const auto now = Clock::now();
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - window_start_);
    if (whole < job_.network.timings.slow_window) return false;
    // The floor grows with the time really elapsed: by default 12 whole seconds need 393216 bytes,
    // and 13 need 425984.
    const auto floor = job_.network.timings.slow_bytes_per_second * static_cast<std::uint64_t>(whole.count());
    if (slow_switch_ && received - window_bytes_ < floor) return true;
    // Each judged window starts afresh, so an early burst cannot hide a later slowdown.
    window_start_ = now;
    window_bytes_ = received;
    return false;
  }

  Job& job_;
  std::uint64_t on_disk_;  // P
  bool slow_switch_;
  Clock::time_point last_activity_;
  Clock::time_point window_start_;
  std::uint64_t window_bytes_ = 0;
};

// One attempt on one mirror, following the redirects the source rules allow.
Result fetch(DownloadClient& client, Job& job, const url::Url& url, std::uint64_t on_disk, bool slow_switch) {
  // Holds the requested URLs in order; the last one is both the next request and the base for a
  // relative Location.
  std::vector<url::Url> visited{url};
  for (;;) {
    Attempt attempt(job, on_disk, slow_switch);
    const TransportEnd end = client.get(visited.back().href(), on_disk, attempt);
    // Looked at before `end`, because on_head stops the transfer on purpose at a redirect. That
    // response wrote nothing, so `on_disk` still holds for the next hop.
    if (attempt.location) {
      auto next = url::parse(*attempt.location, visited.back());
      if (!next || !check_asset_redirect(*next, visited, job.network.hosts)) {
        return std::unexpected(ManagedError::download);
      }
      visited.push_back(std::move(*next));
      if (auto ok = check_transfer(job.control); !ok) return ok;
      continue;
    }
    if (attempt.outcome) return std::unexpected(*attempt.outcome);
    if (end != TransportEnd::complete) return attempt.failed_after_body();
    // A connection that ends normally can still be short, for example when no Content-Length was
    // sent.
    if (!attempt.accepted || attempt.received != job.target.size)
      return std::unexpected(ManagedError::download);
    return check_transfer(job.control);
  }
}

Result flush(const platform::UniqueFd& file) {
  if (!platform::sync(file)) return std::unexpected(ManagedError::io);
  return {};
}

// Flushes, then answers `code`; a failed flush turns it into "io".
Result flush_and_fail(const platform::UniqueFd& file, ManagedError code) {
  if (auto ok = flush(file); !ok) return ok;
  return std::unexpected(code);
}

std::expected<std::uint64_t, ManagedError> length_of(const platform::UniqueFd& file) {
  auto info = platform::probe(file);
  if (!info) return std::unexpected(ManagedError::io);
  return info->size;
}

Result download_into_partial(DownloadClient& client, const std::vector<url::Url>& urls,
                             const DownloadTarget& target, TransferControl& control, ThrottleClock& clock,
                             double speed_cap_mbps, ProgressReporter& reporter,
                             const DownloadNetwork& network) {
  auto opened = open_partial_file(target.partial);
  if (!opened) return std::unexpected(opened.error());
  platform::UniqueFd file = std::move(*opened);
  auto length = length_of(file);
  if (!length) return std::unexpected(length.error());
  // A file longer than the target cannot be a prefix of it, so nothing in it is worth resuming.
  if (*length > target.size && !platform::truncate_file(file, 0)) return std::unexpected(ManagedError::io);

  TrailingCheck trailing(target.partial);
  Job job{target, file, control, clock, speed_cap_mbps, reporter, network, trailing};
  // Each failed attempt overwrites this, so the last one decides the final answer; with an empty
  // URL list the starting value stands.
  ManagedError outcome = ManagedError::download;
  for (std::size_t index = 0; index < urls.size(); ++index) {
    // The budget is per mirror: a lone mirror gets three tries in all, and only download failures
    // spend it.
    int retries = urls.size() == 1 ? 2 : 0;
    // Leaving a slow mirror makes sense only if another follows, and under a speed cap the
    // slowness may be our own.
    const bool slow_switch = index + 1 < urls.size() && speed_cap_mbps == 0.0;
    for (;;) {
      if (auto ok = check_transfer(control); !ok) return flush_and_fail(file, ok.error());
      auto on_disk = length_of(file);
      if (!on_disk) return std::unexpected(on_disk.error());
      const std::uint64_t at_start = *on_disk;
      // A file already at full length, perhaps from a run stopped just before the rename, skips
      // the network and goes straight to the digest.
      Result result =
          at_start == target.size ? Result{} : fetch(client, job, urls[index], at_start, slow_switch);
      if (result) {
        // Contents must be on disk before the rename, or a power loss could leave the final name
        // on incomplete data.
        if (auto ok = flush(file); !ok) return ok;
        std::expected<std::string, ManagedError> digest = std::unexpected(ManagedError::io);
        if (auto kept = trailing.digest_of(target.size)) {
          digest = std::move(*kept);
        } else {
          // Needed whenever the follower missed bytes, as when the partial file was begun by an
          // earlier run: the whole file is read again.
          digest = file_sha256_hex(target.partial);
        }
        if (!digest) return std::unexpected(digest.error());
        if (*digest == target.digest) {
          // Last point at which the control can stop the job; the full partial file then stays for
          // the next run.
          if (auto finished = finish_transfer(control); !finished) return finished;
          trailing.stop();
          file.reset();
          if (!platform::rename_replace(target.partial, target.final_path))
            return std::unexpected(ManagedError::io);
          if (!platform::sync_directory(target.final_path.parent_path()))
            return std::unexpected(ManagedError::io);
          return {};
        }
        result = std::unexpected(ManagedError::digest_mismatch);
      }
      outcome = result.error();
      if (outcome == ManagedError::size_mismatch || outcome == ManagedError::digest_mismatch) {
        trailing.forget();
        if (!platform::truncate_file(file, 0)) return std::unexpected(ManagedError::io);
        // The old bytes may have been at fault rather than this mirror. The file is now empty, so
        // the same mismatch next time finds `at_start` at 0 and moves on.
        if (at_start > 0) continue;  // once more from byte 0, outside the retry budget
        break;
      }
      if (outcome == ManagedError::download) {
        if (retries > 0) {
          --retries;
          continue;
        }
        break;
      }
      // Retrying a missing asset on the same mirror is pointless, but another mirror may have it.
      // What remains below, such as a pause, a cancel or a disk error, would stop every mirror
      // alike and ends the job.
      if (outcome == ManagedError::asset_unavailable) break;
      return flush_and_fail(file, outcome);
    }
  }
  if (auto ok = flush(file); !ok) return ok;
  auto left = length_of(file);
  if (!left) return std::unexpected(left.error());
  // Tells the caller that there are bytes to resume from; other outcomes, and an empty file, keep
  // their own code.
  if (outcome == ManagedError::download && *left > 0)
    return std::unexpected(ManagedError::download_interrupted);
  return std::unexpected(outcome);
}

}  // namespace

std::expected<void, ManagedError> download_with_resume(DownloadClient& client,
                                                       const std::vector<url::Url>& urls,
                                                       const DownloadTarget& target, TransferControl& control,
                                                       ThrottleClock& clock, double speed_cap_mbps,
                                                       ProgressReporter& reporter,
                                                       const DownloadNetwork& network) {
  // Checked before the partial file is opened, so a job already paused or cancelled creates
  // nothing.
  if (auto ok = check_transfer(control); !ok) return ok;
  // A pause, a cancel or a failure keeps what was fetched: the next download of the same file resumes it, and
  // after a cancel the front end asks for it to be discarded.
  return download_into_partial(client, urls, target, control, clock, speed_cap_mbps, reporter, network);
}

std::expected<void, ManagedError> run_blocking_download(const std::vector<url::Url>& urls,
                                                        const DownloadTarget& target,
                                                        TransferControl& control, ThrottleClock& clock,
                                                        double speed_cap_mbps, ProgressReporter& reporter,
                                                        const DownloadNetwork& network) {
  DownloadClientSettings settings;
  settings.connect_timeout = network.timings.connect;
  settings.trusted_roots_pem = network.trusted_roots_pem;
  settings.connect_to = network.connect_to;
  auto client = DownloadClient::create(settings);
  if (!client) return std::unexpected(ManagedError::download);
  return download_with_resume(*client, urls, target, control, clock, speed_cap_mbps, reporter, network);
}

}  // namespace quillmere::managed

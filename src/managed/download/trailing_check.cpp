/*
 * Hashes the partial file on a second thread while the downloader is still appending to it. The
 * downloader reports events through restart_at, wrote and forget; run reads the new bytes back
 * from disk and feeds the hasher, and digest_of waits for it to catch up. The mutex guards the
 * counters but is released for reading, hashing and syncing. generation_ marks each restart, so
 * work begun on older contents can be recognised and dropped.
 */
#include "managed/download/trailing_check.hpp"

#include <algorithm>
#include <vector>

#include "platform/files.hpp"

namespace quillmere::managed {

namespace {

constexpr std::size_t read_piece = 1 << 20;
constexpr std::uint64_t flush_every = 64ull << 20;

}  // namespace

TrailingCheck::TrailingCheck(const std::filesystem::path& partial) {
  // If the file cannot be opened no thread starts, digest_of answers nullopt and the caller hashes
  // the file itself.
  if (auto opened = platform::open_file(partial, platform::OpenMode::read)) file_ = std::move(*opened);
  if (file_) thread_ = std::thread([this] { run(); });
}

TrailingCheck::~TrailingCheck() {
  // Destroying a joinable thread ends the program, so early returns in the downloader rely on this
  // call.
  stop();
}

void TrailingCheck::stop() {
  if (!thread_.joinable()) return;
  // A plain flag under the mutex rather than a stop token: the Windows tree's C++ library takes the token's
  // callbacks through a semaphore that was seen to miss a wake-up there.
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TrailingCheck::restart_at(std::uint64_t offset) {
  {
    std::lock_guard lock(mutex_);
    if (offset == 0) {
      ++generation_;
      written_ = 0;
      following_ = file_.valid();
    } else if (written_ != offset) {
      following_ = false;
    }
  }
  changed_.notify_all();
}

void TrailingCheck::wrote(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    if (!following_) return;
    written_ += bytes;
  }
  changed_.notify_all();
}

void TrailingCheck::forget() {
  {
    std::lock_guard lock(mutex_);
    following_ = false;
    ++generation_;
  }
  changed_.notify_all();
}

std::optional<std::string> TrailingCheck::digest_of(std::uint64_t size) {
  std::unique_lock lock(mutex_);
  if (!following_ || written_ != size || !thread_.joinable()) return std::nullopt;
  changed_.wait(lock, [&] {
    // A failed read clears following_ and wakes this wait, so it cannot hang on bytes that will
    // never be hashed.
    return stopping_ || !following_ || (hashed_generation_ == generation_ && hashed_ == written_);
  });
  if (!following_ || !hasher_ || hashed_generation_ != generation_ || hashed_ != written_) return std::nullopt;
  const auto digest = hasher_->finish();
  hasher_.reset();
  // finish consumed the hasher, so a second call must answer nullopt until a restart.
  following_ = false;
  return encode_hex_lower(std::span<const std::byte>(digest));
}

void TrailingCheck::run() {
  std::vector<std::byte> buffer(read_piece);
  std::uint64_t since_flush = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] {
      return stopping_ || (following_ && (hashed_generation_ != generation_ || hashed_ < written_));
    });
    if (stopping_) return;
    if (hashed_generation_ != generation_) {
      hasher_.emplace();
      hashed_ = 0;
      hashed_generation_ = generation_;
    }
    const std::uint64_t generation = generation_;
    const std::uint64_t from = hashed_;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(written_ - from, read_piece));
    lock.unlock();
    auto got = platform::read_at(file_, std::span(buffer).first(want), from);
    const bool read_all = got && *got == want;
    // Only this thread touches the hasher; a chunk read across a restart is dropped below, before use.
    lock.lock();
    // The file was restarted or given up during the read, so the buffer may hold bytes that no
    // longer belong to it.
    if (generation != generation_) continue;
    if (!read_all) {
      following_ = false;
      changed_.notify_all();
      continue;
    }
    lock.unlock();
    hasher_->update(std::span<const std::byte>(buffer).first(want));
    since_flush += want;
    // Syncing along the way leaves less for the downloader's own sync at the end, whose result is
    // the one that counts.
    if (since_flush >= flush_every) {
      since_flush = 0;
      (void)platform::sync(file_);
    }
    lock.lock();
    // If the generation moved during the update, the hasher holds stale bytes, but the next turn
    // replaces it before hashing more.
    if (generation == generation_) hashed_ = from + want;
    changed_.notify_all();
  }
}

}  // namespace quillmere::managed

// Reads the partial file back while the download writes it: hashes it from byte 0 and asks the system to
// write it to disk, on a thread of its own, a little behind the writer. When the last byte has arrived the
// verification then only waits for the tail instead of reading and flushing the whole file after the
// transfer. What is hashed is what is on disk (read back through the file system), exactly as a hash after
// the download would see it.
//
// The writer tells it where each response starts and how much it wrote; any cut in the file (a truncation,
// or a resumed response whose start it has not followed) ends its knowledge, and the caller then hashes the
// file the plain way. Flushing here is only a head start: the caller's own flush before verifying is what
// counts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "managed/files/digest.hpp"
#include "platform/unique_fd.hpp"

namespace quillmere::managed {

class TrailingCheck {
 public:
  explicit TrailingCheck(const std::filesystem::path& partial);
  TrailingCheck(const TrailingCheck&) = delete;
  TrailingCheck& operator=(const TrailingCheck&) = delete;
  ~TrailingCheck();

  // A response whose body goes to the file from `offset`. From 0 it starts over; elsewhere it continues
  // only when it follows on exactly from what was written before.
  void restart_at(std::uint64_t offset);
  // `bytes` more were appended to the file.
  void wrote(std::uint64_t bytes);
  // The file is about to be cut or rewritten in a way this does not follow.
  void forget();
  // The SHA-256 of the first `size` bytes, once they have all been read back; none when it lost track.
  [[nodiscard]] std::optional<std::string> digest_of(std::uint64_t size);
  // Ends the thread (waiting for a read or flush in progress).
  void stop();

 private:
  void run();

  platform::UniqueFd file_;  // read-only, for reading back and flushing
  std::mutex mutex_;
  std::condition_variable changed_;
  // Under mutex_:
  std::uint64_t generation_ = 0;  // bumped at every start from 0
  bool following_ = false;
  std::uint64_t written_ = 0;  // bytes from 0 in this generation
  std::uint64_t hashed_ = 0;   // bytes of this generation fed to the hasher
  std::uint64_t hashed_generation_ = 0;
  std::optional<Sha256> hasher_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts after, and stops before, everything it uses
};

}  // namespace quillmere::managed

// Replies and progress channels of one request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "json/value.hpp"

namespace quillmere::bridge {

// Where the shell delivers what a request produces. Implemented by the web view's message layer and by the
// headless runner. Every function may be called from any thread.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // `json` is the reply's JSON text; `ok` tells a success value from an error value.
  virtual void reply(std::uint64_t request_id, bool ok, std::string json) = 0;
  virtual void channel_message(std::uint64_t request_id, std::uint64_t channel_id, std::uint64_t index,
                               std::string json) = 0;
  virtual void channel_end(std::uint64_t request_id, std::uint64_t channel_id, std::uint64_t count) = 0;
};

// Answers one request exactly once. Movable, not copyable; a handle dropped without an answer answers with
// an error so that no caller waits forever.
class ReplyHandle {
 public:
  ReplyHandle() = default;
  ReplyHandle(std::shared_ptr<MessageSink> sink, std::uint64_t request_id)
      : sink_(std::move(sink)), id_(request_id) {}
  ReplyHandle(ReplyHandle&& other) noexcept { *this = std::move(other); }
  ReplyHandle& operator=(ReplyHandle&& other) noexcept;
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle();

  void ok(std::string json);
  void err(std::string json);
  bool answered() const { return !sink_; }
  std::uint64_t request_id() const { return id_; }
  const std::shared_ptr<MessageSink>& sink() const { return sink_; }

 private:
  std::shared_ptr<MessageSink> sink_;
  std::uint64_t id_ = 0;
};

// A progress channel created by the page and passed as an argument. Messages are numbered in the order they
// are sent, from any thread; when the last copy of the channel goes away the page is told how many were sent.
class ProgressChannel {
 public:
  ProgressChannel() = default;
  ProgressChannel(std::shared_ptr<MessageSink> sink, std::uint64_t request_id, std::uint64_t channel_id);

  // Sends one message (compact JSON). False when the channel is not connected.
  bool send(const json::Value& message) const;
  bool send_json(std::string json) const;
  std::uint64_t id() const;
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  struct State {
    std::shared_ptr<MessageSink> sink;
    std::uint64_t request_id = 0;
    std::uint64_t channel_id = 0;
    std::mutex mutex;  // numbering and delivery happen together, so indices arrive in order
    std::uint64_t next = 0;
    ~State();
  };
  std::shared_ptr<State> state_;
};

}  // namespace quillmere::bridge

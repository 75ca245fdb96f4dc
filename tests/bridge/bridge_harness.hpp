// An in-process bridge for tests of the router itself: a router over an App whose host and sink record
// everything, so a test can attach its own bodies to catalogue commands.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/router.hpp"

namespace quillmere::bridge::testing {

// Collects the replies and channel lines a router produces and lets a test block until a chosen
// request is answered. Bridge hands one Recorder to its App and to the ReplyHandle of each
// request, dispatches under a fresh id, then waits on that id. One mutex guards both answers and
// lines, so replies may arrive on a thread other than the waiting one.
class Recorder final : public MessageSink, public AppHost {
 public:
  struct Answer {
    bool ok;
    std::string json;
  };
  struct ChannelLine {
    std::uint64_t request, channel, index;
    bool end;
    std::string json;
  };

  void reply(std::uint64_t id, bool ok, std::string json) override {
    std::lock_guard lock(mutex_);
    // Appended, not overwritten, so a second reply to one id shows in answer_count while wait
    // still returns the first.
    answers_[id].push_back({ok, std::move(json)});
    changed_.notify_all();
  }
  void channel_message(std::uint64_t r, std::uint64_t c, std::uint64_t i, std::string json) override {
    std::lock_guard lock(mutex_);
    // No notify here: wait looks at answers_ alone, so a test reading lines() has to synchronise
    // on a reply first.
    lines_.push_back({r, c, i, false, std::move(json)});
  }
  void channel_end(std::uint64_t r, std::uint64_t c, std::uint64_t count) override {
    std::lock_guard lock(mutex_);
    // An end line keeps the count in its index field and leaves the text empty.
    lines_.push_back({r, c, count, true, {}});
  }
  void emit(std::string_view, std::string) override {}
  void exit(int) override {}

  Answer wait(std::uint64_t id, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a reply that came before this call is returned
    // at once.
    if (!changed_.wait_for(lock, timeout, [&] { return answers_.contains(id); }))
      return {false, "<no reply>"};
    return answers_[id].front();
  }
  std::size_t answer_count(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // The contains check matters: operator[] would insert an empty list, which wait would then
    // take for an answer and call front() on.
    return answers_.contains(id) ? answers_[id].size() : 0;
  }
  std::vector<ChannelLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, std::vector<Answer>> answers_;
  std::vector<ChannelLine> lines_;
};

struct Bridge {
  // Members are initialised in this order, and app and router each need the one before.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  App app{recorder, AppPaths{}};
  CommandRouter router{app};
  std::uint64_t next = 1;

  // Sends a request with a JSON payload text and returns its id.
  std::uint64_t send(std::string_view cmd, std::string_view payload) {
    Request r;
    r.command = std::string(cmd);
    // The parse result is dereferenced unchecked, so the payload must be valid JSON.
    r.payload = *json::parse(payload);
    r.reply = ReplyHandle(recorder, next);
    router.dispatch(std::move(r));
    // The id returned is the one the handle was built with; the increment comes after.
    return next++;
  }
  Recorder::Answer call(std::string_view cmd, std::string_view payload) {
    return recorder->wait(send(cmd, payload));
  }
};

}  // namespace quillmere::bridge::testing

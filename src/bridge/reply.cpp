/*
 * Delivers replies and numbered progress messages through a shared MessageSink. In a ReplyHandle a
 * set sink_ means that an answer is still owed, and answering empties it. Copies of a channel
 * share one State, whose counter numbers the messages and whose destructor reports the total.
 */
#include "bridge/reply.hpp"

#include "json/write.hpp"

namespace quillmere::bridge {

ReplyHandle& ReplyHandle::operator=(ReplyHandle&& other) noexcept {
  if (this != &other) {
    // The request this handle still owes is answered before its sink is replaced. The inner quotes
    // are needed because err takes finished JSON.
    if (sink_) err("\"the command ended without a reply\"");
    sink_ = std::move(other.sink_);
    id_ = other.id_;
    other.sink_.reset();
  }
  return *this;
}

ReplyHandle::~ReplyHandle() {
  if (sink_) err("\"the command ended without a reply\"");
}

void ReplyHandle::ok(std::string json) {
  // Moving the sink out first makes a second ok or err do nothing.
  if (auto sink = std::move(sink_)) sink->reply(id_, true, std::move(json));
}

void ReplyHandle::err(std::string json) {
  if (auto sink = std::move(sink_)) sink->reply(id_, false, std::move(json));
}

ProgressChannel::ProgressChannel(std::shared_ptr<MessageSink> sink, std::uint64_t request_id,
                                 std::uint64_t channel_id)
    : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->request_id = request_id;
  state_->channel_id = channel_id;
}

ProgressChannel::State::~State() {
  // Numbering starts at 0, so after messages 0, 1 and 2 next is 3, the count.
  if (sink) sink->channel_end(request_id, channel_id, next);
}

bool ProgressChannel::send(const json::Value& message) const {
  return send_json(json::to_string(message));
}

bool ProgressChannel::send_json(std::string json) const {
  if (!state_ || !state_->sink) return false;
  std::lock_guard lock(state_->mutex);
  state_->sink->channel_message(state_->request_id, state_->channel_id, state_->next++, std::move(json));
  return true;
}

std::uint64_t ProgressChannel::id() const {
  return state_ ? state_->channel_id : 0;
}

}  // namespace quillmere::bridge

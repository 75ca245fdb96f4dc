/*
 * Turns the runner's line-by-line output into results that tests can wait for. The calling thread
 * numbers each request and writes it as a line of JSON, while one reader thread splits the output
 * into lines and stores each message as an event, a channel message or a reply. Both sides share
 * these stores and the closed flag under one mutex, and the condition variable wakes waiting
 * callers after each stored message and at the end of the output. Starting the process and the
 * pipe reads and writes are left to the system's part.
 */
#include "bridge_process.hpp"

#include <stdexcept>

#include "json/read.hpp"
#include "json/write.hpp"

namespace quillmere::testing {

BridgeProcess::BridgeProcess(std::vector<std::string> args, std::vector<std::string> env,
                             std::optional<std::filesystem::path> home, std::vector<std::string> program)
    : program_(std::move(program)) {
  // The pipes have to exist before the reader thread starts on them. If start throws, no thread
  // has been made that would need joining.
  start(args, env, home);
  reader_ = std::thread([this] { read_loop(); });
}

std::string json_path(const std::filesystem::path& path) {
  std::string out;
  json::write_string(path.string(), out);
  return out;
}

std::uint64_t BridgeProcess::send(std::string_view cmd, std::string_view args_json) {
  std::uint64_t id;
  {
    // The lock covers the counter alone. Were it held during the write, a full input pipe would
    // also keep the reader from storing replies.
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  std::string line = "{\"id\":" + std::to_string(id) + ",\"cmd\":";
  json::write_string(cmd, line);
  // The arguments are inserted as they are, so they must be valid JSON without a line break, which
  // would split the request in two.
  line += ",\"args\":" + std::string(args_json) + "}";
  send_line(line);
  return id;
}

Reply BridgeProcess::wait(std::uint64_t id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The end of the output also ends the wait, so a runner that died fails the test at once instead
  // of after the timeout. A reply stored before that end is still returned.
  if (!changed_.wait_for(lock, timeout, [&] { return replies_.contains(id) || closed_; }) ||
      !replies_.contains(id)) {
    throw std::runtime_error("no reply to request " + std::to_string(id));
  }
  return replies_.at(id);
}

Reply BridgeProcess::call(std::string_view cmd, std::string_view args_json,
                          std::chrono::milliseconds timeout) {
  return wait(send(cmd, args_json), timeout);
}

std::vector<ChannelMessage> BridgeProcess::channel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = channels_.find(id);
  return it == channels_.end() ? std::vector<ChannelMessage>{} : it->second;
}

std::vector<json::Value> BridgeProcess::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

void BridgeProcess::read_loop() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    const std::size_t n = read_output(chunk, sizeof chunk);
    if (n == 0) break;
    // A read can stop in the middle of a line. After `{"id":1}` with its newline and then `{"i`,
    // the first line is handled and `{"i` stays in the buffer for the next read.
    buffer.append(chunk, n);
    std::size_t start = 0;
    for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      auto line = json::parse(std::string_view(buffer).substr(start, nl - start));
      if (!line || !line->is_object()) continue;
      std::lock_guard lock(mutex_);
      // The order of these tests matters: a channel message carries an "id" too, the one of its
      // request, and would be taken for a reply if "id" were tested before "channel".
      if (const json::Value* event = line->find("event")) {
        events_.push_back(*line);
        (void)event;
      } else if (const json::Value* channel = line->find("channel")) {
        ChannelMessage m;
        m.channel = channel->as_integer().magnitude;
        m.index = line->find("index")->as_integer().magnitude;
        m.end = line->find("end") != nullptr;
        if (const json::Value* msg = line->find("message")) m.message = *msg;
        channels_[line->find("id")->as_integer().magnitude].push_back(std::move(m));
      } else if (const json::Value* id = line->find("id"); id && id->is_integer()) {
        Reply r;
        // The presence of the key decides, not its value: `"ok":null` is a success whose text is
        // "null".
        r.ok = line->find("ok") != nullptr;
        r.value = r.ok ? *line->find("ok") : *line->find("err");
        r.text = json::to_string(r.value);
        replies_[id->as_integer().magnitude] = std::move(r);
      }
      changed_.notify_all();
    }
    buffer.erase(0, start);
  }
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

}  // namespace quillmere::testing

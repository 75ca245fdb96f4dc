// quillmere-bridge: the launcher's core without a window, for tests. It reads one request per line on
// standard input and writes one line per reply, channel message, channel end and event on standard output,
// in the message form of docs/ipc.md. At the end of input it waits for every request to be answered.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "app/scripted_picker.hpp"
#include "app/start.hpp"
#include "app/start_options.hpp"
#include "bridge/router.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "platform/process_text.hpp"

namespace {

using namespace quillmere;

class LineWriter final : public bridge::MessageSink, public bridge::AppHost {
 public:
  // `json` is pasted in as it stands, so it must already be JSON text without a line feed; id 7
  // with ok set gives {"id":7,"ok":...}. The line is written before the count drops, so once
  // wait_idle() returns, no counted reply is still unwritten.
  void reply(std::uint64_t id, bool ok, std::string json) override {
    std::string line = "{\"id\":" + std::to_string(id) + (ok ? ",\"ok\":" : ",\"err\":") + json + "}";
    put(line);
    std::lock_guard lock(pending_mutex_);
    --pending_;
    pending_changed_.notify_all();
  }
  void channel_message(std::uint64_t id, std::uint64_t channel, std::uint64_t index,
                       std::string json) override {
    put("{\"id\":" + std::to_string(id) + ",\"channel\":" + std::to_string(channel) +
        ",\"index\":" + std::to_string(index) + ",\"message\":" + json + "}");
  }
  // The "index" field carries `count` here, beside "end", where a message carries its own index.
  void channel_end(std::uint64_t id, std::uint64_t channel, std::uint64_t count) override {
    put("{\"id\":" + std::to_string(id) + ",\"channel\":" + std::to_string(channel) +
        ",\"index\":" + std::to_string(count) + ",\"end\":true}");
  }
  // The event name is escaped as a JSON string, while `payload` goes in unchanged and must be JSON
  // already.
  void emit(std::string_view event, std::string payload) override {
    std::string line = "{\"event\":";
    json::write_string(event, line);
    put(line + ",\"payload\":" + payload + "}");
  }
  // std::_Exit runs no destructors and need not flush streams, hence the flush here. Taking the
  // output lock first lets a line that is being written finish.
  void exit(int code) override {
    {
      std::lock_guard lock(out_mutex_);
      std::fflush(stdout);
    }
    std::_Exit(code);
  }

  void started() {
    std::lock_guard lock(pending_mutex_);
    ++pending_;
  }
  void wait_idle() {
    std::unique_lock lock(pending_mutex_);
    pending_changed_.wait(lock, [this] { return pending_ == 0; });
  }
  // Text, line feed and flush share one lock, so lines from different threads cannot mix, and a
  // reader on a pipe gets each line without delay.
  void put(const std::string& line) {
    std::lock_guard lock(out_mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex out_mutex_;
  std::mutex pending_mutex_;
  std::condition_variable pending_changed_;
  // Requests dispatched but not yet answered, guarded by pending_mutex_: started() raises it,
  // reply() lowers it.
  long pending_ = 0;
};

// The id is null because the line gave none that could be used. These answers bypass started() and
// reply(), so they leave the pending count alone.
std::string bad_line(std::string_view why) {
  std::string out = "{\"id\":null,\"err\":";
  json::write_string(why, out);
  return out + "}";
}

}  // namespace

int main(int argc, char** argv) {
  auto writer = std::make_shared<LineWriter>();
  // The arguments as UTF-8, since a folder given on the command line may have any name.
  std::vector<std::string> arguments = platform::program_arguments(argc, argv);
  // These pointers lead into the strings of `arguments`, which must stay unchanged while `words`
  // is in use. The closing null mirrors argv and is not part of the count passed on.
  std::vector<char*> words;
  for (std::string& argument : arguments) words.push_back(argument.data());
  words.push_back(nullptr);
  auto options = app::parse_start_options(static_cast<int>(arguments.size()), words.data());
  if (!options) {
    std::fprintf(stderr, "quillmere-bridge: %s\n", options.error().c_str());
    return 2;
  }
  auto core = app::start_core(writer, std::make_shared<app::ScriptedFolderPicker>(options->picks), *options);
  if (!core) {
    std::fprintf(stderr, "quillmere-bridge: %s\n", core.error().c_str());
    return 2;
  }
  bridge::CommandRouter& router = (*core)->router;
  // The runner's stand-in for the calling window, so commands that take one run here too.
  bridge::Window window;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto message = json::parse(line);
    if (!message || !message->is_object()) {
      writer->put(bad_line("invalid request line: " +
                           (message ? std::string("not an object") : message.error().message)));
      continue;
    }
    const json::Value* id = message->find("id");
    const json::Value* cmd = message->find("cmd");
    // Only the magnitude is handed to the reply, so a negative id has to be refused here: -5 would
    // be answered as 5.
    if (!id || !id->is_integer() || id->as_integer().negative || !cmd || !cmd->is_string()) {
      writer->put(bad_line("invalid request line: needs an integer \"id\" and a string \"cmd\""));
      continue;
    }
    bridge::Request request;
    request.command = cmd->as_string();
    // "bytes" wins when a request has both fields, and a value that is not a string becomes an
    // empty payload.
    if (const json::Value* bytes = message->find("bytes")) {
      request.payload = bridge::RawBytes{bytes->is_string() ? bytes->as_string() : std::string()};
    } else if (const json::Value* args = message->find("args")) {
      request.payload = *args;
    }
    // Counted before dispatch, because the reply may come before dispatch returns and would
    // otherwise take the count to -1.
    writer->started();
    request.reply = bridge::ReplyHandle(writer, id->as_integer().magnitude);
    request.window = &window;
    router.dispatch(std::move(request));
  }
  // The core and the window are locals of main, and requests point to that window, so main must
  // not return while one is open.
  writer->wait_idle();
  return 0;
}

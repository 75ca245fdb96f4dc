/*
 * Takes script messages from the page through origin, JSON and token checks to a plugin handler or
 * the router. Replies, channel messages and events come back through post, which queues them, and
 * drain, which hands the queue to the page as one script call. A committed load switches the
 * token, raises the generation and empties listeners and queue. The mutex covers the sink,
 * generation, listeners and queue. The object must be owned by a shared_ptr before attach runs,
 * because the sinks and queued drains reach it through weak pointers.
 */
#include "shell/page_bridge.hpp"

#include <optional>
#include <span>

#include "json/read.hpp"
#include "json/write.hpp"
#include "platform/random.hpp"
#include "shell/main_window.hpp"
#include "shell/page_script.hpp"
#include "text/hex.hpp"

namespace quillmere::shell {
namespace {

std::string random_token() {
  // 24 bytes become 48 hex digits, which need no escaping inside the script's string literal.
  unsigned char bytes[24];
  platform::random_bytes(std::as_writable_bytes(std::span(bytes)));
  return text::hex_lower(std::as_bytes(std::span(bytes)));
}

// Reply bodies are spliced into messages as raw JSON, so plain error text has to become a quoted
// JSON string first.
std::string js_error(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

// The id of a message that the JSON reader refused (nesting too deep, a number out of range). The page's
// script writes every request as {"token":"…","id":N,…} in that order, so a request of this page starts
// with exactly that text; anything else is not a request of this page and cannot be answered.
std::optional<std::uint64_t> unread_request_id(std::string_view text, std::string_view token) {
  // With the token ab the text must start with {"token":"ab","id": and go on with digits and a
  // comma: 17, yields 17, while 0, or digits that end the text yield nothing.
  std::string prefix = "{\"token\":";
  json::write_string(token, prefix);
  prefix += ",\"id\":";
  if (token.empty() || !text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  std::uint64_t id = 0;
  std::size_t digits = 0;
  constexpr std::uint64_t largest_safe_integer = (std::uint64_t{1} << 53) - 1;  // the page's ids stay below
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    id = id * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    // Checking after each digit also keeps the next multiplication by ten far from overflowing 64
    // bits.
    if (id > largest_safe_integer) return std::nullopt;
  }
  if (digits == 0 || digits == text.size() || text[digits] != ',' || id == 0) return std::nullopt;
  return id;
}

}  // namespace

// Delivers what the commands of one page generation produce.
class PageBridge::PageSink final : public MessageSink {
 public:
  PageSink(std::weak_ptr<PageBridge> bridge, std::uint64_t generation)
      : bridge_(std::move(bridge)), generation_(generation) {}
  void reply(std::uint64_t id, bool ok, std::string json) override {
    // The body goes in unquoted and must already be valid JSON: id 7 with [1] gives
    // {"id":7,"ok":[1]}.
    send("{\"id\":" + std::to_string(id) + (ok ? ",\"ok\":" : ",\"err\":") + json + "}");
  }
  void channel_message(std::uint64_t id, std::uint64_t channel, std::uint64_t index,
                       std::string json) override {
    send("{\"id\":" + std::to_string(id) + ",\"channel\":" + std::to_string(channel) +
         ",\"index\":" + std::to_string(index) + ",\"message\":" + json + "}");
  }
  void channel_end(std::uint64_t id, std::uint64_t channel, std::uint64_t count) override {
    // The count travels under the same key as a message's index, so a channel of three messages
    // ends with "index":3,"end":true.
    send("{\"id\":" + std::to_string(id) + ",\"channel\":" + std::to_string(channel) +
         ",\"index\":" + std::to_string(count) + ",\"end\":true}");
  }

 private:
  void send(std::string message) {
    // A command may finish after the bridge is gone; its message is then dropped.
    if (auto bridge = bridge_.lock()) bridge->post(generation_, std::move(message));
  }
  std::weak_ptr<PageBridge> bridge_;
  std::uint64_t generation_;
};

PageBridge::PageBridge(const AppContext& context, CommandRouter& router, Window& window)
    : context_(context), router_(router), window_(window) {}

PageBridge::~PageBridge() {
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  // The window is held by reference and its view is read here, so it must outlive the bridge.
  g_signal_handlers_disconnect_by_data(window_.view(), this);
}

void PageBridge::attach(WebKitUserContentManager* content) {
  content_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
  {
    std::lock_guard lock(mutex_);
    sink_ = std::make_shared<PageSink>(weak_from_this(), generation_);
  }
  const std::string signal = "script-message-received::" + std::string(message_handler);
  // The signal's detail is the handler name, so other handlers' messages do not arrive here.
  // Connecting before registering leaves no moment in which a message has no receiver.
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, std::string(message_handler).c_str());
  g_signal_connect(window_.view(), "load-changed", G_CALLBACK(on_load_changed), this);
  install_next_script();
}

void PageBridge::add_plugin(std::string key, PluginHandler handler) {
  plugins_[std::move(key)] = std::move(handler);
}

bool PageBridge::is_app_uri(std::string_view uri) const {
  const std::string origin = context_.origin();
  return uri.size() >= origin.size() + 1 && uri.substr(0, origin.size()) == origin &&
         uri[origin.size()] == '/';
}

// A fresh token for every document: the script that the next document will get carries it, and the token
// of the document now committed is the one installed before.
void PageBridge::install_next_script() {
  installed_token_ = random_token();
  const std::string source = page_script(installed_token_, "Linux");
  const std::string allow = context_.origin() + "/*";
  // The allow list and the top-frame setting keep the script, and the token in it, out of other
  // origins and embedded frames.
  const char* const allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  // Scripts pile up in the content manager. An older one left in place would run first, and the
  // new one would find the page object already defined and quit, leaving the page with an outdated
  // token.
  webkit_user_content_manager_remove_all_scripts(content_);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

void PageBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* bridge = static_cast<PageBridge*>(self);
  // This must come before install_next_script overwrites the token: attach installs A, the first
  // commit makes A current, and then B is installed for the document after it.
  bridge->page_token_ = bridge->installed_token_;
  {
    // Changing all of this under one lock means a post from another thread lands either in the old
    // queue, which is cleared, or fails the generation check.
    std::lock_guard lock(bridge->mutex_);
    ++bridge->generation_;
    bridge->sink_ = std::make_shared<PageSink>(bridge->weak_from_this(), bridge->generation_);
    bridge->listeners_.clear();
    bridge->outgoing_.clear();
  }
  bridge->install_next_script();
}

void PageBridge::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  // The string is a copy that must be freed here; handle sees it only as a view, valid until then.
  char* text = jsc_value_to_string(value);
  static_cast<PageBridge*>(self)->handle(text);
  g_free(text);
}

void PageBridge::handle(std::string_view text) {
  // Only the current document of the application's origin, in the top frame, knows the token.
  const char* uri = webkit_web_view_get_uri(window_.view());
  if (!uri || !is_app_uri(uri)) return;
  auto message = json::parse(text);
  if (!message) {
    // The page waits for the reply of every request it sent, readable or not.
    if (auto id = unread_request_id(text, page_token_)) {
      ReplyHandle reply;
      {
        std::lock_guard lock(mutex_);
        reply = ReplyHandle(sink_, *id);
      }
      // Sent after the lock is released, because the reply ends in post, which takes the same
      // non-recursive mutex.
      reply.err(js_error("invalid request: " + message.error().message));
    }
    return;
  }
  if (!message->is_object()) return;
  const json::Value* token = message->find("token");
  // A wrong or missing token gets no answer, as the sender is not shown to be the current
  // document.
  if (!token || !token->is_string() || page_token_.empty() || token->as_string() != page_token_) return;
  const json::Value* id = message->find("id");
  const json::Value* cmd = message->find("cmd");
  // Zero is admitted, since the page script uses it for link clicks. From here on a malformed or
  // refused request gets an error reply.
  if (!id || !id->is_integer() || id->as_integer().negative) return;

  Request request;
  request.window = &window_;
  {
    std::lock_guard lock(mutex_);
    request.reply = ReplyHandle(sink_, id->as_integer().magnitude);
  }
  if (!cmd || !cmd->is_string()) {
    request.reply.err(js_error("invalid request: needs a string \"cmd\""));
    return;
  }
  request.command = cmd->as_string();
  const json::Value* args = message->find("args");
  // Handlers can count on an object: missing arguments, or an array, which the page script lets
  // through, become {}.
  request.payload = args && args->is_object() ? *args : json::Value(json::Object{});

  if (request.command.starts_with("plugin:")) {
    // Permission is checked before the lookup, so a command that is not granted gets the
    // permission error whether or not a handler exists.
    auto grant = rules::check_command(context_.permissions, request.command, window_.label(), true);
    if (!grant) {
      request.reply.err(js_error(grant.error()));
      return;
    }
    auto plugin = plugins_.find(request.command);
    if (plugin == plugins_.end()) {
      request.reply.err(js_error(bridge::not_found_text(request.command)));
      return;
    }
    plugin->second(*this, **grant, std::get<json::Value>(request.payload), std::move(request.reply));
    return;
  }
  router_.dispatch(std::move(request));
}

std::uint64_t PageBridge::add_listener(std::string event) {
  // The counter is not reset by a page load, so an id from an earlier document never names a
  // listener of the current one.
  const std::uint64_t id = next_listener_++;
  std::lock_guard lock(mutex_);
  listeners_.emplace(std::move(event), id);
  return id;
}

void PageBridge::remove_listener(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // One event can have several listeners, so the id picks the entry. The return follows at once
  // because erasing invalidates the iterator.
  for (auto [it, end] = listeners_.equal_range(event); it != end; ++it) {
    if (it->second == id) {
      listeners_.erase(it);
      return;
    }
  }
}

void PageBridge::emit(std::string_view event, std::string payload_json) {
  std::string message = "{\"event\":";
  json::write_string(event, message);
  message += ",\"payload\":" + payload_json + "}";
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // An event nobody listens for is dropped, not kept for later. If the page changes after this
    // block, the generation noted here makes post discard the message.
    if (!listeners_.contains(event)) return;
    generation = generation_;
  }
  post(generation, std::move(message));
}

void PageBridge::post(std::uint64_t generation, std::string message) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return;
  outgoing_.push_back(std::move(message));
  // One pending drain serves a whole burst: five posts before it runs cost a single script call.
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  // The queued callback can outlive the bridge, so it holds a weak pointer, freed by the destroy
  // notify.
  auto* keep = new std::weak_ptr<PageBridge>(weak_from_this());
  // Always queued, never run inline: a command answering on the main thread holds no lock of the page.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        if (auto bridge = static_cast<std::weak_ptr<PageBridge>*>(data)->lock()) bridge->drain();
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::weak_ptr<PageBridge>*>(data); });
}

void PageBridge::drain() {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(mutex_);
    // The flag is cleared in the same locked step as the swap, so a later post schedules a new
    // drain and no message is left waiting.
    batch.swap(outgoing_);
    drain_scheduled_ = false;
  }
  // Happens when a page load cleared the queue after this drain was scheduled.
  if (batch.empty()) return;
  // The && makes the call do nothing in a document where the delivery function was not defined.
  std::string script =
      "window." + std::string(deliver_function) + "&&window." + std::string(deliver_function) + "([";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i) script += ",";
    script += batch[i];
  }
  script += "]);";
  webkit_web_view_evaluate_javascript(window_.view(), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quillmere::shell

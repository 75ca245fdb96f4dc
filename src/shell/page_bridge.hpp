// The message layer between the page in the window and the core: admits requests only from the top frame of
// the application's own page (the page's token, the page's origin), hands the application's commands to the
// router and the shell's own "plugin:" commands to their handlers under the permission tables, and carries
// replies, channel messages and events back to the page on the main thread.
//
// Each committed page load is one generation; what a command of an earlier page answers is dropped, so a
// reply can never reach a reloaded page that reused its request id.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bridge/router.hpp"
#include "json/value.hpp"
#include "shell/app_context.hpp"

namespace quillmere::shell {

using bridge::CommandRouter;
class Window;
using bridge::MessageSink;
using bridge::RawBytes;
using bridge::ReplyHandle;
using bridge::Request;

class PageBridge;

// A shell command of the page ("plugin:<group>|<command>"), already admitted by the permission tables.
using PluginHandler = std::function<void(PageBridge& bridge, const rules::Grant& grant,
                                         const json::Value& args, ReplyHandle reply)>;

class PageBridge : public std::enable_shared_from_this<PageBridge> {
 public:
  PageBridge(const AppContext& context, CommandRouter& router, Window& window);
  ~PageBridge();

  // Connects to the web view's content manager and installs the first page's script. Main thread.
  void attach(WebKitUserContentManager* content);
  void add_plugin(std::string key, PluginHandler handler);

  // Sends an event to the page when it listens for it. Any thread.
  void emit(std::string_view event, std::string payload_json);

  // Listener bookkeeping of "plugin:event|listen" and "unlisten" for the current page. Main thread.
  std::uint64_t add_listener(std::string event);
  void remove_listener(std::string_view event, std::uint64_t id);

  const AppContext& context() const { return context_; }
  Window& window() { return window_; }

  // Whether `uri` lies on the application's own origin.
  bool is_app_uri(std::string_view uri) const;

 private:
  class PageSink;
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void handle(std::string_view text);
  void install_next_script();
  void post(std::uint64_t generation, std::string message);
  void drain();

  const AppContext& context_;
  CommandRouter& router_;
  Window& window_;
  WebKitUserContentManager* content_ = nullptr;
  std::map<std::string, PluginHandler, std::less<>> plugins_;

  // Main thread only.
  std::string installed_token_;  // in the script the next document will get
  std::string page_token_;       // the current document's
  std::uint64_t next_listener_ = 1;

  std::mutex mutex_;  // guards what other threads touch
  std::uint64_t generation_ = 0;
  std::shared_ptr<PageSink> sink_;
  std::multimap<std::string, std::uint64_t, std::less<>> listeners_;
  std::vector<std::string> outgoing_;
  bool drain_scheduled_ = false;
};

}  // namespace quillmere::shell

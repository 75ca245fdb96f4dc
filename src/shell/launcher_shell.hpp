// The desktop shell around the core: the window "main" with its web view on the application origin, the
// page's message layer and shell commands, the window-state keeper, the tray icon, the window events and the
// way out of the process. Lives on the main thread for the whole run.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "bridge/app.hpp"
#include "bridge/router.hpp"
#include "shell/app_context.hpp"
#include "shell/main_window.hpp"
#include "shell/page_bridge.hpp"
#include "shell/run.hpp"
#include "shell/tray.hpp"
#include "shell/window_state.hpp"

namespace quillmere::shell {

// The application host of the window program: events go to the page, an exit ends the process after the
// window state is saved.
class GuiHost final : public bridge::AppHost {
 public:
  void emit(std::string_view event, std::string payload_json) override;
  void exit(int code) override;
  // Shows, unminimises and focuses the main window, from any thread (on the main thread, later).
  void bring_forward();
  // Set once the shell exists; before that nothing listens and nothing needs saving.
  void attach(class LauncherShell* shell) { shell_ = shell; }

 private:
  std::atomic<class LauncherShell*> shell_ = nullptr;
};

struct ShellOptions {
  bool automation = false;          // the web view may be driven by WebDriver (test builds only)
  bool report_first_paint = false;  // print "first-paint" when the first page has drawn (benchmarks)
  Termination termination;          // what a termination signal runs before the process ends
};

class LauncherShell {
 public:
  LauncherShell(const AppContext& context, bridge::App& app, bridge::CommandRouter& router,
                ShellOptions options);
  ~LauncherShell();

  // The setup hook: the tray icon. Fails when the local data folder is unknown.
  std::expected<void, std::string> setup();
  void emit(std::string_view event, std::string payload_json) {
    bridge_->emit(event, std::move(payload_json));
  }
  // Saves what the window state keeper keeps and ends the process with `code`. Main thread.
  [[noreturn]] void exit_now(int code);
  Window& window() { return *window_; }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static gboolean on_signal(gpointer self);
  void on_tray_click();
  void serve(WebKitURISchemeRequest* request);

  const AppContext& context_;
  bridge::App& app_;
  ShellOptions options_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::unique_ptr<Window> window_;
  std::shared_ptr<PageBridge> bridge_;
  WindowStateKeeper keeper_;
  std::unique_ptr<Tray> tray_;
  bool automation_view_given_ = false;
  bool first_paint_reported_ = false;
  bool terminating_ = false;
};

}  // namespace quillmere::shell

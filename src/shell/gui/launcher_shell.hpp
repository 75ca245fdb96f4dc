// The desktop shell around the core: the window "main" with its web view on the application origin, the
// page's message layer and shell commands, the window-state keeper, the tray icon, the window events and the
// way out of the process. Lives on the main thread for the whole run.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/app.hpp"
#include "shell/gui/app_context.hpp"
#include "shell/gui/main_window.hpp"
#include "shell/gui/page_bridge.hpp"
#include "shell/gui/tray.hpp"
#include "shell/gui/window_state.hpp"
#include "shell/router.hpp"

namespace quillmere::shell::gui {

// The application host of the window program: events go to the page, an exit ends the process after the
// window state is saved.
class GuiHost final : public AppHost {
 public:
  void emit(std::string_view event, std::string payload_json) override;
  void exit(int code) override;
  // Set once the shell exists; before that nothing listens and nothing needs saving.
  void attach(class LauncherShell* shell) { shell_ = shell; }

 private:
  std::atomic<class LauncherShell*> shell_ = nullptr;
};

struct ShellOptions {
  bool automation = false;          // the web view may be driven by WebDriver (test builds only)
  bool report_first_paint = false;  // print "first-paint" when the first page has drawn (benchmarks)
};

class LauncherShell {
 public:
  LauncherShell(const AppContext& context, App& app, CommandRouter& router, ShellOptions options);
  ~LauncherShell();

  // The setup hook: the tray icon and the account's folder. Fails when the local data folder is unknown.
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
  App& app_;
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

}  // namespace quillmere::shell::gui

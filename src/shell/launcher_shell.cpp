#include "shell/launcher_shell.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include <span>

#include "config/config.hpp"
#include "json/value.hpp"
#include "platform/random.hpp"
#include "shell/plugins.hpp"
#include "shell/rules/content_policy.hpp"
#include "shell/rules/render_path.hpp"
#include "shell/window_commands.hpp"

namespace quillmere::shell {
namespace {

std::string fresh_nonce() {
  unsigned char bytes[16];
  platform::random_bytes(std::as_writable_bytes(std::span(bytes)));
  gchar* text = g_base64_encode(bytes, sizeof bytes);
  std::string out = text;
  g_free(text);
  return out;
}

constexpr guint shutdown_wait_ms = 3000;

// The web process's memory budget. The home screen settles at about 40 % of it, just over the cue for
// dropping caches (35 %); a walk through every view takes it well past the cue for a full collection (45 %),
// after which it is back where it started. Neither costs anything measurable at rest.
constexpr guint web_memory_limit_mb = 200;

void fail_request(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void GuiHost::emit(std::string_view event, std::string payload_json) {
  if (LauncherShell* shell = shell_.load()) shell->emit(event, std::move(payload_json));
}

void GuiHost::exit(int code) {
  struct Exit {
    GuiHost* host;
    int code;
  };
  // The window state is saved on the main thread, where the window lives.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* e = static_cast<Exit*>(data);
        if (LauncherShell* shell = e->host->shell_.load()) shell->exit_now(e->code);
        std::fflush(nullptr);
        std::_Exit(e->code);
      },
      new Exit{this, code}, nullptr);
}

void GuiHost::bring_forward() {
  g_idle_add(
      [](gpointer data) -> gboolean {
        if (LauncherShell* shell = static_cast<GuiHost*>(data)->shell_.load())
          (void)restore_window(shell->window());
        return G_SOURCE_REMOVE;
      },
      this);
}

LauncherShell::LauncherShell(const AppContext& context, App& app, CommandRouter& router, ShellOptions options)
    : context_(context), app_(app), options_(options), keeper_(app.paths().roaming_data) {
  const std::filesystem::path data = app.paths().local_data / "web";
  const std::filesystem::path cache = app.paths().local_data / "web-cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // The page's process gives back what the views left behind (collected script objects, caches, freed heap)
  // once it holds more than the home screen needs; it is never killed for its size.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, web_memory_limit_mb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.35);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.45);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 20);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                 "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  // One page from compiled-in assets: no memory cache of other pages or back-forward cache is worth keeping.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, context_.scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Secure, so the page is a secure context (random UUIDs, the clipboard); CORS-enabled, so module scripts
  // with crossorigin load.
  webkit_security_manager_register_uri_scheme_as_secure(security, context_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context_.scheme.c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The compositor where a graphics processor does its work; without one, painting in software (see
  // rules/render_path.hpp for what each path costs).
  webkit_settings_set_hardware_acceleration_policy(settings, rules::graphics_processor_present()
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content_, "settings",
      settings, "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  window_ = std::make_unique<Window>(context_.window, view, context_.icon);

  bridge_ = std::make_shared<PageBridge>(context_, router, *window_);
  bridge_->attach(content_);
  add_shell_plugins(*bridge_, keeper_);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no new windows
                   }),
                   nullptr);
  g_signal_connect(window_->gtk(), "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_->gtk(), "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_unix_signal_add(SIGTERM, on_signal, this);
  g_unix_signal_add(SIGINT, on_signal, this);

  keeper_.restore(*window_);
  webkit_web_view_load_uri(view, context_.entry_url().c_str());
  window_->show();
}

LauncherShell::~LauncherShell() {
  tray_.reset();
  bridge_.reset();
  window_.reset();
  if (content_) g_object_unref(content_);
  if (web_context_) g_object_unref(web_context_);
}

std::expected<void, std::string> LauncherShell::setup() {
  if (app_.paths().local_data.empty())
    return std::unexpected(std::string("the local data folder cannot be resolved"));
  tray_ = std::make_unique<Tray>("launcher-tray", context_.product_name, context_.icon,
                                 [this] { on_tray_click(); });
  window_->tray_host_available = [this] { return tray_ && tray_->host_available(); };
  return {};
}

void LauncherShell::exit_now(int code) {
  keeper_.save(*window_);
  std::fflush(nullptr);
  std::_Exit(code);
}

void LauncherShell::on_tray_click() {
  if (!window_ || !window_->gtk()) return;
  if (restore_window(*window_)) emit("launcher://tray-restored", "null");
}

void LauncherShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<LauncherShell*>(self)->serve(request);
}

void LauncherShell::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (!parsed) return fail_request(request, "not an address of this application");
  const char* host = g_uri_get_host(parsed);
  const std::string path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
  const bool own = host && context_.host == host;
  g_uri_unref(parsed);
  if (!own) return fail_request(request, "not an address of this application");
  char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  if (!decoded) return fail_request(request, "bad escape in the path");
  auto asset = rules::serve_asset(*context_.assets, decoded);
  g_free(decoded);
  if (!asset) return fail_request(request, "no such file");

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", context_.origin().c_str());
  std::string bytes = std::move(asset->bytes);
  if (asset->key.ends_with(".html")) {
    const auto hashes = rules::page_script_hashes(*context_.assets, asset->key);
    auto page = rules::prepare_page(bytes, context_.release_policy, hashes, fresh_nonce);
    bytes = std::move(page.html);
    soup_message_headers_append(headers, "Content-Security-Policy", page.policy.c_str());
  }
  const std::string type(rules::media_type(asset->key, bytes));
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  const gsize size = bytes.size();
  GBytes* body = g_bytes_new_take(g_memdup2(bytes.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

gboolean LauncherShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  auto* shell = static_cast<LauncherShell*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  // The application's pages, and the frames its policy admits (the service's pages, inline documents); a top
  // level that lands anywhere but the application is sent back when it commits.
  const std::string service = std::string(config::service_origin) + "/";
  const bool allowed = shell->bridge_->is_app_uri(target) || target.starts_with(service) ||
                       target == "about:blank" || target == "about:srcdoc";
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void LauncherShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<LauncherShell*>(self);
  if (event == WEBKIT_LOAD_FINISHED && shell->options_.report_first_paint && !shell->first_paint_reported_) {
    shell->first_paint_reported_ = true;
    // Two animation frames after the load: the page's first frame has been drawn by then.
    webkit_web_view_call_async_javascript_function(
        view,
        "return await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))));",
        -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                  result, nullptr)) {
            g_object_unref(v);
          }
          std::printf("first-paint\n");
          std::fflush(stdout);
        },
        nullptr);
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !shell->bridge_->is_app_uri(uri))
    webkit_web_view_load_uri(view, shell->context_.entry_url().c_str());
}

void LauncherShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                              gpointer self) {
  webkit_web_view_load_uri(view, static_cast<LauncherShell*>(self)->context_.entry_url().c_str());
}

gboolean LauncherShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // Closing never ends the program: the page decides what a close means.
  static_cast<LauncherShell*>(self)->emit("launcher://close-requested", "null");
  return TRUE;
}

gboolean LauncherShell::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* shell = static_cast<LauncherShell*>(self);
  if (shell->window_->is_visible().value_or(false)) shell->emit("launcher://tray-restored", "null");
  return FALSE;
}

// A session that ends (logout, SIGTERM) or an interrupt: running downloads are paused so they keep their
// partial files for a later resume, the window state is saved, and the process ends with 0. The wait for the
// downloads to wind down is bounded, since the session will not wait for long either.
gboolean LauncherShell::on_signal(gpointer self) {
  auto* shell = static_cast<LauncherShell*>(self);
  if (shell->terminating_) return G_SOURCE_CONTINUE;
  shell->terminating_ = true;
  auto finish = [](gpointer s) -> gboolean { static_cast<LauncherShell*>(s)->exit_now(0); };
  const Termination& termination = shell->options_.termination;
  if (termination.begin && termination.begin()) {
    std::thread([shell, finish] {
      if (shell->options_.termination.wait) shell->options_.termination.wait();
      g_idle_add(finish, shell);
    }).detach();
  }
  g_timeout_add(shutdown_wait_ms, finish, shell);
  return G_SOURCE_CONTINUE;
}

void LauncherShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                          gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Quillmere");
  webkit_application_info_set_version(info, config::version_major, config::version_minor,
                                      config::version_patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* LauncherShell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  auto* shell = static_cast<LauncherShell*>(self);
  // The one window is the only browsing context there is.
  if (shell->automation_view_given_) return nullptr;
  shell->automation_view_given_ = true;
  return shell->window_->view();
}

}  // namespace quillmere::shell

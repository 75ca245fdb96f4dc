/*
 * Reads the runner's switches into a StartOptions, then carries them out on the application's
 * shared states. Parsing touches nothing but its result and stops at the first bad switch, so a
 * refused command line leaves no trace. Applying comes once the states are registered and before
 * any command runs, since it also fills the fault-point variables, which the handler reads without
 * a lock.
 */
#include "app/start_options.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "account/account_commands.hpp"
#include "account/account_session.hpp"
#include "managed/download/resumable_download.hpp"
#include "managed/folders/game_folder_commands.hpp"
#include "net/launcher_http.hpp"
#include "platform/desktop/open_uri.hpp"
#include "platform/fault_point.hpp"
#include "services/hosts/service_hosts.hpp"

namespace quillmere::app {
namespace {

// The one delayed fault point of a test start; set before any command runs and never changed.
std::string delayed_point;
std::chrono::milliseconds point_delay{0};

// The one crash point of a test start: the process ends at its N-th pass.
std::string crash_point;
long crash_countdown = 0;

// Runs at each fault point passed once it is installed as the handler. The delay comes first, so a
// point named by both switches sleeps and then may end the process. The countdown falls only at
// the matching point: from 3 it reaches 0 at the third pass. `_Exit` runs no destructors and no
// exit handlers, as a crash would.
void at_test_point(std::string_view point) {
  if (point == delayed_point) std::this_thread::sleep_for(point_delay);
  if (point == crash_point && --crash_countdown == 0) std::_Exit(86);
}

}  // namespace

std::expected<StartOptions, std::string> parse_start_options(int argc, char** argv) {
  StartOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the next word as the value and moves `i` onto it, so the loop's own step lands on the
    // following switch. The value is taken as it stands, even when it starts with dashes.
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (i + 1 >= argc) return std::unexpected("missing value after " + std::string(arg));
      return std::string(argv[++i]);
    };
    if (arg == "--data-dir") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      options.data_dir = *v;
    } else if (arg == "--downloads-dir") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      options.downloads_dir = *v;
    } else if (arg == "--service-origin") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (!v->starts_with("https://") || v->ends_with("/")) {
        return std::unexpected("--service-origin takes an https origin without a trailing slash");
      }
      options.service_origin = *v;
    } else if (arg == "--statistics-origin") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (!v->starts_with("https://") || v->ends_with("/")) {
        return std::unexpected("--statistics-origin takes an https origin without a trailing slash");
      }
      options.statistics_origin = *v;
    } else if (arg == "--updater-section") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      options.updater_section = *v;
    } else if (arg == "--browser") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (!v->starts_with("/")) return std::unexpected("--browser takes an absolute program path");
      options.browser = *v;
    } else if (arg == "--pick") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      // Adds to the queue where the other switches overwrite: repeating --pick gives several
      // answers.
      options.picks.push_back(*v);
    } else if (arg == "--system-root") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      options.system_root = *v;
    } else if (arg == "--fault-delay") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      const std::size_t equals = v->find('=');
      const char* end = v->data() + v->size();
      // "save=250" splits at index 4 and the digits must run to the end, so "save=250ms" is
      // refused, as is "=250" for want of a point name.
      if (equals == std::string::npos || equals == 0 ||
          std::from_chars(v->data() + equals + 1, end, options.fault_delay_ms).ptr != end) {
        return std::unexpected("--fault-delay takes <point>=<milliseconds>");
      }
      options.fault_delay_point = v->substr(0, equals);
    } else if (arg == "--crash-at") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      options.crash_at = *v;
    } else if (arg == "--map-download-hosts") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      const int port = std::atoi(v->c_str());
      // Writing the number back must give the same text, which refuses "080", "+80" and "80x", all
      // read as 80 by `atoi`. The range check keeps the cast below lossless.
      if (port <= 0 || port > 65535 || std::to_string(port) != *v) {
        return std::unexpected("--map-download-hosts takes a port number");
      }
      options.download_hosts_port = static_cast<std::uint16_t>(port);
    } else {
      return std::unexpected("unknown option " + std::string(arg));
    }
  }
  return options;
}

void apply_start_options(const StartOptions& options, bridge::App& app) {
  if (auto* account = app.states().find<account::AccountSession>();
      account && !app.paths().local_data.empty()) {
    account->initialize(app.paths().local_data,
                        options.service_origin.empty() ? account::configured_service_origin()
                                                       : std::string_view(options.service_origin),
                        account::expected_service_host());
  }
  if (!options.browser.empty()) {
    // The lambda keeps its own copy of the program path, since a sign-in may come after `options`
    // is gone.
    app.states().manage(std::make_shared<account::SignInDesktop>(
        account::SignInDesktop{[program = options.browser](std::string_view url) {
                                 return platform::desktop::open_uri_with(program, url);
                               },
                               nullptr}));
  }
  // `updater_section` counts as given even when its text is empty; the origin counts only when it
  // has text.
  if (!options.statistics_origin.empty() || options.updater_section) {
    app.states().manage(std::make_shared<services::ServiceHosts>(
        services::ServiceHosts{options.statistics_origin, options.updater_section}));
  }
  if (!options.system_root.empty()) {
    app.states().manage(
        std::make_shared<managed::LocalDriveSource>(managed::LocalDriveSource{options.system_root}));
  }
  if (!options.fault_delay_point.empty()) {
    delayed_point = options.fault_delay_point;
    point_delay = std::chrono::milliseconds(options.fault_delay_ms);
    platform::set_fault_handler(&at_test_point);
  }
  if (options.crash_at) {
    const std::size_t colon = options.crash_at->rfind(':');
    crash_point = options.crash_at->substr(0, colon);
    // Without a colon the first pass counts; "save:3" gives 3.
    crash_countdown = colon == std::string::npos ? 1 : std::atol(options.crash_at->c_str() + colon + 1);
    // The same handler serves both switches, so setting it again does not undo a delay.
    platform::set_fault_handler(&at_test_point);
  }
  if (options.download_hosts_port) {
    auto network = std::make_shared<managed::DownloadNetwork>();
    network->hosts = {"code.quillmere.test",
                      {"assets1.quillmere.test", "assets2.quillmere.test"},
                      {"proxy1.quillmere.test", "proxy2.quillmere.test"},
                      "update.quillmere.test"};
    network->connect_to = {"::127.0.0.1:" + std::to_string(*options.download_hosts_port)};
    app.states().manage(std::move(network));
  }
  if (!options.service_origin.empty()) {
    if (auto* http = app.states().find<net::LauncherHttp>()) {
      // Starts from the client's current settings, so only the origin changes.
      net::ServiceSettings settings = http->settings();
      settings.origin = options.service_origin;
      http->configure(std::move(settings));
    }
  }
}

}  // namespace quillmere::app

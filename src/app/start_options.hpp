// The overrides the headless test runner takes on its command line, applied at start-up. The window program
// starts with none of them, except that a test build takes the service origin and the download-host mapping.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>

#include "bridge/app.hpp"

namespace quillmere::app {

struct StartOptions {
  std::string data_dir;        // --data-dir: the local data folder instead of $XDG_DATA_HOME/<id>
  std::string downloads_dir;   // --downloads-dir: the Downloads folder instead of the one the system names
  std::string service_origin;  // --service-origin: the fake service's origin instead of the compiled-in one
  std::string statistics_origin;               // --statistics-origin: where usage telemetry goes instead
  std::optional<std::string> updater_section;  // --updater-section: the updater's settings as JSON text
  std::deque<std::string> picks;  // --pick: the folder picker's answers in order ("cancel" cancels)
  std::string system_root;        // --system-root: the folder whose proc/ and sys/ tables give the drive list
  std::string fault_delay_point;  // --fault-delay <point>=<ms>: every pass of that fault point sleeps,
  unsigned fault_delay_ms = 0;    // so a test can catch a long operation while it runs
  // --map-download-hosts <port>: downloads use the test host names under quillmere.test, all connected to
  // 127.0.0.1:<port> (the fake service), instead of the compiled-in hosts
  std::optional<std::uint16_t> download_hosts_port;
  // --crash-at POINT[:N]: the process ends at once (exit code 86) the N-th time (default 1) it passes the
  // named fault point, so tests can check what the next operation repairs after a crash there.
  std::optional<std::string> crash_at;
  std::string browser;  // --browser: the program a sign-in opens its page with, instead of the default
};

// Applies the options to the registered shared states; with no options given, this only sets up what every
// start sets up (the account session's folder).
void apply_start_options(const StartOptions& options, bridge::App& app);

std::expected<StartOptions, std::string> parse_start_options(int argc, char** argv);

}  // namespace quillmere::app

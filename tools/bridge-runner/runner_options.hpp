// Command-line options of the headless runner. Only this test tool takes them; the program reads none.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace quillmere::tools {

struct RunnerOptions {
  std::string data_dir;        // --data-dir: the local data folder instead of $XDG_DATA_HOME/<id>
  std::string service_origin;  // --service-origin: the fake service's origin instead of the compiled-in one
  std::string statistics_origin;  // --statistics-origin: where usage telemetry goes instead
  std::optional<std::string> updater_section;  // --updater-section: the updater's settings as JSON text
};

// Applies the options that change registered shared states (after the states are registered).
void apply_runner_options(const RunnerOptions& options, shell::App& app);

std::expected<RunnerOptions, std::string> parse_runner_options(int argc, char** argv);

}  // namespace quillmere::tools

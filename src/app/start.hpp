// The one way the launcher's core starts: the application with its folders, the shared states in their fixed
// order, the test runner's overrides, every command attached. The window program and the headless runner
// both start here; only what hosts the page differs.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app/start_options.hpp"
#include "bridge/app.hpp"
#include "bridge/folder_picker.hpp"
#include "bridge/router.hpp"

namespace quillmere::app {

// The running core. The router refers to the application, so both live together for the whole process.
struct Core {
  explicit Core(std::shared_ptr<bridge::AppHost> host, bridge::AppPaths paths)
      : app(std::move(host), std::move(paths)), router(app) {}
  bridge::App app;
  bridge::CommandRouter router;
};

// Builds the core. `picker` is how commands ask the player for a folder; `options` are the runner's overrides
// (empty in the program). Fails when the local data folder cannot be resolved.
[[nodiscard]] std::expected<std::unique_ptr<Core>, std::string> start_core(
    std::shared_ptr<bridge::AppHost> host, std::shared_ptr<bridge::FolderPicker> picker,
    const StartOptions& options = {});

// The termination path for a signal or a session end: pauses every running transfer for good, then waits for
// them to wind down. `begin_termination` is false when another exit already closed the transfers.
[[nodiscard]] bool begin_termination(bridge::App& app);
void wait_for_termination(bridge::App& app);

}  // namespace quillmere::app

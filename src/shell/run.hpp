// The window program's event loop: the desktop shell around a started core.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/app.hpp"
#include "bridge/router.hpp"

namespace quillmere::shell {

class GuiHost;

// What the shell calls when a termination signal or the end of the session asks the process to end:
// `begin` pauses running work for good (false when an exit is already under way), `wait` blocks until it has
// wound down.
struct Termination {
  std::function<bool()> begin;
  std::function<void()> wait;
};

// The application host of the window program, made before the core so the core can send events through it.
[[nodiscard]] std::shared_ptr<GuiHost> make_gui_host();

// Attaches the window commands, opens the window and runs the event loop. Returns only if the event loop
// does; the process normally ends inside it with the exit code that was asked for. Every start-up failure
// writes its reason to standard error and ends the process with code 101.
int run(int argc, char** argv, std::shared_ptr<GuiHost> host, bridge::App& app, bridge::CommandRouter& router,
        Termination termination);

// The value given after the switch `name` on the command line of a test build (empty when the switch ends
// the line); none in a release build or when the switch is absent.
[[nodiscard]] std::optional<std::string> test_switch_value(int argc, char** argv, std::string_view name);

// Writes `message` to standard error and ends the process with code 101.
[[noreturn]] void fail_start(const std::string& message);

}  // namespace quillmere::shell

// The account commands that the bridge dispatches, and the account's shared state at start-up.
#pragma once

#include <functional>

#include "account/sign_in.hpp"

namespace quillmere::bridge {
class App;
class CommandRouter;
}  // namespace quillmere::bridge

namespace quillmere::account {

// How a sign-in reaches the desktop: the browser opener (the desktop's default handler when empty) and the
// main window brought forward after a sign-in (nothing when empty). Only a host that has its own registers
// it: the window program for its window, the headless runner for a browser command under test.
struct SignInDesktop {
  UriOpener open;
  std::function<void()> bring_forward;
};

void register_account_session(bridge::App& app);
void define_account_commands(bridge::CommandRouter& router);

}  // namespace quillmere::account

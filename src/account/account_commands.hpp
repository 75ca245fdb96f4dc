// The account commands that the bridge dispatches, and the account's shared state at start-up.
#pragma once

namespace quillmere::bridge {
class App;
class CommandRouter;
}  // namespace quillmere::shell

namespace quillmere::account {

void register_account_session(bridge::App& app);
void define_account_commands(bridge::CommandRouter& router);

}  // namespace quillmere::account

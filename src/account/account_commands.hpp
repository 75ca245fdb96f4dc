// The account commands that the bridge dispatches, and the account's shared state at start-up.
#pragma once

namespace quillmere::shell {
class App;
class CommandRouter;
}  // namespace quillmere::shell

namespace quillmere::account {

void register_account_session(shell::App& app);
void define_account_commands(shell::CommandRouter& router);

}  // namespace quillmere::account

#include "account/account_commands.hpp"

#include "account/account_session.hpp"
#include "account/account_status.hpp"
#include "bridge/app.hpp"
#include "bridge/router.hpp"

namespace quillmere::account {

void register_account_session(bridge::App& app) {
  app.states().manage(make_account_session());
}

void define_account_commands(bridge::CommandRouter& router) {
  router.define<bridge::commands::account_status>(
      [](AccountSession& session) { return account_status(session); });
  // Answers false when no sign-in runs or the running one is already finishing.
  router.define<bridge::commands::account_cancel_login>(
      [](AccountSession& session) -> bool { return session.cancel_login(); });
}

}  // namespace quillmere::account

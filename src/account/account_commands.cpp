/*
 * Binds each account command of the bridge to the function that carries it out. The handlers hold
 * no state: they work on the one AccountSession that start-up places in the app's states, and pass
 * their arguments on unchanged. Sign-in also looks up the host's desktop hooks.
 */
#include "account/account_commands.hpp"

#include "account/account_session.hpp"
#include "account/account_status.hpp"
#include "account/devices.hpp"
#include "account/session_tokens.hpp"
#include "bridge/app.hpp"
#include "bridge/router.hpp"
#include "platform/desktop/open_uri.hpp"

namespace quillmere::account {

// Run this before any account command is dispatched, since the handlers take the session by
// reference.
void register_account_session(bridge::App& app) {
  app.states().manage(make_account_session());
}

void define_account_commands(bridge::CommandRouter& router) {
  namespace cmd = bridge::commands;
  router.define<cmd::account_status>([](AccountSession& session) { return account_status(session); });
  router.define<cmd::account_login>([](bridge::App& app, const std::optional<std::string>& locale,
                                       AccountSession& session) {
    // Looked up at each sign-in, so hooks registered after the commands were defined still count.
    // No registration gives null.
    const auto* desktop = app.states().find<SignInDesktop>();
    // The default opener steps in both when no hooks are registered and when they are registered
    // with an empty opener.
    UriOpener open = desktop && desktop->open
                         ? desktop->open
                         : UriOpener([](std::string_view url) { return platform::desktop::open_uri(url); });
    // An empty function is passed when there are no hooks, so no window is brought forward.
    return account::account_login(session, locale, open, desktop ? desktop->bring_forward : nullptr);
  });
  // Answers false when no sign-in runs or the running one is already finishing.
  router.define<cmd::account_cancel_login>(
      [](AccountSession& session) -> bool { return session.cancel_login(); });
  router.define<cmd::account_logout>(
      [](AccountSession& session) { return account::account_logout(session); });
  router.define<cmd::account_restore_session>(
      [](AccountSession& session) { return account::account_restore_session(session); });
  router.define<cmd::account_me>([](AccountSession& session) { return account::account_me(session); });
  router.define<cmd::account_follows>(
      [](AccountSession& session) { return account::account_follows(session); });
  router.define<cmd::account_follow>([](AccountSession& session, const std::string& project_id) {
    return account::account_follow(session, project_id);
  });
  router.define<cmd::account_unfollow>([](AccountSession& session, const std::string& project_id) {
    return account::account_unfollow(session, project_id);
  });
  router.define<cmd::account_devices>(
      [](AccountSession& session) { return account::account_devices(session); });
  // The key stays optional here; an absent one reaches the account function as nullopt.
  router.define<cmd::account_create_device>(
      [](AccountSession& session, const DeviceDraft& draft, const std::optional<std::string>& key) {
        return account::account_create_device(session, draft, key);
      });
  // The etag is required, as it is for deletion, while creation takes none.
  router.define<cmd::account_update_device>([](AccountSession& session, const std::string& device_id,
                                               const DevicePatch& patch, const std::string& etag) {
    return account::account_update_device(session, device_id, patch, etag);
  });
  router.define<cmd::account_delete_device>(
      [](AccountSession& session, const std::string& device_id, const std::string& etag) {
        return account::account_delete_device(session, device_id, etag);
      });
}

}  // namespace quillmere::account

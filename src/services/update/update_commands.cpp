/*
 * Registers the shared UpdateOperation and binds the two self-update commands to the functions
 * that do the work. The install handler passes the operation on by reference, so the permit is
 * taken on that object and not on a copy.
 */
#include "services/update/update_commands.hpp"

#include "services/update/self_update.hpp"
#include "services/update/self_update_install.hpp"
#include "services/update/update_operation.hpp"

namespace quillmere::services {

void register_update_operation(bridge::App& app) {
  // One object has to serve the whole app, since permits taken on two different operations would
  // not exclude each other.
  app.states().manage(std::make_shared<UpdateOperation>());
}

void define_update_commands(bridge::CommandRouter& router) {
  router.define<bridge::commands::check_self_update>([](bridge::App& app) { return check_self_update(app); });
  router.define<bridge::commands::install_self_update>([](bridge::App& app, UpdateOperation& operation,
                                                          const std::string& version,
                                                          const bridge::ProgressChannel& on_progress) {
    return install_self_update(app, operation, version, on_progress);
  });
}

}  // namespace quillmere::services

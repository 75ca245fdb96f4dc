#include "services/update/update_commands.hpp"

#include "services/update/self_update.hpp"

namespace quillmere::services {

void define_update_commands(bridge::CommandRouter& router) {
  router.define<bridge::commands::check_self_update>([](bridge::App& app) { return check_self_update(app); });
}

}  // namespace quillmere::services

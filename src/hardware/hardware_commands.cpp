/*
 * Registers two handlers with the router, one for the hardware check and one for the system
 * information. Each catches every exception and returns its own failure code instead, so callers
 * see an error value.
 */
#include "hardware/hardware_commands.hpp"
#include "hardware/hardware_codes.hpp"

#include "bridge/router.hpp"
#include "hardware/probe.hpp"
#include "hardware/system_info.hpp"

namespace quillmere::hardware {

void define_hardware_commands(bridge::CommandRouter& router) {
  router.define<bridge::commands::probe_hardware>([]() -> std::expected<HardwareSnapshot, std::string> {
    try {
      // The inventory is local to this call, so its collector and adapters can be moved into the
      // probe.
      auto machine = machine_inventory();
      return probe_hardware_blocking(std::move(machine.collector), inventory_time_limit,
                                     std::move(machine.adapters));
    } catch (...) {
      return std::unexpected(std::string(codes::probe_failed));
    }
  });
  router.define<bridge::commands::get_system_info>([]() -> std::expected<SystemInfo, std::string> {
    try {
      return system_info_task();
    } catch (...) {
      return std::unexpected(std::string(codes::system_info_unavailable));
    }
  });
}

}  // namespace quillmere::hardware

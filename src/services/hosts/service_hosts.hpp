// The hosts the launcher's services talk to. They are compiled in; only the headless test runner registers
// this state, to point a run at a fake service on a loopback port. The program itself never registers it.
#pragma once

#include <optional>
#include <string>

#include "bridge/app.hpp"
#include "config/config.hpp"

namespace quillmere::services {

struct ServiceHosts {
  std::string statistics_origin;               // "https://host[:port]", no trailing slash
  std::optional<std::string> updater_section;  // the updater's settings as JSON text
};

// The statistics origin in force for this process.
[[nodiscard]] inline std::string statistics_origin(const bridge::App& app) {
  if (const auto* hosts = app.states().find<ServiceHosts>(); hosts && !hosts->statistics_origin.empty())
    return hosts->statistics_origin;
  return std::string(config::statistics_origin);
}

}  // namespace quillmere::services

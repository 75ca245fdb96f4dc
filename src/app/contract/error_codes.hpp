// The failure codes of the core's modules, gathered for the page's contract.
#pragma once

#include <string_view>
#include <vector>

#include "account/account_codes.hpp"
#include "bridge/shell_codes.hpp"
#include "catalog/catalog_requests.hpp"
#include "hardware/hardware_codes.hpp"
#include "net/net_codes.hpp"
#include "playtests/submission.hpp"
#include "services/install_folder/install_folder_codes.hpp"
#include "services/telemetry/telemetry_codes.hpp"
#include "services/update/update_codes.hpp"

namespace quillmere::tools {

// One module's codes under the name and description the contract gives them. All three fields hold
// views, so a group owns no text: whatever a row is built from must outlive it, as the string
// literals below do.
struct CodeGroup {
  std::string_view type_name;
  std::string_view doc;
  std::vector<std::string_view> codes;
};

// Brings lists of different types and lengths to one vector type; the views are copied, the
// characters behind them are not.
template <class A>
std::vector<std::string_view> listed(const A& codes) {
  return {codes.begin(), codes.end()};
}

// Builds a fresh list on each call, in the order written here. A module that gains its own `all`
// list needs a row, since nothing collects the lists automatically.
inline std::vector<CodeGroup> error_code_groups() {
  return {
      {"RequestErrorCode", "The codes of a request to the maker's services.", listed(net::codes::all)},
      {"CatalogErrorCode", "The catalog's own argument codes.", listed(catalog::codes::all)},
      {"ShellErrorCode", "The window, utility and exit commands' codes.", listed(bridge::shell_codes::all)},
      {"HardwareErrorCode", "The hardware check's and system information's codes.",
       listed(hardware::codes::all)},
      {"TelemetryErrorCode", "The usage-telemetry command's code.", listed(services::telemetry_codes::all)},
      {"InstallFolderErrorCode", "The install folder's codes.", listed(services::install_folder_codes::all)},
      {"PlaytestErrorCode", "The playtest submission's and groups' codes.", listed(playtests::codes::all)},
      {"AccountErrorCode", "The account commands' own codes.", listed(account::codes::all)},
      {"UpdateErrorCode", "The self-update check's and install's codes.",
       listed(services::update_codes::all)},
  };
}

}  // namespace quillmere::tools

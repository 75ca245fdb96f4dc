// The application handle that commands receive as `app`: the shared states, the events to the page, the
// application's folders and the way out of the process. The window shell and the headless runner each
// provide a host behind it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/states.hpp"
#include "json/value.hpp"

namespace quillmere::bridge {

class AppHost {
 public:
  virtual ~AppHost() = default;
  // Sends an event to every listener of the page; `payload_json` is compact JSON.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Ends the process with `code` once the host has done its own clean-up. May be called from any thread.
  virtual void exit(int code) = 0;
};

// The folders of the launcher: the user's local and roaming application data joined with the application id,
// and the Downloads folder, as the system names them.
struct AppPaths {
  std::filesystem::path local_data;
  std::filesystem::path roaming_data;
  std::filesystem::path downloads;
};

// Resolves the folders from the environment of this user; fails (empty paths) when no home is known.
[[nodiscard]] AppPaths resolve_app_paths(std::string_view application_id);

class App {
 public:
  App(std::shared_ptr<AppHost> host, AppPaths paths) : host_(std::move(host)), paths_(std::move(paths)) {}

  SharedStates& states() { return states_; }
  const SharedStates& states() const { return states_; }
  const AppPaths& paths() const { return paths_; }

  // The state registered for T; every command's state is registered before the first command runs.
  template <class T>
  T& state() const {
    return *states_.find<T>();
  }

  void emit(std::string_view event, const json::Value& payload);
  void exit(int code) { host_->exit(code); }

 private:
  std::shared_ptr<AppHost> host_;
  AppPaths paths_;
  SharedStates states_;
};

}  // namespace quillmere::bridge

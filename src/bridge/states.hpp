// The shared states of the process, looked up by type. They are registered once at start-up, before any
// command runs, and live until the process ends.
#pragma once

#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace quillmere::bridge {

class SharedStates {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    entries_.emplace_back(std::type_index(typeid(T)), std::move(state));
  }

  // Null when the state was never registered.
  template <class T>
  T* find() const {
    for (const auto& [type, state] : entries_) {
      if (type == std::type_index(typeid(T))) return static_cast<T*>(state.get());
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};

}  // namespace quillmere::bridge

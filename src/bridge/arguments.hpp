// Argument declarations of commands: which arguments a command takes, in decoding order, and whether each is
// sent by the page (read from the payload under its key) or supplied by the bridge.
#pragma once

#include <string_view>

namespace quillmere::bridge {

// A sent argument read from the payload by `json::Codec<T>`. std::optional<T> makes it optional: an absent
// key or a null reads as none.
template <class T>
struct Arg {
  using type = T;
  std::string_view key;
};

// Supplied arguments, never read from the payload (a payload key of the same name is ignored).
struct AppArg {
  static constexpr std::string_view key = "app";
};
struct WindowArg {
  static constexpr std::string_view key = "window";
};
// A shared state looked up by type: `session` (AccountSession), `client` (LauncherHttp), `operation`
// (UpdateOperation).
template <class State>
struct StateArg {
  using type = State;
  std::string_view key;
};

inline constexpr AppArg app{};
inline constexpr WindowArg window{};

}  // namespace quillmere::bridge

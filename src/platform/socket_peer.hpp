// Who holds the other end of a TCP connection over the loopback interface. A port on 127.0.0.1 is open to
// every account of the machine, so a server that hands a secret to whoever connects (the sign-in callback)
// must first know that the peer is a process of the same user.
#pragma once

#include <array>
#include <cstdint>

namespace quillmere::platform {

struct LoopbackConnection {
  std::array<std::uint8_t, 4> local_address{};  // this side, as accepted
  std::uint16_t local_port = 0;
  std::array<std::uint8_t, 4> peer_address{};
  std::uint16_t peer_port = 0;
};

// Whether the peer end of `connection` is held open by a process that runs as the same user as this
// process. Anything that cannot be told (the end was closed already, the system's tables cannot be read)
// answers false.
[[nodiscard]] bool peer_is_same_user(const LoopbackConnection& connection);

}  // namespace quillmere::platform

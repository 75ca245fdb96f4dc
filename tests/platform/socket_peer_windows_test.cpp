// The loopback peer's user on Windows: a connection this process made to itself is the same user's; an end
// that nobody holds is never taken for one.
#include <winsock2.h>
// After winsock2.h, which it needs.
#include <ws2tcpip.h>
// After winsock2.h too.
#include <iphlpapi.h>

#include <cstring>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/socket_peer.hpp"

namespace quillmere::platform {
namespace {

// Cleanup runs only after a successful startup, since the two calls must pair up. Declared first
// in the test, the object outlives every socket call there.
struct Winsock {
  Winsock() {
    WSADATA data;
    ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Winsock() {
    if (ok) ::WSACleanup();
  }
  bool ok = false;
};

std::pair<std::array<std::uint8_t, 4>, std::uint16_t> endpoint(const sockaddr_in& address) {
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &address.sin_addr, 4);
  return {bytes, ntohs(address.sin_port)};
}

// Whether the connection table names the process of the connection's client end.
bool owners_known(const LoopbackConnection& connection) {
  DWORD size = 0;
  ::GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  // The first call only asks for the size. The table can grow before the second one, so 4096 spare
  // bytes leave room for new rows; a table that still does not fit counts as owners unknown.
  std::vector<unsigned char> buffer(size + 4096);
  size = static_cast<DWORD>(buffer.size());
  if (::GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0) !=
      NO_ERROR)
    return false;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  // The client's own row has the client's port as its local port, hence the comparison with
  // peer_port. The port lies in the low 16 bits in network order, so the cast comes before ntohs.
  // The first matching row decides, and process id 0 means no owner is named.
  for (DWORD i = 0; i < table->dwNumEntries; ++i)
    if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == connection.peer_port)
      return table->table[i].dwOwningPid != 0;
  return false;
}

TEST(SocketPeerWindows, OwnLoopbackConnectionIsTheSameUserAndAnUnheldEndIsNot) {
  Winsock winsock;
  ASSERT_TRUE(winsock.ok);
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The bind used port 0, which lets the system choose a free port. This reads the choice back
  // into `address`, which the client then connects to.
  int length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // One thread can play both ends: the listen queue completes the connection before accept is
  // called.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sockaddr_in peer{};
  length = sizeof peer;
  const SOCKET accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
  ASSERT_NE(accepted, INVALID_SOCKET);
  sockaddr_in local{};
  length = sizeof local;
  ASSERT_EQ(::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &length), 0);

  LoopbackConnection connection;
  // Seen from the accepting side: local is the accepted socket, peer is the client.
  std::tie(connection.local_address, connection.local_port) = endpoint(local);
  std::tie(connection.peer_address, connection.peer_port) = endpoint(peer);
  LoopbackConnection unheld = connection;
  // Only the port differs from the real connection, and the cast wraps 65535 to 0. This case is
  // checked before the possible skip, so it also runs where the table names no owners.
  unheld.peer_port = static_cast<std::uint16_t>(connection.peer_port + 1);
  EXPECT_FALSE(peer_is_same_user(unheld));
  if (!owners_known(connection))
    GTEST_SKIP() << "the system's connection table names no owning processes (the compatibility layer "
                    "leaves them 0), so every peer reads as unknown; the Linux form's tests cover the rule";
  EXPECT_TRUE(peer_is_same_user(connection));

  ::closesocket(accepted);
  ::closesocket(client);
  ::closesocket(listener);
}

}  // namespace
}  // namespace quillmere::platform

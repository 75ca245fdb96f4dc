#include <winsock2.h>
// After winsock2.h, which they need.
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <optional>
#include <vector>

#include "platform/socket_peer.hpp"

namespace quillmere::platform {
namespace {

// The table holds addresses in network order and ports in network order in the low half of their word.
std::uint16_t table_port(DWORD value) {
  return ntohs(static_cast<u_short>(value & 0xFFFF));
}

std::array<std::uint8_t, 4> table_address(DWORD value) {
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &value, bytes.size());
  return bytes;
}

// The process that holds the peer's end: its row is the connection seen from the other side.
std::optional<DWORD> peer_process(const LoopbackConnection& connection) {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  ULONG result = ERROR_INSUFFICIENT_BUFFER;
  // The table can grow between the two calls; a few tries settle it.
  for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(size);
    result = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                   TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (result != NO_ERROR) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (table_address(row.dwLocalAddr) == connection.peer_address &&
        table_port(row.dwLocalPort) == connection.peer_port &&
        table_address(row.dwRemoteAddr) == connection.local_address &&
        table_port(row.dwRemotePort) == connection.local_port)
      return row.dwOwningPid;
  }
  return std::nullopt;
}

// The user a process runs as, as the bytes of its security identifier.
std::optional<std::vector<unsigned char>> process_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  const bool read = size != 0 && ::GetTokenInformation(token, TokenUser, info.data(), size, &size);
  ::CloseHandle(token);
  if (!read) return std::nullopt;
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  if (!::IsValidSid(sid)) return std::nullopt;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + ::GetLengthSid(sid));
}

}  // namespace

bool peer_is_same_user(const LoopbackConnection& connection) {
  const auto pid = peer_process(connection);
  if (!pid || *pid == 0) return false;
  const HANDLE peer = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
  if (!peer) return false;
  const auto peer_user = process_user(peer);
  ::CloseHandle(peer);
  const auto own_user = process_user(::GetCurrentProcess());
  return peer_user && own_user && *peer_user == *own_user;
}

}  // namespace quillmere::platform

// Whether this test process runs under wine, for the few tests that meet a facility wine lacks: they say so
// and skip that case, while the Linux tests and a run on Windows cover the rule.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace quillmere::testing {

inline bool running_under_wine() {
#ifdef _WIN32
  // wine's own system library answers to a name Windows' does not have.
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace quillmere::testing

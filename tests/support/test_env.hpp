// Setting and clearing this test process's environment entries, on POSIX and on Windows.
#pragma once

#include <cstdlib>
#include <string>

namespace quillmere::testing {

inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_env(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");  // an empty value removes the entry
#else
  ::unsetenv(name.c_str());
#endif
}

}  // namespace quillmere::testing

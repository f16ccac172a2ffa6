// Setting and clearing a variable as a host does: on Windows in the process
// environment alone (SetEnvironmentVariable), which the C runtime's getenv
// does not see, so a module must read it from there.
#pragma once

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace standin {

inline void setVariable(const char* name, const char* value) {
#if defined(_WIN32)
  SetEnvironmentVariableA(name, value);
#else
  setenv(name, value, 1);
#endif
}

inline void unsetVariable(const char* name) {
#if defined(_WIN32)
  SetEnvironmentVariableA(name, nullptr);
#else
  unsetenv(name);
#endif
}

}  // namespace standin

// Setting and clearing a variable as a host does: on Windows in the process
// environment, which the modules read (and the C runtime's copy too).
#pragma once

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace standin {

inline void setVariable(const char* name, const char* value) {
#if defined(_WIN32)
  SetEnvironmentVariableA(name, value);
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

inline void unsetVariable(const char* name) {
#if defined(_WIN32)
  SetEnvironmentVariableA(name, nullptr);
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

}  // namespace standin

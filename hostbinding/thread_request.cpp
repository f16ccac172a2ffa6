#include "hostbinding/thread_request.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "kernel/work_team.h"

namespace hostbinding {

bool parseThreadCount(const char* text, int32_t& threads) {
  threads = 1;
  if (text == nullptr || *text == '\0') return true;
  int64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = 10 * value + (*c - '0');
    if (value > kernel::kMaxThreads) return false;  // also keeps the digits from overflowing
  }
  if (value < 1) return false;
  threads = static_cast<int32_t>(value);
  return true;
}

namespace {

// The variable's value, or null when it is unset. On Windows the host sets
// it in the process environment (SetEnvironmentVariable), which the C
// runtime's copy in a module does not follow. A value too long for the
// buffer is refused as such (it could not be a count).
const char* threadVariable(char (&buffer)[256]) {
#if defined(_WIN32)
  const DWORD length = GetEnvironmentVariableA(kThreadsVariable, buffer, sizeof buffer);
  if (length == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? nullptr : "";
  if (length >= sizeof buffer) return "(longer than 255 characters)";
  return buffer;
#else
  (void)buffer;
  return std::getenv(kThreadsVariable);
#endif
}

}  // namespace

bool readThreadRequest(HostCall& call, int32_t& threads) {
  char buffer[256];
  const char* text = threadVariable(buffer);
  if (parseThreadCount(text, threads)) return true;
  return refuse(call, "badThreads", "%s must be a whole number from 1 to %d, or unset; it is \"%.40s\"",
                kThreadsVariable, kernel::kMaxThreads, text);
}

}  // namespace hostbinding

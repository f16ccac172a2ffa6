#include "hostbinding/thread_request.h"

#include <cstdlib>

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

bool readThreadRequest(HostCall& call, int32_t& threads) {
  const char* text = std::getenv(kThreadsVariable);
  if (parseThreadCount(text, threads)) return true;
  return refuse(call, "badThreads", "%s must be a whole number from 1 to %d, or unset; it is \"%.40s\"",
                kThreadsVariable, kernel::kMaxThreads, text);
}

}  // namespace hostbinding

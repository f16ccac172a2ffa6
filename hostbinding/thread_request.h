// How many threads the user lets a call use: CUBETOOLS_THREADS, read once a
// call, so that it can be set from Octave or MATLAB with setenv. Unset or
// empty means the calling thread alone.
#pragma once

#include <cstdint>

#include "hostbinding/host_call.h"

namespace hostbinding {

constexpr char kThreadsVariable[] = "CUBETOOLS_THREADS";

// A whole number from 1 to 1024 (digits only), or null or empty for 1.
bool parseThreadCount(const char* text, int32_t& threads);

// Refuses the call (<module>:badThreads, naming the variable and its value)
// when the value is anything else.
bool readThreadRequest(HostCall& call, int32_t& threads);

}  // namespace hostbinding

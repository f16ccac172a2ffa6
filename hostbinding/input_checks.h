// Checks shared by the modules' entries. Each refuses the call and returns
// false when the input fails it, with a message that names the input.
#pragma once

#include <cstdint>

#include "hostbinding/host_call.h"

namespace hostbinding {

// A real, non-sparse double array (badInput) whose extents fit in 32 bits
// (tooLarge).
bool requireRealDouble(HostCall& call, const ArrayView& view, const char* name);

// The same for a real int32 array.
bool requireInt32(HostCall& call, const ArrayView& view, const char* name);

// At least count elements (badInput).
bool requireElements(HostCall& call, const ArrayView& view, int64_t count, const char* name);

}  // namespace hostbinding

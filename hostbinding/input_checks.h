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

// Inputs that several entries read alike, refused with the same messages.

// The first 3 values of a real double input.
bool readTriple(HostCall& call, int slot, const char* name, double out[3]);

// X x Y x Z nodes (two dimensions: one slice thick), at least one along
// each axis and at most 2^31 in all, with `channels` channels behind them
// (channels > 1: exactly X x Y x Z x channels).
bool readNodes(HostCall& call, int slot, const char* name, int32_t channels, int32_t extent[3],
               const double*& data);

// A: 3 x 4, or 4 x 4 with the last row 0 0 0 1; its first three rows, row
// by row.
bool readAffineRows(HostCall& call, int slot, double rows[12]);

// The points' weights: count values, or one value for every point (*one
// set). Any other count below `count` is refused as requireElements
// refuses it.
bool readWeights(HostCall& call, int slot, int64_t count, const double*& data, bool* one);

}  // namespace hostbinding

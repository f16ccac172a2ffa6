/*
 * Turns a module's input slots into checked data. Each reader takes a view of its slot, tests the
 * class and the 32-bit extents first, then the shape or element count, and only then reads values.
 * The first failed test records the refusal and returns false, which the readers pass straight on.
 * Weights and nodes are handed out as pointers into the view's data, while triples and affines are
 * copied into the caller's array.
 */
#include "hostbinding/input_checks.h"

#include <cinttypes>
#include <cstdint>

namespace hostbinding {

namespace {

bool requireExtentsFit(HostCall& call, const ArrayView& view, const char* name) {
  if (view.extents_fit) return true;
  return refuse(call, "tooLarge", "%s has an extent beyond 2^31 - 1", name);
}

}  // namespace

bool requireRealDouble(HostCall& call, const ArrayView& view, const char* name) {
  if (view.element_class != ElementClass::RealDouble) {
    return refuse(call, "badInput", "%s must be a real, non-sparse double array", name);
  }
  return requireExtentsFit(call, view, name);
}

bool requireInt32(HostCall& call, const ArrayView& view, const char* name) {
  if (view.element_class != ElementClass::Int32) {
    return refuse(call, "badInput", "%s must be a real int32 array", name);
  }
  return requireExtentsFit(call, view, name);
}

bool requireElements(HostCall& call, const ArrayView& view, int64_t count, const char* name) {
  if (view.numel >= count) return true;
  return refuse(call, "badInput", "%s must have at least %" PRId64 " elements, it has %" PRId64, name,
                count, view.numel);
}

bool readWeights(HostCall& call, int slot, int64_t count, const double*& data, bool* one) {
  const ArrayView v = readInput(call, slot);
  if (!requireRealDouble(call, v, "point_weight")) return false;
  *one = v.numel == 1 && count > 1;
  // With count 1 a single value is an ordinary full array, so one stays false and this check still
  // runs.
  if (!*one && !requireElements(call, v, count, "point_weight")) return false;
  data = static_cast<const double*>(v.data);
  return true;
}

bool readTriple(HostCall& call, int slot, const char* name, double out[3]) {
  const ArrayView v = readInput(call, slot);
  if (!requireRealDouble(call, v, name) || !requireElements(call, v, 3, name)) return false;
  const double* d = static_cast<const double*>(v.data);
  for (int a = 0; a < 3; ++a) out[a] = d[a];
  return true;
}

bool readNodes(HostCall& call, int slot, const char* name, int32_t channels, int32_t extent[3],
               const double*& data) {
  const ArrayView v = readInput(call, slot);
  if (!requireRealDouble(call, v, name)) return false;
  // Filled before the checks below, so a refused call leaves extent changed.
  for (int a = 0; a < 3; ++a) extent[a] = v.extent[a];
  if (extent[0] < 1 || extent[1] < 1 || extent[2] < 1) {
    return refuse(call, "badInput", "%s must have at least 1 node along x, y and z", name);
  }
  const int64_t nodes = static_cast<int64_t>(extent[0]) * extent[1] * extent[2];
  // Exactly 2^31 nodes pass: the last zero-based index, 2^31 - 1, still fits an int32_t.
  if (nodes - 1 > INT32_MAX) return refuse(call, "tooLarge", "%s has more than 2^31 nodes", name);
  const int32_t given = v.ndims >= 4 ? v.extent[3] : 1;
  if (channels > 1 && (v.ndims != 4 || given != channels)) {
    return refuse(call, "badInput", "%s must be X x Y x Z x %d", name, channels);
  }
  // With one channel the fourth extent goes unchecked above, so 5 x 5 x 5 x 0 gets here with 125
  // nodes and no elements.
  if (v.numel < nodes * channels) return refuse(call, "badInput", "%s has no data for its nodes", name);
  data = static_cast<const double*>(v.data);
  return true;
}

bool readAffineRows(HostCall& call, int slot, double rows_out[12]) {
  const ArrayView v = readInput(call, slot);
  if (!requireRealDouble(call, v, "A")) return false;
  const int32_t rows = v.extent[0];
  if (v.ndims != 2 || (rows != 3 && rows != 4) || v.extent[1] != 4) {
    return refuse(call, "badInput", "A must be 3 x 4 or 4 x 4 (an affine)");
  }
  const double* a = static_cast<const double*>(v.data);
  // Data is column by column, so the last row sits at 3, 7, 11 and 15. The negated test also
  // refuses NaN.
  if (rows == 4 && !(a[3] == 0 && a[7] == 0 && a[11] == 0 && a[15] == 1)) {
    return refuse(call, "badInput", "A's last row must be 0 0 0 1");
  }
  for (int r = 0; r < 3; ++r) {
    // Row 1, column 2 goes to rows_out[6], from a[7] with three rows or a[9] with four.
    for (int c = 0; c < 4; ++c) rows_out[4 * r + c] = a[r + c * rows];
  }
  return true;
}

}  // namespace hostbinding

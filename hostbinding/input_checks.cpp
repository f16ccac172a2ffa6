/*
 * Turns the plain facts of an ArrayView into a pass or a recorded refusal, testing class before
 * extents and leaving the element count to a separate call.
 */
#include "hostbinding/input_checks.h"

#include <cinttypes>

namespace hostbinding {

namespace {

bool requireExtentsFit(HostCall& call, const ArrayView& view, const char* name) {
  // ArrayView keeps extents as int32_t: 2147483647 passes, 2147483648 could not be held there.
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
  // Surplus elements pass: for count 3, numel 5 is accepted and 2 refused; a saturated numel meets
  // every count.
  if (view.numel >= count) return true;
  return refuse(call, "badInput", "%s must have at least %" PRId64 " elements, it has %" PRId64, name,
                count, view.numel);
}

}  // namespace hostbinding

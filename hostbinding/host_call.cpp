// The only code that calls the host's array and console API.
#include "hostbinding/host_call.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "mex.h"

namespace hostbinding {

namespace {

// mwSize is signed 64-bit in Octave, 32-bit in MATLAB's compatible API and
// unsigned 64-bit in its large one.
template <class Size>
bool fitsInt32(Size v) {
  if (std::is_signed<Size>::value && v < static_cast<Size>(0)) return false;
  return static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(std::numeric_limits<int32_t>::max());
}

// Both factors are positive here.
int64_t saturatingProduct(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a > std::numeric_limits<int64_t>::max() / b) return std::numeric_limits<int64_t>::max();
  return a * b;
}

const mxArray* handle(const HostCall& call, int slot) {
  return static_cast<const mxArray*>(call.inputs[slot]);
}

ElementClass elementClass(const mxArray* a) {
  if (mxIsComplex(a) || mxIsSparse(a)) return ElementClass::Other;
  switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: return ElementClass::RealDouble;
    case mxINT32_CLASS: return ElementClass::Int32;
    default: return ElementClass::Other;
  }
}

// Asks the system to back an untouched output with large pages: each page
// fault then maps 2 MiB instead of 4 KiB, which is most of the time that a
// large output costs. Advice only: nothing changes if it is declined.
void adviseLargePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kLarge = std::uintptr_t{1} << 21;
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kLarge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void* createOutput(HostCall& call, int slot, int32_t ndims, const int32_t* extents, mxClassID cls, Filling filling) {
  if (slot < 0 || slot >= outputSlots(call) || ndims < 1 || ndims > 4) return nullptr;
  mwSize dims[4];
  std::size_t bytes = cls == mxINT32_CLASS ? 4 : 8;
  for (int32_t k = 0; k < ndims; ++k) {
    dims[k] = static_cast<mwSize>(extents[k]);
    bytes *= static_cast<std::size_t>(extents[k]);
  }
  mxArray* a = filling == Filling::Zeroed ? mxCreateNumericArray(static_cast<mwSize>(ndims), dims, cls, mxREAL)
                                          : mxCreateUninitNumericArray(static_cast<mwSize>(ndims), dims, cls, mxREAL);
  call.outputs[slot] = a;
  void* data = mxGetData(a);
  if (filling == Filling::WrittenWhole) adviseLargePages(data, bytes);
  return data;
}

}  // namespace

int outputSlots(const HostCall& call) { return call.nlhs > 1 ? call.nlhs : 1; }

ArrayView readInput(const HostCall& call, int slot) {
  const mxArray* a = handle(call, slot);
  ArrayView v;
  v.element_class = elementClass(a);
  v.data = nullptr;
  v.ndims = 0;
  v.extents_fit = true;
  v.numel = 1;
  for (int32_t& e : v.extent) e = 1;

  const mwSize nd = mxGetNumberOfDimensions(a);
  const mwSize* dims = mxGetDimensions(a);
  v.extents_fit = fitsInt32(nd);
  v.ndims = v.extents_fit ? static_cast<int32_t>(nd) : 0;
  bool empty = false;
  for (mwSize k = 0; k < nd; ++k) {
    if (!fitsInt32(dims[k])) {
      v.extents_fit = false;
      v.numel = std::numeric_limits<int64_t>::max();
      continue;
    }
    const int32_t e = static_cast<int32_t>(dims[k]);
    if (k < 4) v.extent[k] = e;
    empty = empty || e == 0;
    v.numel = saturatingProduct(v.numel, e);
  }
  if (empty) v.numel = 0;
  // A function handle has no numeric data: asking the host for it aborts Octave.
  if (v.element_class != ElementClass::Other) v.data = mxGetData(a);
  return v;
}

bool readText(const HostCall& call, int slot, char* text, int size) {
  const mxArray* a = handle(call, slot);
  text[0] = '\0';
  if (mxGetClassID(a) != mxCHAR_CLASS) return false;
  // A text that does not fit comes back cut short: it is refused whole.
  if (mxGetString(a, text, static_cast<mwSize>(size)) != 0) text[0] = '\0';
  return true;
}

double* createDoubleOutput(HostCall& call, int slot, int32_t ndims, const int32_t* extents, Filling filling) {
  return static_cast<double*>(createOutput(call, slot, ndims, extents, mxDOUBLE_CLASS, filling));
}

int32_t* createInt32Output(HostCall& call, int slot, int32_t ndims, const int32_t* extents, Filling filling) {
  return static_cast<int32_t*>(createOutput(call, slot, ndims, extents, mxINT32_CLASS, filling));
}

void printText(const char* text) { mexPrintf("%s", text); }

bool refuse(HostCall& call, const char* reason, const char* format, ...) {
  std::snprintf(call.error_id, sizeof call.error_id, "%s:%s", kModuleName, reason);
  va_list args;
  va_start(args, format);
  std::vsnprintf(call.error_text, sizeof call.error_text, format, args);
  va_end(args);
  return false;
}

}  // namespace hostbinding

/*
 * Implements the host's array, print and error calls in memory, so that a module can run inside a
 * test. Each array comes from make(), which keeps ownership in one list and hands out a plain
 * pointer. The host calls append an event to a log, while calls that break a rule also go to a
 * separate fault list and then carry on. Errors leave the module as C++ exceptions. The lists and
 * switches are shared by the whole process without a lock, so use them from one thread at a time,
 * and call reset() between cases.
 */
#include "standin.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

std::vector<std::unique_ptr<mxArray>>& arrays();

}  // namespace

// Declared at global scope because mex.h names it there. The extents may promise more than storage
// holds: has_data tells whether storage was given at all.
struct mxArray {
  int serial;
  mxClassID cls;
  bool complex;
  bool sparse;
  bool poison;
  std::vector<mwSize> dims;
  std::vector<double> storage;  // doubles keep any element type aligned
  bool has_data;
};

namespace {

// Holding pointers rather than the arrays themselves keeps each address valid while the list
// grows.
std::vector<std::unique_ptr<mxArray>>& arrays() {
  static std::vector<std::unique_ptr<mxArray>> all;
  return all;
}

std::vector<standin::Event>& log() {
  static std::vector<standin::Event> events;
  return events;
}

bool& createFails() {
  static bool fails = false;
  return fails;
}

int64_t& createdElementsLimit() {
  static int64_t limit = INT64_MAX;
  return limit;
}

std::vector<std::string>& faults() {
  static std::vector<std::string> v;
  return v;
}

// Copies the serial number, so an event still makes sense after its array is freed. The poison
// check sits here so that each host call that passes its array is covered.
void record(standin::Event::Kind kind, const mxArray* a, std::string text = {}) {
  log().push_back({kind, a ? a->serial : -1, std::move(text)});
  if (a && a->poison) faults().push_back("host call on an input slot beyond nrhs");
}

// A zero extent makes the count 0, and an empty list of extents gives 1.
int64_t countOf(const std::vector<mwSize>& dims) {
  int64_t n = 1;
  for (mwSize d : dims) n *= static_cast<int64_t>(d);
  return n;
}

mxArray* make(mxClassID cls, const std::vector<mwSize>& dims, int elem_bytes, bool complex, bool sparse,
              bool with_storage) {
  auto a = std::make_unique<mxArray>();
  // The serial is the position in the list, so numbering starts at 0 again after reset().
  a->serial = static_cast<int>(arrays().size());
  a->cls = cls;
  a->complex = complex;
  a->sparse = sparse;
  a->poison = false;
  a->dims = dims;
  // Without storage the byte count below is not computed, which is what lets claimed arrays have
  // enormous extents.
  a->has_data = with_storage && elem_bytes > 0;
  if (a->has_data) {
    const int64_t bytes = countOf(dims) * elem_bytes * (complex ? 2 : 1);
    // Rounds up to whole doubles: three int32 elements take 12 bytes, so (12 + 7) / 8 = 2 doubles.
    a->storage.assign(static_cast<std::size_t>((bytes + 7) / 8), 0.0);
  }
  arrays().push_back(std::move(a));
  return arrays().back().get();
}

// The result lives in one static buffer that the next call overwrites, so callers copy it into a
// string at once. Text beyond 4095 characters is cut.
char* formatted(const char* format, va_list args) {
  static char buffer[4096];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  return buffer;
}

}  // namespace

// ---- The host's API ---------------------------------------------------------

mxClassID mxGetClassID(const mxArray* a) {
  record(standin::Event::ClassQuery, a);
  return a->cls;
}

bool mxIsComplex(const mxArray* a) {
  record(standin::Event::ClassQuery, a);
  return a->complex;
}

bool mxIsSparse(const mxArray* a) {
  record(standin::Event::ClassQuery, a);
  return a->sparse;
}

mwSize mxGetNumberOfDimensions(const mxArray* a) {
  record(standin::Event::GetDimensions, a);
  return static_cast<mwSize>(a->dims.size());
}

const mwSize* mxGetDimensions(const mxArray* a) {
  record(standin::Event::GetDimensions, a);
  return a->dims.data();
}

void* mxGetData(const mxArray* a) {
  record(standin::Event::GetData, a);
  if (a->cls == mxFUNCTION_CLASS) faults().push_back("data of a function handle");
  if (!a->has_data) {
    // Claimed arrays: a pointer that a sanitizer flags on any read.
    static double none[1];
    return none;
  }
  return const_cast<double*>(a->storage.data());
}

// As the host: 0 when the whole text and its terminator fit, else 1 (with
// as much as fits, terminated), and 1 for an array that is not char.
int mxGetString(const mxArray* a, char* buf, mwSize buflen) {
  record(standin::Event::GetData, a);
  if (a->cls != mxCHAR_CLASS || buflen < 1) return 1;
  const int64_t n = countOf(a->dims);
  const char* chars = reinterpret_cast<const char*>(a->storage.data());
  // Leaves room for the terminator: for 5 characters and buflen 4, 3 are copied and the result is
  // 1; with buflen 6 all 5 fit and it is 0.
  const int64_t copied = n < buflen - 1 ? n : buflen - 1;
  if (copied > 0) std::memcpy(buf, chars, static_cast<std::size_t>(copied));
  buf[copied] = '\0';
  return copied == n ? 0 : 1;
}

namespace {

mxArray* createArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity complexity) {
  if (createFails()) {
    // Cleared before the throw, so only one creation fails.
    createFails() = false;
    throw std::bad_alloc();
  }
  int64_t elements = 1;
  for (mwSize k = 0; k < ndim; ++k) {
    const int64_t e = static_cast<int64_t>(dims[k]);
    // Compares by division before multiplying. With a limit of 100 and extents 30 x 4, 30 > 100 /
    // 4 holds, so the count becomes 101 and the creation is refused below.
    elements = e > 0 && elements > createdElementsLimit() / e ? createdElementsLimit() + 1 : elements * e;
  }
  if (elements > createdElementsLimit()) throw std::bad_alloc();
  std::vector<mwSize> d(dims, dims + ndim);
  // As in the host, trailing singleton extents beyond two are dropped and a
  // single extent n becomes n x 1.
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  if (d.size() == 1) d.push_back(1);
  // So {4, 1, 1} becomes 4 x 1, {5} becomes 5 x 1, and no extents at all become 0 x 0.
  if (d.empty()) d = {0, 0};
  const int elem = cls == mxINT32_CLASS ? 4 : 8;
  mxArray* a = make(cls, d, elem, complexity == mxCOMPLEX, false, true);
  // Recorded only once the array exists, so a refused creation leaves no Create event.
  record(standin::Event::Create, a);
  return a;
}

}  // namespace

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity complexity) {
  return createArray(ndim, dims, cls, complexity);
}

// The host returns such memory as it was left: here every byte 0xA5 (as a
// double about -1.4e-106), so that an element the module leaves unwritten
// shows in any comparison.
mxArray* mxCreateUninitNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity complexity) {
  mxArray* a = createArray(ndim, dims, cls, complexity);
  // An array with a zero extent has empty storage, so there is nothing to fill.
  if (a->has_data && !a->storage.empty()) std::memset(a->storage.data(), 0xA5, a->storage.size() * sizeof(double));
  return a;
}

namespace {
// Holds one function: a later registration replaces the earlier one, and reset() leaves it in
// place.
void (*at_exit)(void) = nullptr;
}

int mexAtExit(void (*function)(void)) {
  at_exit = function;
  return 0;
}

void standin::unloadModule() {
  if (at_exit) at_exit();
}

void mexPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  record(standin::Event::Print, nullptr, formatted(format, args));
  va_end(args);
}

void mexErrMsgTxt(const char* text) {
  standin::HostError e;
  // Taken as it stands, not as a format, so percent signs survive.
  e.message = text;
  record(standin::Event::Error, nullptr, "|" + e.message);
  throw e;
}

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
  standin::HostError e;
  e.id = id;
  va_list args;
  va_start(args, format);
  e.message = formatted(format, args);
  va_end(args);
  // Logged before the throw, so the event remains even if the module catches the exception.
  record(standin::Event::Error, nullptr, e.id + "|" + e.message);
  throw e;
}

// ---- Test-side control -------------------------------------------------------

namespace standin {

// Missing values stay 0 and surplus ones are ignored: 2 x 3 with four values ends in two zeros.
mxArray* doubleArray(const std::vector<mwSize>& dims, const std::vector<double>& values) {
  mxArray* a = make(mxDOUBLE_CLASS, dims, 8, false, false, true);
  const std::size_t count = std::min(values.size(), a->storage.size());
  if (count > 0) std::memcpy(a->storage.data(), values.data(), count * sizeof(double));
  return a;
}

mxArray* int32Array(const std::vector<mwSize>& dims, const std::vector<int32_t>& values) {
  mxArray* a = make(mxINT32_CLASS, dims, 4, false, false, true);
  // Bounded by the extents, since storage rounded up to doubles can have room for one int32 more.
  const std::size_t count = std::min(values.size(), static_cast<std::size_t>(countOf(dims)));
  if (count > 0) std::memcpy(a->storage.data(), values.data(), count * sizeof(int32_t));
  return a;
}

mxArray* charArray(const std::string& text) {
  // No terminator is stored; mxGetString adds it in the caller's buffer.
  mxArray* a = make(mxCHAR_CLASS, {1, static_cast<mwSize>(text.size())}, 1, false, false, true);
  if (!text.empty()) std::memcpy(a->storage.data(), text.data(), text.size());
  return a;
}

mxArray* array(mxClassID cls, const std::vector<mwSize>& dims, int elem_bytes, bool complex, bool sparse) {
  return make(cls, dims, elem_bytes, complex, sparse, true);
}

mxArray* claimedArray(mxClassID cls, const std::vector<mwSize>& dims) {
  return make(cls, dims, 8, false, false, false);
}

mxArray* poisonArray() {
  mxArray* a = make(mxDOUBLE_CLASS, {1, 1}, 8, false, false, true);
  // make() records nothing, so creating the array is not itself a violation.
  a->poison = true;
  return a;
}

void failNextCreate() { createFails() = true; }
void limitCreatedElements(int64_t elements) { createdElementsLimit() = elements; }

// These readers bypass record(), so a test can inspect arrays without adding events or violations.
int serial(const mxArray* a) { return a->serial; }
mxClassID classOf(const mxArray* a) { return a->cls; }
std::vector<mwSize> dims(const mxArray* a) { return a->dims; }
double* doubles(const mxArray* a) { return const_cast<double*>(a->storage.data()); }
int32_t* int32s(const mxArray* a) {
  return reinterpret_cast<int32_t*>(const_cast<double*>(a->storage.data()));
}
int64_t numel(const mxArray* a) { return countOf(a->dims); }

// Both return the live lists, which clearEvents() and reset() empty; copy what must outlast them.
const std::vector<Event>& events() { return log(); }
const std::vector<std::string>& violations() { return faults(); }

void clearEvents() {
  log().clear();
  faults().clear();
}

// Frees every array, so pointers from earlier calls must not be used afterwards. The element limit
// stays as it was set.
void reset() {
  clearEvents();
  createFails() = false;
  arrays().clear();
}

}  // namespace standin

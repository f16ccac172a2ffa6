// The host as a module sees it: plain views of the inputs, outputs created by
// slot, console text and a refusal that is raised once the module has
// returned. Nothing here needs the host's headers.
#pragma once

#include <cstdint>

namespace hostbinding {

enum class ElementClass { RealDouble, Int32, Other };

// An input as plain data. data is taken only for a real, full double or a
// real int32 array, so a host object without numeric data is never touched.
struct ArrayView {
  ElementClass element_class;
  const void* data;   // null for ElementClass::Other
  int32_t ndims;
  int32_t extent[4];  // extents beyond ndims are 1
  int64_t numel;      // saturates at INT64_MAX
  bool extents_fit;   // every extent fits a 32-bit signed integer
};

// One call of a module. The handles are the host's, kept opaque here.
struct HostCall {
  int nlhs;
  int nrhs;
  const void* const* inputs;
  void** outputs;
  char error_id[64];
  char error_text[512];
};

// Output slots that the host provides: max(nlhs, 1).
int outputSlots(const HostCall& call);

ArrayView readInput(const HostCall& call, int slot);

// The text of a char input into text[0 .. size - 1], terminated: "" when it
// needs more than size - 1 characters. False, with text "", for an input of
// another class.
bool readText(const HostCall& call, int slot, char* text, int size);

// How an output's data comes from the host: zero-filled, or unfilled for an
// output whose every element the module writes before it returns (no
// clearing pass over memory, and large pages where the system gives them
// on request: the same values in less of the host's time).
enum class Filling { Zeroed, WrittenWhole };

// Creates the output of slot, stores it in that slot and returns its data.
// Extents are 32-bit; the binding widens them. Octave (7.3) copies every
// output into an array of its own as the call returns, however it was
// made: for that moment an output is held twice.
double* createDoubleOutput(HostCall& call, int slot, int32_t ndims, const int32_t* extents,
                           Filling filling = Filling::Zeroed);
int32_t* createInt32Output(HostCall& call, int slot, int32_t ndims, const int32_t* extents,
                           Filling filling = Filling::Zeroed);

void printText(const char* text);

// Record the error that ends the call; returns false so that a module
// can write `return refuse(...)`. The binding raises it through the host
// after runModule has returned, so everything of the module is released by
// then. The identifier is "<module>:<reason>".
bool refuse(HostCall& call, const char* reason, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Each module defines these two: its name, used for the identifiers of
// errors that the binding raises itself, and its entry, which returns false
// when it refused the call.
extern const char kModuleName[];
bool runModule(HostCall& call);

}  // namespace hostbinding

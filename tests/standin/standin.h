// Test-side control of the stand-in host: making inputs, reading outputs and
// the record of every host call.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "mex.h"

namespace standin {

struct Event {
  enum Kind { ClassQuery, GetDimensions, GetData, Create, Print, Error };
  Kind kind;
  int array;         // serial number of the array, -1 for none
  std::string text;  // printed text, or "id|message" of an error
};

// What the stand-in's error call throws.
struct HostError : std::exception {
  std::string id;
  std::string message;
  const char* what() const noexcept override { return message.c_str(); }
};

// Arrays live until reset(), as the host frees what a call leaves behind.
mxArray* doubleArray(const std::vector<mwSize>& dims, const std::vector<double>& values = {});
mxArray* int32Array(const std::vector<mwSize>& dims, const std::vector<int32_t>& values = {});
// A char row vector, one byte a character (as in Octave).
mxArray* charArray(const std::string& text);
// Any class, with storage of elem_bytes per element (0 for no data at all).
mxArray* array(mxClassID cls, const std::vector<mwSize>& dims, int elem_bytes, bool complex = false,
               bool sparse = false);
// Extents without storage: for extents that no test could allocate.
mxArray* claimedArray(mxClassID cls, const std::vector<mwSize>& dims);
// Sits past the last input slot: any host call on it is a violation.
mxArray* poisonArray();

// The next array creation throws std::bad_alloc, as the host does when it
// runs out of memory.
void failNextCreate();
// Arrays the host creates from now on fail as out of memory beyond this
// many elements, as a host with little memory would (the fuzzer's bound
// on a call's work: a module whose output size an input's value asks).
void limitCreatedElements(int64_t elements);

int serial(const mxArray* a);
mxClassID classOf(const mxArray* a);
std::vector<mwSize> dims(const mxArray* a);
double* doubles(const mxArray* a);
int32_t* int32s(const mxArray* a);
int64_t numel(const mxArray* a);

const std::vector<Event>& events();
// Calls that a real host would not survive (data of a function handle, any
// call on a poison array), with what was asked.
const std::vector<std::string>& violations();
void clearEvents();
void reset();
// What the host does as it unloads the module: runs the function that
// the module gave mexAtExit, if any.
void unloadModule();

}  // namespace standin

// The exported entry of every module. It runs the module inside one try
// block and raises a refusal only after the block is left, so that every
// allocation of the module is released first and the host's own error, a C++
// exception in Octave, never passes through a handler of ours.
#include <cstdio>
#include <exception>
#include <new>

#include "hostbinding/host_call.h"
#include "kernel/work_team.h"
#include "mex.h"

namespace {

// The workers kept between calls are joined before the module is unloaded:
// a thread asleep in unloaded code would take the host down.
void stopWorkersAtUnload() { kernel::stopWorkers(); }

void recordFault(hostbinding::HostCall& call, const char* reason, const char* text) {
  std::snprintf(call.error_id, sizeof call.error_id, "%s:%s", hostbinding::kModuleName, reason);
  std::snprintf(call.error_text, sizeof call.error_text, "%s", text);
}

}  // namespace

// A DLL exports only what is marked so; an ELF module what has default
// visibility (everything else is built hidden).
#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" MODULE_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  static const int at_unload = mexAtExit(stopWorkersAtUnload);
  (void)at_unload;
  hostbinding::HostCall call;
  call.nlhs = nlhs;
  call.nrhs = nrhs;
  call.inputs = reinterpret_cast<const void* const*>(prhs);
  call.outputs = reinterpret_cast<void**>(plhs);
  call.error_id[0] = '\0';
  call.error_text[0] = '\0';

  bool done = false;
  try {
    done = hostbinding::runModule(call);
  } catch (const std::bad_alloc&) {
    recordFault(call, "outOfMemory", "out of memory");
  } catch (const std::exception& e) {
    recordFault(call, "internal", e.what());
  } catch (...) {
    recordFault(call, "internal", "unexpected failure");
  }
  if (!done) mexErrMsgIdAndTxt(call.error_id, "%s", call.error_text);
}

// The stand-in host's API: the calls that our modules make, declared for our
// own test implementation. STANDIN_MWSIZE_BITS picks the width of extents:
// 64 as in Octave, 32 as in MATLAB's compatible API.
#pragma once

#include <cstdint>

#ifndef STANDIN_MWSIZE_BITS
#define STANDIN_MWSIZE_BITS 64
#endif

#if STANDIN_MWSIZE_BITS == 32
typedef int32_t mwSize;
#elif STANDIN_MWSIZE_BITS == 64
typedef int64_t mwSize;
#else
#error "STANDIN_MWSIZE_BITS must be 32 or 64"
#endif

// The numeric class codes are the host's documented values.
enum mxClassID {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS = 1,
  mxSTRUCT_CLASS = 2,
  mxLOGICAL_CLASS = 3,
  mxCHAR_CLASS = 4,
  mxDOUBLE_CLASS = 6,
  mxSINGLE_CLASS = 7,
  mxINT32_CLASS = 12,
  mxFUNCTION_CLASS = 16,
};

enum mxComplexity { mxREAL = 0, mxCOMPLEX = 1 };

struct mxArray;

mxClassID mxGetClassID(const mxArray* a);
bool mxIsComplex(const mxArray* a);
bool mxIsSparse(const mxArray* a);
mwSize mxGetNumberOfDimensions(const mxArray* a);
const mwSize* mxGetDimensions(const mxArray* a);
void* mxGetData(const mxArray* a);
int mxGetString(const mxArray* a, char* buf, mwSize buflen);
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity complexity);
mxArray* mxCreateUninitNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity complexity);

void mexPrintf(const char* format, ...);
int mexAtExit(void (*function)(void));
[[noreturn]] void mexErrMsgTxt(const char* text);
[[noreturn]] void mexErrMsgIdAndTxt(const char* id, const char* format, ...);

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

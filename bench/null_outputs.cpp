// The host's own floor for CubeSample's outputs: creates and returns arrays
// of the sizes that CubeSample(pts) returns for N points, and computes
// nothing. NullOutputs(N) with up to 7 outputs.
#include <cstdint>

#include "mex.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 1) mexErrMsgIdAndTxt("NullOutputs:tooFewInputs", "NullOutputs(N)");
  const mwSize n = static_cast<mwSize>(mxGetScalar(prhs[0]));
  const mwSize column[2] = {n, 1}, table[2] = {64, n}, derivs[3] = {64, 3, n};
  const int slots = nlhs > 1 ? nlhs : 1;
  for (int k = 0; k < slots && k < 7; ++k) {
    if (k == 0 || (k >= 3 && k <= 5)) plhs[k] = mxCreateNumericArray(2, column, mxDOUBLE_CLASS, mxREAL);
    if (k == 1) plhs[k] = mxCreateNumericArray(2, table, mxDOUBLE_CLASS, mxREAL);
    if (k == 2) plhs[k] = mxCreateNumericArray(2, table, mxINT32_CLASS, mxREAL);
    if (k == 6) plhs[k] = mxCreateNumericArray(3, derivs, mxDOUBLE_CLASS, mxREAL);
  }
}

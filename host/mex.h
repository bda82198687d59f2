// Stand-in host: the array operations the plug-in front-ends call, under
// the names a MEX host gives them, so that the front-end sources compile
// unchanged against this header and run inside ordinary C++ test programs.
//
// Only what the front-ends use is here. Arrays are the plain model of
// mexhost.h; mexErrMsgTxt throws mexhost::HostError instead of returning to
// an interpreter.
#pragma once

#include <cstddef>

typedef std::size_t mwSize;
typedef std::size_t mwIndex;

// Class identifiers, numbered as the MEX API numbers them.
typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS = 1,
  mxLOGICAL_CLASS = 3,
  mxCHAR_CLASS = 4,
  mxDOUBLE_CLASS = 6,
  mxSINGLE_CLASS = 7,
  mxUINT8_CLASS = 9,
  mxINT32_CLASS = 12
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

struct mxArray;

extern "C" {

mxClassID mxGetClassID(const mxArray* array);
mwSize mxGetNumberOfDimensions(const mxArray* array);
// Rows; columns (the product of every extent after the first).
std::size_t mxGetM(const mxArray* array);
std::size_t mxGetN(const mxArray* array);
bool mxIsSparse(const mxArray* array);
// The real values of a double array (full: every element; sparse: the
// stored entries). Asking a non-double array is a misuse of the host.
double* mxGetPr(const mxArray* array);
// The real values of a full numeric array, of the array's own class.
void* mxGetData(const mxArray* array);
// Row of each stored entry, and the numSites + 1 column starts, of a sparse
// array. Asking a full array is a misuse of the host.
mwIndex* mxGetIr(const mxArray* array);
mwIndex* mxGetJc(const mxArray* array);
// A new full array, zero-filled, owned by the running call until it is put
// into a result slot (see mexhost::call).
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classId,
                              mxComplexity complexity);
// Ends the running call: throws mexhost::HostError carrying the text.
void mexErrMsgTxt(const char* message);

// The entry point every plug-in defines.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}

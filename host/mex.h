// Stand-in host: the array operations the plug-in front-ends call, under
// the names a MEX host gives them, so that the front-end sources compile
// unchanged against this header and run inside ordinary C++ test programs.
//
// Only what the front-ends use is here. Arrays are the plain model of
// mexhost.h; mexErrMsgTxt and mexErrMsgIdAndTxt throw mexhost::HostError
// instead of returning to an interpreter, and warnings and printed text are
// recorded for the test (mexhost::CallResult).
#pragma once

#include <cstddef>

typedef std::size_t mwSize;
typedef std::size_t mwIndex;
typedef unsigned short mxChar;

// Class identifiers, numbered as the MEX API numbers them.
typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS = 1,
  mxSTRUCT_CLASS = 2,
  mxLOGICAL_CLASS = 3,
  mxCHAR_CLASS = 4,
  mxDOUBLE_CLASS = 6,
  mxSINGLE_CLASS = 7,
  mxINT8_CLASS = 8,
  mxUINT8_CLASS = 9,
  mxINT16_CLASS = 10,
  mxUINT16_CLASS = 11,
  mxINT32_CLASS = 12,
  mxUINT32_CLASS = 13,
  mxINT64_CLASS = 14,
  mxUINT64_CLASS = 15
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

struct mxArray;

extern "C" {

mxClassID mxGetClassID(const mxArray* array);
mwSize mxGetNumberOfDimensions(const mxArray* array);
// The extents, mxGetNumberOfDimensions of them (at least two).
const mwSize* mxGetDimensions(const mxArray* array);
std::size_t mxGetNumberOfElements(const mxArray* array);
// Rows; columns (the product of every extent after the first).
std::size_t mxGetM(const mxArray* array);
std::size_t mxGetN(const mxArray* array);
bool mxIsSparse(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsChar(const mxArray* array);
// The real values of a double array (full: every element; sparse: the
// stored entries). Asking a non-double array is a misuse of the host.
double* mxGetPr(const mxArray* array);
// The real values of a full numeric, logical or char array, of the array's
// own class; of a sparse array, its stored entries.
void* mxGetData(const mxArray* array);
// A char array's text into buffer (at most length - 1 characters and a
// terminating zero). Returns 0, or 1 when the array is not char or the text
// did not fit (the buffer then holds what fitted).
int mxGetString(const mxArray* array, char* buffer, mwSize length);
// Row of each stored entry, and the numSites + 1 column starts, of a sparse
// array. Asking a full array is a misuse of the host.
mwIndex* mxGetIr(const mxArray* array);
mwIndex* mxGetJc(const mxArray* array);
// A new full array, zero-filled, owned by the running call until it is put
// into a result slot (see mexhost::call).
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classId,
                              mxComplexity complexity);
mxArray* mxCreateDoubleScalar(double value);
mxArray* mxCreateString(const char* text);
// A rows x cols struct array with the given fields, every value empty.
mxArray* mxCreateStructMatrix(mwSize rows, mwSize cols, int fieldCount, const char** fieldNames);
// Sets a field of element `index`; the struct then owns `value` (and frees
// the value it held before).
void mxSetField(mxArray* array, mwIndex index, const char* field, mxArray* value);
// Frees an array the running call created (and, for a struct, its values).
void mxDestroyArray(mxArray* array);
// Ends the running call: throws mexhost::HostError carrying the text.
void mexErrMsgTxt(const char* message);
// The same with an identifier; `format` is a printf format.
void mexErrMsgIdAndTxt(const char* id, const char* format, ...);
// Records a warning (identifier and formatted text) for the running call.
void mexWarnMsgIdAndTxt(const char* id, const char* format, ...);
// Records printed text for the running call; returns the characters printed.
int mexPrintf(const char* format, ...);

// Not a MEX operation: the stand-in's interrupt request (Ctrl-C in a real
// host), which a test arms with mexhost::interruptAfterPolls. Front-ends
// that can poll their host for a pending interrupt call this instead when
// MEXHOST_STANDIN is defined.
#define MEXHOST_STANDIN 1
bool mexhostInterruptPending(void);

// The entry point every plug-in defines.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}

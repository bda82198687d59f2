// The stand-in host's array model and call harness, for C++ tests.
//
// An array has a class, a list of extents (at least two), and either full
// storage (one value per element, exactly as many as there are elements, so
// a read past the end is a read past an allocation), compressed columns (a
// sparse double or logical matrix), or fields (a struct array, as the
// plug-ins create them for their results). A test builds its inputs with the make*
// functions and runs a plug-in through call(), which behaves as a host does
// around one invocation: arrays the plug-in creates belong to the call until
// it puts them into a result slot, the others are freed when the call ends,
// and an error from mexErrMsgTxt ends the call.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mex.h"

namespace mexhost {

// Thrown by mexErrMsgTxt and mexErrMsgIdAndTxt (id empty for the former).
struct HostError {
  std::string message;
  std::string id;
};

// A warning the plug-in gave through mexWarnMsgIdAndTxt.
struct Warning {
  std::string id;
  std::string message;
};

// Thrown when the plug-in uses an operation on an array it does not apply
// to (values of a non-double through mxGetPr, compressed columns of a full
// array). It is not a host error, so it fails any test it passes through.
struct HostMisuse : std::logic_error {
  using std::logic_error::logic_error;
};

struct ArrayDeleter {
  void operator()(mxArray* array) const;
};
using ArrayPtr = std::unique_ptr<mxArray, ArrayDeleter>;

// Full arrays: extents and values in element (column-major) order; values
// may be omitted (zero-filled) and must otherwise number exactly the
// elements.
ArrayPtr makeDouble(std::vector<mwSize> extents, std::vector<double> values = {});
ArrayPtr makeSingle(std::vector<mwSize> extents, std::vector<float> values = {});
// A zero-filled full array of any numeric, logical or char class; with
// complexity mxCOMPLEX it also has imaginary storage.
ArrayPtr makeArray(mxClassID classId, std::vector<mwSize> extents,
                   mxComplexity complexity = mxREAL);
// A full array of any numeric or logical class holding `values` converted
// to that class (as a host's conversion functions would: integers by
// truncation of the given whole values, logical as value != 0).
ArrayPtr makeNumeric(mxClassID classId, std::vector<mwSize> extents, std::vector<double> values);
// A 1 x n char array.
ArrayPtr makeChar(const std::string& text);
// An array with the given extents and no storage at all, for the checks on
// sizes that no test machine could hold; its values are never to be read.
ArrayPtr makeShapeOnly(mxClassID classId, std::vector<mwSize> extents);

// Sparse rows x cols double (or logical: value != 0) matrix from (row,
// column, value) entries, stored column by column in the order given within
// each column.
struct SparseEntry {
  mwIndex row;
  mwIndex column;
  double value;
};
ArrayPtr makeSparse(mwSize rows, mwSize cols, std::vector<SparseEntry> entries,
                    mxClassID classId = mxDOUBLE_CLASS);

// Reading the values of an array (any numeric or logical class with full
// storage), as doubles.
std::vector<double> valuesOf(const mxArray* array);
std::vector<mwSize> extentsOf(const mxArray* array);
// The text of a char array.
std::string textOf(const mxArray* array);
// The value of a field of a 1 x 1 struct, or null when there is no such
// field.
const mxArray* fieldOf(const mxArray* array, const std::string& name);

// Arms the stand-in's interrupt: mexhostInterruptPending() answers false
// `polls` times and true from then on, until the end of the next call (a
// negative count disarms it).
void interruptAfterPolls(int polls);

// Outcome of one call: the filled result slots (null where the plug-in left
// a slot empty) or the error text.
struct CallResult {
  std::vector<ArrayPtr> results;
  std::optional<std::string> error;
  std::string errorId;
  std::vector<Warning> warnings;
  std::string printed;  // everything mexPrintf printed
  // Arrays the plug-in created during the call (results included).
  int arraysCreated = 0;
  // How often the plug-in asked for a pending interrupt.
  int interruptPolls = 0;
};

using Entry = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Runs entry with nlhs requested results and the given inputs. The host
// always offers at least one result slot, as a host does for "ans". Any
// exception other than HostError propagates to the test.
CallResult call(Entry entry, int nlhs, const std::vector<const mxArray*>& inputs);

}  // namespace mexhost

// The stand-in host: array model, the MEX operations of mex.h, and the call
// harness of mexhost.h.
#include "mexhost.h"

#include <algorithm>
#include <cstring>

struct mxArray {
  mxClassID classId = mxUNKNOWN_CLASS;
  std::vector<mwSize> extents;
  bool sparse = false;
  bool complex = false;
  bool hasStorage = true;
  // Real values: doubles for the double class (every element, or the stored
  // entries of a sparse matrix), singles for the single class, raw bytes for
  // any other class. Each holds exactly the values there are.
  std::vector<double> doubles;
  std::vector<float> singles;
  std::vector<unsigned char> bytes;
  std::vector<unsigned char> imaginary;
  std::vector<mwIndex> rowIndices;    // sparse only
  std::vector<mwIndex> columnStarts;  // sparse only, columns + 1 entries
};

namespace mexhost {
namespace {

// Arrays created by the plug-in during the running call; null between calls.
std::vector<mxArray*>* callArrays = nullptr;

std::size_t elementCount(const std::vector<mwSize>& extents) {
  std::size_t n = 1;
  for (mwSize e : extents) n *= e;
  return n;
}

std::size_t elementSize(mxClassID classId) {
  switch (classId) {
    case mxDOUBLE_CLASS:
      return sizeof(double);
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
      return 4;
    case mxCHAR_CLASS:
      return 2;
    case mxLOGICAL_CLASS:
    case mxUINT8_CLASS:
      return 1;
    default:
      throw HostMisuse("the stand-in host has no storage for this class");
  }
}

// Extents as a host keeps them: at least two, trailing ones beyond the
// second dropped.
std::vector<mwSize> normalized(std::vector<mwSize> extents) {
  while (extents.size() < 2) extents.push_back(1);
  while (extents.size() > 2 && extents.back() == 1) extents.pop_back();
  return extents;
}

mxArray* newFull(mxClassID classId, std::vector<mwSize> extents, mxComplexity complexity) {
  auto array = std::make_unique<mxArray>();
  array->classId = classId;
  array->extents = normalized(std::move(extents));
  std::size_t n = elementCount(array->extents);
  if (classId == mxDOUBLE_CLASS)
    array->doubles.assign(n, 0.0);
  else if (classId == mxSINGLE_CLASS)
    array->singles.assign(n, 0.0f);
  else
    array->bytes.assign(n * elementSize(classId), 0);
  if (complexity == mxCOMPLEX) {
    array->complex = true;
    array->imaginary.assign(n * elementSize(classId), 0);
  }
  return array.release();
}

}  // namespace

void ArrayDeleter::operator()(mxArray* array) const { delete array; }

ArrayPtr makeArray(mxClassID classId, std::vector<mwSize> extents, mxComplexity complexity) {
  return ArrayPtr(newFull(classId, std::move(extents), complexity));
}

namespace {

// A full array of the class whose values live in `storage`, filled with
// `values` unless they are omitted.
template <class T>
ArrayPtr makeFilled(mxClassID classId, std::vector<mwSize> extents, std::vector<T> values,
                    std::vector<T> mxArray::*storage) {
  ArrayPtr array = makeArray(classId, std::move(extents));
  if (!values.empty()) {
    if (values.size() != ((*array).*storage).size()) throw HostMisuse("value count");
    (*array).*storage = std::move(values);
  }
  return array;
}

}  // namespace

ArrayPtr makeDouble(std::vector<mwSize> extents, std::vector<double> values) {
  return makeFilled(mxDOUBLE_CLASS, std::move(extents), std::move(values), &mxArray::doubles);
}

ArrayPtr makeSingle(std::vector<mwSize> extents, std::vector<float> values) {
  return makeFilled(mxSINGLE_CLASS, std::move(extents), std::move(values), &mxArray::singles);
}

ArrayPtr makeShapeOnly(mxClassID classId, std::vector<mwSize> extents) {
  ArrayPtr array(new mxArray);
  array->classId = classId;
  array->extents = normalized(std::move(extents));
  array->hasStorage = false;
  return array;
}

ArrayPtr makeSparse(mwSize rows, mwSize cols, std::vector<SparseEntry> entries) {
  ArrayPtr array(new mxArray);
  array->classId = mxDOUBLE_CLASS;
  array->extents = {rows, cols};
  array->sparse = true;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SparseEntry& a, const SparseEntry& b) { return a.column < b.column; });
  array->columnStarts.assign(cols + 1, 0);
  for (const SparseEntry& e : entries) {
    if (e.row >= rows || e.column >= cols) throw HostMisuse("makeSparse: entry outside the matrix");
    array->rowIndices.push_back(e.row);
    array->doubles.push_back(e.value);
    ++array->columnStarts[e.column + 1];
  }
  for (mwSize j = 0; j < cols; ++j) array->columnStarts[j + 1] += array->columnStarts[j];
  array->rowIndices.shrink_to_fit();
  array->doubles.shrink_to_fit();
  return array;
}

std::vector<double> valuesOf(const mxArray* array) {
  if (array->classId == mxDOUBLE_CLASS) return array->doubles;
  if (array->classId == mxSINGLE_CLASS)
    return std::vector<double>(array->singles.begin(), array->singles.end());
  throw HostMisuse("valuesOf: not a numeric array of class double or single");
}

std::vector<mwSize> extentsOf(const mxArray* array) { return array->extents; }

CallResult call(Entry entry, int nlhs, const std::vector<const mxArray*>& inputs) {
  std::vector<mxArray*> created;
  std::vector<const mxArray*> prhs(inputs);
  std::vector<mxArray*> plhs(static_cast<std::size_t>(std::max(nlhs, 1)), nullptr);
  CallResult result;
  callArrays = &created;
  try {
    entry(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
  } catch (const HostError& error) {
    result.error = error.message;
  } catch (...) {
    callArrays = nullptr;
    for (mxArray* array : created) delete array;
    throw;
  }
  callArrays = nullptr;
  result.arraysCreated = static_cast<int>(created.size());
  for (mxArray*& slot : plhs) {
    auto owned = std::find(created.begin(), created.end(), slot);
    if (result.error || slot == nullptr || owned == created.end()) {
      result.results.emplace_back(nullptr);
      continue;
    }
    created.erase(owned);
    result.results.emplace_back(slot);
  }
  for (mxArray* array : created) delete array;
  return result;
}

}  // namespace mexhost

using mexhost::HostMisuse;

extern "C" {

mxClassID mxGetClassID(const mxArray* array) { return array->classId; }

mwSize mxGetNumberOfDimensions(const mxArray* array) { return array->extents.size(); }

std::size_t mxGetM(const mxArray* array) { return array->extents[0]; }

std::size_t mxGetN(const mxArray* array) {
  std::size_t n = 1;
  for (std::size_t d = 1; d < array->extents.size(); ++d) n *= array->extents[d];
  return n;
}

bool mxIsSparse(const mxArray* array) { return array->sparse; }

double* mxGetPr(const mxArray* array) {
  if (array->classId != mxDOUBLE_CLASS) throw HostMisuse("mxGetPr on an array not of class double");
  if (!array->hasStorage) throw HostMisuse("mxGetPr on a shape-only array");
  return const_cast<double*>(array->doubles.data());
}

void* mxGetData(const mxArray* array) {
  if (!array->hasStorage) throw HostMisuse("mxGetData on a shape-only array");
  if (array->classId == mxDOUBLE_CLASS) return const_cast<double*>(array->doubles.data());
  if (array->classId == mxSINGLE_CLASS) return const_cast<float*>(array->singles.data());
  return const_cast<unsigned char*>(array->bytes.data());
}

mwIndex* mxGetIr(const mxArray* array) {
  if (!array->sparse) throw HostMisuse("mxGetIr on a full array");
  return const_cast<mwIndex*>(array->rowIndices.data());
}

mwIndex* mxGetJc(const mxArray* array) {
  if (!array->sparse) throw HostMisuse("mxGetJc on a full array");
  return const_cast<mwIndex*>(array->columnStarts.data());
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classId,
                              mxComplexity complexity) {
  mxArray* array =
      mexhost::newFull(classId, std::vector<mwSize>(dims, dims + ndim), complexity);
  if (mexhost::callArrays) mexhost::callArrays->push_back(array);
  return array;
}

void mexErrMsgTxt(const char* message) { throw mexhost::HostError{message ? message : ""}; }

}  // extern "C"

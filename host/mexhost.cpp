// The stand-in host: array model, the MEX operations of mex.h, and the call
// harness of mexhost.h.
#include "mexhost.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

// One array of any class. The class decides which vector holds the values (doubles, singles or raw
// bytes) and the others stay empty; a struct array uses fieldNames and fieldValues instead. Code
// that reads values has to look at classId, sparse and hasStorage first, because the vectors
// themselves do not tell an empty array from one without storage.
struct mxArray {
  mxClassID classId = mxUNKNOWN_CLASS;
  std::vector<mwSize> extents;
  bool sparse = false;
  bool complex = false;
  // False for shape-only arrays and for structs, whose extents may then promise elements that no
  // vector holds.
  bool hasStorage = true;
  // Real values: doubles for the double class (every element, or the stored
  // entries of a sparse matrix), singles for the single class, raw bytes for
  // any other class. Each holds exactly the values there are.
  std::vector<double> doubles;
  std::vector<float> singles;
  std::vector<unsigned char> bytes;
  // Filled by newFull for mxCOMPLEX only, as raw bytes whatever the class: elementSize bytes per
  // element, so two complex doubles take 16 bytes here.
  std::vector<unsigned char> imaginary;
  std::vector<mwIndex> rowIndices;    // sparse only
  std::vector<mwIndex> columnStarts;  // sparse only, columns + 1 entries
  // Struct arrays: the field names, and per element one value per field
  // (null while unset), owned by the struct.
  std::vector<std::string> fieldNames;
  // Element by element, so field f of element i sits at i * fieldNames.size() + f.
  std::vector<mxArray*> fieldValues;

  mxArray() = default;
  // Copying is forbidden because the field values are owning raw pointers: a member-wise copy
  // would delete each of them twice.
  mxArray(const mxArray&) = delete;
  mxArray& operator=(const mxArray&) = delete;
  ~mxArray() {
    // Deletion recurses through nested structs; a field left unset is null, which delete accepts.
    for (mxArray* value : fieldValues) delete value;
  }
};

namespace mexhost {
namespace {

// Arrays created by the plug-in during the running call; null between calls.
std::vector<mxArray*>* callArrays = nullptr;
// What the running call reports besides its results; null between calls.
CallResult* callRecord = nullptr;
// Polls of mexhostInterruptPending() still answered false; negative: never
// interrupt.
int pollsBeforeInterrupt = -1;

// Outside a call there is no list to join, so the array simply stays with whoever created it.
void track(mxArray* array) {
  if (callArrays) callArrays->push_back(array);
}

// Removes `array` from the running call's arrays; false if it is not one.
bool untrack(mxArray* array) {
  // Between calls nothing is tracked, so mxDestroyArray and a non-null mxSetField end in
  // HostMisuse there.
  if (!callArrays) return false;
  auto it = std::find(callArrays->begin(), callArrays->end(), array);
  if (it == callArrays->end()) return false;
  callArrays->erase(it);
  return true;
}

// Formats in two passes: the first measures, the second writes into a string of that size. The
// caller keeps ownership of args and must call va_end itself.
std::string formatted(const char* format, std::va_list args) {
  std::va_list copy;
  // vsnprintf uses up the argument list it is given, so the measuring pass works on a copy and
  // leaves args fresh for the writing pass.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // Covers both an empty text and a negative length, which is how vsnprintf reports an encoding
  // error.
  if (length <= 0) return std::string();
  // One extra character makes room for the terminating zero vsnprintf writes; the resize below
  // drops it again.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// The product of the extents: 4 x 3 x 2 gives 24, and any zero extent gives 0.
std::size_t elementCount(const std::vector<mwSize>& extents) {
  std::size_t n = 1;
  for (mwSize e : extents) n *= e;
  return n;
}

// Bytes per element of a full array. Cell, struct and unknown classes throw, which is also what
// stops newFull from building such arrays.
std::size_t elementSize(mxClassID classId) {
  switch (classId) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
      return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
      return 4;
    case mxCHAR_CLASS:
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
      return 2;
    case mxLOGICAL_CLASS:
    case mxINT8_CLASS:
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
  // A lone 5 ends as 5 x 1 and 4 x 3 x 1 x 1 as 4 x 3; a 1 before a larger extent stays, as in 2 x
  // 1 x 3.
  return extents;
}

// Builds a zero-filled array that no call tracks yet: makeArray wraps it for the test, the
// mxCreate functions pass it to track. The unique_ptr frees it if elementSize throws on the way.
mxArray* newFull(mxClassID classId, std::vector<mwSize> extents, mxComplexity complexity) {
  auto array = std::make_unique<mxArray>();
  array->classId = classId;
  array->extents = normalized(std::move(extents));
  // Counted after normalizing, so that an empty extent list counts as 1 x 1.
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
  // An empty list means "omitted" and keeps the zeros of makeArray, whatever the extents; any
  // other list must match the element count exactly.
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

// Skips newFull on purpose, since that would allocate the elements. The value readers mxGetPr,
// mxGetData and valuesOf test hasStorage and refuse the array.
ArrayPtr makeShapeOnly(mxClassID classId, std::vector<mwSize> extents) {
  ArrayPtr array(new mxArray);
  array->classId = classId;
  array->extents = normalized(std::move(extents));
  array->hasStorage = false;
  return array;
}

// Builds the compressed columns in two steps: count the entries of each column, then turn the
// counts into running sums. Rows are not sorted within a column and repeated positions are kept as
// separate entries, so a test can produce either.
ArrayPtr makeSparse(mwSize rows, mwSize cols, std::vector<SparseEntry> entries, mxClassID classId) {
  if (classId != mxDOUBLE_CLASS && classId != mxLOGICAL_CLASS)
    throw HostMisuse("makeSparse: sparse arrays are double or logical");
  ArrayPtr array(new mxArray);
  array->classId = classId;
  array->extents = {rows, cols};
  array->sparse = true;
  // The sort has to be stable, as it compares columns only and the given order within a column
  // must survive.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SparseEntry& a, const SparseEntry& b) { return a.column < b.column; });
  array->columnStarts.assign(cols + 1, 0);
  for (const SparseEntry& e : entries) {
    if (e.row >= rows || e.column >= cols) throw HostMisuse("makeSparse: entry outside the matrix");
    array->rowIndices.push_back(e.row);
    if (classId == mxDOUBLE_CLASS)
      array->doubles.push_back(e.value);
    else
      array->bytes.push_back(e.value != 0.0 ? 1 : 0);
    // Counted one place to the right, so that the summing below turns the counts into column
    // starts without a second array.
    ++array->columnStarts[e.column + 1];
  }
  // With entries in columns 0, 2 and 2 of three, the counts 0 1 0 2 become the starts 0 1 1 3:
  // column 1 is empty and the last start is the number of stored entries.
  for (mwSize j = 0; j < cols; ++j) array->columnStarts[j + 1] += array->columnStarts[j];
  // push_back leaves spare capacity, in which a read past the last entry would go unnoticed;
  // shrinking asks for allocations that end where the entries end.
  array->rowIndices.shrink_to_fit();
  array->doubles.shrink_to_fit();
  array->bytes.shrink_to_fit();
  return array;
}

namespace {

// Element k of full storage of a numeric or logical class, as a double, and
// the other way round.
template <class T>
double readAs(const mxArray& array, std::size_t k) {
  // Goes through memcpy because the bytes vector holds no objects of type T; reading it through a
  // cast pointer would break the aliasing rules.
  T value;
  std::memcpy(&value, array.bytes.data() + k * sizeof(T), sizeof(T));
  return static_cast<double>(value);
}

// The value must fit T once its fraction is dropped: converting a double outside the range of an
// integer type is undefined in C++.
template <class T>
void writeAs(mxArray& array, std::size_t k, double value) {
  const T converted = static_cast<T>(value);
  std::memcpy(array.bytes.data() + k * sizeof(T), &converted, sizeof(T));
}

// Expects full storage and k below the element count; neither is checked here, so valuesOf tests
// for storage first. 64-bit integers beyond 2^53 may be rounded on their way to double.
double elementValue(const mxArray& array, std::size_t k) {
  switch (array.classId) {
    case mxDOUBLE_CLASS:
      return array.doubles[k];
    case mxSINGLE_CLASS:
      return array.singles[k];
    case mxLOGICAL_CLASS:
    case mxUINT8_CLASS:
      return readAs<std::uint8_t>(array, k);
    case mxINT8_CLASS:
      return readAs<std::int8_t>(array, k);
    case mxINT16_CLASS:
      return readAs<std::int16_t>(array, k);
    case mxUINT16_CLASS:
      return readAs<std::uint16_t>(array, k);
    case mxINT32_CLASS:
      return readAs<std::int32_t>(array, k);
    case mxUINT32_CLASS:
      return readAs<std::uint32_t>(array, k);
    case mxINT64_CLASS:
      return readAs<std::int64_t>(array, k);
    case mxUINT64_CLASS:
      return readAs<std::uint64_t>(array, k);
    default:
      throw HostMisuse("not a numeric or logical array");
  }
}

void setElement(mxArray& array, std::size_t k, double value) {
  switch (array.classId) {
    case mxDOUBLE_CLASS:
      array.doubles[k] = value;
      return;
    case mxSINGLE_CLASS:
      array.singles[k] = static_cast<float>(value);
      return;
    case mxLOGICAL_CLASS:
      // Compared with zero rather than converted, since truncation would turn 0.5 into false.
      array.bytes[k] = value != 0.0 ? 1 : 0;
      return;
    case mxUINT8_CLASS:
      writeAs<std::uint8_t>(array, k, value);
      return;
    case mxINT8_CLASS:
      writeAs<std::int8_t>(array, k, value);
      return;
    case mxINT16_CLASS:
      writeAs<std::int16_t>(array, k, value);
      return;
    case mxUINT16_CLASS:
      writeAs<std::uint16_t>(array, k, value);
      return;
    case mxINT32_CLASS:
      writeAs<std::int32_t>(array, k, value);
      return;
    case mxUINT32_CLASS:
      writeAs<std::uint32_t>(array, k, value);
      return;
    case mxINT64_CLASS:
      writeAs<std::int64_t>(array, k, value);
      return;
    case mxUINT64_CLASS:
      writeAs<std::uint64_t>(array, k, value);
      return;
    default:
      throw HostMisuse("not a numeric or logical array");
  }
}

}  // namespace

ArrayPtr makeNumeric(mxClassID classId, std::vector<mwSize> extents, std::vector<double> values) {
  ArrayPtr array = makeArray(classId, std::move(extents));
  // Unlike makeDouble and makeSingle, an empty list is accepted only for an array without
  // elements.
  if (values.size() != elementCount(array->extents)) throw HostMisuse("value count");
  for (std::size_t k = 0; k < values.size(); ++k) setElement(*array, k, values[k]);
  return array;
}

ArrayPtr makeChar(const std::string& text) {
  ArrayPtr array = makeArray(mxCHAR_CLASS, {1, text.size()});
  for (std::size_t k = 0; k < text.size(); ++k) {
    // The step through unsigned char keeps bytes of 128 and above positive: 0xE9 becomes 233,
    // where a signed char would be extended to 0xFFE9.
    const mxChar c = static_cast<unsigned char>(text[k]);
    std::memcpy(array->bytes.data() + 2 * k, &c, 2);
  }
  return array;
}

// Reads two bytes per character and keeps the low one, the reverse of makeChar; a character above
// 255 loses its high byte. A char array of several rows comes out in column-major order.
std::string textOf(const mxArray* array) {
  if (array->classId != mxCHAR_CLASS) throw HostMisuse("textOf: not a char array");
  std::string text;
  for (std::size_t k = 0; k < array->bytes.size() / 2; ++k) {
    mxChar c;
    std::memcpy(&c, array->bytes.data() + 2 * k, 2);
    text.push_back(static_cast<char>(c));
  }
  return text;
}

const mxArray* fieldOf(const mxArray* array, const std::string& name) {
  if (array->classId != mxSTRUCT_CLASS) throw HostMisuse("fieldOf: not a struct");
  // The index f alone addresses element 0, hence the 1 x 1 struct the function is meant for. A
  // field that exists but was never set also gives null.
  for (std::size_t f = 0; f < array->fieldNames.size(); ++f)
    if (array->fieldNames[f] == name) return array->fieldValues[f];
  return nullptr;
}

void interruptAfterPolls(int polls) { pollsBeforeInterrupt = polls; }

std::vector<double> valuesOf(const mxArray* array) {
  if (array->sparse || !array->hasStorage) throw HostMisuse("valuesOf: not a full array");
  const std::size_t n = elementCount(array->extents);
  std::vector<double> values(n);
  for (std::size_t k = 0; k < n; ++k) values[k] = elementValue(*array, k);
  return values;
}

std::vector<mwSize> extentsOf(const mxArray* array) { return array->extents; }

// Runs one invocation: publishes the call's lists through the two globals, runs the entry, then
// hands the result slots to the caller and frees the rest. The globals hold one call at a time, so
// an entry must not start another call.
CallResult call(Entry entry, int nlhs, const std::vector<const mxArray*>& inputs) {
  std::vector<mxArray*> created;
  // The entry takes a pointer to non-const slots, which the const inputs cannot give; the copy
  // also keeps the caller's list unchanged if the plug-in overwrites a slot.
  std::vector<const mxArray*> prhs(inputs);
  // With nlhs 0 there is still one slot, so a plug-in may set plhs[0] unconditionally.
  std::vector<mxArray*> plhs(static_cast<std::size_t>(std::max(nlhs, 1)), nullptr);
  CallResult result;
  callArrays = &created;
  callRecord = &result;
  try {
    entry(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
  } catch (const HostError& error) {
    result.error = error.message;
    result.errorId = error.id;
  } catch (...) {
    // The globals point at locals of this function and must be cleared before the exception leaves
    // it. Disarming the interrupt keeps it from reaching the next call.
    callArrays = nullptr;
    callRecord = nullptr;
    pollsBeforeInterrupt = -1;
    for (mxArray* array : created) delete array;
    throw;
  }
  callArrays = nullptr;
  callRecord = nullptr;
  pollsBeforeInterrupt = -1;
  // Taken before the loop below removes the results from the list, so that they are included.
  result.arraysCreated = static_cast<int>(created.size());
  for (mxArray*& slot : plhs) {
    auto owned = std::find(created.begin(), created.end(), slot);
    // Only an array the call still owns becomes a result. An input placed in a slot gives null, as
    // it belongs to the test, and so does the second of two slots holding the same array, because
    // the first has already removed it. After an error no slot is handed over.
    if (result.error || slot == nullptr || owned == created.end()) {
      result.results.emplace_back(nullptr);
      continue;
    }
    created.erase(owned);
    result.results.emplace_back(slot);
  }
  // Whatever is left was neither returned, destroyed nor put into a struct.
  for (mxArray* array : created) delete array;
  return result;
}

}  // namespace mexhost

using mexhost::HostMisuse;

extern "C" {

mxClassID mxGetClassID(const mxArray* array) { return array->classId; }

mwSize mxGetNumberOfDimensions(const mxArray* array) { return array->extents.size(); }

const mwSize* mxGetDimensions(const mxArray* array) { return array->extents.data(); }

// Counts by the extents, for a sparse matrix too: rows times columns, not the stored entries.
std::size_t mxGetNumberOfElements(const mxArray* array) {
  return mexhost::elementCount(array->extents);
}

std::size_t mxGetM(const mxArray* array) { return array->extents[0]; }

std::size_t mxGetN(const mxArray* array) {
  std::size_t n = 1;
  for (std::size_t d = 1; d < array->extents.size(); ++d) n *= array->extents[d];
  return n;
}

bool mxIsSparse(const mxArray* array) { return array->sparse; }

bool mxIsComplex(const mxArray* array) { return array->complex; }

bool mxIsChar(const mxArray* array) { return array->classId == mxCHAR_CLASS; }

double* mxGetPr(const mxArray* array) {
  if (array->classId != mxDOUBLE_CLASS) throw HostMisuse("mxGetPr on an array not of class double");
  if (!array->hasStorage) throw HostMisuse("mxGetPr on a shape-only array");
  // The pointer leads into the array's own storage, so writes change the array, inputs included;
  // it is valid while the array lives.
  return const_cast<double*>(array->doubles.data());
}

void* mxGetData(const mxArray* array) {
  if (!array->hasStorage) throw HostMisuse("mxGetData on a shape-only array");
  if (array->classId == mxDOUBLE_CLASS) return const_cast<double*>(array->doubles.data());
  if (array->classId == mxSINGLE_CLASS) return const_cast<float*>(array->singles.data());
  if (array->classId == mxSTRUCT_CLASS) throw HostMisuse("mxGetData on a struct");
  return const_cast<unsigned char*>(array->bytes.data());
}

// With length 4 the text "potts" leaves "pot" in the buffer and returns 1; it takes length 6 to
// fit and return 0. A length of 0 leaves the buffer untouched, as there is no room even for the
// terminating zero.
int mxGetString(const mxArray* array, char* buffer, mwSize length) {
  if (length == 0) return 1;
  buffer[0] = '\0';
  if (array->classId != mxCHAR_CLASS || !array->hasStorage) return 1;
  const std::string text = mexhost::textOf(array);
  const std::size_t copied = std::min<std::size_t>(text.size(), length - 1);
  std::memcpy(buffer, text.data(), copied);
  buffer[copied] = '\0';
  return copied == text.size() ? 0 : 1;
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
  mxArray* array = mexhost::newFull(classId, std::vector<mwSize>(dims, dims + ndim), complexity);
  mexhost::track(array);
  return array;
}

mxArray* mxCreateDoubleScalar(double value) {
  mxArray* array = mexhost::newFull(mxDOUBLE_CLASS, {1, 1}, mxREAL);
  array->doubles[0] = value;
  mexhost::track(array);
  return array;
}

mxArray* mxCreateString(const char* text) {
  mxArray* array = mexhost::makeChar(text).release();
  mexhost::track(array);
  return array;
}

mxArray* mxCreateStructMatrix(mwSize rows, mwSize cols, int fieldCount, const char** fieldNames) {
  auto array = std::make_unique<mxArray>();
  array->classId = mxSTRUCT_CLASS;
  array->extents = {rows, cols};
  array->hasStorage = false;
  array->fieldNames.assign(fieldNames, fieldNames + fieldCount);
  array->fieldValues.assign(rows * cols * static_cast<std::size_t>(fieldCount), nullptr);
  // Tracked while the unique_ptr still owns the array, so a failing push_back does not leak it.
  mexhost::track(array.get());
  return array.release();
}

// Linear search for the name, then the element's slot: with two fields, the second field of
// element 1 is value 3. A value can be set only once, since the first call takes it off the
// tracked list and a second finds it missing. Null clears the field.
void mxSetField(mxArray* array, mwIndex index, const char* field, mxArray* value) {
  if (array->classId != mxSTRUCT_CLASS) throw HostMisuse("mxSetField on an array not a struct");
  const std::size_t fields = array->fieldNames.size();
  for (std::size_t f = 0; f < fields; ++f) {
    if (array->fieldNames[f] != field) continue;
    if (index * fields + f >= array->fieldValues.size())
      throw HostMisuse("mxSetField: no such element");
    // The value now belongs to the struct, no longer to the call.
    if (value != nullptr && !mexhost::untrack(value))
      throw HostMisuse("mxSetField with a value the call did not create");
    mxArray*& slot = array->fieldValues[index * fields + f];
    // Frees the earlier value, which left the call's list when it was set and has no other owner.
    delete slot;
    slot = value;
    return;
  }
  throw HostMisuse("mxSetField: no such field");
}

void mxDestroyArray(mxArray* array) {
  if (array == nullptr) return;
  if (!mexhost::untrack(array))
    throw HostMisuse("mxDestroyArray of an array the call did not create");
  delete array;
}

void mexErrMsgTxt(const char* message) { throw mexhost::HostError{message ? message : "", ""}; }

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = mexhost::formatted(format, args);
  // Has to come before the throw, which would otherwise leave the function without ending the
  // argument list.
  va_end(args);
  throw mexhost::HostError{std::move(text), id ? id : ""};
}

void mexWarnMsgIdAndTxt(const char* id, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = mexhost::formatted(format, args);
  va_end(args);
  if (mexhost::callRecord) mexhost::callRecord->warnings.push_back({id ? id : "", std::move(text)});
}

int mexPrintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = mexhost::formatted(format, args);
  va_end(args);
  if (mexhost::callRecord) mexhost::callRecord->printed += text;
  return static_cast<int>(text.size());
}

// Counts every poll of a running call, armed or not. Armed with 2 it answers false, false, then
// true from there on: the counter stops at 0 and call() resets it to -1 at the end.
bool mexhostInterruptPending(void) {
  if (mexhost::callRecord) ++mexhost::callRecord->interruptPolls;
  if (mexhost::pollsBeforeInterrupt < 0) return false;
  if (mexhost::pollsBeforeInterrupt == 0) return true;
  --mexhost::pollsBeforeInterrupt;
  return false;
}

}  // extern "C"

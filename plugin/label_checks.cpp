// ebq_label's checks of the problem's inputs (see label_command.h): Unary,
// Pairwise and PairCost in their forms, and what the options ask of them.
// They read the inputs and allocate nothing; the first refusal ends them.
#include <cmath>
#include <cstdint>
#include <limits>

#include "ebq/grid_flow_graph.h"
#include "label_command.h"

namespace ebq {
namespace label_command {
namespace {

using mex::elementAsDouble;
using mex::finiteInSingle;
using mex::isFloatingClass;
using mex::isFullNumeric;
using mex::sameName;
using mex::ShapeText;
using mex::shortText;
using mex::ValueText;
using mex::withinExtent;
using mex::withTypedData;

// A site whose every label costs Inf (in single precision) has no labelling
// of finite energy: refused, naming the first such site. The test of a site
// ends at its first finite cost.
bool noSiteWithoutLabel(const mxArray* unary, bool graph, const Checked& c, Failure& failure) {
  const std::size_t sites = static_cast<std::size_t>(c.numSites);
  const std::size_t labels = static_cast<std::size_t>(c.numLabels);
  // Graph: labels are the fast index; grid: sites are.
  const std::size_t siteStep = graph ? labels : 1, labelStep = graph ? 1 : sites;
  // The value sites stands for "none found": a real site index is below it, so one variable serves
  // as both loop flag and result.
  std::size_t blocked = sites;
  withTypedData(mxGetClassID(unary), mxGetData(unary), [&](const auto* values) {
    // With no sites the loop does not run and the function returns true. With sites there is at
    // least one label, because checkUnary refuses zero labels before calling here.
    for (std::size_t s = 0; s < sites && blocked == sites; ++s) {
      std::size_t l = 0;
      // The cast comes before the test, so a double such as 1e39, which overflows single
      // precision, counts as Inf. In a grid of 6 sites, label 1 of site 4 is read at 4 * 1 + 1 * 6
      // = 10; in a graph of 3 labels it is at 4 * 3 + 1 * 1 = 13. The sign needs no test, since
      // checkUnary has refused -Inf by now.
      while (l < labels && std::isinf(static_cast<float>(values[s * siteStep + l * labelStep])))
        ++l;
      if (l == labels) blocked = s;
    }
  });
  if (blocked == sites) return true;
  const unsigned long long s = blocked;
  if (graph)
    return failure.set(kIdBadInput,
                       "Unary(:, %llu) is Inf for every label: site %llu can take no label (a site "
                       "needs at least one label of finite cost)",
                       s + 1, s + 1);
  const unsigned long long h = static_cast<unsigned long long>(c.height);
  if (c.volume) {
    const unsigned long long w = static_cast<unsigned long long>(c.width);
    // Undoes s = i + j * h + k * h * w and turns the parts into 1-based indices. With h = 2, w = 3
    // and s = 9: i = 9 % 2 + 1 = 2, j = 4 % 3 + 1 = 2, k = 9 / 6 + 1 = 2. The divisors are not
    // zero, because a blocked site exists.
    const unsigned long long i = s % h + 1, j = s / h % w + 1, k = s / (h * w) + 1;
    return failure.set(kIdBadInput,
                       "Unary(%llu, %llu, %llu, :) is Inf for every label: voxel (%llu, %llu, "
                       "%llu) can take no label (a site needs at least one label of finite cost)",
                       i, j, k, i, j, k);
  }
  return failure.set(kIdBadInput,
                     "Unary(%llu, %llu, :) is Inf for every label: pixel (%llu, %llu) can take no "
                     "label (a site needs at least one label of finite cost)",
                     s % h + 1, s / h + 1, s % h + 1, s / h + 1);
}

// Whether a volume's pairs fit a move's network, before any value is read:
// 26-connected when 'Connectivity' says so or Pairwise has 13 layers.
bool volumeFits(const mxArray* pairwise, const Settings& settings, const Checked& c,
                Failure& failure) {
  // The dimension count is tested first, so that index 3 exists when it is read. The other extents
  // of Pairwise are left to checkVolumePairwise, which runs later.
  const bool thirteen =
      mxGetNumberOfDimensions(pairwise) == 4 && mxGetDimensions(pairwise)[3] == 13;
  GridNeighborhood grid;
  // The grid's width takes c.height because rows are the fastest axis in memory. The casts to 32
  // bits hold because checkUnary has put each extent through withinExtent.
  grid.width = static_cast<std::int32_t>(c.height);
  grid.height = static_cast<std::int32_t>(c.width);
  grid.depth = static_cast<std::int32_t>(c.depth);
  // A given 'Connectivity' wins over the layer count: with 6 and 13 layers the pairs are counted
  // as 6-connected here, and checkVolumePairwise refuses the contradiction afterwards. The image
  // values 4 and 8 also count as 6 here and are refused there.
  grid.connectivity =
      settings.connectivity == 26 || (settings.connectivity == 0 && thirteen) ? 26 : 6;
  const std::int64_t pairs = gridPairCount(grid);
  if (pairs <= kMostGridPairs) return true;
  return failure.set(kIdBadInput,
                     "Unary: a volume of %lld x %lld x %lld voxels has %lld neighbour pairs "
                     "%d-connected, more than the %lld a move can hold",
                     static_cast<long long>(c.height), static_cast<long long>(c.width),
                     static_cast<long long>(c.depth), static_cast<long long>(pairs),
                     grid.connectivity, static_cast<long long>(kMostGridPairs));
}

// Works out the extents, the site count and the label count, stores them in c for the later
// checks, and then scans the values. The scan runs in two passes: first for NaN and -Inf, then,
// through noSiteWithoutLabel, for sites with no finite cost.
bool checkUnary(const mxArray* unary, const mxArray* pairwise, const Settings& settings, bool graph,
                Checked& c, Failure& failure) {
  const char* forms =
      "an H x W x L array (an image of H x W pixels, L labels), an H x W x D x L array (a volume "
      "of H x W x D voxels) or, with a sparse Pairwise, an L x N matrix (L labels, N sites)";
  if (!isFullNumeric(unary))
    return failure.set(kIdBadInput, "Unary must be a full real numeric or logical array: %s",
                       forms);
  const mwSize* dims = mxGetDimensions(unary);
  const mwSize ndims = mxGetNumberOfDimensions(unary);
  std::uint64_t sites, labels;
  if (graph) {
    // In this form rows are labels and columns are sites, the opposite of the grid forms, where
    // labels are the last dimension.
    if (ndims != 2)
      return failure.set(
          kIdBadInput,
          "With a sparse Pairwise, Unary must be an L x N matrix (L labels, N sites); it is %s",
          ShapeText(unary).text);
    labels = dims[0];
    sites = dims[1];
  } else {
    if (ndims > 4)
      return failure.set(kIdBadInput, "Unary must be %s; it is %s", forms, ShapeText(unary).text);
    // A 4-D Unary is a volume. (Octave and MATLAB drop a trailing extent of
    // 1, so an H x W x D x 1 array arrives as an H x W x D image of D
    // labels: a one-label volume cannot reach here.)
    c.volume = ndims == 4;
    // The last extent counts the labels from three dimensions on: 4 x 5 x 3 is an image with 3
    // labels, 4 x 5 x 6 x 3 a volume with 3 labels. A 4 x 5 matrix is an image with one label.
    labels = ndims >= 3 ? dims[ndims - 1] : 1;
    // An empty matrix does not set the flag, so [] as Unary is not marked as a forgotten label
    // dimension.
    c.unaryIsMatrix = ndims == 2 && dims[0] * dims[1] > 0;
    // Each extent is tested before it is stored and later narrowed to 32 bits in volumeFits. The
    // third is read only for a volume, since a matrix has no dims[2].
    if (!withinExtent(dims[0]) || !withinExtent(dims[1]) || (c.volume && !withinExtent(dims[2])))
      return failure.set(kIdBadInput,
                         "Unary must have at most 2147483647 rows, columns and planes");
    c.height = static_cast<std::int64_t>(dims[0]);
    c.width = static_cast<std::int64_t>(dims[1]);
    c.depth = c.volume ? static_cast<std::int64_t>(dims[2]) : 1;
    sites = dims[0] * dims[1] * static_cast<std::uint64_t>(c.depth);
  }
  // Extents that pass one by one can still multiply to too many sites: 65536 x 65536 gives
  // 4294967296 and is refused here, before the casts to the index types below.
  if (!withinExtent(sites) || !withinExtent(labels))
    return failure.set(kIdBadInput, "Unary must have at most 2147483647 sites and labels");
  // Zero labels are accepted when there are zero sites too, so an empty problem passes.
  if (labels == 0 && sites > 0)
    return failure.set(kIdBadInput, "Unary must have at least one label");
  c.numSites = static_cast<SiteIndex>(sites);
  c.numLabels = static_cast<LabelIndex>(labels);
  // Must follow the assignments of height, width and depth, which volumeFits reads from c.
  // Standing before the scan, it refuses an oversized volume without touching its values.
  if (c.volume && !volumeFits(pairwise, settings, c, failure)) return false;

  // NaN is refused, and -Inf (it would make every energy -Inf); +Inf
  // forbids a label.
  const mxClassID id = mxGetClassID(unary);
  // Integer and logical classes can hold neither NaN nor Inf, so both passes over the values are
  // skipped for them.
  if (!isFloatingClass(id)) return true;
  const std::size_t count = static_cast<std::size_t>(sites) * static_cast<std::size_t>(labels);
  // As in noSiteWithoutLabel, the end value count means that nothing was found.
  std::size_t bad = count;
  withTypedData(id, mxGetData(unary), [&](const auto* values) {
    for (std::size_t k = 0; k < count && bad == count; ++k) {
      // The test is made in single precision: a double of -1e39 becomes -Inf and is refused,
      // although it is finite as a double.
      const float v = static_cast<float>(values[k]);
      if (std::isnan(v) || v == -std::numeric_limits<float>::infinity()) bad = k;
    }
  });
  // The order matters: noSiteWithoutLabel uses isinf, which accepts both signs, so -Inf has to be
  // ruled out first.
  if (bad == count) return noSiteWithoutLabel(unary, graph, c, failure);
  const double v = elementAsDouble(unary, bad);
  // Peels the 1-based indices off the linear index, fastest axis first. In a 2 x 3 x 4 x L volume,
  // bad = 35 gives first = 2 and rest = 17, then 17 % 3 + 1 = 3, 5 % 4 + 1 = 2 and 5 / 4 + 1 = 2:
  // element (2, 3, 2, 2).
  const unsigned long long first = bad % dims[0] + 1, rest = bad / dims[0];
  if (c.volume)
    return failure.set(kIdBadInput,
                       "Unary must not hold NaN or -Inf (Inf forbids a label): Unary(%llu, %llu, "
                       "%llu, %llu) is %s",
                       first, rest % dims[1] + 1, rest / dims[1] % dims[2] + 1,
                       rest / dims[1] / dims[2] + 1, ValueText(v).text);
  if (graph || ndims == 2)
    return failure.set(
        kIdBadInput,
        "Unary must not hold NaN or -Inf (Inf forbids a label): Unary(%llu, %llu) is %s", first,
        rest + 1, ValueText(v).text);
  return failure.set(
      kIdBadInput,
      "Unary must not hold NaN or -Inf (Inf forbids a label): Unary(%llu, %llu, %llu) is %s", first,
      rest % dims[1] + 1, rest / dims[1] + 1, ValueText(v).text);
}

// Checks class, size and options first, then walks the stored entries. Entries strictly below the
// diagonal give the weights to be tested; the others serve just to notice a matrix filled on the
// wrong side. Relies on c.numSites from checkUnary.
bool checkSparsePairwise(const mxArray* pairwise, const Settings& settings, Checked& c,
                         Failure& failure) {
  const mxClassID id = mxGetClassID(pairwise);
  if ((id != mxDOUBLE_CLASS && id != mxLOGICAL_CLASS) || mxIsComplex(pairwise))
    return failure.set(kIdBadInput, "A sparse Pairwise must be real, of class double or logical");
  const std::uint64_t n = static_cast<std::uint64_t>(c.numSites);
  if (mxGetM(pairwise) != n || mxGetN(pairwise) != n) {
    // The failure is set without returning at once, because the hint below may still be appended
    // to its text.
    failure.set(
        kIdBadInput,
        "Pairwise must be N x N with N = %llu, the number of sites (columns of Unary); it is %s",
        static_cast<unsigned long long>(n), ShapeText(pairwise).text);
    // A Unary of one row per site would fit this Pairwise. Hinted only when
    // it has more rows than columns: problems have more sites than labels.
    const std::uint64_t rows = static_cast<std::uint64_t>(c.numLabels);
    // For example, a 100 x 3 Unary with a 100 x 100 Pairwise is read as 3 sites and 100 labels;
    // the size test fails, and the hint suggests the transpose.
    if (rows > n && mxGetM(pairwise) == rows && mxGetN(pairwise) == rows)
      failure.message.append(
          ". Unary is %llu x %llu: if its rows are the %llu sites, pass Unary' (L x N, a column "
          "per site)",
          static_cast<unsigned long long>(rows), static_cast<unsigned long long>(n),
          static_cast<unsigned long long>(rows));
    return false;
  }
  if (settings.connectivity != 0)
    return failure.set(
        kIdBadInput,
        "'Connectivity' applies to the image grid; a sparse Pairwise lists the pairs itself");
  // Compressed column storage: the entries of column j are those from starts[j] up to, but not
  // including, starts[j + 1], and rows holds the 0-based row of each.
  const mwIndex* rows = mxGetIr(pairwise);
  const mwIndex* starts = mxGetJc(pairwise);
  bool below = false, above = false;
  for (std::uint64_t j = 0; j < n; ++j) {
    for (mwIndex k = starts[j]; k < starts[j + 1]; ++k) {
      // mwIndex is signed in Octave, unsigned in MATLAB.
      const std::uint64_t row = static_cast<std::uint64_t>(rows[k]);
      // Diagonal entries and those above it are skipped before their value is read, so a NaN there
      // is not refused. A diagonal entry sets neither flag.
      if (row <= j) {
        above = above || row < j;
        continue;
      }
      below = true;
      // The index k counts stored entries, not positions in the full N x N matrix; row and j are
      // what the message needs to name the place.
      const double w = elementAsDouble(pairwise, k);
      if (!finiteInSingle(w))
        return failure.set(kIdBadInput,
                           "Pairwise weights must be finite: Pairwise(%llu, %llu) is %s",
                           static_cast<unsigned long long>(row) + 1,
                           static_cast<unsigned long long>(j) + 1, ValueText(w).text);
      if (w < 0.0) c.negativeWeights = true;
    }
  }
  // A single entry at (1, 2) sets the flag: it lies above, and nothing lies below. A symmetric
  // matrix has entries on both sides and an empty one on neither, so both leave it false.
  c.onlyAboveDiagonal = above && !below;
  c.weights = WeightForm::sparse;
  return true;
}

// Whether weight layer `layer` (0-based) at pixel (i, j) links two pixels of
// the image; entries that point outside are ignored.
bool layerEntryUsed(int layer, std::int64_t i, std::int64_t j, std::int64_t h, std::int64_t w) {
  // Must agree with the neighbour that each layer stands for. In a 3 x 4 image, the corner pixel
  // with 0-based indices (2, 3) has no neighbour through any of the four layers, so its entries
  // are ignored.
  switch (layer) {
    case 0:
      return i + 1 < h;  // (i+1, j)
    case 1:
      return j + 1 < w;  // (i, j+1)
    case 2:
      return i + 1 < h && j + 1 < w;  // (i+1, j+1)
    default:
      return i + 1 < h && j >= 1;  // (i+1, j-1)
  }
}

// [] or a scalar Pairwise of the grid forms.
bool checkScalarPairwise(const mxArray* pairwise, Checked& c, Failure& failure) {
  // An empty array has no element 0 to read, so it has to be answered before the scalar is
  // fetched.
  if (mxGetNumberOfElements(pairwise) == 0) {
    c.weights = WeightForm::unit;
    return true;
  }
  const double w = elementAsDouble(pairwise, 0);
  if (!finiteInSingle(w))
    return failure.set(kIdBadInput, "Pairwise weights must be finite: the scalar Pairwise is %s",
                       ValueText(w).text);
  c.negativeWeights = w < 0.0;
  c.scalarWeight = static_cast<CostValue>(w);
  // Compared after rounding to single precision, so a double such as 1 + 1e-12 also takes the unit
  // form.
  c.weights = c.scalarWeight == 1.0f ? WeightForm::unit : WeightForm::scalar;
  return true;
}

// Settles the connectivity and the weight form of an image. When Pairwise has layers, their number
// decides the connectivity and a given option must agree with it; [] or a scalar leaves the
// decision to the option, with 4 as the default.
bool checkGridPairwise(const mxArray* pairwise, const Settings& settings, Checked& c,
                       Failure& failure) {
  if (!isFullNumeric(pairwise))
    return failure.set(
        kIdBadInput,
        "Pairwise must be sparse (general graph), [], a scalar or an H x W x K array of weights "
        "(real numeric or logical)");
  if (settings.connectivity == 6 || settings.connectivity == 26)
    return failure.set(kIdBadInput,
                       "'Connectivity', %d is for a volume (a 4-D Unary, H x W x D x L); an image "
                       "(Unary H x W x L) is 4- or 8-connected",
                       settings.connectivity);
  c.connectivity = settings.connectivity == 0 ? 4 : settings.connectivity;
  // Has to come before the layer test, which a scalar or [] would fail. The connectivity set just
  // above then stands.
  if (mxGetNumberOfElements(pairwise) <= 1) return checkScalarPairwise(pairwise, c, failure);
  const mwSize* dims = mxGetDimensions(pairwise);
  // The count of dimensions is compared first, so dims[2] is read only when it exists.
  const bool layered = mxGetNumberOfDimensions(pairwise) == 3 &&
                       dims[0] == static_cast<mwSize>(c.height) &&
                       dims[1] == static_cast<mwSize>(c.width) && (dims[2] == 2 || dims[2] == 4);
  if (!layered)
    return failure.set(
        kIdBadInput,
        "Pairwise must be [], a scalar, or %lld x %lld x 2 weights (%lld x %lld x 4 for "
        "8-connectivity) "
        "for the %lld x %lld image of Unary, or sparse for a general graph; it is %s",
        static_cast<long long>(c.height), static_cast<long long>(c.width),
        static_cast<long long>(c.height), static_cast<long long>(c.width),
        static_cast<long long>(c.height), static_cast<long long>(c.width),
        ShapeText(pairwise).text);
  const int layers = static_cast<int>(dims[2]);
  // An option that was not given is 0 and passes both of these tests, whatever the number of
  // layers.
  if (settings.connectivity == 4 && layers == 4)
    return failure.set(kIdBadInput,
                       "Pairwise has 4 layers (8-connected weights) but 'Connectivity' is 4");
  if (settings.connectivity == 8 && layers == 2)
    return failure.set(
        kIdBadInput,
        "'Connectivity', 8 needs Pairwise H x W x 4 (or [] or a scalar); it has 2 layers");
  c.connectivity = layers == 4 ? 8 : 4;
  c.weights = WeightForm::layers;
  const std::int64_t h = c.height, w = c.width;
  for (int layer = 0; layer < layers; ++layer)
    for (std::int64_t j = 0; j < w; ++j)
      for (std::int64_t i = 0; i < h; ++i) {
        // Skipped before the value is read, so NaN or Inf may stand in entries that point out of
        // the image, such as the last row of layer 0.
        if (!layerEntryUsed(layer, i, j, h, w)) continue;
        const double v =
            elementAsDouble(pairwise, static_cast<std::size_t>(i + j * h + layer * h * w));
        if (!finiteInSingle(v))
          return failure.set(kIdBadInput,
                             "Pairwise weights must be finite: Pairwise(%lld, %lld, %d) is %s",
                             static_cast<long long>(i) + 1, static_cast<long long>(j) + 1,
                             layer + 1, ValueText(v).text);
        // A negative weight is accepted and just noted; the scan goes on, since a later entry may
        // still be refused.
        if (v < 0.0) c.negativeWeights = true;
      }
  return true;
}

// A volume's Pairwise: [], a scalar, or H x W x D x 3 (6-connected) or
// H x W x D x 13 (26-connected) layers, Pairwise(i, j, k, l) weighing
// (i, j, k) and its neighbour through layer l (GridFlowGraph's layers with i
// the fastest axis); entries that point outside the volume are not read.
bool checkVolumePairwise(const mxArray* pairwise, const Settings& settings, Checked& c,
                         Failure& failure) {
  const long long h = c.height, w = c.width, d = c.depth;
  if (!isFullNumeric(pairwise))
    return failure.set(kIdBadInput,
                       "Pairwise must be [], a scalar or an H x W x D x K array of weights (real "
                       "numeric or logical) for a volume, or sparse for a general graph");
  if (settings.connectivity == 4 || settings.connectivity == 8)
    return failure.set(kIdBadInput,
                       "'Connectivity', %d is for an image (Unary H x W x L); a volume (a 4-D "
                       "Unary, H x W x D x L) is 6- or 26-connected",
                       settings.connectivity);
  // Stays in force for [] or a scalar; an array with layers replaces it below, after the two have
  // been compared.
  c.connectivity = settings.connectivity == 0 ? 6 : settings.connectivity;
  if (mxGetNumberOfElements(pairwise) > 1) {
    const mwSize* dims = mxGetDimensions(pairwise);
    const bool layered = mxGetNumberOfDimensions(pairwise) == 4 &&
                         dims[0] == static_cast<mwSize>(h) && dims[1] == static_cast<mwSize>(w) &&
                         dims[2] == static_cast<mwSize>(d) && (dims[3] == 3 || dims[3] == 13);
    if (!layered)
      return failure.set(kIdBadInput,
                         "Pairwise must be [], a scalar, or %lld x %lld x %lld x 3 weights (%lld "
                         "x %lld x %lld x 13 for 26-connectivity) for the %lld x %lld x %lld "
                         "volume of Unary, or sparse for a general graph; it is %s",
                         h, w, d, h, w, d, h, w, d, ShapeText(pairwise).text);
    const int layers = static_cast<int>(dims[3]);
    // Keeps the option and the layers from contradicting each other: 13 layers with 'Connectivity'
    // 6 is refused rather than one of them being ignored.
    if (settings.connectivity != 0 && layers != GridFlowGraph::layerCount(settings.connectivity))
      return failure.set(kIdBadInput,
                         "Pairwise has %d layers (%d-connected weights) but 'Connectivity' is %d",
                         layers, layers == 3 ? 6 : 26, settings.connectivity);
    c.connectivity = layers == 3 ? 6 : 26;
  }
  // Arrays with more than one element have passed the shape test above, so what returns here is []
  // or a scalar.
  if (mxGetNumberOfElements(pairwise) <= 1) return checkScalarPairwise(pairwise, c, failure);
  c.weights = WeightForm::layers;
  const int layers = GridFlowGraph::layerCount(c.connectivity);
  const long long n = h * w * d;
  for (int layer = 0; layer < layers; ++layer) {
    int di, dj, dk;
    // The offsets come from GridFlowGraph itself, so the entries tested here are chosen by the
    // same table of neighbours as that class defines.
    GridFlowGraph::layerOffset(c.connectivity, layer, di, dj, dk);
    for (long long k = 0; k < d; ++k)
      for (long long j = 0; j < w; ++j)
        for (long long i = 0; i < h; ++i) {
          // There is no lower test for k + dk: the condition relies on layers that stay in the
          // plane or lead to the next one. An offset with a negative dk would need a test of its
          // own.
          if (i + di < 0 || i + di >= h || j + dj < 0 || j + dj >= w || k + dk >= d) continue;
          // Column-major position with the layer as the slowest axis. For a 2 x 3 x 4 volume n is
          // 24, and 0-based (1, 2, 3) in layer 2 is read at 1 + 4 + 18 + 48 = 71.
          const double v = elementAsDouble(
              pairwise, static_cast<std::size_t>(i + j * h + k * h * w + layer * n));
          if (!finiteInSingle(v))
            return failure.set(kIdBadInput,
                               "Pairwise weights must be finite: Pairwise(%lld, %lld, %lld, %d) "
                               "is %s",
                               i + 1, j + 1, k + 1, layer + 1, ValueText(v).text);
          if (v < 0.0) c.negativeWeights = true;
        }
  }
  return true;
}

// Takes either a name or a table. A name picks the form and returns early; a table is tested for
// size and values, which needs c.numLabels from checkUnary.
bool checkPairCost(const mxArray* pairCost, const Settings& settings, Checked& c,
                   Failure& failure) {
  const char* forms = "PairCost must be an L x L table or one of 'potts', 'linear' and 'quadratic'";
  if (mxIsChar(pairCost)) {
    // The room is enough for the longest accepted name, 'quadratic'. Text that shortText cannot
    // deliver is refused with the list of forms alone, as there is nothing to quote.
    char text[16];
    if (!shortText(pairCost, text, sizeof text)) return failure.set(kIdBadInput, "%s", forms);
    if (sameName(text, "potts"))
      c.pairForm = PairCostForm::potts;
    else if (sameName(text, "linear"))
      c.pairForm = PairCostForm::linear;
    else if (sameName(text, "quadratic"))
      c.pairForm = PairCostForm::quadratic;
    else
      return failure.set(kIdBadInput, "%s; '%s' is none of them", forms, text);
    // Potts costs are 0 and Scale: a truncation of 1 or more truncates
    // nothing (one below 1 lowers the costs).
    c.truncationIgnored = c.pairForm == PairCostForm::potts && settings.truncation >= 1.0f &&
                          !std::isinf(settings.truncation);
    return true;
  }
  if (!isFullNumeric(pairCost))
    return failure.set(kIdBadInput, "%s (a full real numeric or logical matrix)", forms);
  const std::uint64_t l = static_cast<std::uint64_t>(c.numLabels);
  if (mxGetNumberOfDimensions(pairCost) != 2 || mxGetM(pairCost) != l || mxGetN(pairCost) != l)
    return failure.set(kIdBadInput, "PairCost must be L x L with L = %llu labels; it is %s",
                       static_cast<unsigned long long>(l), ShapeText(pairCost).text);
  // Tests whether the options were given, not their values, so even 'Scale' with its default of 1
  // is refused beside a table.
  if (settings.scaleGiven || settings.truncationGiven)
    return failure.set(kIdBadInput,
                       "'Scale' and 'Truncation' apply to 'potts', 'linear' and 'quadratic', not "
                       "to a PairCost table");
  c.pairForm = PairCostForm::table;
  for (std::uint64_t b = 0; b < l; ++b)
    for (std::uint64_t a = 0; a < l; ++a) {
      const double v = elementAsDouble(pairCost, static_cast<std::size_t>(a + b * l));
      if (!finiteInSingle(v))
        return failure.set(kIdBadInput,
                           "PairCost values must be finite: PairCost(%llu, %llu) is %s",
                           static_cast<unsigned long long>(a) + 1,
                           static_cast<unsigned long long>(b) + 1, ValueText(v).text);
      // A nonzero cost for equal labels is allowed and leads to a flag, not a refusal.
      if (a == b && v != 0.0) c.tableDiagonalNotZero = true;
    }
  return true;
}

// Tests the optional starting labels against the site and label counts. Without 'Init' there is
// nothing to check.
bool checkInit(const Settings& settings, const Checked& c, Failure& failure) {
  const mxArray* init = settings.init;
  if (init == nullptr) return true;
  if (!isFullNumeric(init))
    return failure.set(kIdBadInput,
                       "'Init' must be a full real numeric or logical array of labels");
  const std::size_t n = static_cast<std::size_t>(c.numSites);
  // Compares the number of elements and not the shape, so for a 2 x 3 image a 1 x 6 vector is as
  // good as a 2 x 3 array.
  if (mxGetNumberOfElements(init) != n)
    return failure.set(kIdBadInput,
                       "'Init' must have %llu elements, one label per site; it has %llu",
                       static_cast<unsigned long long>(n),
                       static_cast<unsigned long long>(mxGetNumberOfElements(init)));
  const double last = static_cast<double>(c.numLabels);
  for (std::size_t k = 0; k < n; ++k) {
    const double v = elementAsDouble(init, k);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well. With 4 labels, 4 passes while 0, 5 and 2.5 fail.
    if (!(v >= 1.0 && v <= last) || v != std::floor(v))
      return failure.set(kIdBadInput,
                         "'Init' values must be labels from 1 to %d; element %llu is %g",
                         c.numLabels, static_cast<unsigned long long>(k) + 1, v);
  }
  return true;
}

// A label cost must be finite in single precision and not negative;
// `positive` is set when one is above 0.
bool labelCostValues(const char* name, const mxArray* costs, bool& positive, Failure& failure) {
  const std::size_t n = mxGetNumberOfElements(costs);
  for (std::size_t k = 0; k < n; ++k) {
    const double v = elementAsDouble(costs, k);
    // Accumulates into the caller's flag instead of resetting it, so that 'LabelCost' and
    // 'LabelSubsetCost' can share one. The test is in single precision: 1e-50 rounds to 0 and does
    // not count as positive.
    positive = positive || static_cast<float>(v) > 0.0f;
    if (finiteInSingle(v) && v >= 0.0) continue;
    if (finiteInSingle(v))
      return failure.set(kIdBadInput,
                         "'%s'(%llu) is %g: label costs must be finite and not negative", name,
                         static_cast<unsigned long long>(k) + 1, v);
    return failure.set(kIdBadInput, "'%s'(%llu) is %s: label costs must be finite and not negative",
                       name, static_cast<unsigned long long>(k) + 1, ValueText(v).text);
  }
  return true;
}

// Empty arrays count as vectors too, because an extent of 0 satisfies the test; checkLabelCosts
// depends on this for an empty list of subset costs.
bool isVector(const mxArray* array) {
  return mxGetNumberOfDimensions(array) == 2 && (mxGetM(array) <= 1 || mxGetN(array) <= 1);
}

// 'LabelCost': [] (none), a scalar for every label or an L-vector;
// 'LabelSubsets': an L x K logical or 0/1 matrix, each column a subset of
// at least one label, with 'LabelSubsetCost', K costs.
bool checkLabelCosts(const Settings& settings, Checked& c, Failure& failure) {
  const unsigned long long labels = static_cast<unsigned long long>(c.numLabels);
  if (const mxArray* cost = settings.labelCost) {
    if (!isFullNumeric(cost))
      return failure.set(kIdBadInput,
                         "'LabelCost' must be a full real numeric array: a scalar for every label "
                         "or a vector of L = %llu costs",
                         labels);
    const std::size_t n = mxGetNumberOfElements(cost);
    // Caught ahead of the general shape test below, which would refuse it too but without
    // explaining the likely mix-up. With a single label the matrix is 1 x 1 and passes as a
    // scalar.
    if (n > 1 && mxGetNumberOfDimensions(cost) == 2 && mxGetM(cost) == labels &&
        mxGetN(cost) == labels)
      return failure.set(kIdBadInput,
                         "'LabelCost' is an L x L matrix, but label costs are one per label: give "
                         "a scalar or a vector of L = %llu costs (the L x L Labelcost table of the "
                         "plug-ins has no use here; neighbour costs go into PairCost)",
                         labels);
    if (n > 1 && (!isVector(cost) || n != labels))
      return failure.set(kIdBadInput,
                         "'LabelCost' must be a scalar or a vector of L = %llu costs, one per "
                         "label; it is %s",
                         labels, ShapeText(cost).text);
    if (!labelCostValues("LabelCost", cost, c.positiveLabelCosts, failure)) return false;
    // An empty 'LabelCost' leaves this false and has no values to check. In a problem with one
    // label, its one cost counts as the scalar form.
    c.labelCostScalar = n == 1;
  }
  const mxArray* subsets = settings.labelSubsets;
  const mxArray* subsetCost = settings.labelSubsetCost;
  // The two options come as a pair: both absent is fine, and either one alone is refused below.
  if (subsets == nullptr && subsetCost == nullptr) return true;
  if (subsets == nullptr)
    return failure.set(kIdBadInput, "'LabelSubsetCost' needs 'LabelSubsets', the subsets it prices");
  if (subsetCost == nullptr)
    return failure.set(kIdBadInput,
                       "'LabelSubsets' needs 'LabelSubsetCost', one cost per subset (column)");
  if (!isFullNumeric(subsets) || mxGetNumberOfDimensions(subsets) != 2 ||
      mxGetM(subsets) != labels)
    return failure.set(kIdBadInput,
                       "'LabelSubsets' must be an L x K logical or 0/1 matrix with L = %llu rows, "
                       "one column per subset; it is %s",
                       labels, isFullNumeric(subsets) ? ShapeText(subsets).text : "not numeric");
  // Zero columns are accepted; 'LabelSubsetCost' must then be empty as well, and the subset count
  // stays 0.
  const std::size_t k = mxGetN(subsets);
  for (std::size_t j = 0; j < k; ++j) {
    bool any = false;
    for (std::size_t l = 0; l < labels; ++l) {
      const double v = elementAsDouble(subsets, l + j * labels);
      // NaN differs from both 0 and 1, so this comparison refuses it without a test of its own.
      if (v != 0.0 && v != 1.0)
        return failure.set(kIdBadInput,
                           "'LabelSubsets' values must be 0 or 1 (or logical): "
                           "LabelSubsets(%llu, %llu) is %g",
                           static_cast<unsigned long long>(l) + 1,
                           static_cast<unsigned long long>(j) + 1, v);
      any = any || v == 1.0;
    }
    if (!any)
      return failure.set(kIdBadInput,
                         "'LabelSubsets'(:, %llu) is empty: a label subset needs at least one "
                         "label",
                         static_cast<unsigned long long>(j) + 1);
  }
  if (!isFullNumeric(subsetCost) || !isVector(subsetCost) ||
      mxGetNumberOfElements(subsetCost) != k)
    return failure.set(kIdBadInput,
                       "'LabelSubsetCost' must be a vector of K = %llu costs, one per column of "
                       "'LabelSubsets'; it is %s",
                       static_cast<unsigned long long>(k),
                       isFullNumeric(subsetCost) ? ShapeText(subsetCost).text : "not numeric");
  if (!labelCostValues("LabelSubsetCost", subsetCost, c.positiveLabelCosts, failure))
    return false;
  c.labelSubsetCount = static_cast<std::int64_t>(k);
  return true;
}

}  // namespace

// Runs the checks in the order of their dependencies and stops at the first refusal. Each one
// fills part of settings or c that later ones read, so they cannot be reordered freely; after a
// refusal c may be only partly filled.
bool checkArguments(int nlhs, int nrhs, const mxArray* prhs[], Settings& settings, Checked& c,
                    Failure& failure) {
  if (nrhs < IN_FIRST_OPTION)
    return failure.set(
        kIdBadInput,
        "Usage: [Labels, Energy, Info] = ebq_label(Unary, Pairwise, PairCost, Name, Value, ...)");
  if (nlhs > OUT_COUNT)
    return failure.set(kIdBadInput, "At most three outputs: Labels, Energy and Info");
  // Comes before the problem's own checks because they consult the options: checkUnary already
  // needs 'Connectivity' to count the pairs of a volume.
  if (!readOptions(nrhs, prhs, settings, failure)) return false;
  const mxArray* pairwise = prhs[IN_PAIRWISE];
  // Decides how Unary is read, so it must be known before checkUnary: the same 2-D array is labels
  // by sites with a sparse Pairwise and an image of one label otherwise.
  c.graph = mxIsSparse(pairwise);
  if (!checkUnary(prhs[IN_UNARY], pairwise, settings, c.graph, c, failure)) return false;
  // Follows checkUnary, which sets c.volume and the extents that the three variants compare
  // Pairwise with.
  if (c.graph    ? !checkSparsePairwise(pairwise, settings, c, failure)
      : c.volume ? !checkVolumePairwise(pairwise, settings, c, failure)
                 : !checkGridPairwise(pairwise, settings, c, failure))
    return false;
  if (!checkPairCost(prhs[IN_PAIR_COST], settings, c, failure)) return false;
  if (settings.hasSeed && !settings.randomOrder)
    return failure.set(kIdBadInput, "'Seed' applies with 'RandomOrder', true");
  if (settings.solver == Solver::grid && c.graph)
    return failure.set(kIdBadInput,
                       "'Solver', 'grid' needs a grid (an image grid of 4 or 8 neighbours, or a "
                       "volume of 6 or 26); a sparse Pairwise runs on the general solver ('auto' "
                       "or 'general')");
  if (!checkInit(settings, c, failure)) return false;
  if (!checkLabelCosts(settings, c, failure)) return false;
  // Must follow checkLabelCosts, which sets the flag. Label costs that are all 0 leave it false,
  // so they do not rule out the grid solver.
  if (settings.solver == Solver::grid && c.positiveLabelCosts)
    return failure.set(kIdBadInput,
                       "'Solver', 'grid' has no label costs (their extra nodes are no grid); a "
                       "problem with label costs above 0 runs on the general solver ('auto' or "
                       "'general')");
  return true;
}

}  // namespace label_command
}  // namespace ebq

// Determinism probe for a plug-in: its mexFunction through the stand-in host
// on a fixed image problem, with expansion and with swap moves. The problem
// is given by closed formulas that plugin_problem.m repeats in Octave, so the
// Octave plug-ins are compared with the same lines of expected.txt.
//
// The image has 8 rows and 7 columns (56 sites, MATLAB element order), 6
// labels, and 8-connected neighbours, so that sites have up to eight
// entries. With s, t 0-based sites (s < t), l a 0-based label and c = 1..3:
//   Class(s)        = mod(3 s + 1, 6)
//   Unary(l, s)     = single(mod(7 s + 13 l + 5, 23) * 100 / 3)
//   GuidedImage(s)  = single(mod(5 s + 2, 11) / 2)
//   Channel_c(s)    = single(mod(s (c + 2) + c, 7) / 4)
//   Pairwise(s, t)  = Pairwise(t, s) = (mod(11 s + 3 t, 9) + 1) / 10
// (the quotients are formed in double precision, then rounded to single).
//
// Built once per plug-in; EBQ_PROBE_PLUGIN is "ebbrin" or "quellin" and
// EBQ_PROBE_CHANNELS 0 or 3.
#include <cstdint>
#include <string>
#include <vector>

#include "mexhost.h"
#include "probe_report.h"

namespace {

constexpr int kRows = 8, kCols = 7, kSites = kRows * kCols, kLabels = 6;

std::vector<mexhost::ArrayPtr> inputs(double flag) {
  std::vector<double> classValues;
  std::vector<float> unary, guide, channels[3];
  for (int s = 0; s < kSites; ++s) {
    classValues.push_back((3 * s + 1) % kLabels);
    for (int l = 0; l < kLabels; ++l)
      unary.push_back(static_cast<float>(((7 * s + 13 * l + 5) % 23) * 100 / 3.0));
    guide.push_back(static_cast<float>(((5 * s + 2) % 11) / 2.0));
    for (int c = 1; c <= 3; ++c)
      channels[c - 1].push_back(static_cast<float>(((s * (c + 2) + c) % 7) / 4.0));
  }
  // Column by column, rows ascending: the storage of any sparse matrix.
  std::vector<mexhost::SparseEntry> pairs;
  for (int col = 0; col < kSites; ++col)
    for (int row = 0; row < kSites; ++row) {
      const int r1 = row % kRows, c1 = row / kRows, r2 = col % kRows, c2 = col / kRows;
      const int dr = r1 > r2 ? r1 - r2 : r2 - r1, dc = c1 > c2 ? c1 - c2 : c2 - c1;
      if (row == col || dr > 1 || dc > 1) continue;
      const int s = row < col ? row : col, t = row < col ? col : row;
      pairs.push_back({static_cast<mwIndex>(row), static_cast<mwIndex>(col),
                       ((11 * s + 3 * t) % 9 + 1) / 10.0});
    }
  const mwSize n = kSites, l = kLabels, rows = kRows, cols = kCols;
  std::vector<mexhost::ArrayPtr> a;
  a.push_back(mexhost::makeDouble({n, 1}, classValues));
  a.push_back(mexhost::makeSingle({l, n}, unary));
  a.push_back(mexhost::makeSparse(n, n, pairs));
  a.push_back(mexhost::makeSingle({l, l}));
  a.push_back(mexhost::makeSingle({rows, cols}, guide));
  for (int c = 0; c < EBQ_PROBE_CHANNELS; ++c)
    a.push_back(mexhost::makeSingle({rows, cols}, channels[c]));
  a.push_back(mexhost::makeDouble({1, 1}, {flag}));
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  ebqprobe::Report report;
  for (const double flag : {1.0, 0.0}) {
    const std::vector<mexhost::ArrayPtr> arrays = inputs(flag);
    std::vector<const mxArray*> in;
    for (const mexhost::ArrayPtr& a : arrays) in.push_back(a.get());
    const mexhost::CallResult r = mexhost::call(mexFunction, 3, in);
    if (r.error) {
      std::fprintf(stderr, "plug-in error: %s\n", r.error->c_str());
      return 1;
    }
    std::vector<std::int32_t> labels;
    for (double v : mexhost::valuesOf(r.results[0].get()))
      labels.push_back(static_cast<std::int32_t>(v));
    const float before = static_cast<float>(mexhost::valuesOf(r.results[1].get())[0]);
    const float after = static_cast<float>(mexhost::valuesOf(r.results[2].get())[0]);
    report.add(std::string(EBQ_PROBE_PLUGIN) + (flag > 0 ? ".expansion" : ".swap"), labels, before,
               after);
  }
  return report.finish(argc, argv);
}

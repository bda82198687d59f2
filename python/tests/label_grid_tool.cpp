// Runs the labelling core on one grid problem read from a file, for the
// Python tests (the grid form of ebq.label against a C++ caller) and for
// bench/python_bench.py (the same run without Python around it).
//
//   ebq_label_grid_tool PROBLEM RESULT
//
// PROBLEM, little-endian: int32 height, width, labels, weighted (0/1),
// moves (0 expansion, 1 swap), maxSweeps, pairCost (0 potts, 1 linear,
// 2 quadratic), guard (0/1), repeats; float32 scale, truncation; then
// float32 data costs in (height, width, labels) C order, and when weighted
// the right and down weights, height x width each.
// RESULT: int32 labels (height x width), float64 energyBefore and energy,
// then float64 seconds of each repeated run (ebq::label alone).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "ebq/labeling.h"

namespace {

template <class T>
bool readInto(std::ifstream& in, T* values, std::size_t count) {
  return static_cast<bool>(in.read(reinterpret_cast<char*>(values), sizeof(T) * count));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROBLEM RESULT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::int32_t header[9];
  float params[2];
  if (!readInto(in, header, 9) || !readInto(in, params, 2)) {
    std::fprintf(stderr, "cannot read the problem header\n");
    return 1;
  }
  const std::int32_t height = header[0], width = header[1], labels = header[2];
  const std::size_t sites = static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
  std::vector<float> data(sites * static_cast<std::size_t>(labels)), right, down;
  bool ok = readInto(in, data.data(), data.size());
  if (header[3] != 0) {
    right.resize(sites);
    down.resize(sites);
    ok = ok && readInto(in, right.data(), sites) && readInto(in, down.data(), sites);
  }
  if (!ok) {
    std::fprintf(stderr, "cannot read the problem arrays\n");
    return 1;
  }

  ebq::Problem problem;
  problem.numSites = static_cast<ebq::SiteIndex>(sites);
  problem.numLabels = labels;
  problem.data = ebq::DataCostView{data.data(), labels, 1};
  problem.neighborhood.form = ebq::NeighborhoodForm::grid;
  problem.neighborhood.grid = ebq::GridNeighborhood{
      width, height, right.empty() ? nullptr : right.data(), down.empty() ? nullptr : down.data()};
  const ebq::PairCostForm forms[] = {ebq::PairCostForm::potts, ebq::PairCostForm::linear,
                                     ebq::PairCostForm::quadratic};
  problem.pairCost.form = forms[header[6]];
  problem.pairCost.scale = params[0];
  problem.pairCost.truncation = params[1];
  ebq::Options options;
  options.moves = header[4] == 0 ? ebq::MoveKind::expansion : ebq::MoveKind::swap;
  options.maxSweeps = header[5];
  options.guard = header[7] != 0;

  std::vector<std::int32_t> out(sites);
  std::vector<double> seconds;
  ebq::Result result;
  try {
    for (std::int32_t r = 0; r < header[8]; ++r) {
      const auto start = std::chrono::steady_clock::now();
      ebq::label(problem, options, out.data(), result);
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  } catch (const ebq::RUVazizazer& error) {
    std::fprintf(stderr, "%s\n", error.message);
    return 1;
  }
  std::ofstream result_file(argv[2], std::ios::binary);
  result_file.write(reinterpret_cast<const char*>(out.data()), sizeof(std::int32_t) * sites);
  result_file.write(reinterpret_cast<const char*>(&result.energyBefore), sizeof(double));
  result_file.write(reinterpret_cast<const char*>(&result.energy), sizeof(double));
  result_file.write(reinterpret_cast<const char*>(seconds.data()), sizeof(double) * seconds.size());
  return result_file ? 0 : 1;
}

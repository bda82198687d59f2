// Benchmark support: photographs as 4-connected grid problems, plus timing
// and memory figures.
//
// Images are RGB with float channels in [0, 255], stored row by row
// (pixel (x, y) at index y * width + x). A grid problem built from an image
// uses the same pixel order for its nodes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ebq::bench {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<float> red, green, blue;  // width * height values each

  long long pixels() const { return static_cast<long long>(width) * height; }
};

// Path of a file in the benchmark data directory (bench/data).
std::string dataFile(const std::string& name);

// Reads a binary P6 PPM with a maximum value of at most 255. Values are
// rescaled to [0, 255]. Throws std::runtime_error naming the file on failure.
RgbImage loadPpm(const std::string& path);

// Bilinear resampling to about targetPixels pixels with the aspect ratio
// kept (each side at least 1). Pixel centres map onto pixel centres; samples
// outside the source are clamped to its border.
RgbImage resample(const RgbImage& image, long long targetPixels);

// 0.299 R + 0.587 G + 0.114 B per pixel.
std::vector<float> intensity(const RgbImage& image);

// Two-means clustering of the values (Lloyd iterations from the minimum and
// the maximum). Returns the two means, the smaller first.
std::array<double, 2> twoMeans(const std::vector<float>& values, int iterations = 20);

// Contrast-sensitive weights of a 4-connected grid:
//   w(p, q) = round(lambda * exp(-(I_p - I_q)^2 / (2 sigma^2)))
// with sigma^2 the mean of (I_p - I_q)^2 over all neighbour pairs. right[p]
// is the weight between p and its right neighbour, down[p] between p and the
// pixel below; both arrays have one entry per pixel, and the entries of the
// last column (right) and the last row (down) are 0 and name no edge.
struct GridWeights {
  std::vector<std::int32_t> right, down;
};
GridWeights contrastWeights(const std::vector<float>& intensity, int width, int height,
                            double lambda);

// Two-class segmentation of an image as a max-flow instance with integer
// capacities. The classes are the two intensity means; labelling a pixel
// with class c costs round(|I - mean_c|). As a cut: sourceCost[p] is paid
// when p ends on the sink side (class 1), sinkCost[p] when it ends on the
// source side (class 0); the edges are the contrast-sensitive weights, the
// same in both directions.
struct TwoClassGrid {
  int width = 0;
  int height = 0;
  std::vector<std::int32_t> sourceCost, sinkCost;
  GridWeights weights;

  long long nodes() const { return static_cast<long long>(width) * height; }
  // Neighbour pairs: (width - 1) * height + width * (height - 1).
  long long edges() const;
};
TwoClassGrid twoClassGrid(const RgbImage& image, double lambda);

// Peak resident memory of this process (VmHWM) in bytes, or -1 if unknown.
long long peakResidentBytes();
// Current resident memory (VmRSS) in bytes, or -1 if unknown.
long long residentBytes();
// Starts a new peak: afterwards peakResidentBytes() reports the peak from
// now on (Linux: writes 5 to /proc/self/clear_refs). False if not possible.
bool resetPeakResident();

// Median of the samples (the mean of the middle two for an even count).
double median(std::vector<double> samples);

// Wall-clock seconds of one call of f().
template <class F>
double secondsOf(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  std::forward<F>(f)();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Median wall-clock seconds of `runs` calls of f().
template <class F>
double medianSeconds(int runs, F&& f) {
  std::vector<double> samples;
  for (int r = 0; r < runs; ++r) samples.push_back(secondsOf(f));
  return median(std::move(samples));
}

}  // namespace ebq::bench

/*
 * Turns photographs into max-flow benchmark instances and supplies the memory and median figures
 * that go with them. A P6 image is decoded into three float channels and can be resampled to
 * another pixel count. It is then reduced to one gray value per pixel, from which both the two
 * class costs and the neighbour weights are computed. One row-by-row pixel index runs through all
 * these arrays, so entry p means the same pixel everywhere. The memory figures come from Linux's
 * /proc, where a peak reset has to precede the work whose peak is to be read.
 */
#include "image_grid.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ebq::bench {

std::string dataFile(const std::string& name) {
  return std::string(EBQ_BENCH_DATA_DIR) + "/" + name;
}

namespace {

[[noreturn]] void badFile(const std::string& path, const std::string& why) {
  throw std::runtime_error(path + ": " + why);
}

// Next header number of a PPM, skipping white space and '#' comments.
long readHeaderNumber(const std::string& bytes, std::size_t& pos, const std::string& path) {
  // Loops because a comment may be followed by more white space or another comment; it ends at the
  // first character that is neither.
  for (;;) {
    while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    if (pos < bytes.size() && bytes[pos] == '#') {
      while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      continue;
    }
    break;
  }
  long value = 0;
  std::size_t digits = 0;
  while (pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos]))) {
    value = value * 10 + (bytes[pos] - '0');
    // Checked after every digit, so value never passes 10,000,009 and cannot overflow even a
    // 32-bit long.
    if (value > 1000000) badFile(path, "header number too large");
    ++pos;
    ++digits;
  }
  // Also reached at the end of the bytes, so a header that stops early is reported here.
  if (digits == 0) badFile(path, "malformed header");
  return value;
}

}  // namespace

RgbImage loadPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) badFile(path, "cannot open");
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6')
    badFile(path, "not a binary PPM (P6)");
  std::size_t pos = 2;
  const long width = readHeaderNumber(bytes, pos, path);
  const long height = readHeaderNumber(bytes, pos, path);
  const long maxValue = readHeaderNumber(bytes, pos, path);
  if (width < 1 || height < 1 || maxValue < 1 || maxValue > 255)
    badFile(path, "unsupported size or depth");
  // Exactly one byte is skipped: a first sample of 10 or 32 looks like white space, and skipping a
  // run would shift all the pixels.
  ++pos;  // the single white-space character before the samples
  const std::size_t samples =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
  // pos can now be one past the end, so it is compared first; otherwise the unsigned subtraction
  // would wrap to a huge size.
  if (pos > bytes.size() || bytes.size() - pos < samples) badFile(path, "truncated pixel data");

  RgbImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  const std::size_t n = static_cast<std::size_t>(image.pixels());
  image.red.resize(n);
  image.green.resize(n);
  image.blue.resize(n);
  // With a maximum of 15 the scale is 17, so sample 15 becomes 255.
  const float scale = 255.0f / static_cast<float>(maxValue);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
  for (std::size_t p = 0; p < n; ++p) {
    image.red[p] = static_cast<float>(data[3 * p]) * scale;
    image.green[p] = static_cast<float>(data[3 * p + 1]) * scale;
    image.blue[p] = static_cast<float>(data[3 * p + 2]) * scale;
  }
  return image;
}

namespace {

// Source coordinate of the centre of destination pixel i (of n) when a side
// of `source` pixels is resampled to n, with the two neighbouring source
// pixels and the weight of the second.
struct Tap {
  int first, second;
  float weight;
};
// Halving 4 pixels to 2 gives step 2 and s = 0.5 and 2.5, so each output averages two neighbours
// equally. Doubling 2 to 4 gives s = -0.25, 0.25, 0.75, 1.25, whose ends are clamped to 0 and 1.
std::vector<Tap> taps(int source, int n) {
  std::vector<Tap> result(static_cast<std::size_t>(n));
  const double step = static_cast<double>(source) / n;
  for (int i = 0; i < n; ++i) {
    double s = (i + 0.5) * step - 0.5;
    s = std::clamp(s, 0.0, static_cast<double>(source - 1));
    const int first = static_cast<int>(std::floor(s));
    // At the last source pixel both neighbours are that pixel, which keeps the read inside the
    // row.
    const int second = std::min(first + 1, source - 1);
    result[static_cast<std::size_t>(i)] = {first, second, static_cast<float>(s - first)};
  }
  return result;
}

// Interpolates along the two source rows first, then between them. The taps depend only on the
// sizes, so one set serves all three channels.
void resampleChannel(const std::vector<float>& in, int inWidth, const std::vector<Tap>& xs,
                     const std::vector<Tap>& ys, std::vector<float>& out) {
  out.resize(xs.size() * ys.size());
  std::size_t p = 0;
  for (const Tap& ty : ys) {
    const float* row0 = in.data() + static_cast<std::size_t>(ty.first) * inWidth;
    const float* row1 = in.data() + static_cast<std::size_t>(ty.second) * inWidth;
    for (const Tap& tx : xs) {
      const float top = row0[tx.first] + tx.weight * (row0[tx.second] - row0[tx.first]);
      const float bottom = row1[tx.first] + tx.weight * (row1[tx.second] - row1[tx.first]);
      out[p++] = top + ty.weight * (bottom - top);
    }
  }
}

}  // namespace

RgbImage resample(const RgbImage& image, long long targetPixels) {
  // The square root spreads the change in area over both sides: 400 x 300 with a target of 30000
  // gives scale 0.5 and 200 x 150. Rounding each side separately means the target may be missed
  // slightly.
  const double scale =
      std::sqrt(static_cast<double>(targetPixels) / static_cast<double>(image.pixels()));
  RgbImage out;
  out.width = std::max(1, static_cast<int>(std::lround(image.width * scale)));
  out.height = std::max(1, static_cast<int>(std::lround(image.height * scale)));
  const std::vector<Tap> xs = taps(image.width, out.width);
  const std::vector<Tap> ys = taps(image.height, out.height);
  resampleChannel(image.red, image.width, xs, ys, out.red);
  resampleChannel(image.green, image.width, xs, ys, out.green);
  resampleChannel(image.blue, image.width, xs, ys, out.blue);
  return out;
}

std::vector<float> intensity(const RgbImage& image) {
  std::vector<float> result(image.red.size());
  for (std::size_t p = 0; p < result.size(); ++p)
    result[p] = 0.299f * image.red[p] + 0.587f * image.green[p] + 0.114f * image.blue[p];
  return result;
}

std::array<double, 2> twoMeans(const std::vector<float>& values, int iterations) {
  if (values.empty()) return {0.0, 0.0};
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  std::array<double, 2> mean{*lo, *hi};
  // Runs the full number of iterations without testing for convergence; with 0 the result is the
  // minimum and maximum.
  for (int it = 0; it < iterations; ++it) {
    double sum[2] = {0.0, 0.0};
    long long count[2] = {0, 0};
    for (float v : values) {
      // Ties go to class 0, so when all values are equal class 1 stays empty.
      const int c = std::abs(v - mean[0]) <= std::abs(v - mean[1]) ? 0 : 1;
      sum[c] += v;
      ++count[c];
    }
    // An empty class keeps its previous mean, which avoids a division by zero.
    for (int c = 0; c < 2; ++c)
      if (count[c] > 0) mean[c] = sum[c] / static_cast<double>(count[c]);
  }
  if (mean[1] < mean[0]) std::swap(mean[0], mean[1]);
  return mean;
}

GridWeights contrastWeights(const std::vector<float>& image, int width, int height, double lambda) {
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  double sumSquares = 0.0;
  long long pairs = 0;
  // The first pass must finish before any weight is formed, since sigma depends on all pairs. Each
  // pair is counted once, from its left or upper pixel.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * width + x;
      if (x + 1 < width) {
        const double d = image[p + 1] - image[p];
        sumSquares += d * d;
        ++pairs;
      }
      if (y + 1 < height) {
        const double d = image[p + width] - image[p];
        sumSquares += d * d;
        ++pairs;
      }
    }
  }
  // The floor keeps a flat image from dividing 0 by 0; its weights then all become round(lambda).
  const double twoSigmaSquared = 2.0 * std::max(pairs > 0 ? sumSquares / pairs : 0.0, 1e-6);
  // A difference whose square equals the mean square gives exp(-0.5), so lambda 10 yields 6.
  auto weight = [&](float a, float b) {
    const double d = static_cast<double>(a) - b;
    return static_cast<std::int32_t>(std::lround(lambda * std::exp(-d * d / twoSigmaSquared)));
  };
  GridWeights w;
  w.right.assign(n, 0);
  w.down.assign(n, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * width + x;
      if (x + 1 < width) w.right[p] = weight(image[p], image[p + 1]);
      if (y + 1 < height) w.down[p] = weight(image[p], image[p + width]);
    }
  }
  return w;
}

long long TwoClassGrid::edges() const {
  // One factor is widened before each product, so large grids do not overflow int. A 3 x 2 grid
  // has 2 * 2 + 3 * 1 = 7 edges.
  return static_cast<long long>(width - 1) * height + static_cast<long long>(width) * (height - 1);
}

TwoClassGrid twoClassGrid(const RgbImage& image, double lambda) {
  const std::vector<float> gray = intensity(image);
  const std::array<double, 2> mean = twoMeans(gray);
  TwoClassGrid grid;
  grid.width = image.width;
  grid.height = image.height;
  grid.sourceCost.resize(gray.size());
  grid.sinkCost.resize(gray.size());
  for (std::size_t p = 0; p < gray.size(); ++p) {
    // The costs are crossed: staying on the source side pays the distance to the darker mean. With
    // means 50 and 200, gray 80 gets sinkCost 30 and sourceCost 120, so its own costs favour the
    // source side.
    grid.sinkCost[p] = static_cast<std::int32_t>(std::lround(std::abs(gray[p] - mean[0])));
    grid.sourceCost[p] = static_cast<std::int32_t>(std::lround(std::abs(gray[p] - mean[1])));
  }
  grid.weights = contrastWeights(gray, image.width, image.height, lambda);
  return grid;
}

namespace {
// A "Vm...:" line of /proc/self/status, in bytes.
long long statusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = key;
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0)
      return std::stoll(line.substr(prefix.size())) * 1024;  // in kB
  }
  // Also reached when the file cannot be opened, as the first getline then fails.
  return -1;
}
}  // namespace

long long peakResidentBytes() { return statusBytes("VmHWM:"); }

long long residentBytes() { return statusBytes("VmRSS:"); }

bool resetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // Flushed before the state is tested, because a refused write would otherwise show only when the
  // buffer is emptied.
  clear.flush();
  return static_cast<bool>(clear);
}

// Takes a copy, so sorting leaves the caller's order alone. For 3, 1, 2, 10 the middle two are 2
// and 3, giving 2.5.
double median(std::vector<double> samples) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  const std::size_t m = samples.size() / 2;
  return samples.size() % 2 == 1 ? samples[m] : 0.5 * (samples[m - 1] + samples[m]);
}

}  // namespace ebq::bench

// Denoises a small synthetic image with the C++ API: a 4-connected grid
// optimizer, a data-cost table, a pair-cost function and alpha-expansion.
//
// The image is a bright disc on a left-to-right ramp with deterministic
// noise. Each pixel gets one of five intensity levels; the data cost is the
// distance of its intensity to the level, the pair cost a truncated label
// difference. The program prints the energies before and after and both
// labellings, one digit per pixel.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ebq/optimizer.h"

namespace {

constexpr int kWidth = 32;
constexpr int kHeight = 12;
constexpr int kLevels = 5;
constexpr float kLevelValues[kLevels] = {0.0f, 64.0f, 128.0f, 192.0f, 255.0f};

// Neighbouring labels pay their difference, at most 2 (so that real edges
// stay sharp), times 4.
ebq::CostValue truncatedLinear(ebq::SiteIndex, ebq::SiteIndex, ebq::LabelIndex label1,
                               ebq::LabelIndex label2) {
  const int d = std::abs(label1 - label2);
  return 4.0f * static_cast<float>(d < 2 ? d : 2);
}

// Noisy test image, row by row (site = x + y * width).
std::vector<float> makeImage() {
  std::vector<float> image(kWidth * kHeight);
  std::uint32_t noise = 12345u;  // fixed seed: the output never changes
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float dx = static_cast<float>(x - 20), dy = static_cast<float>(y - 6);
      float value = (dx * dx + dy * dy < 16.0f) ? 255.0f : 160.0f * static_cast<float>(x) / kWidth;
      noise = noise * 1664525u + 1013904223u;
      value += 0.5f * (static_cast<float>(noise >> 24) - 128.0f);  // uniform in [-64, 63.5]
      image[x + y * kWidth] = value;
    }
  }
  return image;
}

void printLabels(const char* title, const ebq::Optimizer& optimizer) {
  std::printf("%s\n", title);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) std::putchar('0' + optimizer.labelOf(x + y * kWidth));
    std::putchar('\n');
  }
}

}  // namespace

int main() {
  const std::vector<float> image = makeImage();

  // Data costs, site after site: cost of level l at site s is dataCost[s * kLevels + l].
  std::vector<ebq::CostValue> dataCost(image.size() * kLevels);
  for (std::size_t s = 0; s < image.size(); ++s)
    for (int l = 0; l < kLevels; ++l)
      dataCost[s * kLevels + l] = std::fabs(image[s] - kLevelValues[l]) / 16.0f;

  try {
    ebq::GridOptimizer optimizer(kWidth, kHeight, kLevels);
    optimizer.setDataCostTable(dataCost.data());  // not copied: must outlive the optimizer
    optimizer.setPairCostFn(truncatedLinear);

    // Start from the level nearest to each pixel's intensity.
    for (ebq::SiteIndex s = 0; s < optimizer.siteCount(); ++s) {
      int best = 0;
      for (int l = 1; l < kLevels; ++l)
        if (dataCost[s * kLevels + l] < dataCost[s * kLevels + best]) best = l;
      optimizer.setLabelOf(s, best);
    }
    const std::vector<ebq::LabelIndex> initial(optimizer.labeling,
                                               optimizer.labeling + optimizer.siteCount());

    std::printf("energy before: %.9g (data %.9g, pair %.9g)\n", optimizer.totalEnergy(),
                optimizer.dataEnergy(), optimizer.pairEnergy());
    printLabels("labels before:", optimizer);
    optimizer.runExpansion(10);
    std::printf("energy after:  %.9g (data %.9g, pair %.9g)\n", optimizer.totalEnergy(),
                optimizer.dataEnergy(), optimizer.pairEnergy());

    int changed = 0;
    for (ebq::SiteIndex s = 0; s < optimizer.siteCount(); ++s)
      changed += optimizer.labelOf(s) != initial[s];
    std::printf("labels changed: %d of %d\n", changed, optimizer.siteCount());

    printLabels("labels after:", optimizer);
  } catch (const ebq::Error& error) {
    std::fprintf(stderr, "grid_example: %s\n", error.message);
    return 1;
  }
  return 0;
}

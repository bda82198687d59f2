// Output of the determinism probes: one line per problem with the final
// labels (one hex digit each; every probe problem has at most 16 labels) and
// the bit patterns of the energies before and after the run:
//   <problem> labels=<digits> before=<8 hex digits> after=<8 hex digits>
// (16 hex digits for energies in double).
// Run without arguments, a probe prints its lines. With --expect FILE it
// compares each line with the line of the same problem in FILE, prints every
// difference, and exits with status 1 if there is one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bits.h"

namespace ebqprobe {

inline std::string hexBits(float value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(ebqtest::bitsOf(value)));
  return text;
}

inline std::string hexBits(double value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(ebqtest::bitsOf(value)));
  return text;
}

class Report {
 public:
  // Energies of the compatible bits (single precision, 8 hex digits) or of
  // the general front-ends' figures (double, 16 hex digits).
  template <class Energy>
  void add(const std::string& problem, const std::vector<std::int32_t>& labels, Energy before,
           Energy after) {
    std::string digits;
    for (std::int32_t l : labels) digits += "0123456789abcdef"[l & 15];
    lines_.emplace_back(problem, problem + " labels=" + digits + " before=" + hexBits(before) +
                                     " after=" + hexBits(after));
  }

  int finish(int argc, char** argv) const {
    if (argc == 1) {
      for (const auto& line : lines_) std::printf("%s\n", line.second.c_str());
      return 0;
    }
    if (argc != 3 || std::strcmp(argv[1], "--expect") != 0) {
      std::fprintf(stderr, "usage: %s [--expect FILE]\n", argv[0]);
      return 2;
    }
    std::ifstream in(argv[2]);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 2;
    }
    std::map<std::string, std::string> expected;
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') expected[line.substr(0, line.find(' '))] = line;
    int differences = 0;
    for (const auto& [problem, line] : lines_) {
      const auto it = expected.find(problem);
      if (it != expected.end() && it->second == line) {
        std::printf("same     %s\n", problem.c_str());
        continue;
      }
      ++differences;
      std::printf("DIFFERS  %s\n  expected: %s\n  got:      %s\n", problem.c_str(),
                  it == expected.end() ? "(no line)" : it->second.c_str(), line.c_str());
    }
    std::printf("%d problems, %d differ\n", static_cast<int>(lines_.size()), differences);
    return differences == 0 ? 0 : 1;
  }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

}  // namespace ebqprobe

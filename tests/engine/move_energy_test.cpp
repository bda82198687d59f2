// Two-label energy: the listed small problems, the network each pair term
// builds (including terms outside the representable limit, whose negative
// capacity is clamped to 0), and random energies against brute force.
#include "ebq/move_energy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "flow_network.h"

namespace {

using ebq::MoveEnergy;

struct Unary {
  int x;
  float e0, e1;
};
struct Pair {
  int x, y;
  std::array<float, 4> e;  // e00, e01, e10, e11
};
struct Problem {
  int variables = 0;
  std::vector<Unary> unaries;
  std::vector<Pair> pairs;
};

std::vector<MoveEnergy::Variable> build(MoveEnergy& energy, const Problem& p) {
  std::vector<MoveEnergy::Variable> vars;
  for (int i = 0; i < p.variables; ++i) vars.push_back(energy.addVariable());
  for (const Unary& u : p.unaries) energy.addUnaryTerm(vars[u.x], u.e0, u.e1);
  for (const Pair& t : p.pairs)
    energy.addPairTerm(vars[t.x], vars[t.y], t.e[0], t.e[1], t.e[2], t.e[3]);
  return vars;
}

// Energy of the assignment given as bits of `assignment` (bit i = variable i).
double energyOf(const Problem& p, unsigned assignment) {
  auto bit = [assignment](int i) { return static_cast<int>((assignment >> i) & 1u); };
  double sum = 0.0;
  for (const Unary& u : p.unaries) sum += bit(u.x) == 0 ? u.e0 : u.e1;
  for (const Pair& t : p.pairs) sum += t.e[2 * bit(t.x) + bit(t.y)];
  return sum;
}

struct BruteForce {
  double minimum;
  std::vector<int> values;  // 0 where the variable is 0 in every minimising assignment, else 1
};
BruteForce bruteForce(const Problem& p) {
  BruteForce result{0.0, std::vector<int>(p.variables, 0)};
  const unsigned count = 1u << p.variables;
  std::vector<double> energies(count);
  for (unsigned a = 0; a < count; ++a) energies[a] = energyOf(p, a);
  result.minimum = *std::min_element(energies.begin(), energies.end());
  for (unsigned a = 0; a < count; ++a)
    if (energies[a] == result.minimum)
      for (int i = 0; i < p.variables; ++i)
        if ((a >> i) & 1u) result.values[i] = 1;
  return result;
}

struct EnergyCase {
  const char* name;
  Problem problem;
  float minimum;
  std::vector<int> values;
};

TEST(MoveEnergyTest, SmallProblems) {
  const EnergyCase cases[] = {
      {"unary prefers 0", {1, {{0, 2, 5}}, {}}, 2, {0}},
      {"unary prefers 1", {1, {{0, 5, 2}}, {}}, 2, {1}},
      {"unary tie ends at 1", {1, {{0, 3, 3}}, {}}, 3, {1}},
      {"negative unary costs", {1, {{0, -3, -1}}, {}}, -3, {0}},
      {"variable without terms", {1, {}, {}}, 0, {1}},
      {"pair term against two unaries",
       {2, {{0, 0, 10}, {1, 10, 0}}, {{0, 1, {0, 1, 1, 0}}}},
       1,
       {0, 1}},
      {"pair term alone with two minimisers (0,0) and (1,1)",
       {2, {}, {{0, 1, {0, 1, 1, 0}}}},
       0,
       {1, 1}},
      {"term on the limit acts as two unaries", {2, {}, {{0, 1, {0, 1, 1, 2}}}}, 0, {0, 0}},
      {"term on the limit with a tie on x", {2, {{0, 1, 0}}, {{0, 1, {0, 1, 1, 2}}}}, 1, {1, 0}},
      {"terms in both orders on one pair",
       {2, {}, {{0, 1, {4, 0, 9, 4}}, {1, 0, {4, 9, 0, 4}}}},
       0,
       {0, 1}},
  };
  for (const EnergyCase& c : cases) {
    SCOPED_TRACE(c.name);
    MoveEnergy energy(nullptr);
    const auto vars = build(energy, c.problem);
    EXPECT_EQ(energy.minimize(), c.minimum);
    for (std::size_t i = 0; i < vars.size(); ++i)
      EXPECT_EQ(energy.valueOf(vars[i]), c.values[i]) << "variable " << i;
  }
}

struct PairTermCase {
  const char* name;
  std::array<float, 4> e;                // e00, e01, e10, e11 as given
  float capacityXY, capacityYX;          // capacities of the edge's two arcs
  std::array<float, 4> representedCost;  // cost of (0,0), (0,1), (1,0), (1,1) in the network
};

// The network one pair term builds: its edge, and the cost of every
// assignment as flowTotal plus the residual cost of the matching cut. A term
// outside the limit e01 + e10 >= e00 + e11 is brought onto the limit by
// raising the (1,0) cost when e01 < e00 and the (0,1) cost otherwise; (0,0)
// and (1,1) keep their costs and no capacity is negative.
TEST(MoveEnergyTest, PairTermNetwork) {
  const PairTermCase cases[] = {
      {"both differences positive", {0, 3, 2, 0}, 3, 2, {0, 3, 2, 0}},
      {"e01 below e00", {5, 2, 6, 1}, 0, 2, {5, 2, 6, 1}},
      {"e10 below e11", {1, 5, 2, 5}, 1, 0, {1, 5, 2, 5}},
      {"e01 equal to e00 falls through", {2, 2, 5, 1}, 0, 4, {2, 2, 5, 1}},
      {"e10 equal to e11", {1, 4, 3, 3}, 3, 0, {1, 4, 3, 3}},
      {"negative costs", {-2, -1, -3, -4}, 1, 1, {-2, -1, -3, -4}},
      {"on the limit, e10 below e11: both arcs 0", {0, 1, 1, 2}, 0, 0, {0, 1, 1, 2}},
      {"on the limit, e01 below e00: both arcs 0", {3, 1, 2, 0}, 0, 0, {3, 1, 2, 0}},
      {"outside, e01 below e00: (1,0) raised", {4, 1, 1, 0}, 0, 0, {4, 1, 3, 0}},
      {"outside, e10 below e11: (0,1) raised", {0, 2, 1, 5}, 0, 0, {0, 4, 1, 5}},
      {"outside, both below: (1,0) raised", {5, 1, 1, 5}, 0, 0, {5, 1, 9, 5}},
  };
  for (const PairTermCase& c : cases) {
    SCOPED_TRACE(c.name);
    MoveEnergy energy(nullptr);
    const std::vector<MoveEnergy::Variable> vars = {energy.addVariable(), energy.addVariable()};
    energy.addPairTerm(vars[0], vars[1], c.e[0], c.e[1], c.e[2], c.e[3]);
    const ebq::FlowGraph::ArcId xy = energy.firstOutArc(vars[0]);
    ASSERT_NE(xy, ebq::FlowGraph::noArc);
    EXPECT_EQ(energy.nextOutArc(xy), ebq::FlowGraph::noArc) << "exactly one edge";
    EXPECT_EQ(energy.arcTarget(xy), vars[1]);
    EXPECT_EQ(energy.arcResidual(xy), c.capacityXY);
    EXPECT_EQ(energy.firstOutArc(vars[1]), ebq::FlowGraph::reverseArc(xy));
    EXPECT_EQ(energy.arcResidual(energy.firstOutArc(vars[1])), c.capacityYX);
    for (int a = 0; a < 4; ++a) {
      const std::vector<int> side = {a >> 1, a & 1};
      EXPECT_EQ(energy.flowTotal + ebqtest::residualCutCost(energy, vars, side),
                c.representedCost[a])
          << "assignment " << a;
    }
  }
}

// A random term within the limit (a quarter of them exactly on it), or any
// term when `withinLimit` is false.
std::array<float, 4> randomTerm(std::mt19937& rng, bool withinLimit) {
  std::uniform_int_distribution<int> cost(-5, 10);
  std::array<int, 4> e = {cost(rng), cost(rng), cost(rng), cost(rng)};
  if (withinLimit) {
    const int least = e[0] + e[3] - e[1];  // smallest e10 within the limit
    if (e[2] < least || rng() % 4 == 0) e[2] = least;
  }
  return {static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2]),
          static_cast<float>(e[3])};
}

// The term as the network represents it. Pinned compatibility case: which
// cost is raised is the documented rule, checked case by case against the
// network itself (read through its residuals) in PairTermNetwork; it is
// written out again here so that random terms can be compared with brute
// force.
std::array<float, 4> broughtToLimit(std::array<float, 4> e) {
  const float excess = (e[0] + e[3]) - (e[1] + e[2]);
  if (excess > 0) e[e[1] < e[0] ? 2 : 1] += excess;
  return e;
}

Problem randomProblem(std::mt19937& rng, bool withinLimit) {
  Problem p;
  p.variables = std::uniform_int_distribution<int>(1, 12)(rng);
  std::uniform_int_distribution<int> var(0, p.variables - 1), unaryCost(-10, 10);
  const int unaries = std::uniform_int_distribution<int>(0, 2 * p.variables)(rng);
  for (int k = 0; k < unaries; ++k)
    p.unaries.push_back(
        {var(rng), static_cast<float>(unaryCost(rng)), static_cast<float>(unaryCost(rng))});
  if (p.variables < 2) return p;
  const int pairs = std::uniform_int_distribution<int>(0, 3 * p.variables)(rng);
  for (int k = 0; k < pairs; ++k) {
    const int x = var(rng);
    int y = var(rng);
    if (y == x) y = (x + 1) % p.variables;
    p.pairs.push_back({x, y, randomTerm(rng, withinLimit)});
  }
  return p;
}

bool anyNegative(const std::vector<float>& values) {
  return std::any_of(values.begin(), values.end(), [](float v) { return v < 0.0f; });
}

// minimize gives the brute-force minimum; valueOf gives a minimising
// assignment, with 0 exactly for the variables that are 0 in every one.
// Terms outside the limit are compared with the energy the network
// represents, and no arc ever holds a negative residual.
void checkRandomProblems(bool withinLimit, unsigned firstSeed) {
  for (unsigned seed = firstSeed; seed < firstSeed + 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const Problem given = randomProblem(rng, withinLimit);
    Problem represented = given;
    for (Pair& t : represented.pairs) t.e = broughtToLimit(t.e);
    const BruteForce expected = bruteForce(represented);

    MoveEnergy energy(nullptr);
    const auto vars = build(energy, given);
    ASSERT_FALSE(anyNegative(ebqtest::arcResiduals(energy, vars)));
    ASSERT_EQ(energy.minimize(), static_cast<float>(expected.minimum));
    ASSERT_FALSE(anyNegative(ebqtest::arcResiduals(energy, vars)));
    unsigned assignment = 0;
    std::vector<int> values;
    for (int i = 0; i < given.variables; ++i) {
      values.push_back(energy.valueOf(vars[i]));
      assignment |= static_cast<unsigned>(values.back()) << i;
    }
    EXPECT_EQ(energyOf(represented, assignment), expected.minimum);
    EXPECT_EQ(values, expected.values);
  }
}

TEST(MoveEnergyTest, RandomTermsWithinLimitMatchBruteForce) { checkRandomProblems(true, 1); }

TEST(MoveEnergyTest, RandomTermsOutsideLimitMatchTheRepresentedEnergy) {
  checkRandomProblems(false, 5001);
}

}  // namespace

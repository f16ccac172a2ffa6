// BinPower on a fixed table of powers and lower edges, against the golden bits.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rounded/pow_cases.h"
#include "rounded/rounded_pow.h"
#include "golden/golden_check.h"
#include "reference/binpower_reference.h"
#include "standin/module_call.h"

namespace {

// One case of n points; its outputs for every output count. far_from: when
// set, reference value j lies about far_from + j bins above its sampled
// value, so that the pairs' distances run over a whole span.
void checkCase(golden::GoldenTable& table, const double range[3], double p, uint64_t seed, int32_t n,
               const std::string& name, double far_from = -1) {
  golden::Stream s{seed};
  const int32_t nx = 6, ny = 5, nz = 4;
  const int32_t ext[3] = {nx, ny, nz};
  std::vector<double> pts(3 * n), ref(n), w(n), image(nx * ny * nz);
  const double offset[3] = {0.25, -0.5, 0}, scale[3] = {1, 1.5, 0.75};
  for (int a = 0; a < 3; ++a) {
    for (int j = 0; j < n; ++j) pts[j + a * n] = offset[a] + s.in(-1, ext[a] + 2) * scale[a];
  }
  for (double& v : image) v = s.in(-30, 30);
  for (double& v : ref) v = s.in(-40, 40);
  for (double& v : w) v = s.unit();
  ref[3] = 1e6;  // a distance beyond the small-distance table
  if (far_from >= 0) {
    for (int j = 0; j < n; ++j) ref[j] = far_from + j + s.unit();
  }

  const reference::BinPowerResult want = reference::binPower(pts, ref, image, nx, ny, nz, range, offset, scale, p, w);
  table.expectReference(name + " 0", golden::hashDoubles(&want.measure, 1));
  for (int a = 0; a < 3; ++a) {
    table.expectReference(name + " " + std::to_string(a + 1), golden::hashDoubles(want.deriv[a].data(), n));
  }
  for (int nlhs = 0; nlhs <= 4; ++nlhs) {
    const standin::CallResult r = standin::callModule(
        nlhs, {standin::doubleArray({n, 3}, pts), standin::doubleArray({n, 1}, ref),
               standin::doubleArray({nx, ny, nz}, image), standin::doubleArray({1, 3}, {range[0], range[1], range[2]}),
               standin::doubleArray({1, 1}), standin::doubleArray({1, 3}, {offset[0], offset[1], offset[2]}),
               standin::doubleArray({1, 3}, {scale[0], scale[1], scale[2]}), standin::doubleArray({1, 1}, {p}),
               standin::doubleArray({n, 1}, w)});
    ASSERT_FALSE(r.error) << r.error->message;
    for (int slot = 0; slot < std::max(nlhs, 1); ++slot) {
      table.expectModule(name + " " + std::to_string(slot),
                         golden::hashDoubles(standin::doubles(r.outputs[slot]), standin::numel(r.outputs[slot])));
    }
    standin::reset();
  }
}

TEST(BinPowerGolden, PowersAndLowerEdges) {
  golden::GoldenTable table("BinPower");
  const double edges[][3] = {{0, 0, 0}, {-2, 0, 3}, {0.5, 0, 0.5}, {0.25, 0, -1.75}};
  const double powers[] = {0, 1, 1.5, 2};
  int index = 0;
  for (const auto& range : edges) {
    for (double p : powers) {
      checkCase(table, range, p, 200 + static_cast<uint64_t>(index), 40,
                "edge" + std::to_string(index / 4) + "_p" + std::to_string(index % 4));
      ++index;
    }
  }
}

// Enough points for several parts, so that a run with threads asked for
// (CUBETOOLS_THREADS) shares them out.
TEST(BinPowerGolden, ManyPoints) {
  golden::GoldenTable table("BinPower");
  const double range[3] = {0.5, 0, 0.5};
  checkCase(table, range, 1.5, 300, 5000, "many_p1.5");
}

}  // namespace

// Powers whose pair weights differ between C libraries (and between glibc
// with and without FMA) over bin distances 0 .. 1000 and about 2^20: a wrong
// pow anywhere shows.
TEST(BinPowerGolden, PowersOverManyDistances) {
  golden::GoldenTable table("BinPower");
  const double range[3] = {0, 0, 0};
  const double powers[] = {0.5, 2.5, 1.0 / 3, 0.7371};
  for (int k = 0; k < 4; ++k) {
    checkCase(table, range, powers[k], 400 + static_cast<uint64_t>(k), 1004, "distances_p" + std::to_string(k), 0);
    checkCase(table, range, powers[k], 410 + static_cast<uint64_t>(k), 1004, "far_p" + std::to_string(k),
              1048576 - 500);
  }
}

// roundedPow itself on 10^5 and more pairs of every family of its tests:
// where the build has no MPFR, this is what checks it.
TEST(BinPowerGolden, RoundedPowTable) {
  golden::GoldenTable table("BinPower");
  std::vector<powcases::PowCase> cases = powcases::namedCases();
  powcases::everyBase(300, powcases::exponents(61, 60), cases);
  powcases::randomPairs(62, 100000, cases);
  powcases::rationalResults(cases, 64);
  powcases::rangeEnds(63, 300, cases);
  std::vector<double> mine, exact;
  for (const powcases::PowCase& c : cases) {
    mine.push_back(rounded::roundedPow(c.n, c.y));
    exact.push_back(reference::exactPow(c.n, c.y));
  }
  table.expectReference("pow_table 0", golden::hashDoubles(exact.data(), exact.size()));
  table.expectModule("pow_table 0", golden::hashDoubles(mine.data(), mine.size()));
  EXPECT_GT(cases.size(), 200000u);
}

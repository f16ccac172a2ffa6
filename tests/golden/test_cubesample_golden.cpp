// CubeSample's outputs on a fixed table of inputs, against the golden bits.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden/golden_check.h"
#include "reference/spline_reference.h"
#include "standin/module_call.h"

namespace {

// Arrays are flat and column-major: coordinate a of point p is pts[p + a * n], and vol holds nx *
// ny * nz values per channel.
struct Case {
  std::string name;
  int32_t n, nx, ny, nz, channels;
  bool four_inputs;
  std::vector<double> pts, vol;
  double offset[3], scale[3];
};

// Points inside, on and far outside the borders, NaN and infinite ones.
Case makeCase(uint64_t seed, int32_t channels, bool four_inputs, int32_t n = 24) {
  golden::Stream s{seed};
  Case c;
  // The name becomes the first word of a golden key, so it must hold no spaces and differ between
  // cases, as in seed1_c0_scaled or seed4_c2_scaled_n5000.
  c.name = "seed" + std::to_string(seed) + "_c" + std::to_string(channels) + (four_inputs ? "_scaled" : "_unit") +
           (n == 24 ? "" : "_n" + std::to_string(n));
  c.n = n;
  c.nx = 1 + static_cast<int32_t>(s.next() % 7), c.ny = 1 + static_cast<int32_t>(s.next() % 7);
  c.nz = 1 + static_cast<int32_t>(s.next() % 7);
  c.channels = channels;
  c.four_inputs = four_inputs;
  const int32_t ext[3] = {c.nx, c.ny, c.nz};
  for (int a = 0; a < 3; ++a) {
    c.offset[a] = s.in(-2, 2);
    // A unit scale draws nothing, so the stream's later values differ from those of a scaled case
    // with the same seed.
    c.scale[a] = four_inputs ? s.in(0.25, 2.25) : 1.0;
  }
  c.pts.resize(3 * c.n);
  for (int p = 0; p < c.n; ++p) {
    for (int a = 0; a < 3; ++a) {
      // u counts samples from the offset. It is drawn even where a special value replaces it,
      // which keeps the draws for the other points unchanged.
      double u = s.in(-1, ext[a] + 2);
      if (p % 8 == 5) u = std::floor(u);
      // With p % 8 == 6 all three coordinates are huge but finite, while points 7 and 15 get one
      // non-finite coordinate each and keep the other two ordinary.
      if (p % 8 == 6) u = (a == 1 ? -1e12 : 1e300);
      if (p == 7 && a == 0) u = std::numeric_limits<double>::quiet_NaN();
      if (p == 15 && a == 2) u = -std::numeric_limits<double>::infinity();
      c.pts[p + a * c.n] = c.offset[a] + u * c.scale[a];
    }
  }
  c.vol.resize(static_cast<std::size_t>(c.nx) * c.ny * c.nz * channels);
  for (double& v : c.vol) v = s.in(-100, 100);
  return c;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    // Seed 2 gives the unit-scale cases. Zero channels leaves the volume, values and gradients
    // empty, but weights and indices are still checked.
    for (int32_t channels = 0; channels <= 3; ++channels) all.push_back(makeCase(seed, channels, seed != 2));
  }
  // Enough points for several parts, so that a run with threads asked for
  // (CUBETOOLS_THREADS) shares them out.
  all.push_back(makeCase(4, 2, true, 5000));
  return all;
}

// The seven outputs, in slot order, as the reference computes them.
std::vector<std::string> referenceHashes(const Case& c) {
  const std::size_t n = c.n, ch = c.channels;
  // The copies of values only give the three gradients their size; their entries are filled in
  // below.
  std::vector<double> values(n * ch), w(64 * n), grad[3] = {values, values, values}, dw(192 * n);
  std::vector<int32_t> k(64 * n);
  for (int32_t p = 0; p < c.n; ++p) {
    const reference::PointSample s = reference::samplePoint(c.pts.data(), c.n, p, c.vol.data(), c.nx, c.ny, c.nz,
                                                            c.channels, c.offset, c.scale);
    for (std::size_t q = 0; q < ch; ++q) {
      values[p + q * n] = s.value[q];
      for (int a = 0; a < 3; ++a) grad[a][p + q * n] = s.grad[a][q];
    }
    for (int t = 0; t < 64; ++t) w[64 * p + t] = s.weight[t], k[64 * p + t] = s.index[t];
    // Each point has 192 weight derivatives, three times its 64 taps, stored together in the
    // sampler's order.
    for (int e = 0; e < 192; ++e) dw[192 * p + e] = s.dweight[e];
  }
  return {golden::hashDoubles(values.data(), values.size()), golden::hashDoubles(w.data(), w.size()),
          golden::hashInt32s(k.data(), k.size()),           golden::hashDoubles(grad[0].data(), values.size()),
          golden::hashDoubles(grad[1].data(), values.size()), golden::hashDoubles(grad[2].data(), values.size()),
          golden::hashDoubles(dw.data(), dw.size())};
}

std::string hashOutput(const mxArray* a) {
  // The tap indices in slot 2 are hashed as four bytes each, as on the reference side; an
  // eight-byte hash could not match.
  if (standin::classOf(a) == mxINT32_CLASS) return golden::hashInt32s(standin::int32s(a), standin::numel(a));
  return golden::hashDoubles(standin::doubles(a), standin::numel(a));
}

TEST(CubeSampleGolden, EveryOutputOfEveryOutputCount) {
  golden::GoldenTable table("CubeSample");
  for (const Case& c : cases()) {
    const std::vector<std::string> want = referenceHashes(c);
    for (int slot = 0; slot < 7; ++slot) table.expectReference(c.name + " " + std::to_string(slot), want[slot]);
    // Asking for zero outputs still checks the first one, hence max(nlhs, 1) below. A slot must
    // give the same bits whatever the output count.
    for (int nlhs = 0; nlhs <= 7; ++nlhs) {
      std::vector<mwSize> vdims = {c.nx, c.ny, c.nz};
      // One channel is passed as a plain 3-D volume; zero channels adds a last extent of 0.
      if (c.channels != 1) vdims.push_back(c.channels);
      std::vector<mxArray*> in = {standin::doubleArray({c.n, 3}, c.pts), standin::doubleArray(vdims, c.vol),
                                  standin::doubleArray({1, 3}, {c.offset[0], c.offset[1], c.offset[2]})};
      if (c.four_inputs) in.push_back(standin::doubleArray({1, 3}, {c.scale[0], c.scale[1], c.scale[2]}));
      const standin::CallResult r = standin::callModule(nlhs, in);
      ASSERT_FALSE(r.error) << c.name;
      for (int slot = 0; slot < std::max(nlhs, 1); ++slot) {
        table.expectModule(c.name + " " + std::to_string(slot), hashOutput(r.outputs[slot]));
      }
      standin::reset();
    }
  }
}

}  // namespace

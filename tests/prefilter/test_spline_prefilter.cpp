// The prefilter against the line-for-line transcription of
// spline_coefficients.m, bit for bit, on every code path and thread count.
#include "prefilter/spline_prefilter.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden/golden_file.h"
#include "kernel/bits.h"
#include "reference/prefilter_reference.h"

namespace {

struct Shape {
  int32_t nx, ny, nz;
};

std::string nameOf(const Shape& s) {
  return std::to_string(s.nx) + "x" + std::to_string(s.ny) + "x" + std::to_string(s.nz);
}

std::vector<double> randomVolume(const Shape& s, uint64_t seed) {
  golden::Stream r{seed};
  std::vector<double> v(static_cast<std::size_t>(s.nx) * s.ny * s.nz);
  for (double& x : v) x = r.in(-100, 100);
  return v;
}

// Lines of 1, 2, 3 nodes, 20 and 21 (whole periods in the start, or 40
// terms), 39 to 41 (about the start's terms), 80 and 81 along each axis
// with short others; one voxel, thin and flat volumes, 2-D and 1-D; a
// plane of more than one block of z lines, rows longer than a block of y
// lines, line counts along x that are no multiple of the 16 moved together;
// volumes of several parts along z and along the slices, for the threads.
std::vector<Shape> shapeTable() {
  std::vector<Shape> shapes = {{1, 1, 1}, {2, 2, 2}, {81, 80, 1}, {80, 1, 81}, {1, 81, 80}, {3, 41, 2},
                               {17, 23, 1}, {41, 1, 1}, {1, 41, 1}, {1, 1, 41}, {20, 15, 7}, {300, 3, 2},
                               {13, 7, 5}, {6, 40, 40}, {64, 40, 30}, {45, 33, 61}, {181, 217, 3}};
  for (int32_t m : {1, 2, 3, 20, 21, 39, 40, 41, 80, 81}) {
    shapes.push_back({m, 5, 6});
    shapes.push_back({5, m, 6});
    shapes.push_back({6, 5, m});
  }
  return shapes;
}

void expectSameBits(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(bitsOf(got[i]), bitsOf(want[i])) << what << ", element " << i << ": " << got[i] << " against "
                                               << want[i];
  }
}

TEST(SplinePrefilter, EveryShapePathAndThreadCountAsTheOctaveSteps) {
  uint64_t seed = 1;
  for (const Shape& s : shapeTable()) {
    const std::vector<double> in = randomVolume(s, seed++);
    const std::vector<double> want = reference::splineCoefficients(in, s.nx, s.ny, s.nz);
    for (kernel::CodePath path : kernel::supportedCodePaths()) {
      for (int32_t threads : {1, 3, 16}) {
        std::vector<double> out(in.size());
        prefilter::splinePrefilter(in.data(), out.data(), s.nx, s.ny, s.nz, path, threads);
        expectSameBits(out, want, nameOf(s) + " " + kernel::codePathName(path) + " " + std::to_string(threads));
      }
    }
  }
}

TEST(SplinePrefilter, InPlaceAsIntoAnotherArray) {
  for (const Shape& s : {Shape{7, 9, 11}, Shape{1, 1, 1}, Shape{12, 1, 1}, Shape{1, 5, 1}}) {
    const std::vector<double> in = randomVolume(s, 77);
    std::vector<double> apart(in.size()), inplace = in;
    prefilter::splinePrefilter(in.data(), apart.data(), s.nx, s.ny, s.nz);
    prefilter::splinePrefilter(inplace.data(), inplace.data(), s.nx, s.ny, s.nz);
    expectSameBits(inplace, apart, nameOf(s));
  }
}

TEST(SplinePrefilter, EmptyVolumesAreLeftAlone) {
  double cell = 5;
  prefilter::splinePrefilter(&cell, &cell, 0, 3, 4);
  prefilter::splinePrefilter(&cell, &cell, 3, 4, 0);
  EXPECT_EQ(cell, 5);
}

// The comparison sees a fused multiply-add: fusing the causal pass's
// product into its sum changes bits of this volume.
TEST(SplinePrefilter, AFusedCausalStepChangesBits) {
  const Shape s{40, 3, 2};
  const std::vector<double> in = randomVolume(s, 5);
  std::vector<double> out(in.size());
  prefilter::splinePrefilter(in.data(), out.data(), s.nx, s.ny, s.nz);
  const std::vector<double> fused = reference::splineCoefficients<true>(in, s.nx, s.ny, s.nz);
  int differing = 0;
  for (std::size_t i = 0; i < in.size(); ++i) differing += bitsOf(out[i]) != bitsOf(fused[i]);
  EXPECT_GT(differing, 0);
}

// Interpolation: the coefficients' spline passes through every node (a
// model check, with a tolerance): (c(k-1) + 4 c(k) + c(k+1)) / 6 with the
// edge repeated gives the line back.
TEST(SplinePrefilter, CoefficientsInterpolateALine) {
  for (int32_t m : {2, 3, 20, 21, 100}) {
    const Shape s{m, 1, 1};
    const std::vector<double> in = randomVolume(s, 9);
    std::vector<double> c(in.size());
    prefilter::splinePrefilter(in.data(), c.data(), m, 1, 1);
    for (int32_t k = 0; k < m; ++k) {
      const double left = c[k > 0 ? k - 1 : 0], right = c[k + 1 < m ? k + 1 : m - 1];
      EXPECT_NEAR((left + 4 * c[k] + right) / 6, in[k], 1e-12) << m << " nodes, node " << k;
    }
  }
}

}  // namespace

// BinPower's work on plain arrays, without any host: the binned power
// measure of a sampled image against reference values, and its per-point
// derivatives.
#pragma once

#include <cstdint>

#include "kernel/code_path.h"
#include "kernel/grid_mapping.h"
#include "kernel/sample_channel.h"

namespace binpower {

struct BinnedPowerInput {
  int32_t npoints;           // N, with 36 N within 32 bits
  const double* pts;         // N x 3: axis a of point j at j + a N
  const double* ref_data;    // N reference values
  const double* image;       // X x Y x Z coefficients, x fastest
  int32_t nx, ny, nz;
  kernel::GridMapping mapping;
  const double* range;       // [0]: lower edge of the sampled value's bins; [2]: of the reference's
  double exponent;           // p
  const double* point_weight;  // N, or one for every point (one_weight)
  bool one_weight = false;
};

// Any derivative pointer may be null: that output is not wanted.
struct BinnedPowerOutput {
  double* measure;
  double* deriv[3];  // N each: value derivative times the sampled gradient along x, y, z
};

// The image's value and gradient (per grid step) at one world point, through
// the same kernel steps as CubeSample, so the bits are CubeSample's.
kernel::ChannelSample sampleImage(const BinnedPowerInput& in, const double world[3]);

// A point whose windows have no 32-bit bin, or whose bin distance leaves
// [INT32_MIN + 4, INT32_MAX - 3], gets NaN derivatives and makes the measure
// NaN. Every code path and every thread count gives the same bits: the
// measure is one running sum over points and pairs in order. Throws
// std::bad_alloc when scratch memory cannot be had.
void evaluateBinnedPower(const BinnedPowerInput& in, const BinnedPowerOutput& out,
                         kernel::CodePath path = kernel::bestCodePath(), int32_t threads = 1);

// The same work for in.npoints points that continue a call of total_points
// points (36 total_points within 32 bits) whose running sum is `sum` so far:
// the pair weights are divided by the whole call's norm, and the return is
// the sum carried on over these points' terms. Slices of a call taken in
// order give the call's derivatives and, from the last, its measure, with
// the same bits. out.measure is not used.
double continueBinnedPower(const BinnedPowerInput& in, const BinnedPowerOutput& out, int64_t total_points,
                           double sum, kernel::CodePath path = kernel::bestCodePath(), int32_t threads = 1);

// The same work in parts, for a caller that divides its points itself:
// |i|^p / (36 total_points) for the small distances, formed once a call.
struct PairWeights {
  double table[64];
  double exponent;
  double norm;
};
PairWeights pairWeights(double exponent, int64_t total_points, kernel::CodePath path = kernel::bestCodePath());

// At most this many terms a point.
constexpr int32_t kTermsPerPoint = 16;

// Points [0, in.npoints) with the call's pair weights: their derivatives,
// and the measure's terms, in the order the measure adds them, into terms;
// returns how many. Exact zero terms are left out: onto a sum that starts
// at +0 (never -0 then) they change no bit.
int32_t binnedPowerTerms(const BinnedPowerInput& in, const BinnedPowerOutput& out, const PairWeights& pw,
                         double* terms, kernel::CodePath path = kernel::bestCodePath());

// The same points' derivatives, and `sum` carried on over their terms in
// that order, each addition rounded: the terms are added while the next
// points are sampled, with no array of them. One thread's way.
double addBinnedPower(const BinnedPowerInput& in, const BinnedPowerOutput& out, const PairWeights& pw, double sum,
                      kernel::CodePath path = kernel::bestCodePath());

}  // namespace binpower

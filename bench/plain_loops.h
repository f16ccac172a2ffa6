// The straightforward loops that the fast kernels are measured against: one
// point at a time, one tap at a time, the same order of operations (so the
// same bits), nothing blocked or vectorised by hand.
#pragma once

#include "binpower/binned_power.h"
#include "coefscatter/scatter_range.h"
#include "cubesample/sample_points.h"

namespace plain {

void samplePoints(const cubesample::Points& points, const cubesample::Volume& volume,
                  const kernel::GridMapping& mapping, bool with_gradient, const cubesample::SampleOutputs& out);

void scatterRange(const coefscatter::ScatterContext& context, int32_t start, int32_t end);

// roundedPow and the division by the normaliser for every one of the 16
// pairs.
void evaluateBinnedPower(const binpower::BinnedPowerInput& in, const binpower::BinnedPowerOutput& out);

}  // namespace plain

// Mutual information of a joint histogram (Mattes et al. 2003), negated,
// and its slope in the cells' counts.
#pragma once

#include <cstdint>

#include "kernel/work_team.h"

namespace mutualinfo {

// joint: histogramCells(nbins) counts, cell (r, s) at r * sampledBins + s.
// With H the total, hs and hr the marginals (each sum in ascending bin
// order, H over the reference marginal), the measure is
//   M = -sum over nonempty cells of (h / H) (log h - log hs - log hr + log H),
// its terms subtracted from 0 in cell order. When slope is not null, each
// cell's slope is (log hs - log h) / H (0 for an empty cell): counts that
// change by dh with their total kept (a window's weights sum to 6 for any
// value, so their derivatives sum to 0) change M by the sum of dh slope.
// A negative count makes M NaN. Logarithms are
// rounded::roundedLog, so the bits do not depend on the C library. Cells
// are shared out on `team`; the bits do not depend on its size. Throws
// std::bad_alloc.
double histogramMeasure(const double* joint, int32_t nbins, double* slope, kernel::WorkTeam& team);

}  // namespace mutualinfo

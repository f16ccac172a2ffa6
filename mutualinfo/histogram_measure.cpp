#include "mutualinfo/histogram_measure.h"

#include <limits>
#include <vector>

#include "kernel/ordered_sum.h"
#include "mutualinfo/bin_window.h"
#include "rounded/rounded_log.h"

namespace mutualinfo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Counts are sums of weighted window weights: 0 for an empty bin, negative
// only through negative weights, which have no logarithm.
double logCount(double h) {
  if (h > 0.0) return rounded::roundedLog(h);
  return h == 0.0 ? -kInf : kNaN;
}

// Cells a part of the measure's sum: each part's terms are written apart,
// then added in part order (kernel/ordered_sum.h).
constexpr int64_t kCellsPerPart = 4096;

struct Marginals {
  std::vector<double> log_sampled, log_reference;
  double total, log_total;
};

Marginals marginalsOf(const double* joint, int32_t nbins) {
  const int32_t ns = sampledBins(nbins);
  std::vector<double> hs(static_cast<std::size_t>(ns), 0.0), hr(static_cast<std::size_t>(nbins), 0.0);
  for (int32_t r = 0; r < nbins; ++r) {
    const double* row = joint + static_cast<int64_t>(r) * ns;
    for (int32_t s = 0; s < ns; ++s) {
      hs[s] = hs[s] + row[s];
      hr[r] = hr[r] + row[s];
    }
  }
  // Sized at construction: resize() would instantiate a member that the
  // standard library's headers export from the module.
  Marginals m = {std::vector<double>(hs.size()), std::vector<double>(hr.size()), 0.0, 0.0};
  for (int32_t r = 0; r < nbins; ++r) m.total = m.total + hr[r];
  m.log_total = logCount(m.total);
  for (std::size_t s = 0; s < hs.size(); ++s) m.log_sampled[s] = logCount(hs[s]);
  for (std::size_t r = 0; r < hr.size(); ++r) m.log_reference[r] = logCount(hr[r]);
  return m;
}

}  // namespace

double histogramMeasure(const double* joint, int32_t nbins, double* slope, kernel::WorkTeam& team) {
  const int32_t ns = sampledBins(nbins);
  const int64_t cells = histogramCells(nbins);
  const Marginals m = marginalsOf(joint, nbins);
  // Each nonempty cell's term, negated, so that the ordered sum subtracts
  // it; the slopes of the part's cells on the way.
  auto fill = [&](int64_t part, double* terms) {
    const kernel::ItemRange range = kernel::partItems(part, cells, kCellsPerPart);
    int32_t r = static_cast<int32_t>(range.begin / ns);
    int32_t s = static_cast<int32_t>(range.begin % ns);
    int32_t count = 0;
    for (int64_t c = range.begin; c < range.end; ++c) {
      const double h = joint[c];
      if (h == 0.0) {
        if (slope) slope[c] = 0.0;
      } else {
        const double log_h = logCount(h);
        const double term = (h / m.total) * (((log_h - m.log_sampled[s]) - m.log_reference[r]) + m.log_total);
        terms[count++] = -term;
        if (slope) slope[c] = (m.log_sampled[s] - log_h) / m.total;
      }
      if (++s == ns) s = 0, ++r;
    }
    return count;
  };
  return kernel::sumInOrder(team, kernel::partCount(cells, kCellsPerPart), static_cast<int32_t>(kCellsPerPart), fill);
}

}  // namespace mutualinfo

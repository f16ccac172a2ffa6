// A plain binned power measure for the tests, written from the formulas:
// a correctly rounded pow for every pair, every step rounded on its own.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "reference/exact_pow.h"
#include "reference/rounded.h"
#include "reference/spline_reference.h"

namespace reference {

// Sums |i|^p over the 4 x 4 bin pairs a reference value and a sampled image value spread over,
// weighted by their cubic B-spline bases. window turns a value into a bin and basis weights;
// binPower samples the image at each point, windows both values, and accumulates the measure and
// its derivatives along the image grid's axes.
struct Window {
  bool ok;
  int64_t bin;
  double basis[4], deriv[4];
};

inline Window window(double v, double edge, bool is_sample) {
  Window w;
  double bin, t;
  // With a whole edge the fraction comes from v itself, so subtracting the edge cannot round it.
  // Otherwise v = 2.25 and edge 0.5 give shifted 1.75, bin 1, t 0.75.
  if (std::isfinite(edge) && std::floor(edge) == edge) {
    if (is_sample) {
      bin = sub(std::floor(v), edge);  // whole: truncation keeps it
      t = sub(v, std::floor(v));
    } else {
      bin = std::floor(sub(v, edge));
      t = sub(v, std::floor(v));
    }
  } else {
    const double shifted = sub(v, edge);
    bin = std::floor(shifted);
    t = sub(shifted, bin);
  }
  // NaN fails both comparisons; the test precedes the cast because converting an out-of-range
  // double is undefined.
  w.ok = bin >= -2147483648.0 && bin <= 2147483647.0;
  w.bin = w.ok ? static_cast<int64_t>(bin) : 0;
  const Axis a = axisAt(t, 1);
  for (int k = 0; k < 4; ++k) {
    w.basis[k] = a.basis[k];
    w.deriv[k] = a.deriv[k];
  }
  return w;
}

struct BinPowerResult {
  double measure;
  std::vector<double> deriv[3];
  std::vector<double> value, grad[3];  // the sampled image, per point
};

inline BinPowerResult binPower(const std::vector<double>& pts, const std::vector<double>& ref,
                               const std::vector<double>& image, int32_t nx, int32_t ny, int32_t nz,
                               const double range[3], const double offset[3], const double scale[3], double p,
                               const std::vector<double>& weight) {
  const int32_t n = static_cast<int32_t>(ref.size());
  BinPowerResult r;
  r.measure = 0;
  // Each basis sums to 6 (1, 4, 1, 0 at t = 0), hence 6 * 6 per point.
  const double norm = 36.0 * n;
  for (int32_t j = 0; j < n; ++j) {
    const PointSample s = samplePoint(pts.data(), n, j, image.data(), nx, ny, nz, 1, offset, scale);
    r.value.push_back(s.value[0]);
    for (int a = 0; a < 3; ++a) r.grad[a].push_back(s.grad[a][0]);
    const Window rw = window(ref[j], range[2], false);
    const Window sw = window(s.value[0], range[0], true);
    const int64_t i0 = rw.bin - sw.bin;
    // i strays up to 3 from i0, so these bounds keep |i| within 2147483647.
    if (!rw.ok || !sw.ok || i0 < INT32_MIN + 4LL || i0 > INT32_MAX - 3LL) {
      r.measure = add(r.measure, std::numeric_limits<double>::quiet_NaN());
      for (auto& d : r.deriv) d.push_back(std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    double d = 0;
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        const int64_t i = i0 - a + b;
        const double P = exactPow(static_cast<uint32_t>(i < 0 ? -i : i), p);
        const double q = mul(quo(P, norm), rw.basis[b]);
        // d omits weight[j], unlike the measure, so a caller must apply the weight to deriv
        // itself.
        d = add(d, mul(q, sw.deriv[a]));
        r.measure = add(r.measure, mul(mul(q, sw.basis[a]), weight[j]));
      }
    }
    for (int a = 0; a < 3; ++a) r.deriv[a].push_back(mul(d, s.grad[a][0]));
  }
  return r;
}

}  // namespace reference

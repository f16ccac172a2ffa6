// A plain mutual information measure for the tests, written from the
// formulas: one point at a time, every step rounded on its own, natural
// logarithms correctly rounded (MPFR where the build has it), the sums in
// the order that the module promises (parts' histograms in part order).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#if CUBETOOLS_HAVE_MPFR
#include <mpfr.h>
#else
#include "rounded/rounded_log.h"
#endif

#include "reference/rounded.h"
#include "reference/spline_reference.h"

namespace reference {

#if CUBETOOLS_HAVE_MPFR
inline double exactLog(double x) {
  mpfr_t v;
  mpfr_init2(v, 53);
  mpfr_set_d(v, x, MPFR_RNDN);
  mpfr_log(v, v, MPFR_RNDN);
  const double r = mpfr_get_d(v, MPFR_RNDN);
  mpfr_clear(v);
  return r;
}
#else
inline double exactLog(double x) { return rounded::roundedLog(x); }
#endif

// log of a count: -inf for none, NaN for a negative one.
inline double logOfCount(double h) {
  if (h > 0) return exactLog(h);
  return h == 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
}

// The cubic B-spline's four weights (x6) at t in [0, 1] and their
// derivatives.
struct Spread {
  double basis[4], deriv[4];
};

inline Spread spreadAt(double t) {
  const double t2 = mul(t, t), t3 = mul(t2, t);
  Spread s;
  s.basis[0] = add(sub(sub(mul(3, t2), t3), mul(3, t)), 1);
  s.basis[1] = add(sub(mul(3, t3), mul(6, t2)), 4);
  s.basis[2] = add(add(sub(mul(3, t2), mul(3, t3)), mul(3, t)), 1);
  s.basis[3] = t3;
  s.deriv[0] = sub(sub(mul(6, t), mul(3, t2)), 3);
  s.deriv[1] = sub(mul(9, t2), mul(12, t));
  s.deriv[2] = add(sub(mul(6, t), mul(9, t2)), 3);
  s.deriv[3] = mul(3, t2);
  return s;
}

struct Placed {
  bool ok;
  int64_t cell;  // first of the point's four cells
  Spread spread;
};

// The sampled value on bins [0, nbins) from its edge (whole edge: bin from
// floor(s), fraction from s), clamped at both ends with no derivative; the
// reference value in bin floor(r - edge), clamped.
inline Placed place(double s, double r, const double range[3], int32_t nbins) {
  Placed p{false, 0, spreadAt(0)};
  if (!std::isfinite(s) || !std::isfinite(r)) return p;
  double bin, t;
  if (std::floor(range[0]) == range[0]) {
    bin = sub(std::floor(s), range[0]);
    t = sub(s, std::floor(s));
  } else {
    bin = std::floor(sub(s, range[0]));
    t = sub(sub(s, range[0]), bin);
  }
  bool clamped = false;
  if (bin < 0) bin = 0, t = 0, clamped = true;
  if (bin > nbins - 1) bin = nbins - 1, t = 1, clamped = true;
  double rb = std::floor(sub(r, range[2]));
  rb = rb < 0 ? 0 : (rb > nbins - 1 ? nbins - 1 : rb);
  p.ok = true;
  p.cell = static_cast<int64_t>(rb) * (nbins + 3) + static_cast<int64_t>(bin);
  p.spread = spreadAt(t);
  if (clamped) {
    for (double& d : p.spread.deriv) d = 0;
  }
  return p;
}

struct MutualInfoResult {
  double measure;
  std::vector<double> deriv[3];
  std::vector<double> joint;
};

inline MutualInfoResult mutualInfo(const std::vector<double>& pts, const std::vector<double>& ref,
                                   const std::vector<double>& image, int32_t nx, int32_t ny, int32_t nz,
                                   const double range[3], int32_t nbins, const double offset[3],
                                   const double scale[3], const std::vector<double>& weight, int64_t points_per_part) {
  const int32_t n = static_cast<int32_t>(ref.size());
  const int32_t ns = nbins + 3;
  const int64_t cells = static_cast<int64_t>(nbins) * ns;
  std::vector<Placed> placed;
  std::vector<double> grad[3];
  bool every_bin = true;
  for (int32_t j = 0; j < n; ++j) {
    const PointSample s = samplePoint(pts.data(), n, j, image.data(), nx, ny, nz, 1, offset, scale);
    placed.push_back(place(s.value[0], ref[j], range, nbins));
    every_bin = every_bin && placed.back().ok;
    for (int a = 0; a < 3; ++a) grad[a].push_back(s.grad[a][0]);
  }

  MutualInfoResult r;
  r.joint.assign(cells, 0.0);
  for (int64_t first = 0; first < n; first += points_per_part) {
    std::vector<double> part(cells, 0.0);
    for (int64_t j = first; j < n && j < first + points_per_part; ++j) {
      if (!placed[j].ok) continue;
      for (int k = 0; k < 4; ++k) {
        part[placed[j].cell + k] = add(part[placed[j].cell + k], mul(weight[j], placed[j].spread.basis[k]));
      }
    }
    for (int64_t c = 0; c < cells; ++c) r.joint[c] = add(r.joint[c], part[c]);
  }

  std::vector<double> hs(ns, 0.0), hr(nbins, 0.0);
  for (int32_t b = 0; b < nbins; ++b) {
    for (int32_t s = 0; s < ns; ++s) {
      hs[s] = add(hs[s], r.joint[b * ns + s]);
      hr[b] = add(hr[b], r.joint[b * ns + s]);
    }
  }
  double total = 0;
  for (int32_t b = 0; b < nbins; ++b) total = add(total, hr[b]);

  r.measure = 0;
  std::vector<double> slope(cells, 0.0);
  for (int32_t b = 0; b < nbins; ++b) {
    for (int32_t s = 0; s < ns; ++s) {
      const double h = r.joint[b * ns + s];
      if (h == 0) continue;
      const double lh = logOfCount(h), ls = logOfCount(hs[s]);
      const double info = add(sub(sub(lh, ls), logOfCount(hr[b])), logOfCount(total));
      r.measure = sub(r.measure, mul(quo(h, total), info));
      slope[b * ns + s] = quo(sub(ls, lh), total);
    }
  }
  if (!every_bin) r.measure = std::numeric_limits<double>::quiet_NaN();

  for (int32_t j = 0; j < n; ++j) {
    double d = std::numeric_limits<double>::quiet_NaN();
    if (placed[j].ok) {
      d = 0;
      for (int k = 0; k < 4; ++k) d = add(d, mul(placed[j].spread.deriv[k], slope[placed[j].cell + k]));
    }
    for (int a = 0; a < 3; ++a) r.deriv[a].push_back(mul(d, grad[a][j]));
  }
  return r;
}

}  // namespace reference

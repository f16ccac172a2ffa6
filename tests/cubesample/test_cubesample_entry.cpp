// CubeSample through the stand-in host: outputs, bits, call rules, refusals.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/bits.h"
#include "reference/spline_reference.h"
#include "standin/bad_cases.h"
#include "standin/module_call.h"

namespace {

using standin::callModule;
using standin::CallResult;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class CubeSample : public ::testing::Test {
 protected:
  void TearDown() override { standin::reset(); }
};

std::vector<mwSize> dimsOf(const mxArray* a) { return standin::dims(a); }

// A 1 x 3 row serves both as an offset or scale and as a list of one point, since points are
// stored N x 3.
mxArray* triple(double a, double b, double c) { return standin::doubleArray({1, 3}, {a, b, c}); }

// A 6 x 6 x 6 volume, 0 except 1 at node (2, 3, 1).
mxArray* unitVolume() {
  std::vector<double> v(216, 0.0);
  // x runs fastest, then y, then z, all counted from 0: (1 * 6 + 3) * 6 + 2 = 56.
  v[(1 * 6 + 3) * 6 + 2] = 1.0;
  return standin::doubleArray({6, 6, 6}, v);
}

TEST_F(CubeSample, WorkedExampleWithThreeInputs) {
  // With three inputs there is no scale, and the expected numbers are those of scale 1. The point
  // (3, 4, 2) is centred on node (2, 3, 1), because whole coordinates here count from 1 and nodes
  // from 0.
  const CallResult r = callModule(3, {triple(3, 4, 2), unitVolume(), triple(0, 0, 0)});
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_TRUE(r.broken_rules.empty());
  // On a node the basis values times 6 are 1, 4, 1, 0, so the single non-zero coefficient gets 4 *
  // 4 * 4 = 64 over 6^3 = 216. The other taps add zeros, which is why exact equality can be asked
  // for.
  EXPECT_EQ(standin::doubles(r.outputs[0])[0], 64.0 / 216.0);
  const int32_t* idx = standin::int32s(r.outputs[2]);
  // The first tap is node (1, 2, 0): (0 * 6 + 2) * 6 + 1 = 13. Four taps follow along x, then the
  // next y row starts 6 further on, at 19.
  const int32_t first[] = {13, 14, 15, 16, 19, 20};
  for (int n = 0; n < 6; ++n) EXPECT_EQ(idx[n], first[n]);
  // The last tap is three nodes on along each axis, at (4, 5, 3): (3 * 6 + 5) * 6 + 4 = 142.
  EXPECT_EQ(idx[61], 140);
  EXPECT_EQ(idx[62], 141);
  EXPECT_EQ(idx[63], 142);
  double sum = 0;
  for (int n = 0; n < 64; ++n) sum += standin::doubles(r.outputs[1])[n];
  // The weights add up to 216 / 216, but each is rounded by itself, so the sum gets a tolerance.
  EXPECT_NEAR(sum, 1.0, 1e-15);
}

TEST_F(CubeSample, WorkedExampleGradient) {
  // Only x moves, to halfway between nodes. The fourth output is the gradient along x, so asking
  // for four outputs is enough.
  const CallResult r = callModule(4, {triple(3.5, 4, 2), unitVolume(), triple(0, 0, 0), triple(1, 1, 1)});
  ASSERT_FALSE(r.error);
  // At fraction t = 0.5 the second basis value times 6 is 3t^3 - 6t^2 + 4 = 2.875, and y and z
  // still give 4 each: 2.875 * 16 = 46.
  EXPECT_EQ(standin::doubles(r.outputs[0])[0], 46.0 / 216.0);
  // The slope of that basis value is 9t^2 - 12t = -3.75 at t = 0.5, and -3.75 * 16 = -60. The sign
  // is negative because the point is moving away from node 2.
  EXPECT_EQ(standin::doubles(r.outputs[3])[0], -60.0 / 216.0);
}

// ---- Bits against the reference ----------------------------------------------

struct RandomCase {
  // Points are stored N x 3 and the volume nx x ny x nz x channels, both column by column, the
  // layout that the module and the reference take.
  int32_t n, nx, ny, nz, channels;
  std::vector<double> pts, vol;
  double offset[3], scale[3];
  // When false, scale must hold 1 on each axis: the reference reads it in any case, while the
  // module is not given it.
  bool four_inputs;
};

// Points inside, on the borders, far outside and non-finite.
RandomCase makeCase(std::mt19937_64& rng, int32_t channels) {
  std::uniform_int_distribution<int32_t> extent(1, 7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  RandomCase c;
  c.n = 40;
  // The comma operators fix the order of the draws, so a seed gives the same extents with any
  // compiler that has the same distributions.
  c.nx = extent(rng), c.ny = extent(rng), c.nz = extent(rng), c.channels = channels;
  c.four_inputs = unit(rng) < 0.75;
  for (int a = 0; a < 3; ++a) {
    c.offset[a] = 4.0 * unit(rng) - 2.0;
    // One scale in five is negative, which mirrors the axis. The size stays between 0.25 and 2.25,
    // so the mapping never divides by zero.
    c.scale[a] = c.four_inputs ? (unit(rng) < 0.2 ? -1.0 : 1.0) * (0.25 + 2.0 * unit(rng)) : 1.0;
  }
  const int32_t ext[3] = {c.nx, c.ny, c.nz};
  c.pts.resize(3 * c.n);
  for (int p = 0; p < c.n; ++p) {
    for (int a = 0; a < 3; ++a) {
      double u;
      const double pick = unit(rng);
      // Grid coordinates run from -1 to ext + 2, so with extent 5 they reach from -1 up to 7 and
      // the stencils hang over both borders.
      if (pick < 0.6) u = unit(rng) * (ext[a] + 3) - 1;            // inside and around
      else if (pick < 0.75) u = std::floor(unit(rng) * (ext[a] + 2));  // whole grid coordinates
      else if (pick < 0.85) u = (unit(rng) < 0.5 ? -1 : 1) * 1e12 * unit(rng);
      else if (pick < 0.9) u = (unit(rng) < 0.5 ? -1 : 1) * 1e300;
      else if (pick < 0.95) u = unit(rng) < 0.5 ? -kInf : kInf;
      else u = kNaN;
      // The wanted grid coordinate is turned back into a point, so that taking off the offset and
      // dividing by the scale gives about u again. Infinities and NaN are stored as they are.
      c.pts[p + a * c.n] = std::isfinite(u) ? c.offset[a] + u * c.scale[a] : u;
    }
  }
  c.vol.resize(static_cast<std::size_t>(c.nx) * c.ny * c.nz * channels);
  for (double& v : c.vol) v = 200.0 * unit(rng) - 100.0;
  return c;
}

std::vector<mxArray*> inputsOf(const RandomCase& c) {
  std::vector<mwSize> vdims = {c.nx, c.ny, c.nz};
  // One channel is passed as a plain volume without a fourth extent, while more channels become
  // the last dimension.
  if (c.channels != 1) vdims.push_back(c.channels);
  while (vdims.size() > 2 && vdims.back() == 1) vdims.pop_back();  // as the host passes them
  // A host array has at least two dimensions, so a 5 x 1 x 1 volume with one channel arrives here
  // as 5 x 1.
  std::vector<mxArray*> in = {standin::doubleArray({c.n, 3}, c.pts), standin::doubleArray(vdims, c.vol),
                              triple(c.offset[0], c.offset[1], c.offset[2])};
  if (c.four_inputs) in.push_back(triple(c.scale[0], c.scale[1], c.scale[2]));
  return in;
}

// The ASSERT leaves this helper alone, not the test that called it. It is there to keep a null
// array away from the queries below.
void expectShape(const mxArray* a, mxClassID cls, const std::vector<mwSize>& dims, const char* what) {
  ASSERT_NE(a, nullptr) << what;
  EXPECT_EQ(standin::classOf(a), cls) << what;
  EXPECT_EQ(dimsOf(a), dims) << what;
}

void expectMatchesReference(const RandomCase& c, int nlhs, const CallResult& r) {
  // A call that asks for no outputs still returns the first one, so nlhs 0 is checked as if it
  // were 1.
  const int stored = nlhs < 1 ? 1 : nlhs;
  const mwSize n = c.n, ch = c.channels;
  for (int slot = 0; slot < stored; ++slot) {
    // Slot 0 holds the values, 1 and 2 the tap table, 3 to 5 the gradient along x, y and z, and 6
    // the derivatives of the tap weights.
    switch (slot) {
      case 1: expectShape(r.outputs[1], mxDOUBLE_CLASS, {64, n}, "tap weights"); break;
      case 2: expectShape(r.outputs[2], mxINT32_CLASS, {64, n}, "tap indices"); break;
      case 6: expectShape(r.outputs[6], mxDOUBLE_CLASS, {64, 3, n}, "tap-weight derivatives"); break;
      default: expectShape(r.outputs[slot], mxDOUBLE_CLASS, {n, ch}, "values or gradient"); break;
    }
  }
  for (int32_t p = 0; p < c.n; ++p) {
    // The reference works one point at a time but takes the whole point array with its row count,
    // because the coordinates of point p lie n elements apart.
    const reference::PointSample s = reference::samplePoint(c.pts.data(), c.n, p, c.vol.data(), c.nx, c.ny, c.nz,
                                                            c.channels, c.offset, c.scale);
    for (int32_t ch_i = 0; ch_i < c.channels; ++ch_i) {
      // Values and gradients are N x channels: with 40 points, point 2 of channel 1 is at 2 + 1 *
      // 40 = 42.
      const std::size_t cell = p + static_cast<std::size_t>(ch_i) * c.n;
      EXPECT_SAME_BITS(standin::doubles(r.outputs[0])[cell], s.value[ch_i]);
      // The bound on the slot lets partial gradients through: with nlhs 5 the x and y parts are
      // compared and z is left out.
      for (int a = 0; a < 3 && 3 + a < stored; ++a) {
        EXPECT_SAME_BITS(standin::doubles(r.outputs[3 + a])[cell], s.grad[a][ch_i]);
      }
    }
    for (int t = 0; t < 64; ++t) {
      if (stored > 1) EXPECT_SAME_BITS(standin::doubles(r.outputs[1])[64 * p + t], s.weight[t]);
      if (stored > 2) EXPECT_EQ(standin::int32s(r.outputs[2])[64 * p + t], s.index[t]);
      if (stored > 6) {
        for (int a = 0; a < 3; ++a) {
          // The derivatives are 64 x 3 x N, so a point takes 192 elements: tap 5 along y of point
          // 1 is at 5 + 64 + 192 = 261.
          EXPECT_SAME_BITS(standin::doubles(r.outputs[6])[t + 64 * a + 192 * p], s.dweight[64 * a + t]);
        }
      }
    }
  }
}

TEST_F(CubeSample, SameBitsAsTheReferenceForEveryOutputCount) {
  std::mt19937_64 rng(11);
  for (int32_t channels = 1; channels <= 3; ++channels) {
    // Each count from none to all seven is tried, since the number of outputs decides what the
    // module has to compute and store.
    for (int nlhs = 0; nlhs <= 7; ++nlhs) {
      for (int rep = 0; rep < 3; ++rep) {
        const RandomCase c = makeCase(rng, channels);
        const CallResult r = callModule(nlhs, inputsOf(c));
        ASSERT_FALSE(r.error) << r.error->message;
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
        SCOPED_TRACE("channels " + std::to_string(channels) + " nlhs " + std::to_string(nlhs));
        expectMatchesReference(c, nlhs, r);
        standin::reset();
      }
    }
  }
}

// ---- Shapes at the edges ----------------------------------------------------

TEST_F(CubeSample, NoPointsGivesEmptyOutputs) {
  // The extents that do not depend on the point count must survive: 0 points and 2 channels give 0
  // x 2 values and a 64 x 0 table.
  const CallResult r = callModule(7, {standin::doubleArray({0, 3}), standin::doubleArray({4, 4, 4, 2}),
                                      triple(0, 0, 0), triple(1, 1, 1)});
  ASSERT_FALSE(r.error);
  expectShape(r.outputs[0], mxDOUBLE_CLASS, {0, 2}, "values");
  expectShape(r.outputs[1], mxDOUBLE_CLASS, {64, 0}, "weights");
  expectShape(r.outputs[2], mxINT32_CLASS, {64, 0}, "indices");
  expectShape(r.outputs[6], mxDOUBLE_CLASS, {64, 3, 0}, "derivatives");
}

TEST_F(CubeSample, NoChannelsStillFillsTheTapTable) {
  const std::vector<double> pts = {2.5, 3.0, 1.25};
  // The tap table depends on the points and the x, y and z extents but on no coefficient, so it
  // must come out the same with 0 channels as with 1.
  const CallResult none = callModule(7, {standin::doubleArray({1, 3}, pts), standin::doubleArray({5, 4, 3, 0}),
                                         triple(0, 0, 0)});
  const CallResult one = callModule(7, {standin::doubleArray({1, 3}, pts), standin::doubleArray({5, 4, 3}),
                                        triple(0, 0, 0)});
  ASSERT_FALSE(none.error);
  ASSERT_FALSE(one.error);
  expectShape(none.outputs[0], mxDOUBLE_CLASS, {1, 0}, "values");
  expectShape(none.outputs[5], mxDOUBLE_CLASS, {1, 0}, "gradient z");
  for (int t = 0; t < 64; ++t) {
    EXPECT_SAME_BITS(standin::doubles(none.outputs[1])[t], standin::doubles(one.outputs[1])[t]);
    EXPECT_EQ(standin::int32s(none.outputs[2])[t], standin::int32s(one.outputs[2])[t]);
  }
  for (int e = 0; e < 192; ++e) {
    EXPECT_SAME_BITS(standin::doubles(none.outputs[6])[e], standin::doubles(one.outputs[6])[e]);
  }
}

// The host drops a trailing extent of 1: two dimensions are X x Y x 1.
TEST_F(CubeSample, TwoDimensionalVolumeIsOneSliceThick) {
  std::vector<double> vol(12);
  for (int i = 0; i < 12; ++i) vol[i] = i;
  // z = 7 lies far beyond the single slice, so the z taps have to be clamped back to it, whichever
  // way the volume is described.
  const std::vector<double> pts = {2.25, 2.5, 7.0};
  const CallResult flat = callModule(4, {standin::doubleArray({1, 3}, pts), standin::doubleArray({4, 3}, vol),
                                         triple(0, 0, 0)});
  const CallResult thick = callModule(4, {standin::doubleArray({1, 3}, pts),
                                          standin::doubleArray({4, 3, 1, 1}, vol), triple(0, 0, 0)});
  ASSERT_FALSE(flat.error);
  ASSERT_FALSE(thick.error);
  for (int slot : {0, 3}) {
    EXPECT_SAME_BITS(standin::doubles(flat.outputs[slot])[0], standin::doubles(thick.outputs[slot])[0]);
  }
}

TEST_F(CubeSample, NaNCoordinatePutsThatAxisOnNodeZero) {
  const CallResult r = callModule(4, {standin::doubleArray({1, 3}, {kNaN, 3.0, 3.0}),
                                      standin::doubleArray({6, 6, 6}), triple(0, 0, 0)});
  ASSERT_FALSE(r.error);
  const int32_t* idx = standin::int32s(r.outputs[2]);
  // x runs fastest over 6 nodes, so the index modulo 6 is the x node. The other two axes have
  // ordinary coordinates.
  for (int t = 0; t < 64; ++t) EXPECT_EQ(idx[t] % 6, 0) << t;
  // The x weights are NaN, and NaN times any coefficient, even 0, stays NaN.
  EXPECT_TRUE(std::isnan(standin::doubles(r.outputs[0])[0]));
  EXPECT_TRUE(std::isnan(standin::doubles(r.outputs[3])[0]));
}

// A fifth input that is not text is ignored (only its class is asked), and
// inputs past the fifth are never looked at, whatever they are.
TEST_F(CubeSample, IgnoresInputsAfterTheFourthButAForm) {
  mxArray* handle = standin::array(mxFUNCTION_CLASS, {1, 1}, 0);
  mxArray* sixth = standin::array(mxFUNCTION_CLASS, {1, 1}, 0);
  const CallResult r =
      callModule(1, {triple(3, 4, 2), unitVolume(), triple(0, 0, 0), triple(1, 1, 1), handle, sixth});
  ASSERT_FALSE(r.error);
  EXPECT_TRUE(r.broken_rules.empty());
  for (const standin::Event& e : standin::events()) {
    if (e.array == standin::serial(handle)) EXPECT_EQ(e.kind, standin::Event::ClassQuery);
    EXPECT_NE(e.array, standin::serial(sixth));
  }
  EXPECT_EQ(standin::doubles(r.outputs[0])[0], 64.0 / 216.0);
}

// 'stencils': outputs 1 and 2 are the compact table of the same taps, the
// other outputs keep their bits; 'taps' is the default form.
TEST_F(CubeSample, StencilFormGivesTheCompactTable) {
  std::mt19937_64 rng(41);
  std::uniform_real_distribution<double> unit(-3.0, 10.0);
  const int32_t n = 50;
  std::vector<double> pts(3 * n), vol(7 * 5 * 6 * 2);
  for (double& v : pts) v = unit(rng);
  for (double& v : vol) v = unit(rng);
  auto call = [&](const char* form) {
    // The arrays are built anew for each call. Without a form there are just four inputs, so the
    // default is tested by leaving the fifth out.
    std::vector<mxArray*> in = {standin::doubleArray({n, 3}, pts), standin::doubleArray({7, 5, 6, 2}, vol),
                                triple(0.5, -1, 0), triple(1, 1.5, 0.75)};
    if (form) in.push_back(standin::charArray(form));
    return callModule(7, in);
  };
  const CallResult plain = call(nullptr), taps = call("taps"), compact = call("stencils");
  for (const CallResult* r : {&plain, &taps, &compact}) {
    ASSERT_FALSE(r->error) << r->error->message;
    EXPECT_TRUE(r->broken_rules.empty());
  }
  EXPECT_EQ(dimsOf(compact.outputs[1]), (std::vector<mwSize>{12, n}));
  EXPECT_EQ(dimsOf(compact.outputs[2]), (std::vector<mwSize>{3, n}));
  EXPECT_EQ(standin::classOf(compact.outputs[2]), mxINT32_CLASS);
  for (int slot : {0, 1, 2, 3, 4, 5, 6}) {
    const int64_t count = standin::numel(plain.outputs[slot]);
    // Slot 2 holds 4-byte integers. The pointer from doubles() serves only as an address there, as
    // memcmp compares bytes.
    const int bytes = slot == 2 ? 4 : 8;
    EXPECT_EQ(std::memcmp(standin::doubles(plain.outputs[slot]), standin::doubles(taps.outputs[slot]), count * bytes), 0)
        << slot;
    // These two slots have 12 and 3 rows in the compact form instead of 64, so comparing by the
    // plain count would read past their end.
    if (slot == 1 || slot == 2) continue;
    EXPECT_EQ(std::memcmp(standin::doubles(plain.outputs[slot]), standin::doubles(compact.outputs[slot]), count * bytes),
              0)
        << slot;
  }
  const double* w = standin::doubles(compact.outputs[1]);
  const int32_t* s = standin::int32s(compact.outputs[2]);
  const double* full_w = standin::doubles(plain.outputs[1]);
  const int32_t* full_k = standin::int32s(plain.outputs[2]);
  const int32_t extent[3] = {7, 5, 6};
  for (int32_t p = 0; p < n; ++p) {
    for (int t = 0; t < 64; ++t) {
      // Undoes t = kx + 4 * ky + 16 * kz: tap 27 is kx 3, ky 2, kz 1.
      const int kx = t & 3, ky = (t >> 2) & 3, kz = t >> 4;
      int32_t node[3];
      for (int a = 0; a < 3; ++a) {
        const int k = a == 0 ? kx : a == 1 ? ky : kz;
        const int32_t c = s[3 * p + a] + k;
        // The compact starts are not clamped, so whoever expands them must clamp node by node. On
        // 7 nodes a start of -2 gives nodes 0, 0, 0, 1.
        node[a] = c < 0 ? 0 : c > extent[a] - 1 ? extent[a] - 1 : c;
      }
      EXPECT_EQ((node[2] * 5 + node[1]) * 7 + node[0], full_k[64 * p + t]) << p << " " << t;
      // The 12 weights are four for x, four for y, four for z. Rounding depends on the order of
      // the products, so equal bits need y times x first, then z, then the single division by 216.
      EXPECT_SAME_BITS(((w[12 * p + 4 + ky] * w[12 * p + kx]) * w[12 * p + 8 + kz]) / 216.0, full_w[64 * p + t]);
    }
  }
}

// The worked example's point lies on nodes: x6 basis values 1, 4, 1, 0 on
// each axis, starting one node before the centre's left neighbour.
TEST_F(CubeSample, StencilFormWorkedExample) {
  const CallResult r =
      callModule(3, {triple(3, 4, 2), unitVolume(), triple(0, 0, 0), triple(1, 1, 1), standin::charArray("stencils")});
  ASSERT_FALSE(r.error);
  const double* w = standin::doubles(r.outputs[1]);
  // These are the weights before the division: 4 * 4 * 4 = 64 at the second tap of each axis,
  // which is divided by 216 only in the value.
  EXPECT_EQ(std::vector<double>(w, w + 12), (std::vector<double>{1, 4, 1, 0, 1, 4, 1, 0, 1, 4, 1, 0}));
  const int32_t* s = standin::int32s(r.outputs[2]);
  EXPECT_EQ(std::vector<int32_t>(s, s + 3), (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(standin::doubles(r.outputs[0])[0], 64.0 / 216.0);
}

// ---- The count check and its texts ------------------------------------------

TEST_F(CubeSample, TooFewInputs) {
  struct Case { int nrhs; const char* printed; };
  // Only a call without any inputs prints a line as well. The error is the same in all three
  // cases, and the trailing space belongs to the printed text.
  const Case cases[] = {{0, "Spline interpolation takes 4 arguments "}, {1, ""}, {2, ""}};
  for (const Case& c : cases) {
    std::vector<mxArray*> in;
    for (int k = 0; k < c.nrhs; ++k) in.push_back(triple(1, 2, 3));
    const CallResult r = callModule(1, in);
    ASSERT_TRUE(r.error) << c.nrhs;
    EXPECT_EQ(r.error->id, "CubeSample:tooFewInputs");
    EXPECT_FALSE(r.asked_host_for_more);
    EXPECT_EQ(r.error->message, "Number of arguments must be 3");
    EXPECT_EQ(r.printed, c.printed);
    EXPECT_TRUE(r.broken_rules.empty()) << r.broken_rules.front();
    // A refused call must leave its output slot unset.
    EXPECT_EQ(r.outputs[0], nullptr);
  }
}

// ---- Refusals ----------------------------------------------------------------

std::vector<mxArray*> good(mxArray* pts, mxArray* vol, mxArray* offset, mxArray* scale) {
  // A null argument stands for a valid default, so each case below replaces one input and its
  // refusal can be put down to that input alone.
  std::vector<mxArray*> in = {pts ? pts : triple(1, 1, 1), vol ? vol : unitVolume(),
                              offset ? offset : triple(0, 0, 0)};
  in.push_back(scale ? scale : triple(1, 1, 1));
  return in;
}

// Each row gives a name, the output count, a builder, and the error's identifier and text. The
// builders are functions because the table is set up before any test runs, while the arrays must
// be made within one. For 2^32 nodes each extent is small and only the product, 2048 * 2048 *
// 1024, is too large.
const standin::BadCase kBadCases[] = {
    {"single pts", 1, [] { return good(standin::array(mxSINGLE_CLASS, {1, 3}, 4), nullptr, nullptr, nullptr); },
     "CubeSample:badInput", "pts must be a real, non-sparse double array"},
    {"int32 volume", 1, [] { return good(nullptr, standin::int32Array({6, 6, 6}), nullptr, nullptr); },
     "CubeSample:badInput", "the coefficient volume must be a real, non-sparse double array"},
    {"logical offset", 1, [] { return good(nullptr, nullptr, standin::array(mxLOGICAL_CLASS, {1, 3}, 1), nullptr); },
     "CubeSample:badInput", "offset must be a real"},
    {"char scale", 1, [] { return good(nullptr, nullptr, nullptr, standin::array(mxCHAR_CLASS, {1, 3}, 2)); },
     "CubeSample:badInput", "scale must be a real"},
    {"cell pts", 1, [] { return good(standin::array(mxCELL_CLASS, {1, 3}, 8), nullptr, nullptr, nullptr); },
     "CubeSample:badInput", "pts must be"},
    {"struct volume", 1, [] { return good(nullptr, standin::array(mxSTRUCT_CLASS, {1, 1}, 8), nullptr, nullptr); },
     "CubeSample:badInput", "the coefficient volume must be"},
    {"function handle pts", 1,
     [] { return good(standin::array(mxFUNCTION_CLASS, {1, 1}, 0), nullptr, nullptr, nullptr); },
     "CubeSample:badInput", "pts must be"},
    {"complex volume", 1,
     [] { return good(nullptr, standin::array(mxDOUBLE_CLASS, {6, 6, 6}, 8, true), nullptr, nullptr); },
     "CubeSample:badInput", "the coefficient volume must be"},
    {"sparse pts", 1,
     [] { return good(standin::array(mxDOUBLE_CLASS, {1, 3}, 8, false, true), nullptr, nullptr, nullptr); },
     "CubeSample:badInput", "pts must be"},
    {"pts with 2 columns", 1, [] { return good(standin::doubleArray({4, 2}), nullptr, nullptr, nullptr); },
     "CubeSample:badInput", "at least 3 columns"},
    {"offset with 2 values", 1, [] { return good(nullptr, nullptr, standin::doubleArray({1, 2}), nullptr); },
     "CubeSample:badInput", "offset must have at least 3 elements"},
    {"empty scale", 1, [] { return good(nullptr, nullptr, nullptr, standin::doubleArray({0, 0})); },
     "CubeSample:badInput", "scale must have at least 3 elements"},
    {"volume with no x extent", 1, [] { return good(nullptr, standin::doubleArray({0, 6, 6}), nullptr, nullptr); },
     "CubeSample:badInput", "at least 1 node along x, y and z"},
    {"volume with no z extent", 1, [] { return good(nullptr, standin::doubleArray({6, 6, 0}), nullptr, nullptr); },
     "CubeSample:badInput", "at least 1 node along x, y and z"},
    {"empty fifth extent", 1,
     [] { return good(nullptr, standin::doubleArray({2, 2, 2, 2, 0}), nullptr, nullptr); },
     "CubeSample:badInput", "no data for its channels"},
    {"2^32 nodes", 1,
     [] { return good(nullptr, standin::claimedArray(mxDOUBLE_CLASS, {2048, 2048, 1024}), nullptr, nullptr); },
     "CubeSample:tooLarge", "more than 2^31 nodes"},
#if STANDIN_MWSIZE_BITS == 64
    {"2^31 points", 1,
     [] { return good(standin::claimedArray(mxDOUBLE_CLASS, {mwSize{1} << 31, 3}), nullptr, nullptr, nullptr); },
     "CubeSample:tooLarge", "pts has an extent beyond 2^31 - 1"},
    {"2^31 channels", 1,
     [] { return good(nullptr, standin::claimedArray(mxDOUBLE_CLASS, {1, 1, 1, mwSize{1} << 31}), nullptr, nullptr); },
     "CubeSample:tooLarge", "the coefficient volume has an extent beyond 2^31 - 1"},
#endif
    {"8 outputs", 8, [] { return good(nullptr, nullptr, nullptr, nullptr); }, "CubeSample:tooManyOutputs",
     "at most 7 outputs"},
    {"a form misspelt", 3,
     [] {
       std::vector<mxArray*> in = good(nullptr, nullptr, nullptr, nullptr);
       // One letter short of a valid form, so accepting a prefix of 'stencils' would show up here.
       in.push_back(standin::charArray("stencil"));
       return in;
     },
     "CubeSample:badInput", "the fifth input must be 'taps' or 'stencils'"},
    {"a form too long to read whole", 3,
     [] {
       std::vector<mxArray*> in = good(nullptr, nullptr, nullptr, nullptr);
       // Starts with the whole word 'stencils', so a reader that cuts the text at a short buffer
       // must not take the cut text for a match.
       in.push_back(standin::charArray("stencils and then some more text"));
       return in;
     },
     "CubeSample:badInput", "the fifth input must be 'taps' or 'stencils'"},
};

TEST_F(CubeSample, RefusesBadInputBeforeCreatingAnything) { standin::expectEveryCaseRefused(kBadCases); }

TEST_F(CubeSample, RefusesBadThreadCountsBeforeCreatingAnything) {
  // The inputs are all valid, which leaves the thread count as the only reason to refuse.
  standin::expectThreadValuesChecked(7, [] { return good(nullptr, nullptr, nullptr, nullptr); }, "CubeSample:badThreads");
}

}  // namespace

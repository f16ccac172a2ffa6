#include "coefscatter/scatter_threads.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/work_team.h"

namespace coefscatter {

namespace {

// Taps a part of the table, and parts a batch: a batch's lists (16 MiB)
// stay in the shared cache between sorting and adding.
constexpr int64_t kTapsPerPart = int64_t{1} << 14;
constexpr int64_t kPartsPerBatch = 64;

// Owners are ranges of 2^shift coefficients, at least 8 (three lines of the
// interleaved buffer, so that no line has two owners), about eight a
// thread: taps crowd on some coefficients, and small owners even out.
struct Owners {
  int32_t shift;
  int32_t count;
};

Owners divideCoefficients(int32_t m, int32_t threads) {
  Owners o = {3, 0};
  while ((int64_t{1} << o.shift) * 8 * threads < m) ++o.shift;
  o.count = static_cast<int32_t>((int64_t(m) + (int64_t{1} << o.shift) - 1) >> o.shift);
  return o;
}

// A tap as its owner adds it: copied out of the table when it is sorted,
// so that each owner reads its own taps in one stream.
struct SortedTap {
  double weight;
  int32_t index;
  int32_t point;
};

// One batch of parts: each part's taps, sorted by owner, in tap order within
// an owner. taps holds owner o's taps of part j from offset[o * parts + j].
struct Batch {
  std::vector<int64_t> count;   // [part][owner]
  std::vector<int64_t> offset;  // [owner][part], then one past the end
  std::vector<SortedTap> taps;
};

// True when most points share the previous point's 64 indices (every
// voxel of an image as a point of a coarser grid): then one thread's runs
// beat the threads' sorting, which reads the table three times (measured:
// 16 threads gave 0.6 to 1.3 times one thread's rate on such tables). A
// sample of points decides.
bool sharesColumnsMostly(const ScatterContext& ctx) {
  constexpr int32_t kSamples = 256;
  if (ctx.npoints < 2) return false;
  int32_t shared = 0;
  for (int32_t s = 1; s <= kSamples; ++s) {
    const int64_t p = 1 + (static_cast<int64_t>(ctx.npoints) - 1) * s / (kSamples + 1);
    const int32_t* col = ctx.tap_indices + 64 * p;
    shared += std::memcmp(col, col - 64, 64 * sizeof(int32_t)) == 0;
  }
  return 2 * shared > kSamples;
}

}  // namespace

void scatterAll(const ScatterContext& ctx, int32_t threads, kernel::CodePath path) {
  const int64_t taps = 64 * static_cast<int64_t>(ctx.npoints);
  const int64_t parts = kernel::partCount(taps, kTapsPerPart);
  const int32_t used = kernel::threadsForParts(threads, parts);
  // Sorting the taps by owner costs about three passes over the table: with
  // fewer threads than this, one thread is faster (measured).
  constexpr int32_t kFewestThreads = 6;
  if (used < kFewestThreads || ctx.ncoefs == 0 || sharesColumnsMostly(ctx)) {
    scatterRange(ctx, 0, static_cast<int32_t>(taps), path);
    return;
  }
  const std::size_t n = static_cast<std::size_t>(ctx.npoints);
  const std::size_t m = static_cast<std::size_t>(ctx.ncoefs);
  kernel::WorkTeam team(used);
  const Owners owners = divideCoefficients(ctx.ncoefs, team.size());
  const int64_t span = int64_t{1} << owners.shift;
  // Lines of the buffer are an owner's alone: it starts on a line.
  std::vector<double> buf(3 * m + 8, 0.0);
  double* const sums = reinterpret_cast<double*>((reinterpret_cast<std::uintptr_t>(buf.data()) + 63) & ~std::uintptr_t{63});

  // Sized at construction (resize() would add exported symbols).
  Batch b = {std::vector<int64_t>(static_cast<std::size_t>(kPartsPerBatch * owners.count)),
             std::vector<int64_t>(static_cast<std::size_t>(kPartsPerBatch * owners.count + 1)),
             std::vector<SortedTap>(static_cast<std::size_t>(kPartsPerBatch * kTapsPerPart))};

  for (int64_t first = 0; first < parts; first += kPartsPerBatch) {
    const int64_t nparts = parts - first < kPartsPerBatch ? parts - first : kPartsPerBatch;
    // 1. How many taps of each part each owner has.
    auto countPart = [&](int64_t j) {
      int64_t* c = b.count.data() + j * owners.count;
      std::fill(c, c + owners.count, 0);
      const kernel::ItemRange r = kernel::partItems(first + j, taps, kTapsPerPart);
      // Neighbouring taps mostly share an owner: count in a register.
      int32_t owner = ctx.tap_indices[r.begin] >> owners.shift;
      int64_t run = 0;
      for (int64_t k = r.begin; k < r.end; ++k) {
        const int32_t o = ctx.tap_indices[k] >> owners.shift;
        if (o != owner) {
          c[owner] += run;
          owner = o;
          run = 0;
        }
        ++run;
      }
      c[owner] += run;
    };
    team.run(nparts, countPart);
    int64_t at = 0;
    for (int32_t o = 0; o < owners.count; ++o) {
      for (int64_t j = 0; j < nparts; ++j) {
        b.offset[o * nparts + j] = at;
        at += b.count[j * owners.count + o];
      }
    }
    b.offset[owners.count * nparts] = at;
    // 2. The taps into their owners' lists, in tap order.
    auto sortPart = [&](int64_t j) {
      std::vector<int64_t> cursor(static_cast<std::size_t>(owners.count));
      for (int32_t o = 0; o < owners.count; ++o) cursor[o] = b.offset[o * nparts + j];
      const kernel::ItemRange r = kernel::partItems(first + j, taps, kTapsPerPart);
      int32_t owner = ctx.tap_indices[r.begin] >> owners.shift;
      int64_t at = cursor[owner];
      for (int64_t k = r.begin; k < r.end; ++k) {
        const int32_t o = ctx.tap_indices[k] >> owners.shift;
        if (o != owner) {
          cursor[owner] = at;
          owner = o;
          at = cursor[o];
        }
        b.taps[at++] = {ctx.tap_weights[k], ctx.tap_indices[k], static_cast<int32_t>(k >> 6)};
      }
    };
    team.run(nparts, sortPart);
    // 3. Each owner adds its taps in tap order into its own rows.
    auto addOwner = [&](int64_t o) {
      const int64_t end = b.offset[(o + 1) * nparts];
      for (int64_t e = b.offset[o * nparts]; e < end; ++e) {
        const SortedTap& t = b.taps[e];
        const std::size_t p = static_cast<std::size_t>(t.point);
        double* row = sums + 3 * static_cast<std::size_t>(t.index);
        for (std::size_t c = 0; c < 3; ++c) row[c] = ctx.point_values[p + c * n] * t.weight + row[c];
      }
    };
    team.run(owners.count, addOwner);
  }

  // The buffer onto the output, by owner: one addition an element.
  double* const out[3] = {ctx.scattered, ctx.scattered + m, ctx.scattered + 2 * m};
  auto addIn = [&](int64_t o) {
    const std::size_t begin = static_cast<std::size_t>(o * span);
    const std::size_t end = begin + static_cast<std::size_t>(span) < m ? begin + static_cast<std::size_t>(span) : m;
    for (std::size_t i = begin; i < end; ++i) {
      for (std::size_t c = 0; c < 3; ++c) out[c][i] = sums[3 * i + c] + out[c][i];
    }
  };
  team.run(owners.count, addIn);
}

int64_t firstBadTap(const ScatterContext& ctx, int32_t threads) {
  constexpr int64_t kBlock = 4096;  // tested without an early exit, which vectorises
  const int64_t taps = 64 * static_cast<int64_t>(ctx.npoints);
  const uint32_t m = static_cast<uint32_t>(ctx.ncoefs);
  const int64_t parts = kernel::partCount(taps, kTapsPerPart);
  std::vector<int64_t> first_bad(static_cast<std::size_t>(parts), -1);
  auto checkPart = [&](int64_t part) {
    const kernel::ItemRange r = kernel::partItems(part, taps, kTapsPerPart);
    for (int64_t start = r.begin; start < r.end; start += kBlock) {
      const int64_t end = r.end - start > kBlock ? start + kBlock : r.end;
      uint32_t bad = 0;
      for (int64_t k = start; k < end; ++k) bad |= static_cast<uint32_t>(static_cast<uint32_t>(ctx.tap_indices[k]) >= m);
      if (bad == 0) continue;
      for (int64_t k = start;; ++k) {
        if (static_cast<uint32_t>(ctx.tap_indices[k]) >= m) {
          first_bad[part] = k;
          return;
        }
      }
    }
  };
  kernel::WorkTeam team(kernel::threadsForParts(threads, parts));
  team.run(parts, checkPart);
  for (int64_t bad : first_bad) {
    if (bad >= 0) return bad;
  }
  return -1;
}

}  // namespace coefscatter

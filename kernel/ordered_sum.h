// A running sum whose terms are formed on several threads: each part fills
// its own terms, and they are added onto the sum one at a time, in part
// order and then in the order the part wrote them, so the sum has the bits
// of one thread's running sum over the same terms. The one place where the
// modules' sums across parts are kept.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/work_team.h"

namespace kernel {

// fill(part, terms) writes part's terms (at most max_terms) and returns how
// many. Parts go in batches of two a thread, which bounds the scratch
// memory to 2 x threads x max_terms doubles. Throws std::bad_alloc when
// the scratch cannot be had, and what a part throws.
template <class Fill>
double sumInOrder(WorkTeam& team, int64_t parts, int32_t max_terms, Fill& fill) {
  const int64_t batch = 2 * static_cast<int64_t>(team.size());
  std::vector<double> scratch(static_cast<std::size_t>(batch) * static_cast<std::size_t>(max_terms));
  std::vector<int32_t> counts(static_cast<std::size_t>(batch));
  double sum = 0.0;
  for (int64_t first = 0; first < parts; first += batch) {
    const int64_t count = parts - first < batch ? parts - first : batch;
    auto fillOne = [&](int64_t j) {
      counts[j] = fill(first + j, scratch.data() + j * static_cast<std::size_t>(max_terms));
    };
    team.run(count, fillOne);
    for (int64_t j = 0; j < count; ++j) {
      const double* terms = scratch.data() + j * static_cast<std::size_t>(max_terms);
      for (int32_t t = 0; t < counts[j]; ++t) sum = sum + terms[t];
    }
  }
  return sum;
}

}  // namespace kernel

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
// many. Parts go in batches of sixteen a thread (each batch ends with every
// thread waiting for the slowest, so fewer batches lose less when the
// system takes a thread away: 20 % faster on 16 threads than four a thread,
// measured); the calling thread adds one batch's terms while the others
// fill the next, so the scratch holds two batches: 32 x threads x max_terms
// doubles. The sum starts at `start` (+0 for a sum of its own; another
// sum's result carries that sum on, with the bits of one sum over both).
// Throws std::bad_alloc when the scratch cannot be had, and what a part
// throws.
template <class Fill>
double sumInOrder(WorkTeam& team, int64_t parts, int32_t max_terms, Fill& fill, double start = 0.0) {
  // A small call's scratch is only as large as its parts.
  const int64_t wanted = 16 * static_cast<int64_t>(team.size());
  const int64_t batch = parts < wanted ? (parts > 0 ? parts : 1) : wanted;
  const std::size_t slot = static_cast<std::size_t>(max_terms);
  // Sized at construction: resize() would instantiate a member that the
  // standard library's headers export from the module.
  const std::size_t size = static_cast<std::size_t>(batch) * slot;
  std::vector<double> scratch[2] = {std::vector<double>(size), std::vector<double>(size)};
  std::vector<int32_t> counts[2] = {std::vector<int32_t>(static_cast<std::size_t>(batch)),
                                    std::vector<int32_t>(static_cast<std::size_t>(batch))};
  double sum = start;
  int64_t pending = 0;  // parts of the batch waiting to be added, in scratch[1 - current]
  int current = 0;
  auto addPending = [&] {
    const int other = 1 - current;
    for (int64_t j = 0; j < pending; ++j) {
      const double* terms = scratch[other].data() + static_cast<std::size_t>(j) * slot;
      for (int32_t t = 0; t < counts[other][j]; ++t) sum = sum + terms[t];
    }
    pending = 0;
  };
  for (int64_t first = 0; first < parts; first += batch) {
    const int64_t count = parts - first < batch ? parts - first : batch;
    auto fillOne = [&](int64_t j) {
      counts[current][j] = fill(first + j, scratch[current].data() + static_cast<std::size_t>(j) * slot);
    };
    team.runBeside(count, fillOne, addPending);
    pending = count;
    current = 1 - current;
  }
  addPending();
  return sum;
}

}  // namespace kernel

// A running sum whose terms are formed on several threads: each part fills
// its own terms, and the sum has the bits of one thread adding them one at
// a time, in part order and then in the order the part wrote them. The
// additions themselves run on every thread too: each part's terms are
// summed ahead where they are made, under a guess of where the sum will be
// when the part starts (kernel/binade_sum.h), and the calling thread chains
// the parts, exactly. The one place where the modules' sums across parts
// are kept.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/binade_sum.h"
#include "kernel/scratch.h"
#include "kernel/work_team.h"

namespace kernel {

// Scratch of max_terms doubles for each thread of a team, where a part
// writes its terms while they are summed ahead: a part's terms stay in its
// thread's cache and are never kept. Each part writes its terms before it
// reads them (kernel/scratch.h).
class TermScratch {
 public:
  TermScratch(int32_t threads, int32_t max_terms)
      : slot_(static_cast<std::size_t>(max_terms)),
        terms_(static_cast<std::size_t>(threads) * slot_) {}
  double* of(int32_t thread) const { return terms_.data() + static_cast<std::size_t>(thread) * slot_; }

 private:
  std::size_t slot_;
  Scratch<double> terms_;
};

// A batch of parts summed ahead: what each part's terms came to, under a
// guess of the sum's value as the part starts (the batch's aim plus a
// rough growth a part), and, for a batch that keeps them, the terms.
class AheadBatch {
 public:
  // kept_terms: room for each part's terms (0: none kept). Sized at
  // construction: resize() would instantiate a member that the standard
  // library's headers export from the module.
  AheadBatch(int64_t parts, int32_t kept_terms)
      : slot_(static_cast<std::size_t>(kept_terms)),
        kept_(kept_terms > 0 ? static_cast<std::size_t>(parts) * slot_ : 0),
        count_(static_cast<std::size_t>(parts)),
        rough_(static_cast<std::size_t>(parts)),
        guess_(static_cast<std::size_t>(parts)) {}

  bool keeps() const { return slot_ > 0; }
  double* keptOf(int64_t part) const { return kept_.data() + static_cast<std::size_t>(part) * slot_; }

  // Before the batch's parts are filled: the sum as the batch starts, near
  // enough to name its binade, and its rough growth a part (guessing false:
  // no guess yet, as for the first batch of a sum).
  void aim(double start, double per_part, bool guessing) {
    start_ = start;
    per_part_ = per_part;
    guessing_ = guessing;
  }

  // Any thread, once part's terms are written: their count, rough sum and
  // guess (terms may be the batch's own kept ones).
  void take(int64_t part, const double* terms, int32_t count) {
    const std::size_t j = static_cast<std::size_t>(part);
    count_[j] = count;
    rough_[j] = roughSum(terms, count);
    const double start_guess = start_ + static_cast<double>(part) * per_part_;
    guess_[j] = guessing_ ? guessStretch(terms, count, start_guess) : StretchGuess{{kNoBinade, false}, false, 0, 0, 0};
  }

  // The rough sum of the first `parts` parts.
  double roughTotal(int64_t parts) const {
    double total = 0.0;
    for (std::size_t j = 0; j < static_cast<std::size_t>(parts); ++j) total = total + rough_[j];
    return total;
  }

  // The calling thread: the sum over the batch's parts in order, from the
  // exact sum before them. A part whose guess holds costs one step; the
  // others are added term by term, from the kept terms or, with none kept,
  // from refill(part, scratch), which writes the part's terms again (the
  // same terms: a part's terms never depend on when it is filled). Every
  // way gives the bits of runningSum over the terms.
  template <class Refill>
  double chain(double sum, int64_t parts, Refill& refill, double* scratch) const {
    for (std::size_t j = 0; j < static_cast<std::size_t>(parts); ++j) {
      const int64_t part = static_cast<int64_t>(j);
      if (endOfStretch(sum, guess_[j], sum)) continue;
      if (keeps()) {
        sum = runningSum(sum, keptOf(part), count_[j]);
      } else {
        const int32_t count = refill(part, scratch);
        sum = runningSum(sum, scratch, count);
      }
    }
    return sum;
  }

 private:
  std::size_t slot_;
  Scratch<double> kept_;
  std::vector<int32_t> count_;
  std::vector<double> rough_;
  std::vector<StretchGuess> guess_;
  double start_ = 0.0, per_part_ = 0.0;
  bool guessing_ = false;
};

// fill(part, terms) writes part's terms (at most max_terms) and returns how
// many; it may be called again for a part, from the calling thread, and
// must then write the same terms (and may write its other outputs again,
// with the same bits). One thread fills and adds the parts in turn. A team
// fills parts in batches of eight a thread, each part summed ahead as it is
// filled, while the calling thread chains the batch before; the first
// batch, one part a thread, keeps its terms, since no guess can be made
// before a sum has grown. Scratch: one part's terms a thread, and the first
// batch's. The sum starts at `start` (+0 for a sum of its own; another
// sum's result carries that sum on, with the bits of one sum over both).
// Throws std::bad_alloc when the scratch cannot be had, and what a part
// throws.
template <class Fill>
double sumInOrder(WorkTeam& team, int64_t parts, int32_t max_terms, Fill& fill, double start = 0.0) {
  const int32_t threads = team.size();
  TermScratch scratch(threads, max_terms);
  double sum = start;
  if (threads == 1) {
    for (int64_t part = 0; part < parts; ++part) sum = runningSum(sum, scratch.of(0), fill(part, scratch.of(0)));
    return sum;
  }
  const int64_t first_batch = parts < threads ? parts : threads;
  const int64_t batch = 8 * static_cast<int64_t>(threads);
  AheadBatch batches[3] = {AheadBatch(first_batch, max_terms), AheadBatch(batch, 0), AheadBatch(batch, 0)};
  // The batch being filled, and the one before it, chained beside.
  int filling = 0, chaining = -1;
  int64_t chained_first = 0, chained_count = 0;
  double rough_start = start;  // near the sum as the batch being filled starts
  double per_part = 0.0;
  for (int64_t first = 0;;) {
    const int64_t size = first == 0 ? first_batch : batch;
    const int64_t count = first < parts ? (parts - first < size ? parts - first : size) : 0;
    AheadBatch& now = batches[filling];
    now.aim(rough_start, per_part, first > 0);
    auto work = [&](int64_t j, int32_t thread) {
      double* terms = now.keeps() ? now.keptOf(j) : scratch.of(thread);
      now.take(j, terms, fill(first + j, terms));
    };
    auto refill = [&](int64_t j, double* terms) { return fill(chained_first + j, terms); };
    auto chain = [&] {
      if (chaining >= 0) sum = batches[chaining].chain(sum, chained_count, refill, scratch.of(0));
    };
    team.runBesideOnThreads(count, work, chain);
    if (count == 0) break;
    // The batch after starts near the exact sum so far plus this batch's
    // rough sum, and grows about as this one did.
    const double grown = now.roughTotal(count);
    rough_start = sum + grown;
    per_part = grown / static_cast<double>(count);
    chaining = filling;
    filling = filling == 2 ? 1 : filling + 1;
    chained_first = first;
    chained_count = count;
    first += count;
  }
  return sum;
}

}  // namespace kernel

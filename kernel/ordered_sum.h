// A running sum whose terms are formed on several threads: each part fills
// its own terms, and the sum has the bits of one thread adding them one at
// a time, in part order and then in the order the part wrote them. The
// additions themselves run on every thread too: each part's terms are
// summed ahead under a guess of where the sum will be when the part starts
// (kernel/binade_sum.h), and the calling thread chains the parts, exactly.
// The one place where the modules' sums across parts are kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/binade_sum.h"
#include "kernel/work_team.h"

namespace kernel {

// The terms of a batch of parts, kept until they are added. A batch goes
// through three steps: its parts are filled (any thread, keep), the start of
// each part is guessed from the sum before the batch (the calling thread,
// guessStarts), then the parts are summed ahead (any thread, sumAhead)
// while the calling thread chains them (finish).
class KeptParts {
 public:
  // The terms' storage is left as the allocator gives it: each part writes
  // its own before anything reads them, so the pages are first touched by
  // the threads that fill them, not cleared by the calling thread (tens of
  // milliseconds a call for a batch's tens of megabytes). The rest is
  // sized at construction: resize() would instantiate a member that the
  // standard library's headers export from the module.
  KeptParts(int64_t parts, int32_t max_terms)
      : slot_(static_cast<std::size_t>(max_terms)),
        terms_(new double[static_cast<std::size_t>(parts) * slot_]),
        count_(static_cast<std::size_t>(parts)),
        rough_(static_cast<std::size_t>(parts)),
        start_guess_(static_cast<std::size_t>(parts)),
        guess_(static_cast<std::size_t>(parts)),
        state_(static_cast<std::size_t>(parts)) {}

  double* of(int64_t part) { return terms_.get() + static_cast<std::size_t>(part) * slot_; }

  // Part's terms are written: their count.
  void keep(int64_t part, int32_t count) {
    const std::size_t j = static_cast<std::size_t>(part);
    count_[j] = count;
    rough_[j] = roughSum(of(part), count);
  }

  // Once every part of the batch is kept and the exact sum before it is
  // known: where the sum will be as each part starts, near enough to name
  // its binade.
  void guessStarts(double start, int64_t parts) {
    double at = start;
    for (std::size_t j = 0; j < static_cast<std::size_t>(parts); ++j) {
      start_guess_[j] = at;
      at = at + rough_[j];
      state_[j].store(kOpen, std::memory_order_relaxed);
    }
  }

  // Any thread, beside finish: part's terms summed ahead, unless the
  // calling thread has taken the part first.
  void sumAhead(int64_t part) {
    const std::size_t j = static_cast<std::size_t>(part);
    int open = kOpen;
    if (!state_[j].compare_exchange_strong(open, kAhead, std::memory_order_acquire)) return;
    guess_[j] = guessStretch(of(part), count_[j], start_guess_[j]);
    state_[j].store(kGuessed, std::memory_order_release);
  }

  // The calling thread: the sum over the batch's parts in order, from the
  // exact sum before them. A part summed ahead costs one step; one not yet
  // begun, or held up (its thread descheduled, say), is added here term by
  // term, so no other thread can hold the sum up. Every way gives the bits
  // of runningSum over the terms.
  double finish(double sum, int64_t parts) {
    for (std::size_t j = 0; j < static_cast<std::size_t>(parts); ++j) {
      const double* terms = of(static_cast<int64_t>(j));
      const int32_t count = count_[j];
      int open = kOpen;
      if (state_[j].compare_exchange_strong(open, kTaken, std::memory_order_acquire)) {
        sum = runningSum(sum, terms, count);
        continue;
      }
      // Summing ahead takes a few cycles a term; a pause at least as many.
      for (int32_t round = 64 + count / 2; round > 0 && state_[j].load(std::memory_order_acquire) != kGuessed; --round) {
        spinPause();
      }
      sum = state_[j].load(std::memory_order_acquire) == kGuessed ? finishStretch(sum, guess_[j], terms, count)
                                                                  : runningSum(sum, terms, count);
    }
    return sum;
  }

 private:
  enum : int { kOpen, kAhead, kGuessed, kTaken };

  static void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::size_t slot_;
  std::unique_ptr<double[]> terms_;
  std::vector<int32_t> count_;
  std::vector<double> rough_;
  std::vector<double> start_guess_;
  std::vector<StretchGuess> guess_;
  std::vector<std::atomic<int>> state_;
};

// fill(part, terms) writes part's terms (at most max_terms) and returns how
// many. Parts go in batches of four a thread, two batches kept: while one
// batch is filled, the one before it is summed ahead on the team and
// chained on the calling thread, so the scratch holds 8 x threads x
// max_terms doubles (sixteen a thread were 10 % slower on 8 threads, with
// four times the scratch: measured, now that no thread adds the terms
// alone). The sum starts at `start` (+0 for a sum of its own; another
// sum's result carries that sum on, with the bits of one sum over both).
// Throws std::bad_alloc when the scratch cannot be had, and what a part
// throws.
template <class Fill>
double sumInOrder(WorkTeam& team, int64_t parts, int32_t max_terms, Fill& fill, double start = 0.0) {
  // A small call's scratch is only as large as its parts.
  const int64_t wanted = 4 * static_cast<int64_t>(team.size());
  const int64_t batch = parts < wanted ? (parts > 0 ? parts : 1) : wanted;
  // One thread adds every term itself: nothing to sum ahead.
  const bool ahead = team.size() > 1;
  KeptParts kept[2] = {KeptParts(batch, max_terms), KeptParts(batch, max_terms)};
  double sum = start;
  int64_t pending = 0;  // parts of the batch before, in kept[1 - current]
  int current = 0;
  for (int64_t first = 0;; first += batch) {
    const int64_t count = first < parts ? (parts - first < batch ? parts - first : batch) : 0;
    KeptParts& filling = kept[current];
    KeptParts& summing = kept[1 - current];
    // The batch before is summed ahead first, so that its chain is not
    // kept waiting, then this batch is filled.
    auto work = [&](int64_t j) {
      if (j < pending) {
        if (ahead) summing.sumAhead(j);
        return;
      }
      const int64_t part = j - pending;
      filling.keep(part, fill(first + part, filling.of(part)));
    };
    auto chain = [&] { sum = summing.finish(sum, pending); };
    team.runBeside(pending + count, work, chain);
    if (count == 0) break;
    filling.guessStarts(sum, count);
    pending = count;
    current = 1 - current;
  }
  return sum;
}

}  // namespace kernel

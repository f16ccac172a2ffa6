#include "kernel/work_team.h"

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#if defined(__linux__)
#include "standin/thread_count.h"
#endif

#include <gtest/gtest.h>

#include "kernel/ordered_sum.h"
#include "kernel/scratch.h"

namespace {

using kernel::WorkTeam;

TEST(WorkTeam, RunsEveryPartOnceForAnyThreadCount) {
  for (int32_t threads : {1, 2, 3, 8, 64}) {
    WorkTeam team(threads);
    EXPECT_GE(team.size(), 1);
    EXPECT_LE(team.size(), threads);
    for (int64_t parts : {0, 1, 5, 1000}) {
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(parts));
      auto work = [&](int64_t part) { runs[part].fetch_add(1); };
      team.run(parts, work);
      for (int64_t p = 0; p < parts; ++p) EXPECT_EQ(runs[p].load(), 1) << threads << " threads, part " << p;
    }
  }
}

// A part that runs out of memory ends the run with that exception on the
// calling thread, after every thread has left; the team takes more work.
TEST(WorkTeam, AFailingPartEndsTheRunAndTheTeamGoesOn) {
  for (int32_t threads : {1, 4}) {
    WorkTeam team(threads);
    std::atomic<int> ran{0};
    auto failing = [&](int64_t part) {
      ran.fetch_add(1);
      if (part == 3) throw std::bad_alloc();
    };
    EXPECT_THROW(team.run(100, failing), std::bad_alloc);
    EXPECT_GE(ran.load(), 4);
    std::atomic<int> again{0};
    auto counting = [&](int64_t) { again.fetch_add(1); };
    team.run(10, counting);
    EXPECT_EQ(again.load(), 10);
  }
}

// A part's thread number is its thread's alone while it runs: in
// [0, size()), 0 the calling thread, never held by two parts at once.
TEST(WorkTeam, ThreadNumbersAreOnePerRunningThread) {
  for (int32_t threads : {1, 3, 16}) {
    WorkTeam team(threads);
    std::vector<std::atomic<int>> holding(static_cast<std::size_t>(team.size()));
    std::atomic<int> clashes{0}, outside{0}, aside_runs{0};
    auto work = [&](int64_t, int32_t thread) {
      if (thread < 0 || thread >= team.size()) {
        outside.fetch_add(1);
        return;
      }
      if (holding[static_cast<std::size_t>(thread)].fetch_add(1) != 0) clashes.fetch_add(1);
      for (volatile int spin = 0; spin < 2000; spin = spin + 1) {
      }
      holding[static_cast<std::size_t>(thread)].fetch_sub(1);
    };
    auto aside = [&] { aside_runs.fetch_add(1); };
    team.runBesideOnThreads(500, work, aside);
    EXPECT_EQ(outside.load(), 0) << threads << " threads";
    EXPECT_EQ(clashes.load(), 0) << threads << " threads";
    EXPECT_EQ(aside_runs.load(), 1);
  }
}

// More threads than cores, so that workers are descheduled while they hold
// parts and the team leaves some out and takes them back: every job still
// runs each of its parts once, and the next job never meets the last one's.
TEST(WorkTeam, ATeamThatResizesItselfRunsEveryPartOnce) {
  WorkTeam team(64);
  std::vector<std::atomic<int>> runs(100);
  for (int job = 0; job < 60; ++job) {
    for (auto& r : runs) r.store(0);
    auto work = [&](int64_t part) {
      runs[static_cast<std::size_t>(part)].fetch_add(1);
      for (volatile int spin = 0; spin < 300000; spin = spin + 1) {
      }
    };
    team.run(100, work);
    for (std::size_t p = 0; p < runs.size(); ++p) ASSERT_EQ(runs[p].load(), 1) << "job " << job << ", part " << p;
  }
}

TEST(WorkTeam, SmallWorkKeepsTheCallingThreadAlone) {
  EXPECT_EQ(kernel::threadsForParts(16, 0), 1);
  EXPECT_EQ(kernel::threadsForParts(16, 1), 1);
  EXPECT_EQ(kernel::threadsForParts(16, 3), 3);
  EXPECT_EQ(kernel::threadsForParts(4, 100), 4);
  EXPECT_EQ(kernel::partCount(0, 8), 0);
  EXPECT_EQ(kernel::partCount(17, 8), 3);
  EXPECT_EQ(kernel::partItems(2, 17, 8).begin, 16);
  EXPECT_EQ(kernel::partItems(2, 17, 8).end, 17);
}

#if defined(__linux__)
using standin::threadsNow;
using standin::threadsSettled;
using standin::threadsSteady;

// Workers outlive a team only until stopWorkers(), and a team after that
// starts them again; no team that asks for one thread starts any.
TEST(WorkTeam, KeptWorkersAreJoinedByStopWorkers) {
  std::atomic<int> ran{0};
  auto work = [&](int64_t) { ran.fetch_add(1); };
  {
    WorkTeam team(2);  // any thread of a sanitizer's own starts here
    team.run(50, work);
  }
  kernel::stopWorkers();
  const int alone = threadsSteady();
  {
    WorkTeam team(1);
    EXPECT_EQ(threadsSettled(alone), alone);
  }
  {
    WorkTeam team(6);
    team.run(50, work);
  }
  EXPECT_EQ(threadsSettled(alone + 5), alone + 5);
  kernel::stopWorkers();
  EXPECT_EQ(threadsSettled(alone), alone);
  {
    WorkTeam team(4);
    EXPECT_EQ(team.size(), 4);
    team.run(50, work);
  }
  EXPECT_EQ(ran.load(), 150);
  kernel::stopWorkers();
}
#endif

// While kept workers run, a call's large scratch block is kept for the
// next call that asks for its size; small blocks and blocks given back
// with no workers kept are freed. (Addresses only show reuse: a freed
// block may come back from the allocator too.)
TEST(WorkTeam, ScratchGivenBackIsTakenByTheNextCall) {
  kernel::stopWorkers();
  {
    WorkTeam team(3);
    auto nothing = [](int64_t) {};
    team.run(10, nothing);
  }
  std::size_t capacity = 0;
  void* first = kernel::takeScratch(3 << 20, &capacity);
  EXPECT_EQ(capacity, std::size_t{3} << 20);
  kernel::giveBackScratch(first, capacity);
  std::size_t again = 0;
  void* second = kernel::takeScratch((3 << 20) - 100, &again);
  EXPECT_EQ(second, first);
  EXPECT_EQ(again, capacity);
  // Twice the size, or half of it, is not taken for it.
  std::size_t other = 0;
  void* larger = kernel::takeScratch(7 << 20, &other);
  EXPECT_EQ(other, std::size_t{7} << 20);
  kernel::giveBackScratch(larger, other);
  void* smaller = kernel::takeScratch(3 << 20, &other);
  EXPECT_NE(smaller, larger);
  kernel::giveBackScratch(smaller, other);
  kernel::giveBackScratch(second, again);
  kernel::stopWorkers();
}

// Teams while another is alive start workers of their own: one made inside
// a part, and teams on several threads at once, each run every part once,
// and a team after them takes the kept workers again, however many.
TEST(WorkTeam, TeamsAliveAtOnceEachRunEveryPart) {
  constexpr int64_t kParts = 40;
  std::vector<std::atomic<int>> inner(static_cast<std::size_t>(kParts * kParts));
  WorkTeam outer(4);
  auto nested = [&](int64_t o) {
    WorkTeam team(3);
    auto work = [&](int64_t i) { inner[static_cast<std::size_t>(o * kParts + i)].fetch_add(1); };
    team.run(kParts, work);
  };
  outer.run(kParts, nested);
  for (std::size_t k = 0; k < inner.size(); ++k) ASSERT_EQ(inner[k].load(), 1) << "part " << k;

  std::vector<std::thread> callers;
  std::vector<std::atomic<int>> runs(8 * kParts);
  for (int c = 0; c < 8; ++c) {
    callers.emplace_back([&, c] {
      for (int call = 0; call < 20; ++call) {
        WorkTeam team(2 + (c + call) % 6);
        auto work = [&](int64_t p) { runs[static_cast<std::size_t>(c * kParts + p)].fetch_add(1); };
        team.run(kParts, work);
      }
    });
  }
  for (std::thread& t : callers) t.join();
  for (std::size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].load(), 20) << "part " << k;
  for (int32_t threads : {9, 2, 12}) {
    WorkTeam team(threads);
    EXPECT_EQ(team.size(), threads);
  }
}

// Terms whose sum depends on the order of the additions (1 is lost against
// 2^53 one at a time, kept when added to another 1 first): every thread
// count gives the bits of the running sum.
TEST(OrderedSum, BitsOfOneRunningSumForAnyThreadCount) {
  constexpr int32_t kTerms = 7;
  const int64_t parts = 41;
  auto termsOf = [](int64_t part, double* terms) {
    const int32_t count = static_cast<int32_t>(1 + part % kTerms);
    for (int32_t t = 0; t < count; ++t) terms[t] = (part + t) % 5 == 0 ? 9007199254740992.0 * ((part % 2) ? 1 : -1) : 1.0;
    return count;
  };
  double want = 0.0;
  double terms[kTerms];
  for (int64_t p = 0; p < parts; ++p) {
    const int32_t count = termsOf(p, terms);
    for (int32_t t = 0; t < count; ++t) want = want + terms[t];
  }
  for (int32_t threads : {1, 2, 5, 16}) {
    WorkTeam team(threads);
    EXPECT_EQ(kernel::sumInOrder(team, parts, kTerms, termsOf), want) << threads << " threads";
  }
}

}  // namespace

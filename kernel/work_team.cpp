#include "kernel/work_team.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kernel {

namespace {

// Waits of the team spin this many rounds (a pause is about 22 ns here, so
// some 44 us) before they sleep: waking a sleeping thread costs tens of
// microseconds on a virtual machine, and a call's runs follow each other
// closely. Longer spins hold cores that a busy machine's other work wants:
// with 20000 rounds, on a machine with ten cores' worth of other work,
// WarpPower at 128^3 asked for 15 threads took 0.090-0.10 s against
// 0.072-0.086 s for 7; with 2000, 0.061-0.071 s against 0.073-0.075 s.
constexpr int kSpinRounds = 2000;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

// A job is handed to every worker, and the caller waits until each one has
// left it: no worker can still be taking parts of one job when the next is
// set, so a part never runs with another job's work. The job's fields are
// written before its number is published, and read after it is seen.
struct WorkTeam::Shared {
  std::mutex mutex;
  std::condition_variable wake;  // sleeping workers: a job, or the end
  std::condition_variable done;  // a sleeping caller: every worker has left the job
  std::vector<std::thread> workers;
  std::atomic<uint64_t> generation{0};  // the job's number
  std::atomic<bool> closing{false};
  std::atomic<int32_t> finished{0};  // workers out of the current job
  int32_t sleeping_workers = 0;      // under the mutex
  bool caller_sleeping = false;      // under the mutex

  PartFn fn = nullptr;
  void* context = nullptr;
  int64_t parts = 0;
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;  // the first exception, under the mutex
};

// Parts until none are left or one has failed.
void WorkTeam::takeParts(Shared& s, PartFn fn, void* context, int64_t parts, int32_t thread) {
  while (!s.failed.load(std::memory_order_relaxed)) {
    const int64_t part = s.next.fetch_add(1, std::memory_order_relaxed);
    if (part >= parts) return;
    try {
      fn(context, part, thread);
    } catch (...) {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (!s.error) s.error = std::current_exception();
      s.failed.store(true, std::memory_order_relaxed);
    }
  }
}

WorkTeam::WorkTeam(int32_t threads) : shared_(new Shared) {
  Shared& s = *shared_;
  const int32_t workers = (threads > kMaxThreads ? kMaxThreads : threads) - 1;
  if (workers < 1) return;
  try {
    s.workers.reserve(static_cast<std::size_t>(workers));
  } catch (...) {
    return;  // no room to keep workers: the calling thread alone
  }
  for (int32_t w = 0; w < workers; ++w) {
    try {
      s.workers.emplace_back([&s, w] {
        uint64_t seen = 0;
        for (;;) {
          // The next job, or the end: spin a while, then sleep.
          auto ready = [&] {
            return s.closing.load(std::memory_order_acquire) || s.generation.load(std::memory_order_acquire) != seen;
          };
          for (int round = 0; round < kSpinRounds && !ready(); ++round) pause();
          if (!ready()) {
            std::unique_lock<std::mutex> lock(s.mutex);
            ++s.sleeping_workers;
            s.wake.wait(lock, ready);
            --s.sleeping_workers;
          }
          if (s.closing.load(std::memory_order_acquire)) return;
          seen = s.generation.load(std::memory_order_acquire);
          takeParts(s, s.fn, s.context, s.parts, w + 1);
          const int32_t out = s.finished.fetch_add(1, std::memory_order_acq_rel) + 1;
          if (out == static_cast<int32_t>(s.workers.size())) {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.caller_sleeping) s.done.notify_one();
          }
        }
      });
    } catch (...) {
      break;  // a thread that cannot start: the others share its parts
    }
  }
}

WorkTeam::~WorkTeam() {
  Shared& s = *shared_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.closing.store(true, std::memory_order_release);
  }
  s.wake.notify_all();
  for (std::thread& t : s.workers) t.join();
}

int32_t WorkTeam::size() const { return static_cast<int32_t>(shared_->workers.size()) + 1; }

void WorkTeam::runParts(int64_t parts, PartFn fn, void* context, AsideFn aside, void* aside_context) {
  Shared& s = *shared_;
  if (s.workers.empty() || parts <= 0) {
    if (aside) aside(aside_context);
    for (int64_t part = 0; part < parts; ++part) fn(context, part, 0);
    return;
  }
  // Every worker has left the last job (the caller waited for it), so the
  // job's fields are the caller's to write until the number is published.
  s.fn = fn;
  s.context = context;
  s.parts = parts;
  s.next.store(0, std::memory_order_relaxed);
  s.failed.store(false, std::memory_order_relaxed);
  s.finished.store(0, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.error = nullptr;
    s.generation.fetch_add(1, std::memory_order_release);
    if (s.sleeping_workers > 0) s.wake.notify_all();
  }
  if (aside) {
    try {
      aside(aside_context);
    } catch (...) {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (!s.error) s.error = std::current_exception();
      s.failed.store(true, std::memory_order_relaxed);
    }
  }
  takeParts(s, fn, context, parts, 0);
  const int32_t workers = static_cast<int32_t>(s.workers.size());
  auto all_out = [&] { return s.finished.load(std::memory_order_acquire) == workers; };
  for (int round = 0; round < kSpinRounds && !all_out(); ++round) pause();
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.caller_sleeping = true;
    s.done.wait(lock, all_out);
    s.caller_sleeping = false;
    error = s.error;
    s.error = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace kernel

#include "kernel/work_team.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kernel {

// A job is handed to every worker, and the caller waits until each one has
// left it: no worker can still be taking parts of one job when the next is
// set, so a part never runs with another job's work.
struct WorkTeam::Shared {
  std::mutex mutex;
  std::condition_variable wake;  // workers: a job, or the end
  std::condition_variable done;  // the caller: every worker has left the job
  std::vector<std::thread> workers;
  uint64_t generation = 0;  // the job's number
  bool closing = false;
  int32_t finished = 0;  // workers out of the current job

  PartFn fn = nullptr;
  void* context = nullptr;
  int64_t parts = 0;
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;  // the first exception, under the mutex
};

// Parts until none are left or one has failed.
void WorkTeam::takeParts(Shared& s, PartFn fn, void* context, int64_t parts) {
  while (!s.failed.load(std::memory_order_relaxed)) {
    const int64_t part = s.next.fetch_add(1, std::memory_order_relaxed);
    if (part >= parts) return;
    try {
      fn(context, part);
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
      s.workers.emplace_back([&s] {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(s.mutex);
        for (;;) {
          s.wake.wait(lock, [&] { return s.closing || s.generation != seen; });
          if (s.closing) return;
          seen = s.generation;
          PartFn fn = s.fn;
          void* context = s.context;
          const int64_t parts = s.parts;
          lock.unlock();
          takeParts(s, fn, context, parts);
          lock.lock();
          if (++s.finished == static_cast<int32_t>(s.workers.size())) s.done.notify_one();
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
    s.closing = true;
  }
  s.wake.notify_all();
  for (std::thread& t : s.workers) t.join();
}

int32_t WorkTeam::size() const { return static_cast<int32_t>(shared_->workers.size()) + 1; }

void WorkTeam::runParts(int64_t parts, PartFn fn, void* context, AsideFn aside, void* aside_context) {
  Shared& s = *shared_;
  if (s.workers.empty() || parts <= 0) {
    if (aside) aside(aside_context);
    for (int64_t part = 0; part < parts; ++part) fn(context, part);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fn = fn;
    s.context = context;
    s.parts = parts;
    s.next.store(0, std::memory_order_relaxed);
    s.failed.store(false, std::memory_order_relaxed);
    s.error = nullptr;
    s.finished = 0;
    ++s.generation;
  }
  s.wake.notify_all();
  if (aside) {
    try {
      aside(aside_context);
    } catch (...) {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (!s.error) s.error = std::current_exception();
      s.failed.store(true, std::memory_order_relaxed);
    }
  }
  takeParts(s, fn, context, parts);
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.done.wait(lock, [&] { return s.finished == static_cast<int32_t>(s.workers.size()); });
    error = s.error;
    s.error = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace kernel

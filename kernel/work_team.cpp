#include "kernel/work_team.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

#include "kernel/scratch.h"

namespace kernel {

namespace {

// Waits of the team spin this many rounds (a pause is about 22 ns here, so
// some 0.44 ms) before they sleep: waking a sleeping thread costs tens of
// microseconds on a virtual machine, and a call's runs follow each other
// closely. On a busy machine a worker that sleeps waits for a core again
// when it wakes, so the team spins as long there and sizes itself to the
// cores it gets instead (below). Measured at 128^3 (WarpPower, median of
// 9 calls, 15 threads): 0.030 s with this spin against 0.035 s with a
// tenth of it on a quiet machine.
constexpr int kSpinRounds = 20000;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A worker whose thread ran for less than this share of the time it held
// parts was descheduled for the rest: the machine has fewer cores free
// than the team has threads. Jobs shorter than kShortestJudged tell
// nothing.
constexpr double kRunningShare = 0.6;
constexpr double kShortestJudged = 50e-6;
// Jobs in a row with no worker descheduled before the team takes one back.
constexpr int32_t kCalmJobs = 8;
// Above the most workers a team has (kMaxThreads - 1).
constexpr uint64_t kJobActiveRange = 2048;
static_assert(kMaxThreads <= static_cast<int32_t>(kJobActiveRange), "a job's workers fit below its range");

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The calling thread's processor time in seconds, or -1 where it cannot be
// read (the team then never shrinks).
double threadSeconds() {
#if defined(__linux__) && defined(CLOCK_THREAD_CPUTIME_ID)
  timespec t;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0) return static_cast<double>(t.tv_sec) + 1e-9 * t.tv_nsec;
#endif
  return -1.0;
}

struct HeldTime {
  double running = -1.0, wall = 0.0;  // of the worker's last job
};

// Cores that other work leaves this process: the processors it may run on
// less the tasks running elsewhere at that moment (the system's count of
// running tasks, less this thread and `own` others of the team that are
// running, spinning between jobs), or -1 where the system does not tell. A
// team starts on that many threads, the caller among them, and takes a
// worker back only where one is left (sizeToCores): otherwise every call's
// first jobs on a busy machine, and every job after a worker is taken back
// there, wait for workers without a core.
int32_t coresLeftOver(int32_t own = 0) {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  const int32_t cores = CPU_COUNT(&set);
  std::FILE* f = std::fopen("/proc/stat", "r");
  if (!f) return -1;
  char line[256];
  int32_t running = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "procs_running ", 14) == 0) {
      running = static_cast<int32_t>(std::strtol(line + 14, nullptr, 10));
      break;
    }
  }
  std::fclose(f);
  if (running < 1) return -1;
  // The tasks counted may run on processors this process may not use.
  const int32_t elsewhere = running - 1 - own;
  return cores - elsewhere > 1 ? cores - elsewhere : 1;
#else
  (void)own;
  return -1;
#endif
}

}  // namespace

// Scratch blocks kept between calls, for the calls with threads: only
// blocks of a size worth keeping, and at most kKeptBytes of them; taken
// back by size (a call's arrays are the same from one call to the next).
class KeptScratch {
 public:
  static constexpr std::size_t kSmallest = std::size_t{1} << 18;
  static constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

  static KeptScratch& instance() {
    static KeptScratch kept;
    return kept;
  }

  void* take(std::size_t bytes, std::size_t* capacity) {
    if (bytes >= kSmallest) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The smallest kept block that holds it, if not twice too large.
      std::size_t best = blocks_.size();
      for (std::size_t k = 0; k < blocks_.size(); ++k) {
        const std::size_t c = blocks_[k].capacity;
        if (c >= bytes && c / 2 < bytes && (best == blocks_.size() || c < blocks_[best].capacity)) best = k;
      }
      if (best < blocks_.size()) {
        const Block b = blocks_[best];
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(best));
        kept_bytes_ -= b.capacity;
        *capacity = b.capacity;
        return b.data;
      }
    }
    *capacity = bytes;
    return ::operator new(bytes);
  }

  void giveBack(void* data, std::size_t capacity, bool keep) noexcept {
    if (keep && capacity >= kSmallest) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (kept_bytes_ + capacity <= kKeptBytes) {
        try {
          blocks_.push_back({data, capacity});
          kept_bytes_ += capacity;
          return;
        } catch (...) {
        }
      }
    }
    ::operator delete(data);
  }

  void release() noexcept {
    std::vector<Block> blocks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      blocks.swap(blocks_);
      kept_bytes_ = 0;
    }
    for (const Block& b : blocks) ::operator delete(b.data);
  }

  ~KeptScratch() { release(); }

 private:
  struct Block {
    void* data;
    std::size_t capacity;
  };
  std::mutex mutex_;
  std::vector<Block> blocks_;
  std::size_t kept_bytes_ = 0;
};

// A kept worker with no job for this long frees the kept scratch: a
// registration's calls come well within it, and a module left idle gives
// its memory back.
constexpr std::chrono::seconds kScratchKeptIdle{2};

// A job is handed to the team's first `job_active` workers, and the caller
// waits until each of them has left it: no worker can still be taking parts
// of one job when the next is set, so a part never runs with another job's
// work. The job's fields are written before its number is published, and
// read after it is seen. The team sizes itself to the cores it gets: a
// worker descheduled while it held parts made the others wait at the job's
// end, so the last workers are left out of the jobs (asleep) while the
// machine is that busy, and taken back one at a time once jobs run calm.
// Who takes which part never changes a bit of any output. Measured at
// 128^3 (WarpPower, median of 9 calls) with 8 of the 15 cores spinning for
// other work: asked for 15 threads against 7, 0.154 s against 0.076 s
// with a team that never shrank; 0.053 s against 0.042 s with one that
// shrinks and took workers back blind; 0.043-0.044 s against 0.042 s now.
struct WorkTeam::Shared {
  std::mutex mutex;
  std::condition_variable wake;  // sleeping workers: a job, or the end
  std::condition_variable done;  // a sleeping caller: every worker has left the job
  std::vector<std::thread> workers;
  // The job's number times kJobActiveRange plus the workers it goes to, in
  // one word, so that a worker reads both as one.
  std::atomic<uint64_t> generation{0};
  std::atomic<bool> closing{false};
  std::atomic<int32_t> finished{0};  // workers out of the current job
  std::atomic<int32_t> spinning{0};  // workers spinning between jobs
  int32_t sleeping_workers = 0;      // under the mutex
  bool caller_sleeping = false;      // under the mutex

  std::condition_variable standby;  // workers left out of the jobs for now
  std::atomic<int32_t> active{0};   // workers the next job goes to
  int32_t job_active = 0;           // workers the current job went to (the caller's)
  int32_t calm_jobs = 0;            // the caller's
  std::vector<HeldTime> held;       // per worker, its last job's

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

// A worker of s, number w (thread w + 1 of a job), until s closes; `seen`
// is the last job published before it started, done by then, which it
// must not take for a new one.
void WorkTeam::serve(Shared& s, int32_t w, uint64_t seen) {
  for (;;) {
    // The next job, or the end: spin a while, then sleep.
    auto ready = [&] {
      return s.closing.load(std::memory_order_acquire) || s.generation.load(std::memory_order_acquire) != seen;
    };
    s.spinning.fetch_add(1, std::memory_order_relaxed);
    for (int round = 0; round < kSpinRounds && !ready(); ++round) pause();
    s.spinning.fetch_sub(1, std::memory_order_relaxed);
    if (!ready()) {
      std::unique_lock<std::mutex> lock(s.mutex);
      ++s.sleeping_workers;
      if (w == 0 && !s.wake.wait_for(lock, kScratchKeptIdle, ready)) {
        lock.unlock();
        KeptScratch::instance().release();
        lock.lock();
      }
      s.wake.wait(lock, ready);
      --s.sleeping_workers;
    }
    if (s.closing.load(std::memory_order_acquire)) return;
    seen = s.generation.load(std::memory_order_acquire);
    const int32_t in_job = static_cast<int32_t>(seen % kJobActiveRange);
    if (w >= in_job) {
      // Left out: asleep until taken back (or the end), then the next job.
      std::unique_lock<std::mutex> lock(s.mutex);
      s.standby.wait(lock, [&] {
        return s.closing.load(std::memory_order_acquire) || w < s.active.load(std::memory_order_acquire);
      });
      continue;
    }
    const double running = threadSeconds(), wall = secondsNow();
    takeParts(s, s.fn, s.context, s.parts, w + 1);
    HeldTime& h = s.held[static_cast<std::size_t>(w)];
    h.running = running < 0.0 ? -1.0 : threadSeconds() - running;
    h.wall = secondsNow() - wall;
    const int32_t out = s.finished.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (out == in_job) {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.caller_sleeping) s.done.notify_one();
    }
  }
}

// Workers started until s has `count`, with no job running; a thread that
// cannot start leaves the rest unstarted.
void WorkTeam::addWorkers(Shared& s, int32_t count) {
  const std::size_t want = static_cast<std::size_t>(count);
  if (s.workers.size() >= want) return;
  try {
    s.workers.reserve(want);
    s.held.resize(want);
  } catch (...) {
    return;  // no room to keep more workers: the ones there are
  }
  const uint64_t last = s.generation.load(std::memory_order_relaxed);
  while (s.workers.size() < want) {
    const int32_t w = static_cast<int32_t>(s.workers.size());
    try {
      s.workers.emplace_back([&s, w, last] { serve(s, w, last); });
    } catch (...) {
      return;
    }
  }
}

// Every worker of s joined, with no job running; s can start them again.
void WorkTeam::joinWorkers(Shared& s) {
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.closing.store(true, std::memory_order_release);
  }
  s.wake.notify_all();
  s.standby.notify_all();
  for (std::thread& t : s.workers) t.join();
  s.workers.clear();
  s.closing.store(false, std::memory_order_relaxed);
}

#if defined(__unix__) || defined(__APPLE__)
static long processId() { return static_cast<long>(getpid()); }
#else
static long processId() { return 0; }
#endif

// The workers kept between calls, for one team at a time. After a fork
// they belong to the parent: the child never uses them, nor joins them.
class KeptWorkers {
 public:
  static KeptWorkers& instance() {
    static KeptWorkers kept;
    return kept;
  }

  // The kept workers' state, or null when another team has them.
  WorkTeam::Shared* claim() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (claimed_ || pid_ != processId()) return nullptr;
    if (!shared_) {
      try {
        shared_.reset(new WorkTeam::Shared);
      } catch (...) {
        return nullptr;
      }
    }
    claimed_ = true;
    return shared_.get();
  }

  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    claimed_ = false;
  }

  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!claimed_ && shared_ && pid_ == processId()) WorkTeam::joinWorkers(*shared_);
  }

  // Whether kept workers run, which will free kept scratch once idle.
  bool running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shared_ && !shared_->workers.empty() && pid_ == processId();
  }

  ~KeptWorkers() {
    if (pid_ == processId()) {
      stop();
    } else {
      shared_.release();  // threads of another process: never joined
    }
  }

 private:
  // The kept scratch is made first, so that it outlives the workers, which
  // free it when idle.
  KeptWorkers() : pid_(processId()) { KeptScratch::instance(); }
  std::mutex mutex_;
  bool claimed_ = false;
  long pid_;
  std::unique_ptr<WorkTeam::Shared> shared_;
};

void stopWorkers() {
  KeptWorkers::instance().stop();
  KeptScratch::instance().release();
}

void* takeScratch(std::size_t bytes, std::size_t* capacity) { return KeptScratch::instance().take(bytes, capacity); }

void giveBackScratch(void* block, std::size_t capacity) noexcept {
  const bool keep = capacity >= KeptScratch::kSmallest && KeptWorkers::instance().running();
  KeptScratch::instance().giveBack(block, capacity, keep);
}

WorkTeam::WorkTeam(int32_t threads) : shared_(nullptr) {
  const int32_t workers = (threads > kMaxThreads ? kMaxThreads : threads) - 1;
  if (workers < 1) {
    own_.reset(new Shared);
    shared_ = own_.get();
    return;
  }
  shared_ = KeptWorkers::instance().claim();
  if (!shared_) {
    own_.reset(new Shared);
    shared_ = own_.get();
  }
  Shared& s = *shared_;
  // Before more workers run; the kept ones still spinning from the last
  // call are this team's.
  const int32_t free_cores = coresLeftOver(s.spinning.load(std::memory_order_relaxed));
  addWorkers(s, workers);
  const int32_t started = static_cast<int32_t>(s.workers.size());
  workers_ = started < workers ? started : workers;
  const int32_t first_active = free_cores < 0 || free_cores - 1 > workers_ ? workers_ : free_cores - 1;
  s.calm_jobs = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.active.store(first_active, std::memory_order_release);
  }
  s.standby.notify_all();
}

WorkTeam::~WorkTeam() {
  if (own_) {
    joinWorkers(*own_);
  } else {
    KeptWorkers::instance().release();
  }
}

int32_t WorkTeam::size() const { return workers_ + 1; }

void WorkTeam::runParts(int64_t parts, PartFn fn, void* context, AsideFn aside, void* aside_context) {
  Shared& s = *shared_;
  if (workers_ == 0 || parts <= 0) {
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
  s.job_active = s.active.load(std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.error = nullptr;
    const uint64_t number = s.generation.load(std::memory_order_relaxed) / kJobActiveRange + 1;
    s.generation.store(number * kJobActiveRange + static_cast<uint64_t>(s.job_active), std::memory_order_release);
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
  const int32_t workers = s.job_active;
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
  sizeToCores(parts);
  if (error) std::rethrow_exception(error);
}

// After a job, on the calling thread, every worker of it out: when a
// worker was descheduled while it held parts, keep as many workers as the
// cores the job's workers got between them (the sum of their running
// shares, none for a worker that came after the parts were gone); after
// calm jobs take one back. A job with no more parts than workers tells
// nothing.
void WorkTeam::sizeToCores(int64_t parts) {
  Shared& s = *shared_;
  const int32_t in_job = s.job_active;
  if (parts <= in_job) return;
  int32_t descheduled = 0;
  double cores = 0.0;
  for (int32_t w = 0; w < in_job; ++w) {
    const HeldTime& h = s.held[static_cast<std::size_t>(w)];
    // A worker that came too late to take a part, with more parts than
    // workers, had no core while they were handed out.
    const bool judged = h.running >= 0.0 && h.wall >= kShortestJudged;
    const double share = judged ? h.running / h.wall : 0.0;
    descheduled += judged && share < kRunningShare;
    cores += share < 1.0 ? share : 1.0;
  }
  if (descheduled > 0) {
    s.active.store(static_cast<int32_t>(cores), std::memory_order_relaxed);
    s.calm_jobs = 0;
    return;
  }
  if (++s.calm_jobs < kCalmJobs) return;
  s.calm_jobs = 0;
  if (in_job >= workers_) return;
  // The job's workers still spin: running, but this team's.
  const int32_t free_cores = coresLeftOver(in_job);
  if (free_cores >= 0 && free_cores - 1 <= in_job) return;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.active.store(in_job + 1, std::memory_order_release);
  }
  s.standby.notify_all();
}

}  // namespace kernel

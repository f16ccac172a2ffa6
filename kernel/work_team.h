// The one place where a call's work is divided among threads. A team lives
// for one call; its workers are kept between calls (asleep), since starting
// and joining 14 threads costs about 0.85 ms here, as much as a twentieth
// of a call on 15 threads. They are started only for a call that asks for
// threads, and stopWorkers() joins them (the host binding calls it before
// the module is unloaded). Work comes in parts, each run once, on whichever
// thread is free; a part's result never depends on the thread that ran it,
// so every output has one thread's bits.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace kernel {

// Most threads a call may be given (the calling thread among them).
constexpr int32_t kMaxThreads = 1024;

// Threads worth starting for `parts` parts: small calls run on the calling
// thread alone.
inline int32_t threadsForParts(int32_t requested, int64_t parts) {
  if (requested < 1 || parts < 2) return 1;
  return parts < requested ? static_cast<int32_t>(parts) : requested;
}

// Parts of `size` items over [0, count): how many, and where one lies.
inline int64_t partCount(int64_t count, int64_t size) { return count <= 0 ? 0 : (count + size - 1) / size; }

struct ItemRange {
  int64_t begin, end;
};

inline ItemRange partItems(int64_t part, int64_t count, int64_t size) {
  const int64_t begin = part * size;
  return {begin, count - begin < size ? count : begin + size};
}

// Joins the workers kept for later calls and frees the scratch kept with
// them (kernel/scratch.h); a later team starts them again. Never while a
// team is alive.
void stopWorkers();

class WorkTeam {
 public:
  // Takes up to threads - 1 workers, from those kept between calls, started
  // as needed; one that cannot be started leaves its share to the others,
  // the calling thread at least. A team made while another is alive (on
  // another thread, or inside one of its parts) starts workers of its own,
  // joined when it goes. Throws only std::bad_alloc, when the team's own
  // state cannot be had.
  explicit WorkTeam(int32_t threads);
  ~WorkTeam();
  WorkTeam(const WorkTeam&) = delete;
  WorkTeam& operator=(const WorkTeam&) = delete;

  // Threads that take parts: the workers started and the calling thread.
  int32_t size() const;

  // Runs work(part) for every part in [0, parts) and returns when all are
  // done. Parts go out in ascending order. The first exception that a part
  // throws (out of memory, say) stops the handing out; once every thread
  // has left the parts, it is thrown again here, on the calling thread.
  template <class Work>
  void run(int64_t parts, Work& work) {
    runParts(parts, [](void* w, int64_t part, int32_t) { (*static_cast<Work*>(w))(part); }, &work, nullptr, nullptr);
  }

  // As run, but the calling thread first does aside() (while the workers
  // start on the parts), then takes parts too.
  template <class Work, class Aside>
  void runBeside(int64_t parts, Work& work, Aside& aside) {
    runParts(parts, [](void* w, int64_t part, int32_t) { (*static_cast<Work*>(w))(part); }, &work,
             [](void* a) { (*static_cast<Aside*>(a))(); }, &aside);
  }

  // As runBeside, with work(part, thread): thread in [0, size()) names the
  // thread that runs the part (0 the calling thread), so that a part can
  // use scratch of its thread's; no two parts run at once with one number.
  template <class Work, class Aside>
  void runBesideOnThreads(int64_t parts, Work& work, Aside& aside) {
    runParts(parts, [](void* w, int64_t part, int32_t thread) { (*static_cast<Work*>(w))(part, thread); }, &work,
             [](void* a) { (*static_cast<Aside*>(a))(); }, &aside);
  }

 private:
  using PartFn = void (*)(void*, int64_t, int32_t);
  using AsideFn = void (*)(void*);
  void runParts(int64_t parts, PartFn fn, void* context, AsideFn aside, void* aside_context);

  struct Shared;
  friend class KeptWorkers;
  static void takeParts(Shared& s, PartFn fn, void* context, int64_t parts, int32_t thread);
  static void serve(Shared& s, int32_t worker, uint64_t seen);
  static void addWorkers(Shared& s, int32_t count);
  static void joinWorkers(Shared& s);
  void sizeToCores(int64_t parts);
  std::unique_ptr<Shared> own_;  // a team's own workers, when the kept ones are taken
  Shared* shared_;
  int32_t workers_ = 0;  // of shared_'s, the ones this team may use
};

// The first item in order that fails a check, looked for part by part on a
// team of up to `threads`: firstIn(part) gives its part's first, or -1. The
// earliest part's wins, so the answer is one thread's.
template <class FirstIn>
int64_t firstInOrder(int32_t threads, int64_t parts, FirstIn firstIn) {
  std::vector<int64_t> first(static_cast<std::size_t>(parts), -1);
  auto check = [&](int64_t part) { first[static_cast<std::size_t>(part)] = firstIn(part); };
  WorkTeam team(threadsForParts(threads, parts));
  team.run(parts, check);
  for (int64_t f : first) {
    if (f >= 0) return f;
  }
  return -1;
}

}  // namespace kernel

// This process's threads, from /proc/self/task (Linux): for the tests that
// check which threads a call leaves behind.
#pragma once

#include <chrono>
#include <thread>

#include <dirent.h>

namespace standin {

inline int threadsNow() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d)) count += e->d_name[0] != '.';
    closedir(d);
  }
  return count;
}

// The count once it has stopped falling: the threads joined are gone.
inline int threadsSteady() {
  int now = threadsNow(), same = 0;
  while (same < 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int next = threadsNow();
    same = next == now ? same + 1 : 0;
    now = next;
  }
  return now;
}

// The thread count once the system has let go of joined threads (a joined
// thread can stay listed for a moment after join returns).
inline int threadsSettled(int expected) {
  int now = threadsNow();
  for (int wait = 0; wait < 400 && now != expected; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = threadsNow();
  }
  return now;
}

}  // namespace standin

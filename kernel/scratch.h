// A call's scratch array, left as the allocator gives it: each element is
// written before it is read, so its pages are first touched by the threads
// that fill them instead of being cleared on the calling thread (about
// 0.5 ms a megabyte here, tens of megabytes a call). A call with threads
// gives its large blocks back to be kept for the next one (takeScratch):
// fresh pages cost a fault each, about 2900 a WarpPower call at 128^3, and
// the faults of all threads wait on one another in the system.
#pragma once

#include <cstddef>

namespace kernel {

// At least `bytes` (any alignment new gives): a kept block of the right
// size when there is one, else a new one; its size in *capacity. Throws
// std::bad_alloc when the memory cannot be had.
void* takeScratch(std::size_t bytes, std::size_t* capacity);
// Kept for the next call while the workers kept between calls run (freed
// when they have had no job for a while, or by stopWorkers()), else freed.
void giveBackScratch(void* block, std::size_t capacity) noexcept;

template <class T>
class Scratch {
 public:
  // Throws std::bad_alloc when the memory cannot be had.
  explicit Scratch(std::size_t size)
      : data_(size > 0 ? static_cast<T*>(takeScratch(size * sizeof(T), &capacity_)) : nullptr) {}
  ~Scratch() {
    if (data_) giveBackScratch(data_, capacity_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T* data() const { return data_; }

 private:
  std::size_t capacity_ = 0;
  T* data_;
};

}  // namespace kernel

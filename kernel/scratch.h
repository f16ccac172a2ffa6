// A call's scratch array, left as the allocator gives it: each element is
// written before it is read, so its pages are first touched by the threads
// that fill them instead of being cleared on the calling thread (about
// 0.5 ms a megabyte here, tens of megabytes a call).
#pragma once

#include <cstddef>
#include <memory>

namespace kernel {

template <class T>
class Scratch {
 public:
  // Throws std::bad_alloc when the memory cannot be had.
  explicit Scratch(std::size_t size) : storage_(size > 0 ? new T[size] : nullptr) {}
  T* data() const { return storage_.get(); }

 private:
  std::unique_ptr<T[]> storage_;
};

}  // namespace kernel

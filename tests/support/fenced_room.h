// A writable room of exactly n bytes that ends where a page the process may
// not touch begins: a write (or read) of one byte past the room faults in
// every build, sanitised or not.  For checking that a function keeps to the
// room its header states; last(k) gives a smaller room of k bytes ending at
// the same fence, so one mapping serves many calls.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#include "qz/base.h"

namespace qz_test {

class fenced_room {
 public:
  explicit fenced_room(size_t n) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    span_ = (n + page - 1) / page * page + page;
    void* area = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) std::abort();
    base_ = static_cast<u8*>(area);
    if (mprotect(base_ + span_ - page, page, PROT_NONE) != 0) std::abort();
    room_ = base_ + span_ - page - n;
    size_ = n;
  }
  ~fenced_room() { munmap(base_, span_); }
  fenced_room(const fenced_room&) = delete;
  fenced_room& operator=(const fenced_room&) = delete;
  u8* data() { return room_; }
  u8* last(size_t k) { return room_ + (size_ - k); }

 private:
  u8* base_ = nullptr;
  u8* room_ = nullptr;
  size_t span_ = 0;
  size_t size_ = 0;
};

}  // namespace qz_test

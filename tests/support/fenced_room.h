// A caller's room of exactly n bytes with a fence right after it: the room
// ends where a page the process may not touch begins, so a write (or read)
// of one byte past the room faults at once, in every build, sanitised or
// not.  The bytes before the room on its first page are filled with a
// pattern that untouched() checks, for writes before the room.  last(k)
// gives a smaller room of k bytes ending at the same fence, so one mapping
// serves many calls.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qz_test {

class fenced_room {
 public:
  explicit fenced_room(size_t n) : n_(n) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    body_ = (n + page_ - 1) / page_ * page_;
    if (body_ == 0) body_ = page_;
    void* p = mmap(nullptr, body_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(p);
    if (mprotect(base_ + body_, page_, PROT_NONE) != 0) std::abort();
    std::memset(base_, FILL, body_);
  }
  ~fenced_room() { munmap(base_, body_ + page_); }
  fenced_room(const fenced_room&) = delete;
  fenced_room& operator=(const fenced_room&) = delete;

  uint8_t* bytes() const { return base_ + body_ - n_; }
  uint8_t* data() const { return bytes(); }
  char* chars() const { return reinterpret_cast<char*>(bytes()); }
  size_t size() const { return n_; }
  // The last k bytes of the room: a room of k bytes with the same fence.
  uint8_t* last(size_t k) const { return bytes() + (n_ - k); }
  // Whether the bytes before the room still hold the pattern.
  bool untouched() const {
    for (uint8_t* p = base_; p < bytes(); ++p)
      if (*p != FILL) return false;
    return true;
  }

 private:
  static constexpr uint8_t FILL = 0xA5;
  size_t n_;
  size_t page_ = 0;
  size_t body_ = 0;
  uint8_t* base_ = nullptr;
};

}  // namespace qz_test

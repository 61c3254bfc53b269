// Internal: printf-style appending to a fixed buffer.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "os/os_types.h"

// Appends formatted text to a buffer of `size` bytes.  Text that does not
// fit is cut, the buffer stays terminated, and once anything was cut the
// later appends are dropped.
class bounded_text {
 public:
  bounded_text(char* buf, u32 size) : buf_(buf), size_(size) {
    if (size_ != 0) buf_[0] = '\0';
  }

  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (cut_ || size_ == 0) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf_ + len_, size_ - len_, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<u32>(n) >= size_ - len_) {
      len_ = size_ - 1;
      cut_ = true;
    } else {
      len_ += static_cast<u32>(n);
    }
  }

  u32 len() const { return len_; }
  bool cut() const { return cut_; }

 private:
  char* buf_;
  u32 size_;
  u32 len_ = 0;
  bool cut_ = false;
};

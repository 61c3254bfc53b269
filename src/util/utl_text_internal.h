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
  bounded_text(char* buf, u32 size) : text(buf), room(size) {
    if (room != 0) text[0] = '\0';
  }

  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (was_cut || room == 0) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(text + used, room - used, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<u32>(n) >= room - used) {
      used = room - 1;
      was_cut = true;
    } else {
      used += static_cast<u32>(n);
    }
  }

  u32 len() const { return used; }
  bool cut() const { return was_cut; }

 private:
  char* text;
  u32 room;
  u32 used = 0;
  bool was_cut = false;
};

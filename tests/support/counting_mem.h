// A memory object over malloc for value tests: counts live blocks, fills
// new blocks with a pattern (no zeroed memory by chance), aborts on a
// double or foreign free, and can be told to fail after n allocations.
#pragma once

#include <cstdlib>
#include <cstring>
#include <set>

#include "qz/mem.h"

struct TestMem {
  rt_memobj obj{};
  std::set<void*> live;
  long fail_after = -1;  // allocations that still succeed; -1: all

  TestMem() {
    obj.alloc = [](qzenv*, void* ctx, u64 n, const char*, i32) -> void* {
      auto* self = static_cast<TestMem*>(ctx);
      if (self->fail_after == 0) return nullptr;
      if (self->fail_after > 0) --self->fail_after;
      void* p = std::malloc(n == 0 ? 1 : n);
      std::memset(p, 0xA5, n);
      self->live.insert(p);
      return p;
    };
    obj.free = [](qzenv*, void* ctx, void* p) -> i32 {
      auto* self = static_cast<TestMem*>(ctx);
      if (self->live.erase(p) == 0) std::abort();
      std::free(p);
      return 0;
    };
    obj.ctx = this;
    obj.kind = RT_MEMOBJ_POOL;
  }
  ~TestMem() {
    for (void* p : live) std::free(p);
  }
  TestMem(const TestMem&) = delete;
  TestMem& operator=(const TestMem&) = delete;
  rt_memobj* m() { return &obj; }
  size_t blocks() const { return live.size(); }
};

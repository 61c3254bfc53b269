// Test fixtures of the batch tests: a memory object over malloc that
// counts live blocks and can be told to fail, typed value nodes, and a
// builder of batch packages written byte by byte from the format.
#pragma once

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dta/bdta3.h"
#include "dta/dop_data.h"
#include "op/nstr.h"
#include "support/qzenv.h"

// A pool-kind memory object whose blocks come from malloc.
struct CountingMem {
  rt_memobj obj{};
  std::set<void*> live;
  long fail_after = -1;  // allocations that still succeed; -1: all
  u64 allocated = 0;

  CountingMem() {
    obj.alloc = [](qzenv*, void* ctx, u64 n, const char*, i32) -> void* {
      auto* self = static_cast<CountingMem*>(ctx);
      if (self->fail_after == 0) return nullptr;
      if (self->fail_after > 0) --self->fail_after;
      void* p = std::malloc(n == 0 ? 1 : n);
      std::memset(p, 0xA5, n);  // no zero-filled memory by chance
      self->live.insert(p);
      self->allocated += n;
      return p;
    };
    obj.free = [](qzenv*, void* ctx, void* p) -> i32 {
      auto* self = static_cast<CountingMem*>(ctx);
      if (self->live.erase(p) == 0) std::abort();  // freed twice or never allocated
      std::free(p);
      return 0;
    };
    obj.ctx = this;
    obj.kind = RT_MEMOBJ_POOL;
  }
  ~CountingMem() {
    for (void* p : live) std::free(p);
  }
  CountingMem(const CountingMem&) = delete;
  CountingMem& operator=(const CountingMem&) = delete;
  rt_memobj* m() { return &obj; }
  size_t blocks() const { return live.size(); }
};

// Little-endian byte writer of package bodies.
struct Bytes {
  std::vector<u8> b;
  Bytes& u8_(u32 v) {
    b.push_back(static_cast<u8>(v));
    return *this;
  }
  Bytes& le(u64 v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<u8>(v >> (8 * i)));
    return *this;
  }
  Bytes& be(u64 v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<u8>(v >> (8 * i)));
    return *this;
  }
  Bytes& u16_(u32 v) { return le(v, 2); }
  Bytes& u32_(u32 v) { return le(v, 4); }
  Bytes& i64_(i64 v) { return le(static_cast<u64>(v), 8); }
  Bytes& raw(const void* p, size_t n) {
    const u8* q = static_cast<const u8*>(p);
    b.insert(b.end(), q, q + n);
    return *this;
  }
  Bytes& text(const std::string& s) { return raw(s.data(), s.size()); }
  // A string value: blank count, length, bytes.
  Bytes& str(const std::string& s, u32 blanks = 0) { return u32_(blanks).u32_(static_cast<u32>(s.size())).text(s); }
  Bytes& append(const Bytes& o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
  size_t size() const { return b.size(); }
};

// A whole package around a body: flags 0 plain, 1 zlib, 2 stream, 3 both.
inline std::vector<u8> make_pkg(u32 rows, u16 cols, const Bytes& body, u8 flags = 0) {
  std::vector<u8> payload = body.b;
  if (flags & 1) {
    uLongf n = compressBound(payload.size());
    std::vector<u8> z(n);
    if (compress(z.data(), &n, payload.data(), payload.size()) != Z_OK) std::abort();
    z.resize(n);
    payload = z;
  }
  Bytes h;
  const u32 total = static_cast<u32>(15 + payload.size());
  h.u32_(rows).u16_(cols).u32_(total).u32_((flags & 1) ? static_cast<u32>(body.size()) : total).u8_(flags);
  h.raw(payload.data(), payload.size());
  return h.b;
}

inline dop_int int_node(u32 state, i32 v) { return dop_int{state, v}; }

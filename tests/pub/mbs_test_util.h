// Helpers of the multi-byte library tests: byte texts written in hex,
// exact-size buffers (a read or write one past the end trips the address
// sanitizer), a fixture that switches the character set, and a memory
// object that counts its blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "calc/calc_var.h"
#include "knl/rt_memobj.h"
#include "pub/mbs.h"

namespace mbs_test {

// "61 E4 B8" -> the three bytes.
inline std::string hx(const char* text) {
  std::string out;
  const char* p = text;
  while (*p) {
    if (*p == ' ') {
      p++;
      continue;
    }
    out.push_back(static_cast<char>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    p += 2;
  }
  return out;
}

// A heap block of exactly the bytes given, nothing after them.
struct Exact {
  std::unique_ptr<char[]> buf;
  u32 n;
  explicit Exact(const std::string& s) : buf(new char[s.size() ? s.size() : 1]), n(static_cast<u32>(s.size())) {
    std::memcpy(buf.get(), s.data(), s.size());
  }
  char* p() { return buf.get(); }
  std::string str() const { return std::string(buf.get(), n); }
};

enum : i32 { GB = 0, UTF8 = 1, KR = 2 };

inline const char* cs_name(i32 cs) { return cs == GB ? "GB18030" : cs == UTF8 ? "UTF8" : "Korean"; }

// Switches the character set and case settings and fills the dispatch;
// the defaults come back after each test.
class MbsTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = global_calc_var; }
  void TearDown() override {
    global_calc_var = saved_;
    qz_init_mb_char_fun(nullptr);
    qz_init_mb_char_fun_ex();
  }
  static void use(i32 cs, i32 case_sensitive = 0, i32 enhanced = 1) {
    global_calc_var.char_code = cs;
    global_calc_var.case_sensitive = case_sensitive;
    global_calc_var.case_conversion_enhanced = enhanced;
    qz_init_mb_char_fun(nullptr);
    qz_init_mb_char_fun_ex();
  }

 private:
  calc_var saved_{};
};

// A pool-like memory object: every block is recorded, single frees are
// allowed; fail_after makes the n-th and later allocations fail.
struct CountingObj {
  rt_memobj obj{};
  std::set<void*> live;
  int allocs = 0;
  int fail_after = -1;
  const char* expect_file = "pub/mbs";  // null: any source tag

  CountingObj() {
    obj.alloc = [](qzenv*, void* ctx, u64 size, const char* file, i32) -> void* {
      auto* self = static_cast<CountingObj*>(ctx);
      if (self->expect_file) {
        EXPECT_STREQ(file, self->expect_file);
      }
      if (self->fail_after >= 0 && self->allocs >= self->fail_after) return nullptr;
      self->allocs++;
      void* p = std::malloc(size);
      self->live.insert(p);
      return p;
    };
    obj.free = [](qzenv*, void* ctx, void* p) -> i32 {
      auto* self = static_cast<CountingObj*>(ctx);
      EXPECT_EQ(self->live.erase(p), 1u);
      std::free(p);
      return 0;
    };
    obj.ctx = this;
    obj.kind = 2;
  }
  ~CountingObj() {
    for (void* p : live) std::free(p);
  }
  rt_memobj* get() { return &obj; }
};

}  // namespace mbs_test

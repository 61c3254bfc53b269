// Helpers of the character-set tests.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "charset/charset.h"

namespace cstest {

struct Out {
  i32 ret;
  std::string bytes;
  u64 chars, used, written;
};

using Conv = i32 (*)(const void*, u64, i32, void*, u64, u64*, u64*, u64*);

// Runs a converter f(src, len, dst, room, chars, used, written) on a copy of
// src of exactly its length into a destination of exactly room bytes, so
// that the address checker sees any access outside them; a destination byte
// past the reported count that changed makes the result 0x7777.
template <class F>
inline Out run_exact(F f, const std::string& src, u64 room) {
  std::vector<char> in(src.begin(), src.end()), out(room, '\x5A');
  Out o{};
  o.ret = f(in.empty() ? "" : in.data(), in.size(), out.empty() ? nullptr : out.data(), room, &o.chars, &o.used,
            &o.written);
  o.bytes.assign(out.data(), std::min<u64>(o.written, room));
  for (u64 i = o.written; i < room; i++)
    if (out[i] != '\x5A') o.ret = 0x7777;
  return o;
}

inline Out run(Conv f, const std::string& src, i32 id, u64 room) {
  return run_exact(
      [&](const void* s, u64 n, void* d, u64 r, u64* c, u64* u, u64* w) { return f(s, n, id, d, r, c, u, w); }, src,
      room);
}

// A converter f run on src into room bytes, against its run with ample room
// (whole): a room that holds the whole output gives the whole result (the
// same code, even when the text ends inside a character); a smaller one
// stops with 101 after a prefix of it in whole characters, and the rest of
// the source gives the rest.
inline void expect_prefix(Conv f, const std::string& src, i32 id, const Out& whole, u64 room) {
  // The context is built only for a failure: this runs in sweeps.
  auto where = [&] { return testing::Message() << "id " << id << " room " << room << " " << testing::PrintToString(src); };
  Out part = run(f, src, id, room);
  ASSERT_NE(part.ret, 0x7777) << where();
  if (room >= whole.written) {
    ASSERT_EQ(part.ret, whole.ret) << where();
    ASSERT_EQ(part.bytes, whole.bytes) << where();
    ASSERT_EQ(part.chars, whole.chars) << where();
    ASSERT_EQ(part.used, whole.used) << where();
    return;
  }
  ASSERT_EQ(part.ret, 101) << where();
  ASSERT_EQ(whole.bytes.compare(0, part.written, part.bytes), 0) << where();
  Out rest = run(f, src.substr(part.used), id, 4 * src.size() + 8);
  ASSERT_EQ(rest.ret, whole.ret) << where();
  ASSERT_EQ(part.bytes + rest.bytes, whole.bytes) << where();
  ASSERT_EQ(part.chars + rest.chars, whole.chars) << where();
}

// Rooms of exactly the whole output and of one byte less.
inline void expect_exact_rooms(Conv f, const std::string& src, i32 id, const Out& whole) {
  expect_prefix(f, src, id, whole, whole.written);
  if (whole.written > 0) expect_prefix(f, src, id, whole, whole.written - 1);
}

// What a row of a converter table expects.
struct Want {
  i32 ret;
  std::string out;
  u64 chars, used;
};

inline void expect_out(const Out& o, const Want& w) {
  EXPECT_EQ(o.ret, w.ret);
  EXPECT_EQ(o.bytes, w.out);
  EXPECT_EQ(o.chars, w.chars);
  EXPECT_EQ(o.used, w.used);
}

// A row of a table of converters that take a code-page id.
struct Case {
  i32 id;
  std::string src;
  u64 room;
  Want want;
};

// The system converter, as an outside reference.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != (iconv_t)-1; }
  // true with the converted bytes when the whole input converts.
  bool conv(const std::string& in, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::vector<char> buf(in.size() * 4 + 64);
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = buf.data();
    size_t ol = buf.size();
    if (iconv(cd_, &ip, &il, &op, &ol) == (size_t)-1 || il != 0) return false;
    if (iconv(cd_, nullptr, nullptr, &op, &ol) == (size_t)-1) return false;
    out.assign(buf.data(), op - buf.data());
    return !out.empty();
  }

 private:
  iconv_t cd_;
};

inline std::string packed(u32 v) {
  std::string s;
  for (int sh = 24; sh >= 0; sh -= 8)
    if ((v >> sh) & 0xFF || !s.empty()) s.push_back((char)((v >> sh) & 0xFF));
  return s;
}

inline std::string units(std::initializer_list<u16> list) {
  std::string s(list.size() * 2, '\0');
  size_t i = 0;
  for (u16 x : list) memcpy(&s[2 * i++], &x, 2);
  return s;
}

}  // namespace cstest

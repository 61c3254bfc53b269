// Helpers of the character-set tests.
#pragma once

#include <iconv.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "charset/charset.h"

namespace cstest {

struct Out {
  i32 ret;
  std::string bytes;
  u64 chars, used, written;
};

using Conv = i32 (*)(const void*, u64, i32, void*, u64, u64*, u64*, u64*);

inline Out run(Conv f, const std::string& src, i32 id, u64 room) {
  std::string buf(room + 8, '\x5A');
  Out o{};
  o.ret = f(src.data(), src.size(), id, buf.data(), room, &o.chars, &o.used, &o.written);
  o.bytes = buf.substr(0, o.written);
  // Nothing is written past what the counts report.
  for (u64 i = o.written; i < room; i++)
    if (buf[i] != '\x5A') o.ret = 0x7777;
  return o;
}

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
    char buf[64];
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = buf;
    size_t ol = sizeof buf;
    if (iconv(cd_, &ip, &il, &op, &ol) == (size_t)-1 || il != 0) return false;
    if (iconv(cd_, nullptr, nullptr, &op, &ol) == (size_t)-1) return false;
    out.assign(buf, op - buf);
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

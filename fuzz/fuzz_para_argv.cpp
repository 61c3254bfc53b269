// Feeds argument vectors (the input split at NUL bytes) to the argument
// analysis over a table of every parameter type, and each piece to the
// argument decoder.  The message stays terminated inside its buffer and no
// text target is written past its length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/utl_para.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<char> g_key(UTL_PARA_KEY_SIZE), g_value(UTL_PARA_VALUE_MAX + 1);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> parts(1, "qzserver");
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  parts.push_back(cur);
  for (const auto& p : parts) utl_decode_argv(p.c_str(), g_key.data(), g_value.data(), "qzcssm");

  u32 u32v = 0;
  u64 u64v = 0, chk = 0;
  i32 flag = 0;
  u16 small = 0;
  char text[17 + 8];
  std::memset(text, 0x5A, sizeof text);
  utl_para_desc rows[] = {
      {"A", UTL_PARA_U32, 100, 1, &u32v, "9", {}, 0},
      {"B", UTL_PARA_U64, ~0ull, 0, &u64v, nullptr, {}, 0},
      {"C", UTL_PARA_BOOL, 1, 0, &flag, "1", {}, 0},
      {"D", UTL_PARA_TEXT, 16, 0, text, "x", {}, 0},
      {"E", UTL_PARA_U16, 65535, 0, &small, "0x10", {}, 0},
      {"F", UTL_PARA_U64_CHECKED, 50, 0, &chk, nullptr, {}, 0},
      {"G", 9, 0, 0, nullptr, nullptr, {}, 0},
  };
  std::vector<char*> argv;
  for (auto& p : parts) argv.push_back(p.data());
  char msg[64];
  utl_analyse_para_fun(rows, 7, static_cast<i32>(argv.size()), argv.data(), msg, sizeof msg);
  check(std::memchr(msg, '\0', sizeof msg) != nullptr);
  for (size_t i = 17; i < sizeof text; ++i) check(text[i] == 0x5A);
  return 0;
}

// Helpers of the number-format tests: a format compiled in a heap over a
// stack block, and a guard that switches the multi-byte character set.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "calc/num_fmt.h"
#include "qz/calc.h"
#include "qz/mbs.h"

struct CompiledFmt {
  alignas(8) unsigned char block[NUM_FMT_HEAP_SIZE];
  mem_heap* heap = nullptr;
  num_fmt* fmt = nullptr;
  num_fmt_ctx* ctx = nullptr;
  i32 rc = 0;
  char group_before = 0;

  explicit CompiledFmt(const std::string& text, const char* num_chars = nullptr, const char* nls = nullptr,
                       i32 for_output = 1) {
    heap = mem_heap_create_low2(nullptr, nullptr, nullptr, sizeof(block), block, __FILE__, __LINE__, 1, 0);
    rc = num_fmt_compile(nullptr, heap, text.data(), static_cast<i32>(text.size()), num_chars, nls,
                         nls == nullptr ? 0 : static_cast<i32>(std::strlen(nls)), for_output, &fmt, &ctx,
                         &group_before);
  }
  ~CompiledFmt() { mem_heap_free(nullptr, heap); }
  CompiledFmt(const CompiledFmt&) = delete;
  CompiledFmt& operator=(const CompiledFmt&) = delete;
};

// Runs a block with the multi-byte functions of one character set
// (0 GB18030, 1 UTF-8), then restores the previous ones.
struct CharsetGuard {
  i32 saved_code = global_calc_var.char_code;
  qz_mb_char_len_ex_fun saved_ex = qz_mb_char_len_f_ex;
  qz_mb_char_len_fun saved_len = qz_mb_char_len_f;
  explicit CharsetGuard(i32 code) {
    global_calc_var.char_code = code;
    qz_mb_char_len_f_ex = code == 1 ? qz_utf8_char_len_ex : qz_gb18030_char_len_ex;
    qz_mb_char_len_f = code == 1 ? qz_utf8_char_len : qz_gb18030_char_len;
  }
  ~CharsetGuard() {
    global_calc_var.char_code = saved_code;
    qz_mb_char_len_f_ex = saved_ex;
    qz_mb_char_len_f = saved_len;
  }
};

// Runs a block in one compatibility mode, then restores the previous one.
struct CompatMode {
  i32 saved = global_calc_var.compatible_mode;
  explicit CompatMode(i32 mode) { global_calc_var.compatible_mode = mode; }
  ~CompatMode() { global_calc_var.compatible_mode = saved; }
};

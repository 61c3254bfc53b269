// Small helpers of the decimal tests: values from text, text of values,
// stored bytes, and a guard that restores the working length.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calc/calc_var.h"
#include "calc/xdec.h"

inline xdec D(const char* text) {
  xdec v;
  i32 rc = xdec_from_char(&v, text, static_cast<i32>(std::strlen(text)));
  EXPECT_GE(rc, 0) << "parse of " << text;
  return v;
}

inline std::string S(const xdec& v) {
  char buf[256];
  i32 len = 0;
  i32 rc = xdec_to_char2(&v, buf, 250, &len);
  if (rc != 0) return "<error " + std::to_string(rc) + ">";
  return std::string(buf, static_cast<size_t>(len));
}

inline std::vector<u8> B(const xdec& v) { return std::vector<u8>(v.value, v.value + v.len); }

// Runs a block with DECIMAL_ENHANCED off (working length 20), then restores.
struct WorkLen20 {
  i32 saved = global_calc_var.xdec_enhanced;
  WorkLen20() {
    global_calc_var.xdec_enhanced = 0;
    xdec_sys_init(nullptr);
  }
  ~WorkLen20() {
    global_calc_var.xdec_enhanced = saved;
    xdec_sys_init(nullptr);
  }
};

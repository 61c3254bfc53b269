// Date-format models on arbitrary bytes: a format text compiled for every
// kind and compatibility mode, text read with the model (on the fast path
// when it has a shape, and by the interpreter through a copy without the
// shape), and a value written with it.
//
// Layout: byte 0 the kind (bits 0-2) and the name language (bits 3-4);
// byte 1 the compile mode (low nibble) and the read mode (high nibble);
// byte 2 settings (strict flag, fast restrict, QZ6 HH, format type 1,
// name charset); byte 3 the format length; the format text; 13 bytes of a
// value (read unchecked, as stored bytes may be); the rest is the text
// read, each in a heap block of exactly its length.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calc/calc_var.h"
#include "calc/dfm.h"
#include "knl/mem_heap.h"

namespace {

const u16 DTYPES[8] = {QZ_DT_DATETIME2, QZ_DT_DATE, QZ_DT_TIME, QZ_DT_TIME, QZ_DT_DATETIME, QZ_DT_DATETIME_TZ,
                       QZ_DT_TIME, QZ_DT_TIME_TZ};
const i32 CHARSETS[4] = {0, 1, 2, 1000};

void check_read(i32 rc, const qztime& v) {
  if (rc != 0) return;
  if (qztime_datetime_validate(nullptr, v) != 0 || qztime_tz_validate(v.tz) != 0) abort();
}

i32 read_one(const dfm* model, const char* text, u32 len, i32 mode, u16 dtype, qztime* v) {
  qztime_info info;
  qztime_info_set(nullptr, &info, dtype);
  qztime_info_adjust_comp_mode(&info, mode);
  const bool zone = dtype == QZ_DT_TIME_TZ || dtype == QZ_DT_DATETIME_TZ || dtype == QZ_DT_DATETIME2_TZ;
  return zone ? char_to_datetime_tz_simple_with_alen(nullptr, text, len, model, &info, v)
              : char_to_date_simple_with_alen(nullptr, text, len, model, &info, v);
}

void read_both(const dfm* model, const char* text, u32 len, i32 mode, u16 dtype) {
  qztime v, w;
  std::memset(&v, 0, sizeof v);
  std::memset(&w, 0, sizeof w);
  i32 rc = read_one(model, text, len, mode, dtype, &v);
  check_read(rc, v);
  // The straight-line lanes give exactly what the general readers give.
  dfm_lanes_enabled = false;
  const i32 rc2 = read_one(model, text, len, mode, dtype, &w);
  dfm_lanes_enabled = true;
  if (rc != rc2 || (rc == 0 && std::memcmp(&v, &w, sizeof v) != 0)) abort();
  if (model->fast_shape == -1) return;
  dfm slow = *model;
  slow.fast_shape = -1;
  rc = read_one(&slow, text, len, mode, dtype, &v);
  check_read(rc, v);
}

void write_value(const dfm* model, const u8* raw, u16 dtype) {
  qztime v;
  std::memcpy(&v, raw, sizeof v);
  qztime_info info;
  qztime_info_set(nullptr, &info, dtype);
  const u32 widest = dfm_model_text_max(model);
  std::vector<char> buf(widest + 1);
  if (dfm_char_get_low(nullptr, &info, &v, model, raw[0] & 1, buf.data()) == 0 && strlen(buf.data()) > widest)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const u16 kind = data[0] & 7;
  const i32 lang = std::array<i32, 4>{0, 1, 3, 2}[data[0] >> 3 & 3];
  const i32 compile_mode = (data[1] & 15) % 9, read_mode = (data[1] >> 4) % 9;
  const u8 flags = data[2];
  const u32 flen = data[3];
  if (size < 4 + flen + sizeof(qztime)) return 0;
  const std::vector<char> fmt(data + 4, data + 4 + flen);
  const u8* raw = data + 4 + flen;
  const std::vector<char> text(raw + sizeof(qztime), data + size);

  const calc_var saved = global_calc_var;
  global_calc_var.compatible_mode = compile_mode;
  global_calc_var.datetime_strict_flag = flags & 1;
  global_calc_var.datetime_fast_restrict = flags >> 1 & 1;
  global_calc_var.qz6_todate_fmt = flags >> 2 & 1;
  global_calc_var.oracle_date_fmt = flags >> 3 & 1;
  mem_heap* heap = mem_heap_create_low2(nullptr, nullptr, nullptr, 1024, nullptr, __FILE__, __LINE__, 1, 0);
  dfm* model = nullptr;
  const u16 prec = flags >> 6 == 3 ? DFM_NO_PREC : static_cast<u16>(flags >> 6) * 3;
  const i32 rc = parse_date_fmt_lang_with_len(nullptr, fmt.empty() ? nullptr : fmt.data(), flen, heap, lang,
                                              CHARSETS[flags >> 4 & 3], prec, '.', kind, (flags >> 5 & 1) ? 1 : 6,
                                              &model);
  if (rc == 0) {
    global_calc_var.compatible_mode = read_mode;
    const u16 dtype = DTYPES[kind];
    const char* t = text.empty() ? reinterpret_cast<const char*>(data + size) : text.data();
    read_both(model, t, static_cast<u32>(text.size()), read_mode, dtype);
    dfm_set_msec(model, static_cast<i16>(static_cast<i32>(raw[1] % 11) - 1));
    write_value(model, raw, dtype);
  }
  mem_heap_free(nullptr, heap);
  global_calc_var = saved;
  return 0;
}

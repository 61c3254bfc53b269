// Row printing and unload-tool output: a value, a tuple or a key on the
// console, a field-by-field dump to the console or a file, the unload
// tool's tolerant record reader that also counts the bytes the fields
// occupy, and its line writer ("|" between values, in-row LOB bytes moved
// to the caller's LOB buffer with a file:offset:length reference).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "dta/tuple4.h"
#include "os/os_open.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ntype.h"
#include "qz/os.h"
#include "qz/row.h"
#include "qz/time.h"
#include "qz/xdec.h"

using namespace tuple4_detail;

namespace {

// Text printed through a buffer of this size is cut to TEXT_BUF - 1 bytes to leave room for the
// terminator.
constexpr u32 TEXT_BUF = TUPLE4_SCRATCH;

// The cast is unchecked, so F must be the signature that belongs to the slot. A slot can be empty;
// the callers here test for null before calling.
template <class F>
F hook(int slot) {
  return reinterpret_cast<F>(global_dta_hook.slot[slot]);
}

// These accessors reinterpret the value without checking it. The type code must have been tested
// first, and the value must not be NULL.
const nstr* str_of(const dop_data* v) { return reinterpret_cast<const nstr*>(v); }
i32 int_of(const dop_data* v) { return reinterpret_cast<const dop_int*>(v)->value; }
i64 i64_of(const dop_data* v) { return reinterpret_cast<const dop_int64*>(v)->value; }
const xdec* dec_of(const dop_data* v) { return reinterpret_cast<const xdec*>(reinterpret_cast<const dop_dec*>(v)->value); }
const qztime* time_of(const dop_data* v) {
  return reinterpret_cast<const qztime*>(reinterpret_cast<const dop_datetime*>(v)->value);
}

// These groups decide which accessor reads a value, so adding a code to a group also asserts that
// its values have that group's layout.
bool is_text_kind(u16 c) { return c <= 2 || c == 17 || c == 18; }
bool is_small_int(u16 c) { return c == 3 || c == 5 || c == 6 || c == 7 || c == 13; }
bool is_dec(u16 c) { return c == 9 || c == 24 || c == 25; }
bool is_dt(u16 c) { return c == 14 || c == 15 || c == 16 || c == 22 || c == 23 || c == 26 || c == 27; }
bool is_lob(u16 c) { return c == NTYPE_BLOB || c == NTYPE_CLOB; }

// Works on a local copy of the stored bytes, and yields an empty string when the conversion fails,
// so out is terminated on that path too.
void rowid_text(const dop_data* v, char* out, u32 cap) {
  qzrd r;
  std::memcpy(&r, reinterpret_cast<const dop_rowid*>(v)->value, sizeof r);
  if (qzrd_base64_from_qzrd(r, out, cap) < 0) out[0] = '\0';
}

// Assembled byte by byte, so neither the pointer's alignment nor the machine's byte order matters:
// bytes 01 02 00 00 give 513.
u32 le32(const u8* p) { return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24; }
u16 le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
u64 le64(const u8* p) { return u64{le32(p)} | u64{le32(p + 4)} << 32; }

}  // namespace

QZ_API void tuple4_dop_data_print(const dop_data* v, u16 code) {
  // The state is checked before the type because a NULL, MIN or MAX value has no payload to
  // format.
  switch (v->state) {
    case 0: case 8: aq_printf_inner("NULL "); return;
    case 3: aq_printf_inner("NULL2 "); return;
    case 5: aq_printf_inner("SQL_MIN "); return;
    case 6: aq_printf_inner("SQL_MAX "); return;
    default: break;
  }
  char buf[128];
  if (is_text_kind(code)) {
    // The length bounds the print, so the string needs no terminator. An empty string shows as a
    // dash, which keeps it distinct from NULL.
    const nstr* s = str_of(v);
    if (s->len == 0)
      aq_printf_inner("- ");
    else
      aq_printf_inner("%.*s  ", static_cast<int>(s->len), reinterpret_cast<const char*>(s->data));
  } else if (is_small_int(code)) {
    aq_printf_inner("%d  ", int_of(v));
  } else if (code == NTYPE_BIGINT) {
    aq_printf_inner("%lld  ", static_cast<long long>(i64_of(v)));
  } else if (is_dec(code)) {
    i32 n = 0;
    if (xdec_to_char(dec_of(v), buf, 100, &n) < 0) buf[0] = '\0';
    aq_printf_inner("%s  ", buf);
  } else if (code == 10) {
    aq_printf_inner("%f  ", static_cast<double>(reinterpret_cast<const dop_float*>(v)->value));
  } else if (code == 11) {
    aq_printf_inner("%f  ", reinterpret_cast<const dop_double*>(v)->value);
  } else if (is_dt(code)) {
    buf[0] = '\0';
    (void)qztime_to_char(nullptr, time_of(v), code, -1, buf);
    aq_printf_inner("%s", buf);
  } else if (code == NTYPE_ROWID) {
    rowid_text(v, buf, sizeof buf);
    aq_printf_inner("%s  ", buf);
  } else {
    // Types without a branch above, LOBs and intervals among them, show only this placeholder.
    aq_printf_inner("--  ");
  }
}

QZ_API void tuple4_print_simple(const tuple4* tuple, const tuple4_row_desc* desc) {
  // The trailing two fields are left out, and a third when bigint_sys is set: with 6 fields and
  // bigint_sys nonzero, fields 0 to 2 are printed.
  const i32 end = i32{tuple->n_flds} - 2 - (desc->bigint_sys != 0 ? 1 : 0);
  for (i32 i = 0; i < end; ++i) {
    const u16 f = static_cast<u16>(i);
    u16 code;
    // In an object table, fields past the declared columns have no column entry to take a type
    // from. The first is typed VARBINARY unless oid_absent is set, and the rest BLOB.
    if (desc->obj_table == 1 && f >= desc->n_cols)
      code = f == desc->n_cols && desc->oid_absent == 0 ? u16{NTYPE_VARBINARY} : u16{NTYPE_BLOB};
    else
      code = tuple4_get_nth_fld_ntype(desc, f)->code;
    tuple4_dop_data_print(tuple->home[f], code);
  }
}

QZ_API void tuple4_key_print_simple(const tuple4_key* key, const tuple4_row_desc* desc) {
  // Key items are in key order, not column order, so each type is found through the key's col_no.
  // The loop stops at the shorter of the two counts, which allows a key holding only leading
  // fields.
  for (u16 i = 0; i < desc->n_keys && i < key->n_flds; ++i)
    tuple4_dop_data_print(key->items[i].value, desc->cols[desc->keys[i].col_no].type.code);
}

QZ_API void tuple4_print(qzenv* env, const tuple4* tuple, const tuple4_row_desc* desc, i32 to_file, const char* path) {
  FILE* out = stdout;
  if (to_file != 0) {
    // Appends to an existing dump and falls back to creating the file. Without a path, or when
    // both opens fail, nothing is printed and no error is reported.
    out = path != nullptr ? os_fopen_gate(path, "a+") : nullptr;
    if (out == nullptr && path != nullptr) out = os_fopen_gate(path, "w");
    if (out == nullptr) return;
  }
  // A failed allocation is tolerated: only text fields need this buffer, and they are skipped when
  // it is missing.
  char* text = static_cast<char*>(os_malloc(TEXT_BUF));
  aq_fprintf_inner(out, "=============================\n");
  aq_fprintf_inner(out, "----tuple has %d fields-----\n", tuple->n_flds);
  for (i32 i = 0; i + 2 < tuple->n_flds; ++i) {
    const u16 f = static_cast<u16>(i);
    const ntype* t = tuple4_get_nth_fld_ntype(desc, f);
    if (t == nullptr) continue;
    const char* name = ntype_to_name(env, t);
    if (name == nullptr) name = "";
    const dop_data* v = tuple->home[f];
    const u16 c = t->code;
    char small[QZ_IV_TEXT_SIZE + QZ_DT_TEXT_SIZE];
    // Branches that need a converted string set this and share the print at the end of the loop;
    // the others print their own line and leave it null.
    const char* shown = nullptr;
    if (DOP_IS_NULL(v->state)) {
      aq_fprintf_inner(out, "-----tuple %d field type is %8s, value:  null-------\n", i, name);
    } else if (is_text_kind(c)) {
      if (text == nullptr) continue;
      const u32 n = str_of(v)->len < TEXT_BUF - 1 ? str_of(v)->len : TEXT_BUF - 1;
      std::memcpy(text, str_of(v)->data, n);
      text[n] = '\0';
      shown = text;
    } else if (is_small_int(c)) {
      aq_fprintf_inner(out, "-----tuple %d field type is %8s, value:  %d-------\n", i, name, int_of(v));
    } else if (c == NTYPE_BIGINT) {
      aq_fprintf_inner(out, "-----tuple %d field type is %8s, value:  %lld-------\n", i, name,
                       static_cast<long long>(i64_of(v)));
    } else if (is_dec(c) || c == 10 || c == 11) {
      i32 code = 0;
      const double d = is_dec(c) ? xdec_get_double(env, dec_of(v), &code, 0)
                       : c == 10 ? static_cast<double>(reinterpret_cast<const dop_float*>(v)->value)
                                 : reinterpret_cast<const dop_double*>(v)->value;
      aq_fprintf_inner(out, "-----tuple %d field type is %8s, value:  %f-------\n", i, name, d);
    } else if (is_lob(c)) {
      const u8* loc = str_of(v)->data;
      // The out-of-row branch reads up to the 4-byte page number at offset 17, hence 21 bytes.
      if (str_of(v)->len < 21) continue;  // not a locator
      aq_fprintf_inner(out, "-----tuple %d field type is %8s, row_flag: %d-------\n", i, name, loc[0]);
      if (loc[0] == 1) {
        aq_fprintf_inner(out, "-----inrow lob, len: %d-------\n", static_cast<i32>(le32(loc + 9)));
      } else {
        // Flag 4 locators of at least 47 bytes carry a 64-bit length in bytes 39 to 46. Others use
        // the 32-bit length at offset 9.
        const long long len = loc[0] == 4 && str_of(v)->len >= 47 ? static_cast<long long>(le64(loc + 39))
                                                              : static_cast<long long>(static_cast<i32>(le32(loc + 9)));
        aq_fprintf_inner(out, "-----outrow lob, len: %lld, group_id: %d, file_id: %d, page_no: %d-------\n", len,
                         le16(loc + 13), le16(loc + 15), static_cast<i32>(le32(loc + 17)));
      }
    } else if (is_dt(c)) {
      // The conversion's result is ignored, so the buffer is emptied first to keep stale bytes
      // from an earlier field out of the output.
      small[0] = '\0';
      (void)qztime_to_char(env, time_of(v), c, t->scale, small);
      shown = small;
    } else if (c == 20 || c == 21) {
      small[0] = '\0';
      if (c == 20)
        (void)qz_interval_ym_to_char(reinterpret_cast<const interval_ym*>(reinterpret_cast<const dop_ivym*>(v)->value),
                                     small, 0);
      else
        (void)qz_interval_dt_to_char(reinterpret_cast<const interval_dt*>(reinterpret_cast<const dop_ivdt*>(v)->value),
                                     small, 0);
      shown = small;
    } else if (c == NTYPE_ROWID) {
      rowid_text(v, small, sizeof small);
      shown = small;
    }
    if (shown != nullptr)
      aq_fprintf_inner(out, "-----tuple %d field type is %8s, value:  %s-------\n", i, name, shown);
  }
  aq_fprintf_inner(out, "=============================\n");
  os_free(text);
  // Only a stream opened above is closed; stdout must stay open for the rest of the process.
  if (to_file != 0) (void)std::fclose(out);
}

namespace {

i32 push(qzenv* env, i32 rc, const char* name) {
  qzerr_stk_push(env, rc, name, 5);
  return rc;
}

}  // namespace

// Builds a tuple from a stored record and adds the bytes its fields occupy to *used, which the
// caller must initialise. On failure it returns null with *rc set, frees the tuple and leaves
// *used unchanged. On success the tuple is the caller's to free.
QZ_API tuple4* tuple4_from_nrec_for_qzdul(qzenv* env, rt_memobj* mem, const u8* rec, const tuple4_row_desc* desc,
                                          u16* used, i32* rc) {
  const char* const name = "tuple4_from_nrec_for_qzdul";
  *rc = 0;
  // The record length is 15 bits, high byte first, with the top bit masked off: bytes 0x81 0x20
  // give 288. It is checked against the descriptor before anything is allocated.
  const u32 len_rec = (u32{rec[0] & 0x7Fu} << 8) | rec[1];
  if (len_rec > desc->max_rec_len) {
    *rc = EC_DATA_TYPE_MISMATCH;
    return nullptr;
  }
  tuple4* t = tuple4_space_create(env, mem, desc);
  if (t == nullptr) {
    *rc = EC_OUT_OF_MEMORY;
    return nullptr;
  }
  auto* scratch = static_cast<u8*>(alloc(env, mem, TUPLE4_SCRATCH, __LINE__));
  // Shared exit for failures after the tuple exists: it releases both scratch and tuple. Returning
  // directly from the loop would leak them.
  auto fail = [&](i32 code, bool pushed) -> tuple4* {
    *rc = pushed ? push(env, code, name) : code;
    give_back(env, mem, scratch);
    tuple4_free(env, mem, t, desc);
    return nullptr;
  };
  if (scratch == nullptr) return fail(EC_OUT_OF_MEMORY, false);
  auto start = hook<tuple4_fld_locate_fn>(TUPLE4_HOOK_FLD_LOCATE);
  auto next = hook<tuple4_fld_next_fn>(TUPLE4_HOOK_FLD_NEXT);
  // Remembers the last variable-length column located, its offset and its second value; 0xFFFE in
  // the first slot means none yet. The next variable column resumes from there instead of walking
  // the record again.
  u16 cursor[3] = {0xFFFE, 0xFFFF, 0xFFFF};
  u32 count = *used;
  for (u16 j = 0; j < desc->n_cols; ++j) {
    const tuple4_col& col = desc->cols[j];
    const bool var = col.fixed_off == 0xFFFF;
    u16 len = TUPLE4_SCRATCH, second = 0, off = 0xFFFF;
    i32 oor = 0;
    const u8* b = nullptr;
    // Fixed columns are located directly, as is the first variable one, since there is no cursor
    // to resume from. Each path checks only the hook it needs.
    if (!var || cursor[0] == 0xFFFE || j < cursor[0]) {
      if (start == nullptr) return fail(EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, true);
      b = start(env, desc, rec, j, scratch, &off, &len, &second, &oor, 0);
    } else {
      if (next == nullptr) return fail(EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, true);
      b = next(env, desc, rec, j, scratch, &len, cursor[0], cursor[1], cursor[2], &off, &second, &oor, 0);
    }
    if (var) {
      // Without an offset the cursor could not be advanced, so later variable columns could not be
      // found either.
      if (off == 0xFFFF) return fail(EC_DATA_TYPE_MISMATCH, false);
      if (cursor[0] == 0xFFFE || j > cursor[0]) {
        cursor[0] = j;
        cursor[1] = off;
        cursor[2] = second;
      }
    }
    const bool null = len == DOP_REC_FLD_NULL;
    if (!null && b == nullptr) return fail(EC_DATA_TYPE_MISMATCH, true);
    if (null) {
      // A NULL in a fixed column still counts at its full width; a NULL variable column adds
      // nothing.
      if (!var) count += fixed_width(col.type);
      continue;
    }
    // A variable value has a length prefix of one byte up to 127 and two beyond, so a 200-byte
    // value counts 202.
    if (var) count += len <= 127 ? 1 : 2;
    // For an encrypted column the count takes second instead of len.
    count += col.encrypted != 0 ? second : len;
    // The value is already counted, but nothing is filled in, so the field keeps the state it had
    // when the tuple was created.
    if (len == 0) continue;
    if (is_lob(col.type.code) && b[0] != 1 && b[0] != 4) continue;  // out-of-row locator: left NULL
    const i32 r = tuple4_fill_fld_data_low(env, j, j, t->home, t->working, rec, mem, desc, -1, t->home[j], b, len, oor);
    if (r < 0) return fail(r, true);
  }
  *used = static_cast<u16>(count);
  give_back(env, mem, scratch);
  return t;
}

namespace {

// Appends to the caller's line.
struct line_out {
  char* line;
  u32* len;
  // Advances the caller's own counter and writes no terminator. No capacity is passed in, so the
  // line buffer must have room for the entire row.
  void add(const char* s, u32 n) {
    std::memcpy(line + *len, s, n);
    *len += n;
  }
  void add(const char* s) { add(s, static_cast<u32>(std::strlen(s))); }
};

}  // namespace

// Writes one row to the line and appends its in-row LOB bytes to lob_buf. On an error inside the
// loop, the line and LOB counters keep what earlier columns added, so a caller that retries must
// reset them.
QZ_API i32 tuple4_print_qzdul_file(qzenv* env, rt_memobj* mem, const tuple4* tuple, const tuple4_row_desc* desc,
                                   char* line, u32* line_len, const char* lob_file, u8* lob_buf, u32* lob_buf_len,
                                   i64* lob_file_offset) {
  line_out out{line, line_len};
  const u32 start_len = *line_len;
  char* text = static_cast<char*>(alloc(env, mem, TEXT_BUF, __LINE__));
  if (text == nullptr) return EC_OUT_OF_MEMORY;
  i32 result = 0;
  for (u16 i = 0; i < desc->n_cols; ++i) {
    const u16 c = tuple4_get_nth_fld_ntype(desc, i)->code;
    const dop_data* v = tuple->home[i];
    // These types write neither a value nor a separator, so a line can hold fewer entries than the
    // table has columns.
    if (c == 4 || c > 28) continue;
    if (DOP_IS_NULL(v->state)) {
      out.add("null|");
      continue;
    }
    char small[QZ_IV_TEXT_SIZE + QZ_DT_TEXT_SIZE + 2];
    if (is_text_kind(c)) {
      const u32 n = str_of(v)->len < TEXT_BUF - 1 ? str_of(v)->len : TEXT_BUF - 1;
      std::memcpy(text, str_of(v)->data, n);
      text[n] = '\0';
      out.add(text);
      out.add("|");
    } else if (is_small_int(c)) {
      (void)std::snprintf(small, sizeof small, "%d|", int_of(v));
      out.add(small);
    } else if (c == NTYPE_BIGINT) {
      (void)std::snprintf(small, sizeof small, "%lld|", static_cast<long long>(i64_of(v)));
      out.add(small);
    } else if (is_dec(c) || c == 10 || c == 11) {
      i32 code = 0;
      const double d = is_dec(c) ? xdec_get_double(env, dec_of(v), &code, 0)
                       : c == 10 ? static_cast<double>(reinterpret_cast<const dop_float*>(v)->value)
                                 : reinterpret_cast<const dop_double*>(v)->value;
      // A double's fixed text can be 300+ characters.
      char num[400];
      (void)std::snprintf(num, sizeof num, "%f|", d);
      out.add(num);
    } else if (is_dt(c)) {
      small[0] = '\0';
      (void)qztime_to_char(env, time_of(v), c, tuple4_get_nth_fld_ntype(desc, i)->scale, small);
      out.add(small);
      out.add("|");
    } else if (c == 20) {
      small[0] = '\0';
      (void)qz_interval_ym_to_char(reinterpret_cast<const interval_ym*>(reinterpret_cast<const dop_ivym*>(v)->value),
                                   small, 0);
      out.add(small);
      out.add("|");
    } else if (c == 21) {
      const auto* iv = reinterpret_cast<const interval_dt*>(reinterpret_cast<const dop_ivdt*>(v)->value);
      // The high byte of the type marks a unit that does not belong in a day-time interval. The
      // row ends with -1 and no error-stack entry; break rather than return lets the text buffer
      // be released.
      if ((iv->type >> 8) <= QZ_IV_MONTH) {
        result = -1;
        break;
      }
      small[0] = '\0';
      (void)qz_interval_dt_to_char(iv, small, 0);
      out.add(small);
      out.add("|");
    } else if (c == NTYPE_ROWID) {
      rowid_text(v, small, sizeof small);
      out.add(small);
      out.add("|");
    } else if (is_lob(c)) {
      const nstr* s = str_of(v);
      // The flag and the 4-byte length at offset 9 need 13 bytes. Anything shorter, or not stored
      // in the row, is written as a fixed marker and adds nothing to the LOB buffer.
      if (s->len < 13 || s->data[0] != 1) {
        out.add("OUT_BLOB|");
        continue;
      }
      const u32 inrow = le32(s->data + 9);
      // An empty in-row LOB is written like a NULL, so the two cannot be told apart in the output.
      if (inrow == 0) {
        out.add("null|");
        continue;
      }
      auto open = hook<tuple4_lob_open_fn>(TUPLE4_HOOK_LOB_OPEN);
      auto read = hook<tuple4_lob_bytes_fn>(TUPLE4_HOOK_LOB_BYTES);
      if (open == nullptr || read == nullptr) {
        result = push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, "tuple4_print_qzdul_file");
        break;
      }
      i32 status = 0;
      void* handle = open(env, mem, s->data, desc->cols[i].cyt, &status);
      // At most TEXT_BUF bytes are requested because the read goes into the shared text buffer;
      // the reference then gives the bytes actually read, not the stored length.
      const i32 want = inrow < TEXT_BUF ? static_cast<i32>(inrow) : static_cast<i32>(TEXT_BUF);
      u32 n = 0;
      // A failed open skips the read and its status takes the same error path.
      const i32 r = status < 0 ? status : read(env, s, reinterpret_cast<u8*>(text), want, 0, want, &n, handle);
      // A count larger than requested is rejected before it is used to copy from text.
      if (r < 0 || n > static_cast<u32>(want)) {
        result = push(env, r < 0 ? r : EC_DATA_TYPE_MISMATCH, "tuple4_print_qzdul_file");
        break;
      }
      char ref[1025];
      // The offset is written before it advances. With offset 100 and 20 bytes read, the reference
      // ends in :100:20 and the next LOB starts at 120.
      const int w = std::snprintf(ref, sizeof ref, "%s:%lld:%d", lob_file != nullptr ? lob_file : "",
                                  static_cast<long long>(*lob_file_offset), static_cast<i32>(n));
      // snprintf returns the length it wanted, so a truncated reference is clamped to the 1024
      // characters actually stored.
      out.add(ref, static_cast<u32>(w < 0 ? 0 : w >= static_cast<int>(sizeof ref) ? sizeof ref - 1 : w));
      out.add("|");
      // The buffer position and the file offset must grow by the same amount; otherwise later
      // references would point at the wrong bytes once the buffer is written out.
      std::memcpy(lob_buf + *lob_buf_len, text, n);
      *lob_buf_len += n;
      *lob_file_offset += n;
    }
  }
  give_back(env, mem, text);
  if (result != 0) return result;
  // The last separator becomes the line's end; a row that wrote nothing
  // gets an empty line end of its own.
  if (*line_len > start_len) {
    // The length does not change: "1|abc|" becomes "1|abc" plus a newline, still 6 characters. The
    // terminator goes one byte past the counted length, so the buffer needs that extra byte.
    line[*line_len - 1] = '\n';
    line[*line_len] = '\0';
  } else {
    line[*line_len] = '\0';
  }
  return 0;
}

// Package writers: a range of rows of a batch (optionally picked through a
// row index) into a batch package, plain or compressed, base or extended
// variant.  Every entry checks its buffer against the byte length of its
// variant before it writes anything: a buffer too small, a bound beyond 32
// bits or more than 10000 staged rows is EC_INTERNAL_ERROR_OCCURRED_DURING_
// EXECUTION.  The value writers address each package row through the row
// index and then the column's selector; values and null flags of a row come
// from the same mapped row.
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "dta/bdta3_pack.h"
#include "err/qzerr_stk.h"
#include "os/qzenv.h"
#include "qz/ini.h"
#include "qz/time.h"
#include "qz/util.h"
#include "qz/xdec.h"
#include "calc/qzrd.h"

namespace {

// Turns a range of batch rows into one package: a header, the type codes, an offset directory in
// the extended variant, then for each column an all-present word, null flags if that word is 0,
// and the values. A package entry checks or sizes the buffer and calls build, which runs
// write_body; that hands each column to bdta3_pack_col_values, which picks a writer by type code.
// The writers share one position and advance it by the bytes they produced. They do not stop at
// the end of the buffer, so the size check has to come first. The header is written last, once the
// length is known. The bdat3_ column entries call the same writers directly, without that check.
constexpr i32 BAD = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;

using rowid_form_fn = i32 (*)(void* session);
using rowid_to8_fn = i32 (*)(qzenv* env, const u8* rowid12, u8* out8);

// Calls put(out, value_ptr) for every packed row that has a value; put
// returns the bytes it wrote.
template <typename F>
void each_value(u8* buf, u32* pos, const bdta3_col* c, const u32* index, u32 s, u32 n, u32 size, F put) {
  // A null row writes nothing at all, so a reader can place the values only with the help of the
  // null flags. In the source a null row still occupies its slot, which is why the read address is
  // the row number times size while the write address just follows the last value.
  const u8* flags = c->data->null_flags;
  const u8* v = static_cast<const u8*>(c->data->values);
  u8* out = buf + *pos;
  const bool all = c->all_present != 0;
  // With no row index and no selector, s is itself the first batch row, so the source pointer can
  // simply step by size, null rows included.
  if (index == nullptr && c->selector == nullptr) {
    // Rows in order: no picking per row.
    const u8* vp = v + static_cast<size_t>(s) * size;
    if (all) {
      for (u32 k = 0; k < n; ++k, vp += size) out += put(out, vp);
    } else {
      for (u32 k = 0; k < n; ++k, vp += size)
        if (flags[s + k] != 0) out += put(out, vp);
    }
    *pos = static_cast<u32>(out - buf);
    return;
  }
  for (u32 k = 0; k < n; ++k) {
    // With a row index, s counts entries of that index and not batch rows. For s = 10 and k = 0,
    // index[10] = 7 and selector[7] = 42 lead to row 42, and both its flag and its value are read
    // there.
    const u32 r = bdta3_pick_row(c, index, s + k);
    if (!all && flags[r] == 0) continue;
    out += put(out, v + static_cast<size_t>(r) * size);
  }
  *pos = static_cast<u32>(out - buf);
}

// Values held as they travel: one block copy when nothing picks rows.
void pack_fixed(u8* buf, u32* pos, const bdta3_col* c, const u32* index, u32 s, u32 n, u32 size) {
  // The block copy needs both conditions: a null row would leave a gap in the source that must not
  // travel, and a picked row breaks the order. For s = 100, n = 50 and size 4 it copies 200 bytes
  // starting at byte 400 of the values.
  if (c->all_present != 0 && index == nullptr && c->selector == nullptr) {
    std::memcpy(buf + *pos, static_cast<const u8*>(c->data->values) + static_cast<size_t>(s) * size,
                static_cast<size_t>(n) * size);
    *pos += n * size;
    return;
  }
  each_value(buf, pos, c, index, s, n, size, [size](u8* out, const u8* v) {
    std::memcpy(out, v, size);
    return size;
  });
}

// Strings of up to 32 bytes move as two 16-byte blocks when both the
// source (inside the column's value block) and the package have the room;
// the bytes past the value are overwritten by what follows.
void pack_str(u8* buf, u32* pos, u32 cap, const bdta3_col* c, const u32* index, u32 s, u32 n) {
  const u8* lo = static_cast<const u8*>(c->data->values);
  // The end of the value block limits the wide read below: a 5-byte string near the end would
  // otherwise make the copy read up to 27 bytes beyond the block.
  const u8* hi = lo + c->data->size;
  const u8* end = buf + cap;
  each_value(buf, pos, c, index, s, n, 16, [lo, hi, end](u8* out, const u8* v) {
    const bdta3_str_cell* cell = reinterpret_cast<const bdta3_str_cell*>(v);
    const u32 len = cell->len;
    bdta3_put_u32(out, cell->n_blank);
    bdta3_put_u32(out + 4, len);
    const u8* src = cell->data;
    // The room needed in the package is 40 bytes, 8 for the two leading words and 32 for the
    // blocks. A string of length 5 fills all 40 but advances the position by only 13, so the next
    // value starts right behind its fifth byte. Strings held outside the value block fail the
    // pointer tests and are copied at their exact length.
    if (len <= 32 && src >= lo && hi - src >= 32 && end - out >= 40) {
      std::memcpy(out + 8, src, 16);
      std::memcpy(out + 24, src + 16, 16);
    } else if (len != 0) {
      std::memcpy(out + 8, src, len);
    }
    return len + 8;
  });
}

// The two variants differ in size: the extended form is a 4-byte length plus that many value
// bytes, the base form is 28 bytes whatever the length. A value with len 5 thus takes 9 bytes in
// the first and 28 in the second.
void pack_dec(u8* buf, u32* pos, u32 cap, const bdta3_col* c, const u32* index, u32 s, u32 n, bool extended) {
  const u8* end = buf + cap;
  if (extended) {
    each_value(buf, pos, c, index, s, n, 30, [end](u8* out, const u8* v) {
      const xdec* d = reinterpret_cast<const xdec*>(v);
      // The length is capped at 23, the size of the widest copy below, so the length written and
      // the bytes that follow it stay in agreement even when the stored len is larger.
      const u32 len = d->len <= 23 ? d->len : 23;
      bdta3_put_u32(out, len);
      // The wide copy writes 27 bytes even for a short value, so it is used only while that much
      // room is left. A caller that passes cap 0 puts end at the start of the buffer, fails this
      // test for each value and gets the exact copy.
      if (end - out >= 4 + 23)
        std::memcpy(out + 4, d->value, 23);  // the whole array; the rest is overwritten
      else
        std::memcpy(out + 4, d->value, len);
      return len + 4;
    });
    return;
  }
  // Six leading bytes and 22 value bytes make up the fixed 28. The weight goes in byte by byte
  // through bdta3_put_u16, as offset 3 is not aligned for a 16-bit store.
  each_value(buf, pos, c, index, s, n, 30, [](u8* out, const u8* v) {
    const xdec* d = reinterpret_cast<const xdec*>(v);
    out[0] = d->sign;
    out[1] = d->ndigits;
    out[2] = d->rscale;
    bdta3_put_u16(out + 3, static_cast<u16>(d->weight));
    out[5] = d->len;
    std::memcpy(out + 6, d->value, 22);
    return 28u;
  });
}

void pack_time(u8* buf, u32* pos, const bdta3_col* c, const u32* index, u32 s, u32 n, bool portable) {
  if (!portable) {
    pack_fixed(buf, pos, c, index, s, n, 13);
    return;
  }
  // The portable form (as qztime_to_org_fmt writes it): the first 12 bytes
  // of the value with microseconds in place of the nanoseconds.
  each_value(buf, pos, c, index, s, n, 13, [](u8* out, const u8* v) {
    std::memcpy(out, v, 12);
    // The nanoseconds lie split in the 13-byte value: the low three bytes at 7 to 9, the top byte
    // at 12. For 999999999 (0x3B9AC9FF) the bytes are FF, C9, 9A and 3B, and the division gives
    // 999999, written as 3F, 42, 0F. Even the largest u32 divided by 1000 is 4294967, so three
    // bytes always hold the result and byte 12 can be dropped.
    const u32 micro = (static_cast<u32>(v[7]) | static_cast<u32>(v[8]) << 8 | static_cast<u32>(v[9]) << 16 |
                       static_cast<u32>(v[12]) << 24) / 1000;
    out[7] = static_cast<u8>(micro);
    out[8] = static_cast<u8>(micro >> 8);
    out[9] = static_cast<u8>(micro >> 16);
    return 12u;
  });
}

void pack_ivdt(u8* buf, u32* pos, const bdta3_col* c, const u32* index, u32 s, u32 n, bool extended) {
  each_value(buf, pos, c, index, s, n, 24, [extended](u8* out, const u8* v) {
    // The value is copied into a local first, because the value block need not be aligned for the
    // struct.
    interval_dt iv;
    std::memcpy(&iv, v, sizeof iv);
    if (extended) {
      qz_interval_dt_write_to_rec(&iv, out);
      return 24u;
    }
    // The base form fixes its own field order of six 32-bit words, so it does not depend on how
    // the struct is laid out in memory.
    const i32 words[6] = {iv.day, iv.fraction, iv.hour, iv.minute, static_cast<i32>(iv.type), iv.second};
    std::memcpy(out, words, 24);
    return 24u;
  });
}

// Cell fields i64, i64, u16, u32, u16 travel as i64, i64, u16, u16, u32.
void pack_mvcc(u8* buf, u32* pos, const bdta3_col* c, const u32* index, u32 s, u32 n) {
  each_value(buf, pos, c, index, s, n, 32, [](u8* out, const u8* v) {
    std::memcpy(out, v, 16);
    std::memcpy(out + 16, v + 16, 2);
    std::memcpy(out + 18, v + 24, 2);
    std::memcpy(out + 20, v + 20, 4);
    return 24u;
  });
}

// Stops at the first row whose conversion fails. Rows before it are already in the buffer and
// counted in pos, so after an error the package is incomplete and must not be used.
i32 pack_rowid(qzenv* env, u8* buf, u32* pos, const bdta3_col* c, const u32* index, u32 s, u32 n, i32 mode) {
  const u8* flags = c->data->null_flags;
  const qzrd* v = static_cast<const qzrd*>(c->data->values);
  for (u32 k = 0; k < n; ++k) {
    const u32 r = bdta3_pick_row(c, index, s + k);
    if (c->all_present == 0 && flags[r] == 0) continue;
    const i32 rc = bdta3_pack_coldata_rowid_single(env, v[r], buf, pos, mode);
    if (rc < 0) {
      qzerr_stk_push(env, rc, "bdat3_pack_coldata_rowid", 5);
      return rc;
    }
  }
  return 0;
}

// Reads the null flags directly and ignores all_present, since a column marked all-present can
// still hold these two marker states. It goes through the same row picking as the value writers,
// so only rows that travel count.
bool has_minmax(const bdta3_col* c, const u32* index, u32 s, u32 n) {
  const u8* flags = c->data->null_flags;
  for (u32 k = 0; k < n; ++k) {
    const u8 f = flags[bdta3_pick_row(c, index, s + k)];
    if (f == DOP_STATE_MIN || f == DOP_STATE_MAX) return true;
  }
  return false;
}

// Every column needs data, and a value block where rows carry values.
bool columns_usable(const bdta3* b) {
  for (u16 i = 0; i < b->n_cols; ++i) {
    const bdta3_coldata* d = b->cols[i].data;
    // The flags are required even for an all-present column, because has_minmax reads them in that
    // case too.
    if (d == nullptr || d->null_flags == nullptr) return false;
    if (d->cls != nullptr && d->values == nullptr) return false;
  }
  return true;
}

// What stays the same for all columns of one body. The entries fill cap with 0, and build replaces
// it with the real capacity in its own copy.
struct body_args {
  const bdta3* b;
  u32 s, n;
  const u32* index;
  i32 extended;
  bool norm_dec;  // 24 and 25 written as 9
  i32 rowid_mode;
  u32 cap;  // bytes of the buffer the body is written to
};

// The plain body at buf + *pos (directory offsets counted from buf).
i32 write_body(qzenv* env, u8* buf, u32* pos, const body_args& a) {
  const bdta3* b = a.b;
  u8* p = buf + *pos;
  for (u16 i = 0; i < b->n_cols; ++i) {
    // Only the type code written to the package is changed here; the value writer below still gets
    // the batch's own type. That works for decimals because 9, 24 and 25 share one writer, and for
    // ROWIDs because outside mode 1 their writer produces 8-byte integers, which matches the
    // BIGINT code.
    u16 t = b->types[i];
    if (a.norm_dec && (t == NTYPE_DEC_INT || t == NTYPE_DEC_INT64)) t = NTYPE_DEC;
    if (a.extended != 0 && a.rowid_mode != 1 && t == NTYPE_ROWID) t = NTYPE_BIGINT;
    bdta3_put_u16(p + 2 * i, t);
  }
  *pos += 2u * b->n_cols;
  // The directory space is reserved now and filled column by column, as a column's start is known
  // only after the columns before it are written. With 3 columns and a body that begins at
  // position 0, the types take 6 bytes, the directory 12, and the first entry is 18.
  u32 dir = 0;
  if (a.extended != 0) {
    dir = *pos;
    *pos += 4u * b->n_cols;
  }
  for (u16 i = 0; i < b->n_cols; ++i) {
    const bdta3_col* c = &b->cols[i];
    if (a.extended != 0) bdta3_put_u32(buf + dir + 4u * i, *pos);
    const u32 word = bdta3_all_present_word(env, c, a.index, a.s, a.n, a.extended);
    bdta3_put_u32(buf + *pos, word);
    *pos += 4;
    // The values follow the word, not the column's own flag.
    bdta3_col view = *c;
    view.all_present = word;
    // The flags are gathered with the same row picking as the values, so flag k and the value of
    // package row k belong together.
    if (word == 0) {
      u8* out = buf + *pos;
      const u8* flags = c->data->null_flags;
      if (a.index == nullptr && c->selector == nullptr) {
        std::memcpy(out, flags + a.s, a.n);
      } else {
        for (u32 k = 0; k < a.n; ++k) out[k] = flags[bdta3_pick_row(c, a.index, a.s + k)];
      }
      *pos += a.n;
    }
    // A one-column copy of the batch carries the adjusted view to the value writer, and the
    // caller's batch stays untouched.
    bdta3 one = *b;
    one.cols = &view;
    one.types = &b->types[i];
    one.n_cols = 1;
    const i32 rc = bdta3_pack_col_values(env, buf, pos, a.cap, &one, a.index, 0, a.s, a.n, a.extended, a.rowid_mode);
    if (rc < 0) return rc;
  }
  return 0;
}

// Lays out the header by byte offset: rows at 0, columns at 4, package length at 6, original
// length at 10 and flags at 14. The two-byte column count leaves the later lengths unaligned, so
// they go through the put helpers.
void put_header(u8* pkg, u32 rows, u16 cols, u32 total, u32 original, u8 flags) {
  bdta3_put_u32(pkg, rows);
  bdta3_put_u16(pkg + 4, cols);
  bdta3_put_u32(pkg + 6, total);
  bdta3_put_u32(pkg + 10, original);
  pkg[14] = flags;
}

// Compresses the body behind the header, or stores it plain when that
// fails; returns the package length.
u32 finish_compressed(u8* pkg, u32 capacity, const u8* body, u32 body_len, u32 rows, u16 cols) {
  // The compressor gets the room behind the header as its limit and returns the used length in the
  // same variable.
  u32 out = capacity - BDTA3_PKG_HDR_LEN;
  if (cpr_compress(pkg + BDTA3_PKG_HDR_LEN, &out, body, body_len, nullptr) == CPR_OK) {
    // The original length here is the bare body without the header, while in a plain package it
    // equals the package length and includes the header.
    put_header(pkg, rows, cols, out + BDTA3_PKG_HDR_LEN, body_len, BDTA3_PKG_FLAG_ZLIB);
    return out + BDTA3_PKG_HDR_LEN;
  }
  // Any partial output of the failed compression is overwritten. The plain body fits because the
  // entries checked or allocated for the uncompressed bound.
  std::memcpy(pkg + BDTA3_PKG_HDR_LEN, body, body_len);
  put_header(pkg, rows, cols, body_len + BDTA3_PKG_HDR_LEN, body_len + BDTA3_PKG_HDR_LEN, 0);
  return body_len + BDTA3_PKG_HDR_LEN;
}

// The checks of every entry: the bound of the variant fits the capacity
// and 32 bits, staged rows within the limit, columns usable.
bool fits(const bdta3* b, u32 s, u32 n, const u32* index, i32 extended, i32 rowid_mode, u32 capacity, bool staged) {
  if (staged && n > BDTA3_STAGE_ROWS) return false;
  if (!columns_usable(b)) return false;
  // The length is computed in 64 bits so that a huge range cannot wrap to a small number and pass
  // the test. Positions inside the package are u32, hence the limit besides the capacity.
  const u64 bound = bdta3_byte_len64(b, s, n, index, extended, rowid_mode);
  return bound < 0xFFFFFFFFull && bound <= capacity;
}

// Tells whether rows are picked rather than taken in order. The entries that use it apply the
// staged-row limit only then, so a plain range may be longer than 10000 rows.
bool stages(const bdta3* b, const u32* index) {
  if (index != nullptr) return true;
  for (u16 i = 0; i < b->n_cols; ++i)
    if (b->cols[i].selector != nullptr) return true;
  return false;
}

// Builds a package into pkg (capacity checked by the caller): in place, or
// in `work` and compressed behind the header.
i32 build(qzenv* env, u8* pkg, u32 capacity, u8* work, const body_args& a, u32 header_rows, u8 plain_flag,
          u32* len_out) {
  body_args with_cap = a;
  with_cap.cap = capacity;
  // A null work buffer means plain output. An entry whose work allocation failed can therefore
  // still go on and produce a valid plain package.
  if (work == nullptr) {
    u32 pos = BDTA3_PKG_HDR_LEN;
    const i32 rc = write_body(env, pkg, &pos, with_cap);
    if (rc < 0) return rc;
    put_header(pkg, header_rows, a.b->n_cols, pos, pos, plain_flag);
    *len_out = pos;
    return 0;
  }
  // The body starts at position 0 of the work buffer, so directory offsets in a compressed package
  // count from the start of the unpacked body, not from the header.
  u32 pos = 0;
  const i32 rc = write_body(env, work, &pos, with_cap);
  if (rc < 0) return rc;
  *len_out = finish_compressed(pkg, capacity, work, pos, header_rows, a.b->n_cols);
  return 0;
}

}  // namespace

i32 bdta3_rowid_mode(qzenv* env, i32 extended) {
  if (extended == 0) return 1;
  auto form = reinterpret_cast<rowid_form_fn>(global_dta_hook.slot[20]);
  auto to8 = reinterpret_cast<rowid_to8_fn>(global_dta_hook.slot[21]);
  // Both slots must be filled although only the first is called here: mode 0 makes
  // bdta3_pack_coldata_rowid_single call the second for each row.
  if (form == nullptr || to8 == nullptr) return 1;
  return form(env != nullptr ? env->session : nullptr) == 0 ? 0 : 1;
}

u32 bdta3_all_present_word(qzenv* env, const bdta3_col* col, const u32* index, u32 s, u32 n, i32 extended) {
  const u32 flag = col->all_present;
  // Only a flag of exactly 1 in the base variant can be lowered; other flags pass through as they
  // are.
  if (flag != 1 || extended != 0 || col->data->cls == nullptr) return flag;
  const bdta3_set_fn set = col->data->cls->set;
  if (set != bdta3_set_int && set != bdta3_set_int64) return flag;
  if (ini_get_value2(env, INI_CAST_VARCHAR_MODE) != 1 || ini_get_value2(env, INI_CAST_DIGIT_MODE) != 1) return flag;
  // Returning 0 makes write_body send the flag bytes, which is the only way the marker states
  // reach the reader. The settings are tested first, so the scan over all rows runs only when it
  // matters.
  return has_minmax(col, index, s, n) ? 0 : flag;
}

i32 bdta3_pack_col_values(qzenv* env, u8* buf, u32* pos, u32 cap, const bdta3* batch, const u32* index, u16 col,
                          u32 s, u32 n, i32 extended, i32 rowid_mode) {
  const bdta3_col* c = &batch->cols[col];
  // Of these writers only the ROWID one can return an error. An unlisted type code writes no
  // values and still returns 0, so such a column consists of its word and flags alone.
  switch (batch->types[col]) {
    case 0: case 1: case 2: case 12: case 17: case 18: case 19:
      pack_str(buf, pos, cap, c, index, s, n);
      return 0;
    case 3: case 5: case 6: case 7: case 13: case 29: case 10:
      pack_fixed(buf, pos, c, index, s, n, 4);
      return 0;
    case 8: case 11:
      pack_fixed(buf, pos, c, index, s, n, 8);
      return 0;
    case 9: case 24: case 25:
      pack_dec(buf, pos, cap, c, index, s, n, extended != 0);
      return 0;
    case 14: case 15: case 16: case 22: case 23:
      pack_time(buf, pos, c, index, s, n, true);
      return 0;
    case 26: case 27:
      pack_time(buf, pos, c, index, s, n, false);
      return 0;
    case 20:
      pack_fixed(buf, pos, c, index, s, n, 12);
      return 0;
    case 21:
      pack_ivdt(buf, pos, c, index, s, n, extended != 0);
      return 0;
    case 28:
      return pack_rowid(env, buf, pos, c, index, s, n, rowid_mode);
    case 52:
      pack_fixed(buf, pos, c, index, s, n, 6);
      return 0;
    case 53:
      pack_mvcc(buf, pos, c, index, s, n);
      return 0;
    default:
      return 0;
  }
}

QZ_API i32 bdta3_pack_coldata_rowid_single(qzenv* env, qzrd rowid, u8* buf, u32* pos, i32 mode) {
  u8 bin[QZRD_BIN_LEN];
  qzrd_to_bin(rowid, bin);
  if (mode == 1) {
    std::memcpy(buf + *pos, bin, QZRD_BIN_LEN);
    *pos += QZRD_BIN_LEN;
    return 0;
  }
  // The slot is tested again because this function is exported and may be called with mode 0
  // without bdta3_rowid_mode having been asked.
  auto to8 = reinterpret_cast<rowid_to8_fn>(global_dta_hook.slot[21]);
  if (to8 == nullptr) return BAD;
  u8 out[8];
  // The conversion goes to a local array first, so a failure leaves both the buffer and pos
  // unchanged.
  const i32 rc = to8(env, bin, out);
  if (rc < 0) return rc;
  std::memcpy(buf + *pos, out, 8);
  *pos += 8;
  return 0;
}

// The decimal and day-time interval members by their variant; the body
// writer reaches the same code through pack_dec and pack_ivdt.  Without a
// capacity a decimal's stored form is copied at its length only.
QZ_API void bdat3_pack_coldata_xdec(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n) {
  pack_dec(buf, pos, 0, col, index, s, n, false);
}

QZ_API void bdat3_pack_coldata_xdec_ex(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n) {
  pack_dec(buf, pos, 0, col, index, s, n, true);
}

QZ_API void bdat3_pack_coldata_ivdt(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n) {
  pack_ivdt(buf, pos, col, index, s, n, false);
}

QZ_API void bdat3_pack_coldata_ivdt_ex(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n) {
  pack_ivdt(buf, pos, col, index, s, n, true);
}

// The other members by storage class; the body writer reaches the same
// code through bdta3_pack_col_values.
QZ_API void bdat3_pack_coldata_str(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n,
                                   u32 capacity, i32) {
  pack_str(buf, pos, capacity, col, index, s, n);
}

QZ_API void bdat3_pack_coldata_int(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n) {
  pack_fixed(buf, pos, col, index, s, n, 4);
}

QZ_API void bdat3_pack_coldata_int64(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n) {
  pack_fixed(buf, pos, col, index, s, n, 8);
}

QZ_API void bdat3_pack_coldata_float(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n) {
  pack_fixed(buf, pos, col, index, s, n, 4);
}

QZ_API void bdat3_pack_coldata_double(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n) {
  pack_fixed(buf, pos, col, index, s, n, 8);
}

QZ_API void bdat3_pack_coldata_time(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n,
                                    u32 form_len) {
  // Length 12 selects the microsecond form and 13 the stored form. With another length nothing is
  // written and pos stays where it was.
  if (form_len == 12 || form_len == 13) pack_time(buf, pos, col, index, s, n, form_len == 12);
}

QZ_API void bdat3_pack_coldata_ivym(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n) {
  pack_fixed(buf, pos, col, index, s, n, 12);
}

QZ_API i32 bdat3_pack_coldata_rowid(qzenv* env, u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s,
                                    u32 n, i32 extended) {
  return pack_rowid(env, buf, pos, col, index, s, n, bdta3_rowid_mode(env, extended));
}

QZ_API void bdat3_pack_coldata_ptr(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n) {
  pack_fixed(buf, pos, col, index, s, n, 6);
}

QZ_API void bdat3_pack_coldata_mvcc(u8* buf, u32* pos, const bdta3_col* col, const u32* index, u32 s, u32 n) {
  pack_mvcc(buf, pos, col, index, s, n);
}

QZ_API i32 bdta3_col_has_minmax(const bdta3_col* col, u32 s, u32 n) { return has_minmax(col, nullptr, s, n) ? 1 : 0; }

QZ_API u32 bdta3_pack_coldata_get_is_all_not_null(qzenv* env, const bdta3_col* col, u32 s, u32 n, i32 extended) {
  return bdta3_all_present_word(env, col, nullptr, s, n, extended);
}

QZ_API i32 bdta3_pack_coldata(qzenv* env, u8* buf, u32 capacity, u32* pos, const bdta3* batch, const u32* index,
                              u16 col, u32 s, u32 n, i32 extended) {
  if (col >= batch->n_cols) return BAD;
  const i32 mode = bdta3_rowid_mode(env, extended);
  // The column's own bytes: its bound less its word and null flags.
  bdta3 one = *batch;
  one.cols = &batch->cols[col];
  one.types = &batch->types[col];
  one.n_cols = 1;
  if (!columns_usable(&one)) return BAD;
  // What precedes the column in a package of its own: the header, a 2-byte type code and, if
  // extended, a 4-byte directory entry. Taking off n flag bytes and the 4-byte word as well leaves
  // the values alone. Zero rows skip the subtraction, which is unsigned.
  const u64 head = BDTA3_PKG_HDR_LEN + (extended != 0 ? 6u : 2u);
  const u64 bound = n == 0 ? 0 : bdta3_byte_len64(&one, s, n, index, extended, mode) - head - n - 4;
  // The position is compared first, since capacity - *pos would wrap to a huge number if pos were
  // already past the end.
  if (*pos > capacity || bound > capacity - *pos) return BAD;
  const i32 rc = bdta3_pack_col_values(env, buf, pos, capacity, batch, index, col, s, n, extended, mode);
  if (rc < 0) qzerr_stk_push(env, rc, "bdta3_pack_coldata", 5);
  return rc;
}

QZ_API u8* bdta3_package(qzenv* env, rt_memobj* mem, const bdta3* batch, u32* len_out, u32 s, u32 n, i32 compress) {
  if (!columns_usable(batch) || (stages(batch, nullptr) && n > BDTA3_STAGE_ROWS)) return nullptr;
  const u64 bound = bdta3_byte_len64(batch, s, n, nullptr, 0, 1) + BDTA3_PKG_HDR_LEN;
  // For compression one block holds two areas of bound bytes: the package in front and the work
  // body behind it. Both belong to the returned block, so the caller releases just one pointer.
  const u64 size = compress != 0 ? 2 * bound : bound;
  if (size >= 0xFFFFFFFFull) return nullptr;
  u8* block = static_cast<u8*>(bdta3_mem_alloc(env, mem, size, __FILE__, __LINE__));
  if (block == nullptr) return nullptr;
  const body_args a{batch, s, n, nullptr, 0, true, 1, 0};
  u32 len = 0;
  // The result needs no test: ROWID mode 1 copies bytes without the host conversion, and no other
  // writer returns an error.
  build(env, block, static_cast<u32>(bound), compress != 0 ? block + bound : nullptr, a, n, 0, &len);
  if (len_out != nullptr) *len_out = len;
  return block;
}

// cap_io carries the capacity in and the package length out; on an error it keeps the capacity.
// Only compress equal to 1 compresses, other values give a plain package.
QZ_API i32 bdta3_package_with_buf_ex(qzenv* env, rt_memobj* mem, const bdta3* batch, u32 s, u32 n, u8* pkg,
                                     u32* cap_io, i32 compress, const u32* index) {
  if (!fits(batch, s, n, index, 0, 1, *cap_io, true)) return BAD;
  u8* work = nullptr;
  if (compress == 1) {
    work = static_cast<u8*>(bdta3_mem_alloc(env, mem, *cap_io, __FILE__, __LINE__));
    if (work == nullptr) return EC_OUT_OF_MEMORY;
  }
  const body_args a{batch, s, n, index, 0, false, 1, 0};
  u32 len = 0;
  build(env, pkg, *cap_io, work, a, n, 0, &len);
  bdta3_mem_free(env, mem, work);
  *cap_io = len;
  return 0;
}

QZ_API i32 bdta3_package_with_buf(qzenv* env, rt_memobj* mem, const bdta3* batch, u32 s, u32 n, u8* pkg,
                                  u32* cap_io, u32 header_rows, i32 mode, bdta3_stream_ctx* ctx) {
  if (header_rows != n) return BAD;
  // Mode 2 without a context does not return here; it goes on and writes a plain package, as only
  // mode 1 sets up a work buffer.
  if (mode == 2 && ctx != nullptr) return bdta3_package_with_buf_auto_mode(env, mem, batch, s, n, pkg, cap_io, ctx);
  if (!fits(batch, s, n, nullptr, 0, 1, *cap_io, true)) return BAD;
  u8* work = nullptr;
  bool own = false;
  if (mode == 1) {
    if (ctx != nullptr) {
      // The context keeps its buffer between calls, so a series of packages of similar size
      // allocates once. Only a buffer allocated without a context is released at the end of this
      // call.
      if (ctx->buf == nullptr || ctx->buf_size < *cap_io) {
        ctx->buf = static_cast<u8*>(bdta3_mem_alloc(env, mem, *cap_io, __FILE__, __LINE__));
        ctx->buf_size = ctx->buf != nullptr ? *cap_io : 0;
      }
      work = ctx->buf;
    } else {
      work = static_cast<u8*>(bdta3_mem_alloc(env, mem, *cap_io, __FILE__, __LINE__));
      own = true;
    }
    if (work == nullptr) return EC_OUT_OF_MEMORY;
  }
  const body_args a{batch, s, n, nullptr, 0, false, 1, 0};
  u32 len = 0;
  build(env, pkg, *cap_io, work, a, header_rows, 0, &len);
  if (own) bdta3_mem_free(env, mem, work);
  *cap_io = len;
  return 0;
}

QZ_API u8* bdta3_package_with_space_low(qzenv* env, rt_memobj* mem, const bdta3* batch, u32 s, u32 n, u8* pkg,
                                        u32* cap_io, u32 flags, const u32* index, i32 extended, i32* err) {
  if (err != nullptr) *err = 0;
  const i32 mode = bdta3_rowid_mode(env, extended);
  // A refused check returns null, but a failure during writing returns pkg with the code in err
  // and cap_io unchanged. A caller in the extended variant must therefore look at err and not only
  // at the pointer.
  if (!fits(batch, s, n, index, extended, mode, *cap_io, stages(batch, index))) {
    qzerr_stk_push(env, BAD, "bdta3_package_with_space_low", 5);
    if (err != nullptr) *err = BAD;
    return nullptr;
  }
  u8* work = nullptr;
  // A failed allocation is not an error here: build sees a null work buffer and writes the package
  // plain.
  if ((flags & 1u) != 0) work = static_cast<u8*>(bdta3_mem_alloc(env, mem, *cap_io, __FILE__, __LINE__));
  const body_args a{batch, s, n, index, extended, true, mode, 0};
  u32 len = 0;
  const i32 rc = build(env, pkg, *cap_io, work, a, n, 0, &len);
  bdta3_mem_free(env, mem, work);
  if (rc < 0) {
    qzerr_stk_push(env, rc, "bdta3_package_with_space_low", 5);
    if (err != nullptr) *err = rc;
    return pkg;
  }
  *cap_io = len;
  return pkg;
}

// The base variant uses ROWID mode 1, which cannot fail while writing, so a null result is the
// only failure a caller has to test for.
QZ_API u8* bdta3_package_with_space(qzenv* env, rt_memobj* mem, const bdta3* batch, u32 s, u32 n, u8* pkg,
                                    u32* cap_io, u32 flags, const u32* index) {
  return bdta3_package_with_space_low(env, mem, batch, s, n, pkg, cap_io, flags, index, 0, nullptr);
}

// The plan of an execution: the parameter rows of plain input parameters
// whose values already are their database bytes (fixed-size types bound
// with their own C type, character data that needs no conversion) are
// encoded from addresses, strides and kinds worked out once per execution:
// per value one indicator test, one length word and one copy.  A value the
// plan does not cover sends its row down the general path, which writes
// the same bytes; NULL is covered, data at execution, DSQL_NTS, default,
// empty and over-long values are not.
//
// The plan reads indicators and lengths as the general path does
// (dpi_row_lengths): the indicator element, else the length element,
// decides NULL; the length element, else the indicator element, gives the
// length of text; text bound with neither ends at its terminator within
// the buffer length.  Text goes as it is only when it is valid in the
// client's code page (ASCII always is); other text takes the general
// path, whose conversion refuses it or, leniently, warns.  Encoding a row
// is inline: it runs once per parameter set in the parameter loop.
#pragma once

#include <cstring>

#include "charset/cs_ascii.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/result/dpi_param_len.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/stmt/dpi_rowbuf.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/msgbuf.h"
#include "qz/base.h"

struct dpi_con;
struct dpi_stmt;
struct msgbuf;

// How a covered value is written: a fixed-size value of 1, 2, 4 or 8
// bytes bound without indicator and length arrays (never NULL), text
// bound without them (measured up to its terminator), or a value with an
// indicator or length array, fixed-size or text.
enum dpi_plan_kind : u8 {
  DPI_PLAN_FIXED1,
  DPI_PLAN_FIXED2,
  DPI_PLAN_FIXED4,
  DPI_PLAN_FIXED8,
  DPI_PLAN_TEXT_MEASURED,
  DPI_PLAN_WITH_ARRAYS
};

// One covered parameter: where its row 0 lies, how far a row steps, and
// the elements of the row the plan encodes next.
struct dpi_plan_param {
  const u8* data;  // the element of row 0
  const u8* ind;   // the indicator element of row 0, or NULL
  const u8* len;   // the octet-length element of row 0, or NULL
  i64 stride;      // data bytes from one row to the next
  i64 len_stride;  // indicator and length bytes from one row to the next
  i64 max_len;     // text: the longest value sent as it is
  i64 buf_len;     // measured text: the bound buffer's length
  i32 code;        // text: the client's code page
  u32 size;        // a fixed-size value's bytes, 0 for text
  dpi_plan_kind kind;
  const u8* at;      // the elements of row `next`
  const u8* ind_at;
  const u8* len_at;
};

struct dpi_exec_plan {
  u32 n;
  u64 next;           // the row the elements point at; UINT64_MAX none
  dpi_plan_param* p;  // n entries, in the same block after the record
};

// 1 when a value of application type ctype and length len is sent as its
// own bytes for the database type: a fixed-size type bound with its own C
// type, or character data for a character column up to its precision when
// no code page conversion applies.
bool dpi_param_same_form(const dpi_con* con, i16 ctype, const dpi_dtype& type, i64 len);

// The plan for the statement's current bindings, their rows counted from
// row_off; NULL when some parameter is not covered (or memory is short):
// every row then takes the general path.  Requires the statement's
// converted-row buffer.
dpi_exec_plan* dpi_exec_plan_make(dpi_stmt* stmt, i64 row_off);
void dpi_exec_plan_free(dpi_exec_plan* plan);
// Test hook: 0 leaves every execution without a plan, 1 (the default)
// restores it.
void dpi_exec_plan_enable(i32 on);
// Points the elements at row k.
void dpi_exec_plan_seek(dpi_exec_plan* plan, u64 k);

// ---- encoding a row ---------------------------------------------------------

// Values of a row are short: up to DPI_PLAN_SHORT_MAX bytes they are
// measured and copied inline rather than through a library call per value,
// reading and writing only the value's own bytes.
#define DPI_PLAN_SHORT_MAX 32
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the zero-byte scan takes the lowest byte first");

inline u64 dpi_plan_load8(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}

// The zero bytes of a word: the lowest flagged byte is its first zero byte.
inline u64 dpi_plan_zeros(u64 v) { return (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull; }

// The bytes of text before its first zero byte within n bytes (n when it
// has none), for the buffers the word scan of dpi_plan_put_measured does
// not take.
inline i64 dpi_plan_text_len(const u8* s, i64 n) {
  if (n < 8) {
    for (i64 i = 0; i < n; ++i)
      if (s[i] == 0) return i;
    return n;
  }
  const void* z = std::memchr(s, 0, static_cast<size_t>(n));
  return z != nullptr ? static_cast<const u8*>(z) - s : n;
}

// The high bit of every byte: a byte with it set is not ASCII.
#define DPI_PLAN_HIGH 0x8080808080808080ull

// Copies n >= 1 bytes as words (short runs as overlapping ones): true
// when every byte copied is ASCII, judged from the words the copy loads.
inline bool dpi_plan_copy(u8* d, const u8* s, i64 n) {
  u64 high;
  if (n > DPI_PLAN_SHORT_MAX) {
    high = 0;
    for (i64 i = 0; i + 8 <= n; i += 8) {
      const u64 v = dpi_plan_load8(s + i);
      std::memcpy(d + i, &v, 8);
      high |= v;
    }
    const u64 e = dpi_plan_load8(s + n - 8);
    std::memcpy(d + n - 8, &e, 8);
    high |= e;
  } else if (n > 16) {
    const u64 a = dpi_plan_load8(s), b = dpi_plan_load8(s + 8);
    const u64 c = dpi_plan_load8(s + n - 16), e = dpi_plan_load8(s + n - 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + 8, &b, 8);
    std::memcpy(d + n - 16, &c, 8);
    std::memcpy(d + n - 8, &e, 8);
    high = a | b | c | e;
  } else if (n >= 8) {
    const u64 a = dpi_plan_load8(s), b = dpi_plan_load8(s + n - 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
    high = a | b;
  } else if (n >= 4) {
    u32 a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
    high = a | b;
  } else {
    high = 0;
    for (i64 i = 0; i < n; ++i) high |= d[i] = s[i];
  }
  return (high & DPI_PLAN_HIGH) == 0;
}

// 1 when text of n bytes that is not all ASCII is valid in its code page,
// which the character-set layer judges.
inline bool dpi_plain_text_valid(i32 code, const u8* s, i64 n) {
  return dpi_text_converts(DPI_CNVT_NONE, code, code, s, static_cast<u64>(n)) != 0;
}

// 1 when text of n bytes in code page `code` may go as its own bytes:
// ASCII, found a word at a time, or text valid in its code page.
inline bool dpi_plain_text_ok(i32 code, const u8* s, i64 n) {
  return cs::ascii_run<false>(s, nullptr, static_cast<u64>(n)) == static_cast<u64>(n) ||
         dpi_plain_text_valid(code, s, n);
}

template <u32 N>
inline void dpi_plan_put_fixed(u8*& w, const u8* src) {
  msg_put_u16(w, static_cast<u16>(N));
  std::memcpy(w + 2, src, N);
  w += 2 + N;
}

// Text of n bytes: false when the general path must send it (empty,
// longer than the column takes as it is, or not valid in its code page).
// The text is judged in the pass that copies it; bytes copied for text
// that is then refused lie in the free part of the row buffer.
inline bool dpi_plan_put_text(const dpi_plan_param& f, const u8* src, i64 n, u8*& w) {
  if (n < 1 || n > f.max_len) return false;
  const bool ascii = dpi_plan_copy(w + 2, src, n);
  if (!ascii && !dpi_plain_text_valid(f.code, src, n)) return false;
  msg_put_u16(w, static_cast<u16>(n));
  w += 2 + n;
  return true;
}

// Text measured to its terminator.  A buffer of 8 to DPI_PLAN_SHORT_MAX
// bytes is read once, a word at a time, into the row up to the word that
// holds the terminator; bytes copied past the value lie in the free part
// of the row buffer (the plan keeps room for them) and count for nothing.
inline bool dpi_plan_put_measured(const dpi_plan_param& f, const u8* src, u8*& w) {
  const i64 b = f.buf_len;
  if (b < 8 || b > DPI_PLAN_SHORT_MAX) return dpi_plan_put_text(f, src, dpi_plan_text_len(src, b), w);
  u8* d = w + 2;
  i64 n = b;
  // Whole words, then the last one, which may overlap bytes already found
  // not zero.  The high bits of the bytes before the terminator gather in
  // high as the words pass: the text is judged in the pass that copies it,
  // never by reading back the words just stored.
  u64 high = 0;
  for (i64 at = 0;; at += 8) {
    if (at + 8 > b) at = b - 8;
    const u64 v = dpi_plan_load8(src + at);
    std::memcpy(d + at, &v, 8);
    if (const u64 z = dpi_plan_zeros(v); z != 0) {
      high |= v & ((z & (0 - z)) - 1);  // the bytes below the first zero
      n = at + (__builtin_ctzll(z) >> 3);
      break;
    }
    high |= v;
    if (at + 8 == b) break;
  }
  if (n < 1 || n > f.max_len) return false;
  if ((high & DPI_PLAN_HIGH) != 0 && !dpi_plain_text_valid(f.code, src, n)) return false;
  msg_put_u16(w, static_cast<u16>(n));
  w += 2 + n;
  return true;
}

// A value with an indicator or length array: NULL, or the value when the
// arrays give a plain length; false (data at execution, a default,
// DSQL_NTS, other markers) for the general path.
inline bool dpi_plan_put_with_arrays(dpi_plan_param& f, const u8* src, u8*& w) {
  const auto* ip = reinterpret_cast<const i64*>(f.ind_at);
  const auto* lp = reinterpret_cast<const i64*>(f.len_at);
  if (ip != nullptr) f.ind_at += f.len_stride;
  if (lp != nullptr) f.len_at += f.len_stride;
  const i64 ind = ip != nullptr ? *ip : *lp;
  if (ind == DPI_NULL_DATA) {
    msg_put_u16(w, DPI_LEN_NULL);
    w += 2;
    return true;
  }
  const i64 len = lp != nullptr ? *lp : ind;
  if (ind < 0 || len < 0) return false;
  if (f.size == 0) return dpi_plan_put_text(f, src, len, w);
  msg_put_u16(w, static_cast<u16>(f.size));
  std::memcpy(w + 2, src, f.size);
  w += 2 + f.size;
  return true;
}

// Writes the value of the row the elements point at, at w, and steps them
// to the next row: true, or false when the general path must encode the
// row.
inline bool dpi_plan_put_value(dpi_plan_param& f, u8*& w) {
  const u8* src = f.at;
  f.at += f.stride;
  switch (f.kind) {
    case DPI_PLAN_FIXED4: return dpi_plan_put_fixed<4>(w, src), true;
    case DPI_PLAN_FIXED8: return dpi_plan_put_fixed<8>(w, src), true;
    case DPI_PLAN_FIXED2: return dpi_plan_put_fixed<2>(w, src), true;
    case DPI_PLAN_FIXED1: return dpi_plan_put_fixed<1>(w, src), true;
    case DPI_PLAN_TEXT_MEASURED: return dpi_plan_put_measured(f, src, w);
    case DPI_PLAN_WITH_ARRAYS: return dpi_plan_put_with_arrays(f, src, w);
  }
  __builtin_unreachable();
}

// Moves the complete rows into the message when fewer than
// DPI_ROWBUF_LOW_WATER bytes are free: false when that leaves too little
// room (a partial row fills it), which the general path grows.
bool dpi_exec_plan_room(dpi_cnvt_rowbuf* rb, dpi_stmt* stmt, msgbuf* buf);

// Encodes parameter set k as a complete row of the statement's
// converted-row buffer rb: 0, or 1 with nothing written when the row takes
// the general path.  Rows mostly come in order: the elements step along
// and are sought again only after a row the plan did not encode.
inline i32 dpi_exec_plan_fill_row(dpi_cnvt_rowbuf* rb, dpi_stmt* stmt, msgbuf* buf, dpi_exec_plan* plan, u64 k) {
  if (rb->cap - rb->used < DPI_ROWBUF_LOW_WATER && !dpi_exec_plan_room(rb, stmt, buf)) return 1;
  if (plan->next != k) dpi_exec_plan_seek(plan, k);
  u8* w = rb->data + rb->used;
  for (dpi_plan_param *f = plan->p, *end = plan->p + plan->n; f != end; ++f) {
    if (!dpi_plan_put_value(*f, w)) {
      plan->next = UINT64_MAX;
      return 1;
    }
  }
  plan->next = k + 1;
  rb->used = static_cast<u64>(w - rb->data);
  rb->row_off = rb->used;
  return 0;
}

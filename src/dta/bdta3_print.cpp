// Diagnostic text of batches and typed values: a whole batch as a table on
// a stream, one batch row as a line in a buffer, one typed value on a
// stream.  Streams go through the console-gated aq_fprintf_inner.
#include <cstdio>
#include <cstring>

#include "dta/bdta3.h"
#include "qz/nstr.h"
#include "qz/os.h"
#include "qz/time.h"

namespace {

constexpr u32 WORK = 8192;  // the text of one value
// A string of 48 bytes is still shown in a row line; one of 49 is replaced by a fixed notice.
constexpr u32 SHOW_MAX = 48;

// Only LINE changes how a value is formatted; TABLE and NODE take the same branches in fixed_text.
enum text_form { TABLE, LINE, NODE };

// These types are held as a length and a pointer, so the callers print them themselves and must
// not pass them to fixed_text.
bool is_text(u16 t) { return t <= 2 || t == NTYPE_BINARY || t == NTYPE_VARBINARY; }

// Copying through memcpy lets p have any alignment, which matters for values that sit at offset 4
// of a node.
template <typename T>
T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The text of a fixed-size value (not the string kinds) into buf.
void fixed_text(qzenv* env, u16 t, const void* v, char* buf, u32 size, text_form form) {
  switch (t) {
    // All five codes read a full i32, so four readable bytes are needed at v whichever code it is.
    case 3: case 5: case 6: case 7: case 13:
      std::snprintf(buf, size, "%d", load<i32>(v));
      return;
    case 8:
      std::snprintf(buf, size, "%lld", static_cast<long long>(load<i64>(v)));
      return;
    case 9: case 24: case 25: {
      const xdec d = load<xdec>(v);
      // A decimal that cannot be converted prints as a dash, the same text as an unknown type.
      if (xdec_to_char(&d, buf, static_cast<i32>(size - 1), nullptr) != 0) std::snprintf(buf, size, "-");
      return;
    }
    case 10:
      std::snprintf(buf, size, "%f", static_cast<double>(load<float>(v)));
      return;
    case 11:
      // A row line shows 1.5 as 1.500000. The other forms use 52 decimals in a field of 63, so 1.5
      // takes 54 characters after 9 blanks.
      std::snprintf(buf, size, form == LINE ? "%f" : "%63.52lf", load<double>(v));
      return;
    case 20: {
      const interval_ym iv = load<interval_ym>(v);
      qz_interval_ym_to_char(&iv, buf, iv.type);
      return;
    }
    case 21: {
      const interval_dt iv = load<interval_dt>(v);
      qz_interval_dt_to_char(&iv, buf, iv.type);
      return;
    }
    case 28: {
      char text[32];
      // A result of 18 means a full ROWID text. The precision in the format stops at 18
      // characters, so the text needs no terminator.
      if (qzrd_base64_from_qzrd(load<qzrd>(v), text, sizeof text) == 18)
        std::snprintf(buf, size, "%.18s", text);
      else
        std::snprintf(buf, size, "ROWID data error");
      return;
    }
    case 14: case 15: case 16: case 22: case 23: case 26: case 27: {
      const qztime tm = load<qztime>(v);
      // The buffer starts as an empty string, so it is still printable if the conversion writes
      // nothing.
      buf[0] = '\0';
      qztime_to_char(form == LINE ? env : nullptr, &tm, t, -1, buf);
      return;
    }
    default:
      std::snprintf(buf, size, "-");
      return;
  }
}

}  // namespace

// Row numbers start at first_no. The result is that of the last write: the newline of the last
// row, or the header line when the batch has no rows.
QZ_API i32 bdta3_print_ex(FILE* stream, bdta3* batch, i32 first_no) {
  i32 rc = aq_fprintf_inner(stream, "rows: %d, cols: %d\n", static_cast<i32>(batch->n_rows), batch->n_cols);
  char buf[WORK];
  for (u32 r = 0; r < batch->n_rows; ++r) {
    rc = aq_fprintf_inner(stream, "%3d  ", first_no + static_cast<i32>(r));
    for (u16 c = 0; c < batch->n_cols; ++c) {
      bdta3_col* col = &batch->cols[c];
      const u16 t = batch->types[c];
      // Three cases come out of this: a column without data prints NULL, data without a class
      // prints a dash, and otherwise the class gives the cell or null for a NULL.
      const void* p = col->data != nullptr && col->data->cls != nullptr ? col->data->cls->ptr(col, r) : nullptr;
      if (p == nullptr && col->data != nullptr && col->data->cls == nullptr) {
        rc = aq_fprintf_inner(stream, "-\t");
        continue;
      }
      if (p == nullptr) {
        rc = aq_fprintf_inner(stream, "NULL\t");
      } else if (is_text(t)) {
        const bdta3_str_cell* cell = static_cast<const bdta3_str_cell*>(p);
        rc = aq_fprintf_inner(stream, "%.*s\t", static_cast<int>(cell->len), reinterpret_cast<const char*>(cell->data));
      } else {
        fixed_text(nullptr, t, p, buf, sizeof buf, TABLE);
        rc = aq_fprintf_inner(stream, "%s\t", buf);
      }
    }
    rc = aq_fprintf_inner(stream, "\n");
  }
  return rc;
}

QZ_API i32 bdta3_print(FILE* stream, bdta3* batch) { return bdta3_print_ex(stream, batch, 0); }

// Writes the row into buf, which must have room for the text plus a newline and a terminator, as
// no size is passed. The returned length leaves out both: columns 7 and NULL give "7|NULL" and a
// newline, and the result is 6.
QZ_API i32 bdta3_print_single_row(qzenv* env, char* buf, bdta3* batch, u32 row) {
  char work[WORK];
  u32 len = 0;
  buf[0] = '\0';
  for (u16 c = 0; c < batch->n_cols; ++c) {
    bdta3_col* col = &batch->cols[c];
    const u16 t = batch->types[c];
    const void* p = col->data != nullptr && col->data->cls != nullptr ? col->data->cls->ptr(col, row) : nullptr;
    const bool classless = col->data != nullptr && col->data->cls == nullptr;
    int n;
    if (classless) {
      n = std::snprintf(work, sizeof work, "-");
    } else if (p == nullptr) {
      n = std::snprintf(work, sizeof work, "NULL");
    } else if (is_text(t)) {
      const bdta3_str_cell* cell = static_cast<const bdta3_str_cell*>(p);
      n = cell->len > SHOW_MAX ? std::snprintf(work, sizeof work, "too long to show")
                               : std::snprintf(work, sizeof work, "%.*s", static_cast<int>(cell->len),
                                               reinterpret_cast<const char*>(cell->data));
    } else {
      fixed_text(env, t, p, work, sizeof work, LINE);
      n = static_cast<int>(std::strlen(work));
    }
    // snprintf returns a negative number on failure and the untruncated length on overflow, so n
    // is brought into 0 to 8191 before it is used as a copy length.
    if (n < 0) n = 0;
    if (static_cast<u32>(n) >= sizeof work) n = static_cast<int>(sizeof work - 1);
    std::memcpy(buf + len, work, static_cast<size_t>(n));
    len += static_cast<u32>(n);
    if (c + 1 < batch->n_cols) buf[len++] = '|';
  }
  buf[len] = '\n';
  buf[len + 1] = '\0';
  return static_cast<i32>(len);
}

// The value is a whole typed node, not a bare value, and must not be null. String types are read
// as an nstr from its start, the others at an offset that depends on the type.
QZ_API i32 dop_data_print(FILE* stream, u16 type, const void* value) {
  char buf[WORK];
  const u8* node = static_cast<const u8*>(value);
  if (is_text(type)) {
    const nstr* s = static_cast<const nstr*>(value);
    return aq_fprintf_inner(stream, "%.*s ", static_cast<int>(s->len), reinterpret_cast<const char*>(s->data));
  }
  // The value's place in its node: 8-byte values and ROWIDs at 8, others at 4.
  const u32 off = type == 8 || type == 11 || type == 28 ? 8 : 4;
  fixed_text(nullptr, type, node + off, buf, sizeof buf, NODE);
  return aq_fprintf_inner(stream, "%s ", buf);
}

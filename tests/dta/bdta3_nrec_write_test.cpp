// Writing batch rows as stored records: compressed forms, string cuts,
// the half-page bound, both trailers from the arguments and the batch,
// encrypted fields, range checks of the cell encoders, the length
// predictions, and random rows checked three ways (the tuple writer's
// bytes, the library's reader through the test host, the predicted
// lengths and offsets).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../support/counting_mem.h"
#include "../support/nrec_host.h"
#include "../support/nrec_oracle.h"
#include "../support/qzenv.h"
#include "../support/row_desc.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/batch.h"
#include "qz/crypto.h"
#include "qz/dop.h"
#include "qz/dta_cpr.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/nstr.h"
#include "qz/row.h"
#include "qz/time.h"
#include "qz/util.h"
#include "qz/xdec.h"

using qz_test::ColSpec;
using qz_test::RowDesc;

namespace {

using Bytes = std::vector<u8>;
constexpr u32 PAGE = 8192;
// The record bound under this page size: 4096 bytes.
constexpr u32 LIMIT = PAGE / 2;

Bytes hex(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }
// Valid only for columns whose value node is an nstr, such as the character and binary ones; the
// cast checks nothing.
nstr* S(dop_data* d) { return reinterpret_cast<nstr*>(d); }

// The error stack, the page size of the record bound, and the system
// type table of the readers.
struct Env {
  // env keeps pointers to ctx and works on stk, both inside this object, so an Env must stay where
  // it was built and not be copied.
  qzenv env = qz_test::make_env();
  int ctx = 0;
  qzerr_stk stk{};
  // Member initializers run before the constructor body, so this saves the page size before the
  // body replaces it.
  u32 old_page = ini_get_global_page_size();
  Env() {
    EXPECT_EQ(qzerr_sys_init(0, 0), 0);
    env.session = &ctx;
    qzerr_stk_init_ex(&env, &stk, 1);
    ini_set_global_page_size(PAGE);
    // The type table is global and outlives the test, so it is built only when no earlier user has
    // set it.
    if (global_ntype_objtab_tp == nullptr) {
      EXPECT_EQ(ntype_oid_rowinfo_type_init(nullptr), 0);
    }
  }
  ~Env() { ini_set_global_page_size(old_page); }
  // Looks for a function name among the pushed errors. Entries stay until the stack is cleared, so
  // a hit can come from an earlier call on the same Env.
  bool pushed(const char* name) const {
    for (u8 i = 0; i < stk.n; ++i)
      if (std::strcmp(stk.entries[i].func, name) == 0) return true;
    return false;
  }
};

// A descriptor, a tuple holding the row's values, and a batch of one row
// with the same values: the user columns, then (object tables) OID and
// row info, (BIGINT system field) the BIGINT, the transaction id and the
// ROWID.
struct BatchRow : Env {
  // Declared ahead of the tuple and batch pointers and destroyed after the destructor body, so the
  // memory object is still there when both are freed. The Env base is built before it and goes
  // last.
  TestMem mem;
  RowDesc d;
  tuple4* t = nullptr;
  bdta3* b = nullptr;
  // Half a page plus the room the writer may use past the bound. The 0xCC filling makes untouched
  // bytes recognizable.
  Bytes buf = Bytes(LIMIT + BDTA3_NREC_ROOM, 0xCC);
  u16 n_sys = 0;

  // Builds the tuple from the descriptor, then derives the batch column types. The order in which
  // types are pushed here must match the order in which load() fills the columns, since the batch
  // is addressed by column number alone.
  explicit BatchRow(std::vector<ColSpec> cols, RowDesc::Flags f = RowDesc::Flags()) : d(std::move(cols), f) {
    t = tuple4_space_create(&env, mem.m(), d.get());
    std::vector<u16> types;
    for (u16 c = 0; c < d->n_cols; ++c) types.push_back(d.col(c).type.code);
    // The OID and row info columns exist only when the roll pointer trailer and the object table
    // flag are both set; load() repeats the same condition.
    if (d->rollptr_trailer && d->obj_table) {
      if (!d->oid_absent) types.push_back(NTYPE_VARBINARY);
      types.push_back(NTYPE_BLOB);
    }
    if (d->bigint_sys) types.push_back(NTYPE_BIGINT);
    types.push_back(NTYPE_BIGINT);
    types.push_back(NTYPE_ROWID);
    n_sys = static_cast<u16>(types.size() - d->n_cols);
    b = bdta3_create_with_col_data_ex(&env, mem.m(), static_cast<u16>(types.size()), types.data(), 4, "t", 1);
    // The row count is set by hand, since load() writes into row 0 by number. The column data has
    // room for 4 rows.
    b->n_rows = 1;
  }
  ~BatchRow() {
    bdta3_free2(&env, mem.m(), b);
    tuple4_free(&env, mem.m(), t, d.get());
  }
  // User columns are counted from the front of home. The system values are reached from the back
  // instead: ROWID last, transaction data before it, the BIGINT before that.
  dop_data* cell(u16 c) { return t->home[c]; }
  // Stores the bytes and the blank count separately, so "abcd" with 5 blanks stands for nine
  // characters. An ASSERT in this helper, as in the others, leaves only the helper: the failure is
  // recorded, but the calling test goes on.
  void text(u16 c, const std::string& v, u32 blanks = 0) {
    ASSERT_EQ(nstr_assign_const_ex_fl(&env, mem.m(), S(cell(c)), reinterpret_cast<const u8*>(v.data()),
                                      static_cast<u32>(v.size()), "t", 1),
              0);
    S(cell(c))->n_blank = blanks;
  }
  // Also serves the narrower integer types, whose values use the same node. State 1 means a value
  // is present; a column that no setter touched stays NULL.
  void i32v(u16 c, i32 v) { *reinterpret_cast<dop_int*>(cell(c)) = dop_int{1, v}; }
  void i64v(u16 c, i64 v) {
    auto* n = reinterpret_cast<dop_int64*>(cell(c));
    n->state = 1;
    n->value = v;
  }
  void f64v(u16 c, double v) {
    auto* n = reinterpret_cast<dop_double*>(cell(c));
    n->state = 1;
    n->value = v;
  }
  void date(u16 c, i16 y, u8 m, u8 day) {
    auto* n = reinterpret_cast<dop_datetime*>(cell(c));
    // Clears the whole node first, so parts of the time that are not set here are zero and not
    // left over from earlier use.
    std::memset(n, 0, sizeof *n);
    n->state = 1;
    qztime v{};
    v.year = y;
    v.month = m;
    v.day = day;
    std::memcpy(n->value, &v, sizeof v);
  }
  void dec(u16 c, const char* v) {
    auto* n = reinterpret_cast<dop_dec*>(cell(c));
    n->state = 1;
    // The number is parsed straight into the node's value bytes.
    ASSERT_EQ(xdec_from_char(reinterpret_cast<xdec*>(n->value), v, static_cast<i32>(std::strlen(v))), 0);
  }
  // The tuple's system values.
  void sys(i64 row, i64 trx1, i64 bigint = 0) {
    auto* mv = reinterpret_cast<tuple4_mvcc*>(t->home[t->n_flds - 2]);
    mv->trx1 = trx1;
    mv->trx2 = 0;
    auto* rid = reinterpret_cast<dop_rowid*>(t->home[t->n_flds - 1]);
    qzrd r{0, 0, row};
    std::memcpy(rid->value, &r, sizeof r);
    if (d->bigint_sys) {
      auto* v = reinterpret_cast<dop_int64*>(t->home[t->n_flds - 3]);
      v->state = 1;
      v->value = bigint;
    }
  }
  // The tuple's values into batch row 0.
  void load() {
    for (u16 c = 0; c < d->n_cols; ++c) ASSERT_EQ(bdta3_put_fld_data(&env, b, cell(c), mem.m(), 0, c), 0);
    // Batch columns after the user ones are filled by a running index, because which of them exist
    // depends on the descriptor.
    u16 col = d->n_cols;
    if (d->rollptr_trailer && d->obj_table) {
      u16 f = d->n_cols;
      if (!d->oid_absent) { ASSERT_EQ(bdta3_put_fld_data(&env, b, t->home[f++], mem.m(), 0, col++), 0); }
      ASSERT_EQ(bdta3_put_fld_data(&env, b, t->home[f], mem.m(), 0, col++), 0);
    }
    if (d->bigint_sys) { ASSERT_EQ(bdta3_put_fld_data(&env, b, t->home[t->n_flds - 3], mem.m(), 0, col++), 0); }
    // The tuple keeps the transaction id inside its own structure, while the batch has a BIGINT
    // column for it, so the value is wrapped in a BIGINT node first.
    dop_int64 trx{};
    trx.state = 1;
    trx.value = reinterpret_cast<tuple4_mvcc*>(t->home[t->n_flds - 2])->trx1;
    ASSERT_EQ(bdta3_put_fld_data(&env, b, &trx, mem.m(), 0, col++), 0);
    ASSERT_EQ(bdta3_put_fld_data(&env, b, t->home[t->n_flds - 1], mem.m(), 0, col), 0);
  }
  // The batch row's record, or empty with *code set.
  Bytes write(i32* code = nullptr, i32 strict = 0, i64 row_no = 0, i64 trx = 0, i64 extra = 0,
              void* const* const* outtext = nullptr, const u32* fixed = nullptr) {
    // Starts as 1, so a successful write must set it to 0 itself to pass the check below.
    i32 rc = 1;
    u8* p = bdta3_convert_to_nrec(&env, mem.m(), b, 0, 0, d.get(), buf.data(), fixed, row_no, &rc, trx, extra,
                                  strict, 0, outtext);
    if (code != nullptr) *code = rc;
    if (p == nullptr) return {};
    EXPECT_EQ(rc, 0);
    // The first two bytes hold the record length, high byte first, with the top bit masked off:
    // 0x00 0x13 is 19. Only that many bytes are returned, since buf is larger and is reused by
    // each write.
    return Bytes(buf.begin(), buf.begin() + ((u32{buf[0] & 0x7Fu} << 8) | buf[1]));
  }
};

// A compressed field as a reader takes it: by type and form, a prefix
// where the form has one.  consumed: the record bytes it takes.
struct PackedField {
  // The field's content without its length prefix.
  Bytes bytes;
  u32 consumed = 0;
};

// Works out the field's extent from the column type and the two state bits alone, independent of
// the writer, so that a wrong width or prefix in a record shows up as a mismatch.
PackedField packed_field(const tuple4_col& col, const u8* at, u8 state) {
  // NULL in a compressed column takes no bytes at all, not even a prefix.
  if (state == 3) return {};
  auto prefixed = [&]() -> PackedField {
    // A set top bit means one prefix byte with the length in its low 7 bits, so 0x83 is 3.
    // Otherwise two bytes follow high byte first, so 0x01 0x2C is 300.
    const u32 k = (at[0] & 0x80) ? 1 : 2;
    const u32 n = k == 1 ? at[0] & 0x7Fu : (u32{at[0]} << 8) | at[1];
    return {Bytes(at + k, at + k + n), k + n};
  };
  u32 w = 0;
  switch (col.type.code) {
    case NTYPE_INT: w = state == 0 ? 4 : state == 2 ? 2 : 1; break;
    case NTYPE_BIGINT: w = state == 0 ? 8 : state == 2 ? 4 : 2; break;
    case NTYPE_DATE: w = state == 1 ? 2 : 3; break;
    case NTYPE_DOUBLE: w = state == 1 ? 1 : state == 2 ? 3 : 8; break;
    case NTYPE_CHAR: case NTYPE_BINARY:
      // A plain CHAR or BINARY has its declared length and needs no prefix. Once packed, its
      // length varies, so it gets one.
      if (state != 0) return prefixed();
      w = col.type.len;
      break;
    case NTYPE_TINYINT: w = 1; break;
    default: return prefixed();
  }
  return {Bytes(at, at + w), w};
}

}  // namespace

// Writes one compressed column per case and checks the chosen form three ways: the state bits, the
// bytes or their decoded value, and the predicted length.
TEST(Bdta3NrecWrite, CompressedFormsByType) {
  cpr_dll_init(CPR_LOAD_ZLIB);  // binary values compress through zlib
  struct Unload {
    // A destructor unloads the library even when a failed ASSERT returns from the middle of the
    // test.
    ~Unload() { cpr_dll_deinit(); }
  } unload;
  struct Case {
    ColSpec cs;
    std::function<void(BatchRow&)> set;
    // The expected value of the column's two state bits: 0 is the plain form and 3 is NULL; 1 and
    // 2 are shorter forms whose meaning depends on the type.
    u8 state;
    Bytes bytes;  // empty: checked below by decoding
  };
  const std::string packable = "abcdefghijklmnopqrst";
  // Short integers are little-endian and taken as unsigned: 300 is 0x012C and becomes 2C 01, while
  // -1 and 0x10000 do not fit two bytes and keep four. For BIGINT the steps are 2, 4 and 8 bytes,
  // so 5 takes two and 70000, which is 0x11170, takes four. CHAR in plain form is padded to its
  // declared length, VARCHAR is not.
  const std::vector<Case> cases = {
      {{7}, [](BatchRow& r) { r.i32v(0, 200); }, 1, hex({0xC8})},
      {{7}, [](BatchRow& r) { r.i32v(0, 300); }, 2, hex({0x2C, 0x01})},
      {{7}, [](BatchRow& r) { r.i32v(0, -1); }, 0, hex({0xFF, 0xFF, 0xFF, 0xFF})},
      {{7}, [](BatchRow& r) { r.i32v(0, 0x10000); }, 0, hex({0, 0, 1, 0})},
      {{7}, [](BatchRow&) {}, 3, {}},
      {{8}, [](BatchRow& r) { r.i64v(0, 70000); }, 2, hex({0x70, 0x11, 0x01, 0x00})},
      {{8}, [](BatchRow& r) { r.i64v(0, 5); }, 1, hex({5, 0})},
      {{8}, [](BatchRow& r) { r.i64v(0, i64{1} << 40); }, 0, hex({0, 0, 0, 0, 0, 1, 0, 0})},
      {{11}, [](BatchRow& r) { r.f64v(0, 1.25); }, 1, {}},
      {{11}, [](BatchRow& r) { r.f64v(0, 1e300); }, 0, {}},
      {{14}, [](BatchRow& r) { r.date(0, 2020, 1, 2); }, 1, {}},
      {{14}, [](BatchRow& r) { r.date(0, 1900, 1, 2); }, 0, {}},
      {{0, 10}, [](BatchRow& r) { r.text(0, "a%b$c#d&e!"); }, 0, Bytes({'a', '%', 'b', '$', 'c', '#', 'd', '&', 'e', '!'})},
      {{0, 10}, [](BatchRow& r) { r.text(0, "ab"); }, 0, Bytes({'a', 'b', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '})},
      {{0, 20}, [&](BatchRow& r) { r.text(0, packable); }, DTA_CPR_FORM_6BIT, {}},
      {{2, 100}, [](BatchRow& r) { r.text(0, "abc"); }, 0, Bytes({'a', 'b', 'c'})},
      {{9, 10, 2}, [](BatchRow& r) { r.dec(0, "12.5"); }, 0, {}},
      {{18, 1000}, [](BatchRow& r) { r.text(0, std::string(600, '\0')); }, 1, {}},
      {{5}, [](BatchRow& r) { r.i32v(0, 7); }, 0, hex({7})},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& k = cases[i];
    BatchRow r({k.cs});
    // Set on the finished descriptor, before the write that reads it; the tuple and batch cells
    // are the same either way.
    r.d.col(0).compressed = 1;
    k.set(r);
    r.sys(3, 4);
    r.load();
    i32 code = 0;
    const Bytes rec = r.write(&code);
    ASSERT_FALSE(rec.empty()) << code;
    // With one column the flag area is the single byte after the length, and the column's state is
    // its two lowest bits.
    const u8 state = rec[2] & 3;
    EXPECT_EQ(state, k.state);
    const PackedField f = packed_field(r.d.col(0), rec.data() + 3, state);
    // Takes off 2 length bytes, 1 flag byte and the 12-byte plain trailer, which leaves the field
    // with any prefix it has.
    const u32 field_bytes = static_cast<u32>(rec.size() - 15);
    // The reader's rule takes exactly the bytes written.
    EXPECT_EQ(f.consumed, field_bytes);
    if (!k.bytes.empty()) { EXPECT_EQ(f.bytes, k.bytes); }
    const u16 code0 = k.cs.code;
    if (code0 == NTYPE_DOUBLE) {
      double back = 0;
      if (state == 0) {
        std::memcpy(&back, f.bytes.data(), 8);
      } else {
        // The decoder is given the number of bytes, 1 or 3, because the short form itself carries
        // no mark of its width.
        dta_decompress_float(f.bytes.data(), &back, static_cast<i32>(f.bytes.size()));
      }
      EXPECT_EQ(back, reinterpret_cast<dop_double*>(r.cell(0))->value);
    }
    if (code0 == NTYPE_DATE) {
      u8 three[3];
      if (state == 1) {
        // Both forms are brought to the three-byte date before comparing, so the check does not
        // depend on how the two-byte form is laid out.
        dta_decompress_date(f.bytes.data(), three);
      } else {
        std::memcpy(three, f.bytes.data(), 3);
      }
      u8 want[3];
      qzdt_date_encode_fast(reinterpret_cast<const qztime*>(reinterpret_cast<dop_datetime*>(r.cell(0))->value), want);
      EXPECT_EQ(Bytes(three, three + 3), Bytes(want, want + 3));
    }
    if (code0 == NTYPE_CHAR && state == DTA_CPR_FORM_6BIT) {
      u8 text[64];
      u32 n = 0;
      ASSERT_EQ(dta_decompress_low(f.bytes.data(), static_cast<u32>(f.bytes.size()), text, sizeof text, &n, state), 0);
      EXPECT_EQ(std::string(text, text + n), packable);
      // The two bytes added stand for a prefix at its longest, so packing must still win over the
      // 20 plain bytes.
      EXPECT_LT(f.bytes.size() + 2, 20u);
    }
    if (code0 == NTYPE_DEC) {
      const auto* x = reinterpret_cast<const xdec*>(reinterpret_cast<dop_dec*>(r.cell(0))->value);
      // A DEC is stored as just the used bytes of its value; the length is left to the prefix.
      EXPECT_EQ(f.bytes, Bytes(x->value, x->value + x->len));
    }
    if (code0 == NTYPE_VARBINARY) {
      u8 out[1000];
      u32 n = 0;
      ASSERT_EQ(dta_decompress_binary(f.bytes.data(), static_cast<u16>(f.bytes.size()), out, sizeof out, &n, state), 0);
      EXPECT_EQ(Bytes(out, out + n), Bytes(600, 0));
      // Round trip alone would also pass for an unpacked copy, so the size is checked too.
      EXPECT_LT(f.bytes.size(), 600u);
    }
    // The predicted field length is the written one.
    u32 predicted = 0;
    ASSERT_EQ(bdta3_calc_data_len(&r.env, bdta3_get_fld_ptr(r.b, 0, 0), r.d.get(), 0, &predicted, 0), 0);
    EXPECT_EQ(predicted, field_bytes);
  }
}

// A compressed DOUBLE field reads back as the very double it was given:
// a short form only where it reads back bit for bit (hundredths with their
// one-ulp neighbours, the signed zeros, NaNs with payloads).
TEST(Bdta3NrecWrite, CompressedDoublesReadBackBitForBit) {
  // One row serves all the values; each pass overwrites the cell, the batch row and the record
  // buffer.
  BatchRow r({ColSpec{11}});
  r.d.col(0).compressed = 1;
  // The first two values lie next to 0.05 and 0.35 and would come back as those if rounded to
  // hundredths. 167772.15 is 16777215 hundredths, the largest count that three bytes can hold.
  std::vector<double> values = {0.049999999999999996, 0.35000000000000003, -0.0, 0.0, 0.05, 1.28, 167772.15};
  for (const u64 b : {0x7FF8000000000001ull, 0xFFF8000000000abcull}) {
    double nan;
    // Copied as raw bits, so that the payload of the NaN does not pass through any arithmetic.
    std::memcpy(&nan, &b, 8);
    values.push_back(nan);
  }
  for (u32 k = 0; k <= 200000; k += 97) {
    const double v = k / 100.0;
    // Around each hundredth, the value just below and just above must be told apart from it. At k
    // = 0 these are the smallest negative and positive doubles.
    values.insert(values.end(), {std::nextafter(v, -1.0), v, std::nextafter(v, 1e9)});
  }
  u32 short_forms = 0;
  for (const double v : values) {
    SCOPED_TRACE(v);
    r.f64v(0, v);
    r.sys(3, 4);
    r.load();
    const Bytes rec = r.write();
    ASSERT_FALSE(rec.empty());
    const u8 state = rec[2] & 3;
    const PackedField f = packed_field(r.d.col(0), rec.data() + 3, state);
    double back = 0;
    if (state == 0) {
      std::memcpy(&back, f.bytes.data(), 8);
    } else {
      dta_decompress_float(f.bytes.data(), &back, static_cast<i32>(f.bytes.size()));
      ++short_forms;
    }
    // Bytes are compared because == would accept 0.0 for -0.0 and would reject a NaN equal to
    // itself.
    ASSERT_EQ(std::memcmp(&back, &v, 8), 0);
  }
  // A writer that stored each value in 8 bytes would pass the loop, so the short forms must really
  // have been used.
  EXPECT_GT(short_forms, 1000u);
}

TEST(Bdta3NrecWrite, NullsInCompressedAndPlainColumns) {
  // Neither column is set, so both are NULL; only the first is marked compressed.
  BatchRow r({{7}, {7}});
  r.d.col(0).compressed = 1;
  r.sys(1, 2);
  r.load();
  const Bytes rec = r.write();
  // Compressed NULL: no bytes; plain NULL: its 4 bytes, zeroed.
  EXPECT_EQ(rec, hex({0x00, 0x13, 0x0F, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}));
}

TEST(Bdta3NrecWrite, TheBitmapSwitchLeavesAppendedFieldsPlain) {
  RowDesc::Flags f;
  // One normal field, so the INT has its state in the flag byte and the VARCHAR becomes an
  // appended field with a header of its own.
  f.n_normal = 1;
  f.rollptr = 1;
  BatchRow r({{7}, {2, 40}}, f);
  r.i32v(0, 1);
  r.text(1, "aaaaaaaaaaaaaaaaaaaa");  // would pack well
  r.sys(1, 1);
  r.load();
  i32 code = 0;
  // Called directly, because write() passes 0 for the bitmap switch, the argument just before the
  // out-text one.
  ASSERT_NE(bdta3_convert_to_nrec(&r.env, r.mem.m(), r.b, 0, 0, r.d.get(), r.buf.data(), nullptr, 0, &code, 0, 0, 0,
                                  1, nullptr),
            nullptr)
      << code;
  // The last user column is appended: header 0x94 and the 20 bytes.
  EXPECT_EQ(r.buf[3 + 4], 0x80 | 20);
  u32 len = 0;
  ASSERT_EQ(bdta3_calc_data_len(&r.env, bdta3_get_fld_ptr(r.b, 0, 1), r.d.get(), 1, &len, 1), 0);
  // One header byte plus 20 bytes of text. The prediction takes the switch as its last argument
  // and must be given the same value as the writer.
  EXPECT_EQ(len, 21u);
}

// Under the bitmap switch the last user column holds bitmap information:
// a set-bit list its reader would refuse (odd, or a bit past the bitmap)
// is refused, not stored.
TEST(Bdta3NrecWrite, BitmapListsTheReaderRefusesAreRefused) {
  // Lengths are given where a list holds zero bytes that belong to it. Read as little-endian
  // pairs, the accepted list is 5 and 9, and 00 40 is 0x4000, bit 16384.
  const struct {
    std::string list;
    bool stored;
  } cases[] = {{std::string("\x05\x00\x09\x00", 4), true}, {"\x05\x00\x09", false}, {std::string("\x00\x40", 2), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list.size());
    // A new row for each case, so a refused list leaves nothing behind for the next one.
    BatchRow r({{7}, {18, 40}});
    r.i32v(0, 1);
    r.text(1, c.list);
    r.sys(1, 1);
    r.load();
    i32 code = 0;
    const u8* rec = bdta3_convert_to_nrec(&r.env, r.mem.m(), r.b, 0, 0, r.d.get(), r.buf.data(), nullptr, 0, &code, 0,
                                          0, 0, 1, nullptr);
    // A refusal must show both as a null result and as an error code, since callers see the record
    // only through the returned pointer.
    EXPECT_EQ(rec != nullptr, c.stored) << code;
    if (!c.stored) { EXPECT_EQ(code, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION); }
  }
}

TEST(Bdta3NrecWrite, OverlongStringsAreCutOrRefused) {
  // Seven bytes go into a VARCHAR(5). The batch cell takes them uncut, which leaves the decision
  // to the record writer.
  BatchRow r({{2, 5}});
  r.text(0, "abcdefg");
  r.sys(1, 1);
  r.load();
  i32 code = 0;
  // In strict mode the value is refused, and both the field encoder and the record writer leave
  // their names on the error stack.
  EXPECT_TRUE(r.write(&code, 1).empty());
  EXPECT_EQ(code, EC_STRING_TRUNCATED);
  EXPECT_TRUE(r.pushed("bdta3_to_rec_fld_with_len"));
  EXPECT_TRUE(r.pushed("bdta3_convert_to_nrec"));
  u32 n = 0;
  // Asked before the lenient write below, which shortens the cell to 5 bytes; after that the same
  // question would succeed.
  EXPECT_EQ(bdta3_calc_data_len(&r.env, bdta3_get_fld_ptr(r.b, 0, 0), r.d.get(), 0, &n, 0), EC_STRING_TRUNCATED);
  const Bytes rec = r.write(&code, 0);
  ASSERT_FALSE(rec.empty());
  const qz_test::OracleRec o = qz_test::oracle_decode(*r.d.get(), rec.data(), static_cast<u32>(rec.size()));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.cols[0].bytes, Bytes({'a', 'b', 'c', 'd', 'e'}));
  // The lenient writer cuts a normal field in the batch cell itself, so the batch no longer holds
  // the original text.
  EXPECT_EQ(static_cast<bdta3_str_cell*>(bdta3_get_fld_ptr(r.b, 0, 0))->len, 5u);

  // Blanks are cut to the declared length; the appended writer cuts
  // without touching the cell.
  BatchRow v({{2, 6}, {2, 4}}, [] {
    RowDesc::Flags f;
    // Column 0 is normal and column 1 appended, so one record exercises both ways of cutting.
    f.n_normal = 1;
    f.rollptr = 1;
    return f;
  }());
  // Nine characters for a length of 6: the four letters stay and the blanks shrink from five to
  // two.
  v.text(0, "abcd", 5);
  v.text(1, "wxyzab");
  v.sys(1, 1);
  v.load();
  const Bytes rec2 = v.write(&code);
  ASSERT_FALSE(rec2.empty()) << code;
  const qz_test::OracleRec o2 = qz_test::oracle_decode(*v.d.get(), rec2.data(), static_cast<u32>(rec2.size()));
  ASSERT_EQ(o2.error, "");
  EXPECT_EQ(o2.cols[0].bytes, Bytes({'a', 'b', 'c', 'd', ' ', ' '}));
  EXPECT_EQ(o2.cols[1].bytes, Bytes({'w', 'x', 'y', 'z'}));
  // The record got "wxyz", but the cell still reports all six bytes.
  EXPECT_EQ(static_cast<bdta3_str_cell*>(bdta3_get_fld_ptr(v.b, 0, 1))->len, 6u);
}

TEST(Bdta3NrecWrite, HalfThePageIsTheBound) {
  // 2 prefix + 1 flag byte + 2 field prefix + n + 12 trailer.
  const u32 n = LIMIT - 17;
  // 4096 - 17 = 4079 bytes fill the record exactly to the bound; one more must be refused.
  for (u32 extra : {0u, 1u}) {
    // The declared length is far above the data, so only the record bound can stop the write.
    BatchRow r({{2, 8000}});
    r.text(0, std::string(n + extra, 'x'));
    r.sys(1, 1);
    r.load();
    i32 code = 0;
    const Bytes rec = r.write(&code);
    if (extra == 0) {
      ASSERT_EQ(rec.size(), LIMIT) << code;
      u32 predicted = 0;
      ASSERT_EQ(bdta3_calc_data_len(&r.env, bdta3_get_fld_ptr(r.b, 0, 0), r.d.get(), 0, &predicted, 0), 0);
      // The prefix takes two bytes here, since 4079 is above the 127 that one byte can express.
      EXPECT_EQ(predicted, n + 2);
    } else {
      EXPECT_TRUE(rec.empty());
      EXPECT_EQ(code, EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE);
    }
  }
  // A field far beyond the bound is refused before it is written: the
  // bytes past half a page plus the room stay untouched.
  BatchRow big({{2, 30000}});
  // Grows the buffer well past the writer's room, so that a stray write lands in marked memory
  // where the loop below can find it.
  big.buf.resize(40000, 0xCC);
  big.text(0, std::string(20000, 'y'));
  big.sys(1, 1);
  big.load();
  i32 code = 0;
  EXPECT_TRUE(big.write(&code).empty());
  EXPECT_EQ(code, EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE);
  for (u32 i = LIMIT + BDTA3_NREC_ROOM; i < big.buf.size(); ++i) ASSERT_EQ(big.buf[i], 0xCC) << i;
  // An appended field above 8191 bytes has no header.
  ini_set_global_page_size(65536);
  BatchRow app({{7}, {2, 9000}}, [] {
    RowDesc::Flags f;
    f.n_normal = 1;
    return f;
  }());
  app.buf.resize(40000);
  app.i32v(0, 1);
  // 8192 is the first length past the limit of 8191.
  app.text(1, std::string(8192, 'z'));
  app.sys(1, 1);
  app.load();
  EXPECT_TRUE(app.write(&code).empty());
  EXPECT_EQ(code, EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE);
  // The error code is the same as for an overlong record, so the name on the stack is what shows
  // that the appended-field writer refused.
  EXPECT_TRUE(app.pushed("bdta3_write_app_data_to_nrec"));
}

// Each layout gets the same row and is decoded independently. The batch and the call carry
// different system values, so the decoded numbers tell which source the trailer was filled from.
TEST(Bdta3NrecWrite, Trailers) {
  struct Case {
    RowDesc::Flags f;
    const char* name;
  };
  std::vector<Case> cases;
  {
    RowDesc::Flags f;
    cases.push_back({f, "plain"});
    // The same flags object is changed and copied step by step, so a flag stays on for later cases
    // unless it is reset, as no_row_no and extra_trx are below.
    f.bigint_sys = 1;
    f.placeholder = 1;
    cases.push_back({f, "plain, BIGINT and placeholder"});
  }
  {
    RowDesc::Flags f;
    f.rollptr = 1;
    // Kept for the later cases of this block too: columns 1 and 2 are appended fields in each of
    // them.
    f.n_normal = 1;
    cases.push_back({f, "roll pointer"});
    f.no_row_no = 1;
    cases.push_back({f, "roll pointer without row number"});
    f.no_row_no = 0;
    f.extra_trx = 1;
    cases.push_back({f, "roll pointer with extra transaction id"});
    f.extra_trx = 0;
    f.obj_table = 1;
    cases.push_back({f, "object table"});
    f.oid_absent = 1;
    cases.push_back({f, "object table without OID"});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BatchRow r({{7}, {2, 20}, {2, 20}}, k.f);
    r.i32v(0, 9);
    // The values span up to six bytes with differing digits, so a dropped or swapped byte would
    // change the result. Columns 1 and 2 stay NULL on purpose.
    r.sys(0x123456789AB, 0x0A0B0C0D0E0F, -5);
    u8 locator[DOP_LOB_MEM_LEN] = {};
    if (r.d->obj_table) {
      // An out-of-row locator as row info: 21 bytes in the record.
      locator[0] = 2;
      // Index of the first system value after the user columns. It is the OID when there is one,
      // and row info follows it; without an OID row info takes this place.
      u16 f = r.d->n_cols;
      if (!r.d->oid_absent) {
        u8 oid[16];
        for (int i = 0; i < 16; ++i) oid[i] = static_cast<u8>(0xA0 + i);
        ASSERT_EQ(tuple4_set_oid_val(r.t, oid), 0);
        ++f;
      }
      ASSERT_EQ(nstr_assign_const_ex_fl(&r.env, r.mem.m(), S(r.t->home[f]), locator, sizeof locator, "t", 1), 0);
    }
    r.load();
    i32 code = 0;
    // 77, 88 and 99 are row number, transaction id and extra transaction id; no batch column holds
    // these numbers.
    const Bytes rec = r.write(&code, 0, 77, 88, 99);
    ASSERT_FALSE(rec.empty()) << code;
    const qz_test::OracleRec o =
        qz_test::oracle_decode(*r.d.get(), rec.data(), static_cast<u32>(rec.size()), 21, [](u16) { return 0u; });
    ASSERT_EQ(o.error, "");
    if (r.d->rollptr_trailer) {
      // With the roll pointer trailer the numbers come from the arguments, and those the layout
      // has no place for decode as 0.
      EXPECT_EQ(o.row, r.d->no_row_no ? 0u : 77u);
      EXPECT_EQ(o.trx2, 88u);
      EXPECT_EQ(o.extra_trx, r.d->extra_trx ? 99u : 0u);
      EXPECT_EQ(o.roll1, 0xFF);
      // The roll pointer is a fixed pattern, taken neither from the batch nor from the arguments.
      EXPECT_EQ(o.roll2, 0x7FFFFFFFu);
      EXPECT_EQ(o.roll3, 0xFFFF);
      // Appended NULLs are written, not trimmed.
      EXPECT_TRUE(o.cols[1].stored);
      EXPECT_TRUE(o.cols[2].stored);
      EXPECT_EQ(o.cols[2].state, 3);
      if (r.d->obj_table && !r.d->oid_absent) { EXPECT_EQ(o.oid[0], 0xA0); }
      if (r.d->obj_table) { EXPECT_EQ(o.rowinfo.size(), 21u); }
    } else {
      // In the plain trailer the batch columns count and the arguments are ignored, the reverse of
      // the case above.
      EXPECT_EQ(o.row, 0x123456789ABu);
      EXPECT_EQ(o.trx1, 0x0A0B0C0D0E0Fu);
      EXPECT_EQ(o.bigint, r.d->bigint_sys ? static_cast<u64>(-5) : 0u);
      EXPECT_TRUE(o.placeholder_ok);
    }
  }
}

TEST(Bdta3NrecWrite, OutTextValuesAndFixedWidthFlags) {
  BatchRow r({{7}, {2, 50}, {2, 50}});
  r.i32v(0, 1);
  r.text(1, "kept");
  r.text(2, "replaced");
  r.sys(1, 1);
  r.load();
  // An out-text reference for the second variable position only.
  u8 ref[] = {'R', 'E', 'F'};
  // Three bytes and no blanks. The cell has the same shape as a batch string cell.
  bdta3_str_cell ref_cell{3, 0, ref};
  void* second[1] = {&ref_cell};
  // Indexed first by variable position, then by row. Column 1 is variable position 0 and has no
  // array, so its batch value is used; column 2 is position 1.
  void* const* arrays[2] = {nullptr, second};
  i32 code = 0;
  const Bytes rec = r.write(&code, 0, 0, 0, 0, arrays);
  ASSERT_FALSE(rec.empty()) << code;
  const qz_test::OracleRec o = qz_test::oracle_decode(*r.d.get(), rec.data(), static_cast<u32>(rec.size()));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.cols[1].state, 0);
  EXPECT_EQ(o.cols[1].bytes, Bytes({'k', 'e', 'p', 't'}));
  // Neither column is compressed, so state 1 can only come from the substituted value; a plain
  // value has 0.
  EXPECT_EQ(o.cols[2].state, 1);
  EXPECT_EQ(o.cols[2].bytes, Bytes({'R', 'E', 'F'}));
}

TEST(Bdta3NrecWrite, CellEncodersAndTheirChecks) {
  // The encoders work on single cells, so an environment is enough and no batch is built.
  Env e;
  struct Case {
    ntype type;
    std::function<void(u8*)> cell;  // fills the cell bytes
    i32 rc;
    Bytes bytes;
  };
  // Integer cells hold four bytes whatever the declared type. The inner function captures v by
  // value because it is called after i32c has returned.
  auto i32c = [](i32 v) { return [v](u8* p) { std::memcpy(p, &v, 4); }; };
  auto nt = [](u16 code, u16 len = 0, u16 scale = 0) {
    ntype t{};
    t.code = code;
    t.len = len;
    t.scale = scale;
    return t;
  };
  // The cases sit at the edges of the types. For code 5, 200 is above 127 while -128 fits as 0x80;
  // for code 6, 40000 is above 32767. Code 3 turns 7 into 1, whereas code 13 refuses 2.
  const std::vector<Case> cases = {
      {nt(3), i32c(7), 0, hex({1})},
      {nt(5), i32c(200), EC_DATA_OVERFLOW, {}},
      {nt(5), i32c(-128), 0, hex({0x80})},
      {nt(6), i32c(40000), EC_DATA_OVERFLOW, {}},
      {nt(13), i32c(2), EC_DATA_OVERFLOW, {}},
      {nt(13), i32c(1), 0, hex({1})},
      {nt(10), [](u8* p) { const float v = INFINITY; std::memcpy(p, &v, 4); }, EC_DATA_OVERFLOW, {}},
      {nt(28),
       [](u8* p) {
         // The three parts of the ROWID are stored high byte first in 2, 4 and 6 bytes, which is
         // why the digits come out in order from 1 to 12.
         const qzrd r{0x0102, 0x03040506, 0x0708090A0B0C};
         std::memcpy(p, &r, sizeof r);
       },
       0, hex({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
      {nt(20, 0, 0x0020),  // YEAR(2)
       [](u8* p) {
         // A million years cannot fit a leading field of two digits.
         const interval_ym v{1000000, 0, 0x0020};
         std::memcpy(p, &v, sizeof v);
       },
       EC_INTERVAL_DATA_OVERFLOW, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& k = cases[i];
    // Aligned and zeroed, since the encoders read it as typed values such as doubles or ROWIDs.
    alignas(16) u8 cell[32] = {};
    k.cell(cell);
    u8 out[64];
    u32 len = 0;
    // Not a valid state, so the 0 expected after success must have been written by the encoder.
    u8 state = 9;
    // Cleared before each group of checks, so that the entry count speaks only for the call that
    // follows.
    qzerr_stk_clear(&e.env);
    EXPECT_EQ(bdta3_to_rec_fld_with_len(&e.env, out, cell, &k.type, &len, &state, 0, 0), k.rc);
    // A SMALLINT overflow is the one failure the writers return unpushed.
    EXPECT_EQ(e.stk.n != 0, k.rc != 0 && k.type.code != 6);
    if (k.rc == 0) {
      EXPECT_EQ(state, 0);
      EXPECT_EQ(Bytes(out, out + len), k.bytes);
    }
    qzerr_stk_clear(&e.env);
    EXPECT_EQ(bdta3_to_rec_fld(&e.env, out, cell, &k.type, &len), k.rc);
    // The bare form pushes its failure for each type here, including the SMALLINT overflow that
    // the form above returns silently.
    EXPECT_EQ(e.stk.n != 0, k.rc != 0);
    EXPECT_EQ(bdta3_to_rec_app_fld_with_len(&e.env, cell, &k.type, 0, 1, out, 0, &len, &state), k.rc);
    // The appended encoder was called with 1 as its fifth argument and reports state 1 where the
    // normal one reports 0.
    if (k.rc == 0) { EXPECT_EQ(state, 1); }
  }
  // NULL: the fixed width (CHAR its declared length) or nothing.
  u8 out[8];
  u32 len = 0;
  u8 state = 0;
  const ntype ch = nt(0, 40), vc = nt(2, 40), in = nt(7);
  EXPECT_EQ(bdta3_to_rec_fld_with_len(&e.env, out, nullptr, &ch, &len, &state, 0, 0), 0);
  EXPECT_EQ(len, 40u);
  EXPECT_EQ(state, 3);
  EXPECT_EQ(bdta3_to_rec_fld_with_len(&e.env, out, nullptr, &vc, &len, &state, 0, 0), 0);
  // A NULL VARCHAR has no content and no prefix either; state 3 alone records it.
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(bdta3_to_rec_app_fld_with_len(&e.env, nullptr, &in, 0, 0, out, 0, &len, &state), 0);
  // The INT would take four zero bytes as a normal field, but an appended NULL takes none.
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(state, 3);
  // A VARCHAR with its prefix; the bare form has none.
  u8 txt[] = {'h', 'i'};
  bdta3_str_cell s{2, 1, txt};
  u8 buf[16];
  ASSERT_EQ(bdta3_to_rec_fld_with_len(&e.env, buf, &s, &vc, &len, &state, 0, 0), 0);
  // The counted blank is written out as a real one, so the length is 3 and the prefix 0x83.
  EXPECT_EQ(Bytes(buf, buf + len), hex({0x83, 'h', 'i', ' '}));
  ASSERT_EQ(bdta3_to_rec_fld(&e.env, buf, &s, &vc, &len), 0);
  EXPECT_EQ(Bytes(buf, buf + len), hex({'h', 'i', ' '}));
}

TEST(Bdta3NrecWrite, EncryptedFields) {
  BatchRow r({{7}, {2, 3000}, {7}});
  // Must come before the first write, which needs the ciphers.
  ASSERT_EQ(cyt_sys_init(&r.env), 0);
  cyt_col_info info{};
  info.cipher_id = CYT_AES128_CBC;
  info.kind = 'X';
  info.key_len = 16;
  for (int i = 0; i < 16; ++i) info.key[i] = static_cast<u8>(i * 7);
  info.digest_id = 0xFFFFFFFF;
  for (u16 c : {0, 1, 2}) {
    r.d.col(c).encrypted = 1;
    // The descriptor keeps a pointer to info, so the key length changed further down takes effect
    // without touching the columns again.
    r.d.col(c).cyt = &info;
  }
  r.d.col(2).compressed = 1;  // compressed: never encrypted
  const std::string secret(2000, 's');  // above the scratch size: a block of the memory object
  r.text(1, secret);
  r.i32v(2, 5);
  r.sys(1, 1);
  r.load();
  // Taken after load(), so the cells' own blocks are included and any difference later is the
  // writer's.
  const size_t blocks = r.mem.blocks();
  i32 code = 0;
  Bytes rec = r.write(&code);
  ASSERT_FALSE(rec.empty()) << code;
  EXPECT_EQ(r.mem.blocks(), blocks);
  // The stored size of a four-byte value under this cipher. The decoder cannot derive it from the
  // column type, so it is handed in below.
  const u32 int_size = cyt_get_cipher_hash_col_size(info.cipher_id, info.digest_id, 4, info.kind);
  // Column 2 takes the one byte of its compressed form.
  const qz_test::OracleRec o = qz_test::oracle_decode(*r.d.get(), rec.data(), static_cast<u32>(rec.size()), 0,
                                                      [&](u16 c) { return c == 0 ? int_size : c == 2 ? 1u : 0u; });
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.cols[0].state, 3);
  EXPECT_EQ(o.cols[0].bytes.size(), int_size);  // a NULL INT takes the cipher size of 4
  Bytes plain(4000);
  // In: the room in the output buffer. Out: the length of the decrypted text.
  u16 n = static_cast<u16>(plain.size());
  ASSERT_EQ(nrec_decrypt_it_with_length(&r.env, &info, &r.d.col(1).type, o.cols[1].bytes.data(),
                                        static_cast<u16>(o.cols[1].bytes.size()), &n, plain.data()),
            0);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + n), secret);
  // State 1 and the single byte 5 show the short form stored as it is, although the column is
  // marked encrypted.
  EXPECT_EQ(o.cols[2].state, 1);
  EXPECT_EQ(o.cols[2].bytes, hex({5}));
  // Predictions of the encrypted fields.
  u32 len = 0;
  ASSERT_EQ(bdta3_calc_data_len(&r.env, bdta3_get_fld_ptr(r.b, 0, 1), r.d.get(), 1, &len, 0), 0);
  // The cipher text is longer than 127 bytes, so its prefix takes two.
  EXPECT_EQ(len, o.cols[1].bytes.size() + 2);
  ASSERT_EQ(bdta3_calc_data_len(&r.env, bdta3_get_fld_ptr(r.b, 0, 0), r.d.get(), 0, &len, 0), 0);
  // Column 0 is NULL, and its prediction still is the full cipher size, as in the record.
  EXPECT_EQ(len, int_size);
  // No key: the write fails; no memory for the large value's cipher buffer: -503.
  info.key_len = 0;
  EXPECT_TRUE(r.write(&code).empty());
  EXPECT_EQ(code, EC_FAIL_TO_ENCRYPT);
  info.key_len = 16;
  // From here each allocation through this object fails, so it has to be lifted again before
  // anything else needs memory.
  r.mem.fail_after = 0;
  EXPECT_TRUE(r.write(&code).empty());
  EXPECT_EQ(code, EC_OUT_OF_MEMORY);
  r.mem.fail_after = -1;
  // Neither failing write left a block behind.
  EXPECT_EQ(r.mem.blocks(), blocks);
}

TEST(Bdta3NrecWrite, BatchShapeIsChecked) {
  // The batch has four columns: INT, VARCHAR, then BIGINT and ROWID for the system values. The
  // calls below vary only the row and the column offset against this shape.
  BatchRow r({{7}, {2, 10}});
  r.i32v(0, 1);
  r.sys(1, 1);
  r.load();
  i32 code = 0;
  // Column 1 read as INT through a column offset: the wrong storage class.
  EXPECT_EQ(bdta3_convert_to_nrec(&r.env, r.mem.m(), r.b, 0, 1, r.d.get(), r.buf.data(), nullptr, 0, &code, 0, 0, 0,
                                  0, nullptr),
            nullptr);
  EXPECT_EQ(code, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  // Past the batch's columns.
  EXPECT_EQ(bdta3_convert_to_nrec(&r.env, r.mem.m(), r.b, 0, 3, r.d.get(), r.buf.data(), nullptr, 0, &code, 0, 0, 0,
                                  0, nullptr),
            nullptr);
  // An offset of 3 puts the first user column on the ROWID and the second on column 4, which does
  // not exist.
  EXPECT_EQ(code, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  // A row beyond the column data.
  EXPECT_EQ(bdta3_convert_to_nrec(&r.env, r.mem.m(), r.b, 4, 0, r.d.get(), r.buf.data(), nullptr, 0, &code, 0, 0, 0,
                                  0, nullptr),
            nullptr);
  // Room was made for rows 0 to 3, so row 4 is the first one outside, whatever n_rows says.
  EXPECT_EQ(code, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
}

TEST(Bdta3NrecWrite, RecordLengthChecksOfARange) {
  Env e;
  TestMem mem;
  // Five fixed columns: no variable field, the caller's lengths alone.
  RowDesc::Flags f;
  f.rollptr = 1;
  RowDesc d({{7}, {7}, {7}, {7}, {7}}, f);
  const u16 types[] = {7, 7, 7, 7, 7};
  bdta3* b = bdta3_create_with_col_data_ex(&e.env, mem.m(), 5, types, 4, "t", 1);
  // The length check takes a table object, here a thin wrapper around the descriptor.
  tuple4_table_obj table{d.get()};
  const i32 old = global_dta_var.inrow_len_limit;
  // Small enough for short records to reach. The limit applies to the data length, not to the
  // whole record: 103 gives 100 and passes, 104 gives 101 and fails.
  global_dta_var.inrow_len_limit = 100;
  // Data length = record - 2 - floor((5 + 2) / 4) = record - 3.
  u32 lens[2] = {103, 104};
  // The range is half open: rows 0 to 1 cover only the first length, and the next call with 2 adds
  // the one that is too long.
  EXPECT_EQ(bdta3_calc_rec_len_arr(&e.env, b, 0, 1, &table, lens, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(bdta3_calc_rec_len_arr(&e.env, b, 0, 2, &table, lens, nullptr, nullptr, nullptr, nullptr, 0, 0),
            EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE);
  EXPECT_TRUE(e.pushed("bdta3_calc_rec_len_arr"));
  // Raised out of the way, so that only the largest record length can refuse the next row.
  global_dta_var.inrow_len_limit = 100000;
  u32 too_long[1] = {ini_get_max_rec_len() + 1};
  EXPECT_EQ(bdta3_calc_rec_len_arr(&e.env, b, 0, 1, &table, too_long, nullptr, nullptr, nullptr, nullptr, 0, 0),
            EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE);
  // The plain trailer also keeps to MAX_SEC_INDEX_SIZE.
  d->rollptr_trailer = 0;
  const i32 old_sec = ini_get_value2(nullptr, INI_MAX_SEC_INDEX_SIZE);
  ini_set_value(INI_MAX_SEC_INDEX_SIZE, 600);
  // 603 - 3 = 600 is just allowed and 604 - 3 = 601 is not.
  u32 sec[2] = {603, 604};
  EXPECT_EQ(bdta3_calc_rec_len_arr(&e.env, b, 0, 1, &table, sec, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  // A range starting at 1 reads the second length: the array is indexed by row number, not by
  // position in the range.
  EXPECT_EQ(bdta3_calc_rec_len_arr(&e.env, b, 1, 2, &table, sec, nullptr, nullptr, nullptr, nullptr, 0, 0),
            EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE);
  // Both settings are global, so they are put back for the tests that follow; the checks in
  // between are EXPECTs and cannot skip this.
  ini_set_value(INI_MAX_SEC_INDEX_SIZE, old_sec);
  global_dta_var.inrow_len_limit = old;
  bdta3_free2(&e.env, mem.m(), b);
}

TEST(Bdta3NrecWrite, RandomRowsAgreeWithTheTupleWriterReaderAndPredictions) {
  qz_test::NrecHost host;
  // The fixed seed repeats the same rows on each run of one build, so an iteration number reported
  // by a failure can be run again.
  std::mt19937 rng(39);
  const i32 old_in_row = global_dta_var.inrow_len_limit;
  const i32 old_sec = ini_get_value2(nullptr, INI_MAX_SEC_INDEX_SIZE);
  // Both limits are lifted because the length prediction would otherwise refuse long rows that the
  // writer accepts.
  global_dta_var.inrow_len_limit = 100000;
  ini_set_value(INI_MAX_SEC_INDEX_SIZE, 32768);
  struct Restore {
    i32 in_row, sec;
    // Done in a destructor since the loop uses ASSERTs, which return from the test at once.
    ~Restore() {
      global_dta_var.inrow_len_limit = in_row;
      ini_set_value(INI_MAX_SEC_INDEX_SIZE, sec);
    }
  } restore{old_in_row, old_sec};
  const std::vector<ColSpec> kinds = {{3},  {5},       {6},       {7},      {8},       {10},      {11},
                                      {14}, {0, 12},   {2, 60},   {2, 300}, {17, 8},   {18, 200}, {9, 12, 3},
                                      {28}, {2, 3000}, {18, 40}};
  for (int iter = 0; iter < 120; ++iter) {
    SCOPED_TRACE(iter);
    std::vector<ColSpec> cols;
    const int ncols = 1 + static_cast<int>(rng() % 7);
    for (int i = 0; i < ncols; ++i) cols.push_back(kinds[rng() % kinds.size()]);
    RowDesc::Flags f;
    // Even iterations use the plain trailer and odd ones the roll pointer trailer, as each has its
    // own options and comparisons.
    const bool rollptr = iter % 2 == 1;
    if (rollptr) {
      f.rollptr = 1;
      // From 0 to ncols inclusive, so rows with only appended fields and rows with none both
      // occur.
      f.n_normal = static_cast<u16>(rng() % (ncols + 1));
      f.extra_trx = static_cast<u8>(rng() % 2);
    } else {
      f.bigint_sys = static_cast<u8>(rng() % 2);
      f.placeholder = static_cast<u8>(rng() % 2);
    }
    BatchRow r(cols, f);
    for (u16 c = 0; c < r.d->n_cols; ++c) {
      // About a quarter of the values are left NULL.
      if (rng() % 4 == 0) continue;
      const ntype& t = r.d.col(c).type;
      switch (t.code) {
        case 0: case 2: case 17: case 18: {
          // Capped at 400 bytes so that the longest row still fits: seven fields of at most 404
          // bytes with blanks and prefix are 2828, well below 4096.
          std::string v(rng() % (std::min<u32>(t.len, 400) + 1u), 'a');
          for (char& ch : v) ch = static_cast<char>(t.code >= 17 ? rng() : 'a' + rng() % 26);
          r.text(c, v, t.code == 2 ? rng() % 3 : 0);
          // CHAR and BINARY are brought to their declared length in the tuple already, because the
          // reader returns them that way and the values are compared later.
          if (t.code == 0 || t.code == 17) { ASSERT_EQ(dop_adjust_value(&r.env, r.mem.m(), &t, r.cell(c)), 0); }
          break;
        }
        // The product stays below 2^52, so it cannot overflow, yet it mostly needs more than four
        // bytes.
        case 8: r.i64v(c, static_cast<i64>(rng()) * 1000003); break;
        case 10: {
          auto* n = reinterpret_cast<dop_float*>(r.cell(c));
          n->state = 1;
          n->value = static_cast<float>(rng() % 100000) / 7.0f;
          break;
        }
        case 11: r.f64v(c, static_cast<double>(rng()) / 3.0); break;
        // Days stop at 28, so each drawn date is valid in any month.
        case 14: r.date(c, static_cast<i16>(1900 + rng() % 300), static_cast<u8>(1 + rng() % 12),
                        static_cast<u8>(1 + rng() % 28)); break;
        case 9: {
          // At most six digits before the point and three after it, which fits a DEC of 12 digits
          // with scale 3.
          const std::string v = std::to_string(rng() % 1000000) + "." + std::to_string(rng() % 1000);
          r.dec(c, v.c_str());
          break;
        }
        case 28: {
          auto* n = reinterpret_cast<dop_rowid*>(r.cell(c));
          n->state = 1;
          const qzrd v{static_cast<u16>(rng()), static_cast<u32>(rng()), static_cast<i64>(rng() % 1000000)};
          std::memcpy(n->value, &v, sizeof v);
          break;
        }
        default:
          // Each narrow type gets only values it can hold, since an overflow would fail the write:
          // below 128, 32768 and 2, and below 2^30 for the rest.
          r.i32v(c, static_cast<i32>(rng() % (t.code == 5 ? 128u : t.code == 6 ? 32768u : t.code == 3 || t.code == 13 ? 2u : 1u << 30)));
      }
    }
    r.sys(rng() % 1000000, rng() % 1000000, static_cast<i64>(rng()));
    r.load();
    const i64 row_no = rng() % 1000000, trx = rng() % 1000000, extra = 1 + rng() % 1000;
    i32 code = 0;
    const Bytes rec = r.write(&code, 0, row_no, trx, extra);
    ASSERT_FALSE(rec.empty()) << code;

    // Without appended fields the plain-trailer record is the tuple
    // writer's, byte for byte.
    if (!rollptr) {
      Bytes tbuf(40000, 0);
      ASSERT_NE(tuple4_convert_to_nrec(&r.env, r.mem.m(), r.t, r.d.get(), tbuf.data(), &code), nullptr) << code;
      // Cut to the length the tuple writer put into its first two bytes, so the comparison covers
      // the length as well as the contents.
      tbuf.resize((u32{tbuf[0] & 0x7Fu} << 8) | tbuf[1]);
      EXPECT_EQ(rec, tbuf);
    }
    // The library's reader gives the values back.
    i32 rc = 0;
    tuple4* back = tuple4_from_nrec(&r.env, r.mem.m(), rec.data(), r.d.get(), &rc);
    ASSERT_NE(back, nullptr) << rc;
    for (u16 c = 0; c < r.d->n_cols; ++c)
      EXPECT_EQ(dop_is_same(&r.env, r.d.col(c).type.code, r.cell(c), back->home[c]), 1) << "col " << c;
    // The ROWID is copied out because the node keeps it as plain bytes.
    auto row_of = [](const tuple4* t) {
      qzrd v;
      std::memcpy(&v, reinterpret_cast<dop_rowid*>(t->home[t->n_flds - 1])->value, sizeof v);
      return v.row;
    };
    const auto* mv = reinterpret_cast<const tuple4_mvcc*>(back->home[back->n_flds - 2]);
    // The expected values follow the trailer: the call's arguments with a roll pointer, the
    // tuple's own values without.
    if (rollptr) {
      EXPECT_EQ(row_of(back), row_no);
      EXPECT_EQ(mv->trx2, trx);
    } else {
      EXPECT_EQ(row_of(back), row_of(r.t));
      EXPECT_EQ(mv->trx1, reinterpret_cast<const tuple4_mvcc*>(r.t->home[r.t->n_flds - 2])->trx1);
    }
    tuple4_free(&r.env, r.mem.m(), back, r.d.get());

    // Predicted lengths and offsets of the variable fields: the caller
    // gives the flag area, the fixed fields and the trailer.
    const qz_test::OracleRec o = qz_test::oracle_decode(*r.d.get(), rec.data(), static_cast<u32>(rec.size()));
    ASSERT_EQ(o.error, "");
    // Positions count fields in record order, fixed ones first and variable ones from
    // first_var_pos on; pos_map turns a position into a column number.
    const u16 fv = r.d->first_var_pos, n = r.d->n_cols;
    // Two length bytes and one flag byte for each four normal fields, rounded up: five fields need
    // two.
    u32 fixed_end = 2 + (r.d->n_normal + 3u) / 4u;
    for (u16 p = 0; p < fv; ++p) fixed_end += static_cast<u32>(o.cols[r.d->pos_map[p]].bytes.size());
    const u32 trailer = rollptr ? 13u + 6u + (r.d->extra_trx ? 6u : 0u)
                                : 12u + (r.d->placeholder_rollptr ? 7u : 0u) + (r.d->bigint_sys ? 8u : 0u);
    // Goes in with the parts the caller knows and comes back as the whole record length, once the
    // variable fields have been added.
    u32 rec_len[1] = {fixed_end + trailer};
    // One spare element keeps the vectors from being empty when a row has no variable field.
    std::vector<u32> lens(n - fv + 1), offs(n - fv + 1);
    std::vector<u32*> lp, op;
    for (u16 k = 0; k < n - fv; ++k) {
      // The function expects one array per variable position, indexed by row. With a single row
      // each array is just one element of lens or offs.
      lp.push_back(&lens[k]);
      op.push_back(&offs[k]);
    }
    tuple4_table_obj table{r.d.get()};
    ASSERT_EQ(bdta3_calc_rec_len_arr(&r.env, r.b, 0, 1, &table, rec_len, nullptr, nullptr, lp.data(), op.data(),
                                     fixed_end, 0),
              0);
    EXPECT_EQ(rec_len[0], rec.size());
    for (u16 k = 0; k < n - fv; ++k) {
      // Offsets must chain: the first field starts where the fixed part ends, and each later one
      // where its predecessor stops.
      EXPECT_EQ(offs[k], k == 0 ? fixed_end : offs[k - 1] + lens[k - 1]) << "position " << fv + k;
      const qz_test::OracleField& fld = o.cols[r.d->pos_map[fv + k]];
      // NULLs among the normal fields are left out of the comparison with the decoded position;
      // the chain check above still covers them. Comparing ends, not lengths, works because a
      // predicted length includes the prefix while the decoded offset points at the content.
      if (fld.state != 3 || fv + k >= r.d->n_normal) {
        EXPECT_EQ(offs[k] + lens[k], fld.offset + fld.bytes.size()) << "position " << fv + k;
      }
    }
  }
}

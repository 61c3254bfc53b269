// Writing tuples as stored records: goldens byte for byte, prefixes,
// appended headers, trailers, trimming of trailing appended fields, the
// length limits, encrypted columns, fill-info fields and inner records;
// every record is read back by the reference reader of tests/support.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../support/counting_mem.h"
#include "../support/nrec_oracle.h"
#include "../support/qzenv.h"
#include "../support/row_desc.h"
#include "qz/crypto.h"
#include "qz/dop.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"
#include "qz/row.h"
#include "qz/xdec.h"

using qz_test::ColSpec;
using qz_test::RowDesc;

namespace {

using Bytes = std::vector<u8>;

// The cast is unchecked, so the cell must belong to a string column; the numeric and rowid cells
// have other layouts and are cast to their own types.
nstr* S(dop_data* d) { return reinterpret_cast<nstr*>(d); }

// One tuple with everything needed to write it. The environment, memory and descriptor are
// declared before the tuple because the constructor body passes them to the tuple's creation, and
// the destructor hands the same three back while they are still alive. In the home cells the user
// columns come first and the system cells last.
struct Row {
  qzenv env = qz_test::make_env();
  TestMem mem;
  RowDesc d;
  tuple4* t = nullptr;
  // A length word holds 15 bits, so 40000 bytes exceed the longest record it can state. The 0xCC
  // fill makes a byte that the writer left unset show up in the golden comparisons.
  Bytes buf = Bytes(40000, 0xCC);
  explicit Row(std::vector<ColSpec> cols, RowDesc::Flags f = RowDesc::Flags()) : d(std::move(cols), f) {
    t = tuple4_space_create(&env, mem.m(), d.get());
  }
  ~Row() { tuple4_free(&env, mem.m(), t, d.get()); }
  // A failed assertion here returns from this helper only, so the calling test goes on with the
  // cell as it is.
  void text(u16 c, const std::string& v) {
    ASSERT_EQ(nstr_assign_const_ex_fl(&env, mem.m(), S(t->home[c]), reinterpret_cast<const u8*>(v.data()),
                                      static_cast<u32>(v.size()), "t", 1),
              0);
  }
  // Besides INT, the random rows set codes 3, 5, 6 and 13 through this helper, with values already
  // kept within their ranges.
  void i32v(u16 c, i32 v) {
    auto* n = reinterpret_cast<dop_int*>(t->home[c]);
    n->state = 1;
    n->value = v;
  }
  // The transaction cell is next to last and the rowid cell last, whatever other system cells the
  // flags add before them. trx2 matters only to the roll pointer trailer; the plain trailer stores
  // trx1.
  void sys(i64 row, i64 trx1, i64 trx2 = 0) {
    auto* mv = reinterpret_cast<tuple4_mvcc*>(t->home[t->n_flds - 2]);
    mv->trx1 = trx1;
    mv->trx2 = trx2;
    auto* rid = reinterpret_cast<dop_rowid*>(t->home[t->n_flds - 1]);
    qzrd r{0, 0, row};
    std::memcpy(rid->value, &r, sizeof r);
  }
  // The written record, or empty with *code set.
  Bytes write(i32* code = nullptr) {
    // Starts non-zero so that a successful write has to store 0 itself for the check below to
    // hold.
    i32 rc = 1;
    u8* p = tuple4_convert_to_nrec(&env, mem.m(), t, d.get(), buf.data(), &rc);
    if (code != nullptr) *code = rc;
    if (p == nullptr) return {};
    EXPECT_EQ(rc, 0);
    // The length is big-endian and takes 15 bits; the top bit of the first byte is masked off.
    // Bytes 0x12 0x34 give 0x1234. Only that many bytes are copied, since the buffer is reused and
    // may hold the tail of an earlier, longer record.
    const u32 len = (u32{buf[0] & 0x7Fu} << 8) | buf[1];
    return Bytes(buf.begin(), buf.begin() + len);
  }
};

Bytes hex(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }

}  // namespace

TEST(Tuple4NrecWrite, GoldenPlainRecords) {
  Row r({{7}, {2, 10}});
  r.i32v(0, 5);
  r.text(1, "ab");
  r.sys(7, 9);
  // 22 bytes (0x16): length word 2, flag byte 1, INT 4, prefix and text 3, row number 6,
  // transaction id 6. The length word is big-endian, while the numbers after it are little-endian.
  EXPECT_EQ(r.write(), hex({0x00, 0x16, 0x00, 0x05, 0, 0, 0, 0x82, 0x61, 0x62, 7, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0}));
  dop_data_clear_ex(&r.env, r.mem.m(), r.t->home[1], NTYPE_VARCHAR);
  // Each field has two flag bits, and state 3 means NULL: 3 << 2 is 0x0C for position 1. A NULL
  // string takes no bytes, not even a prefix, so the record shrinks by 3 to 19 (0x13).
  EXPECT_EQ(r.write(), hex({0x00, 0x13, 0x0C, 0x05, 0, 0, 0, 7, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0}));
}

TEST(Tuple4NrecWrite, PrefixesAndTheLengthWord) {
  Row r({{2, 8000}});
  // Up to 127 bytes the prefix is one byte, 0x80 plus the length; from 128 it is two bytes, high
  // byte first, with the top bit clear. An empty string still stores 0x80, which keeps it apart
  // from a NULL.
  struct Case {
    u32 n;
    Bytes head;  // bytes 3.. of the record
  } cases[] = {{127, {0xFF}}, {128, {0x00, 0x80}}, {0, {0x80}}};
  for (const Case& c : cases) {
    r.text(0, std::string(c.n, 'v'));
    const Bytes rec = r.write();
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(Bytes(rec.begin() + 3, rec.begin() + 3 + static_cast<long>(c.head.size())), c.head) << c.n;
  }
  // 0x1234 bytes: 2 + 1 flag byte + 2 prefix + n + 12 trailer.
  r.text(0, std::string(0x1234 - 17, 'w'));
  const Bytes rec = r.write();
  ASSERT_EQ(rec.size(), 0x1234u);
  EXPECT_EQ(rec[0], 0x12);
  EXPECT_EQ(rec[1], 0x34);
}

// Only the first column is a normal field, so the flag byte covers just that one and the others
// carry their state in their own headers. That is why the first header is at 3 + 4 even though
// there are five columns.
TEST(Tuple4NrecWrite, AppendedHeadersAndOutTextReferences) {
  RowDesc::Flags f;
  f.n_normal = 1;
  f.working = 1;
  Row r({{7}, {2, 100}, {2, 100}, {18, 100}, {7}}, f);
  r.d.col(3).outtext = 1;
  r.i32v(0, 1);
  r.text(1, std::string(31, 'a'));
  r.text(2, std::string(32, 'b'));
  // These 50 bytes stay in the home cell and must not reach the record; the 5 bytes of the
  // reference are stored instead.
  r.text(3, std::string(200 / 4, 'c'));
  // A separate reference node in the working cell: state 1 in the header.
  dop_data* ref = tuple4_fld_data_alloc_low(&r.env, r.mem.m(), NTYPE_VARBINARY);
  const u8 ref_bytes[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(nstr_assign_const_ex_fl(&r.env, r.mem.m(), S(ref), ref_bytes, 5, "t", 1), 0);
  r.t->working[3] = ref;
  const Bytes rec = r.write();
  ASSERT_FALSE(rec.empty());
  u32 at = 3 + 4;
  // The one-byte header is 0x80, the state in bits 5 and 6, and the length in the low five bits.
  // 0x80 | 31 is 0x9F, the longest value this form can hold; 32 bytes already need the two-byte
  // form below.
  EXPECT_EQ(rec[at], 0x9F);
  at += 1 + 31;
  EXPECT_EQ(rec[at], 0x00);
  EXPECT_EQ(rec[at + 1], 0x20);
  at += 2 + 32;
  // 0x80 | (1 << 5) | 5: state 1 for a reference, length 5.
  EXPECT_EQ(rec[at], 0xA5);
  EXPECT_EQ(Bytes(rec.begin() + at + 1, rec.begin() + at + 6), Bytes(ref_bytes, ref_bytes + 5));
  at += 6;
  EXPECT_EQ(rec.size(), at + 12u);  // the trailing NULL INT without default is not stored
  // With a default on the last column its NULL is stored as 0xE0.
  r.d.col(4).default_len = 4;
  // The descriptor is given a pointer to this array, so it has to stay alive through the write
  // below.
  const u8 dflt[4] = {0, 0, 0, 0};
  r.d.col(4).default_rec = dflt;
  const Bytes rec2 = r.write();
  EXPECT_EQ(rec2.size(), at + 13u);
  // 0x80 | (3 << 5) with length 0: state 3 is NULL, and the header is the whole field, which makes
  // the record one byte longer.
  EXPECT_EQ(rec2[at], 0xE0);
  // Normal field holding a reference: flag bits 1.
  RowDesc::Flags g;
  g.working = 1;
  Row n({{18, 100}}, g);
  n.d.col(0).outtext = 1;
  n.text(0, "full value");
  EXPECT_EQ(n.write()[2], 0x00);  // working cell is the home cell: state 0
  dop_data* ref2 = tuple4_fld_data_alloc_low(&n.env, n.mem.m(), NTYPE_VARBINARY);
  ASSERT_EQ(nstr_assign_const_ex_fl(&n.env, n.mem.m(), S(ref2), ref_bytes, 5, "t", 1), 0);
  n.t->working[0] = ref2;
  const Bytes rec3 = n.write();
  // A normal field has its state in the flag byte, so its prefix is the plain 0x80 | 5 and not the
  // 0xA5 that an appended field gets.
  EXPECT_EQ(rec3[2], 0x01);
  EXPECT_EQ(rec3[3], 0x85);
}

TEST(Tuple4NrecWrite, Trailers) {
  RowDesc::Flags f;
  f.rollptr = 1;
  Row r({{7}}, f);
  r.i32v(0, 3);
  r.sys(0x010203040506, 0x11, 0x0A0B0C0D0E0F);
  auto* mv = reinterpret_cast<tuple4_mvcc*>(r.t->home[r.t->n_flds - 2]);
  // The three parts fill seven bytes. roll1 leaves only its low byte (0x1AB gives AB), roll2 is
  // little-endian with its top bit cleared (FE becomes 7E), and roll3 takes two bytes.
  mv->roll1 = 0x1AB;
  mv->roll2 = 0xFEDCBA98;
  mv->roll3 = 0x4321;
  Bytes rec = r.write();
  ASSERT_EQ(rec.size(), 3u + 4 + 19);
  // Row number 6, roll pointer 7, trx2 6, which makes 19. trx1 (0x11) does not appear in this
  // form.
  EXPECT_EQ(Bytes(rec.end() - 19, rec.end()), hex({0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xAB, 0x98, 0xBA, 0xDC, 0x7E,
                                                 0x21, 0x43, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A}));
  r.d->extra_trx = 1;
  r.d->no_row_no = 1;
  rec = r.write();
  ASSERT_EQ(rec.size(), 3u + 4 + 19);
  EXPECT_EQ(rec[7], 0x11);  // the extra transaction id replaces the row number's place
  // The roll pointer still starts at 7 + 6, because the transaction id is as wide as the row
  // number it stands in for.
  EXPECT_EQ(rec[13], 0xAB);

  RowDesc::Flags p;
  p.placeholder = 1;
  p.bigint_sys = 1;
  Row q({{7}}, p);
  q.i32v(0, 3);
  q.sys(2, 4);
  // The BIGINT system cell comes just before the transaction and rowid cells, hence the third from
  // the end.
  auto* big = reinterpret_cast<dop_int64*>(q.t->home[q.t->n_flds - 3]);
  big->state = 1;
  big->value = 0x0102030405060708;
  rec = q.write();
  ASSERT_EQ(rec.size(), 3u + 4 + 8 + 7 + 12);
  // After the INT come the BIGINT (8), the placeholder (7), the row number (6) and trx1 (6). The
  // placeholder is as long as a roll pointer, and its 7F stands where the cleared top bit showed
  // as 7E above.
  EXPECT_EQ(Bytes(rec.begin() + 7, rec.end()), hex({8, 7, 6, 5, 4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF,
                                                   2, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0}));
  const qz_test::OracleRec o = qz_test::oracle_decode(*q.d.get(), rec.data(), static_cast<u32>(rec.size()));
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.bigint, 0x0102030405060708u);
  EXPECT_TRUE(o.placeholder_ok);
}

TEST(Tuple4NrecWrite, TrailingDefaultsTrimmedInTheRollPointerForm) {
  RowDesc::Flags f;
  f.n_normal = 1;
  f.rollptr = 1;
  Row r({{7}, {7}, {7}, {2, 20}}, f);
  // Defaults are given in stored form without a header: the INT 5 as four little-endian bytes, and
  // the string below as its bare characters.
  const u8 five[4] = {5, 0, 0, 0};
  for (u16 c : {1, 2}) {
    r.d.col(c).default_len = 4;
    r.d.col(c).default_rec = five;
  }
  r.d.col(3).default_len = 2;
  const u8 hi[2] = {'h', 'i'};
  r.d.col(3).default_rec = hi;
  r.i32v(0, 1);
  r.i32v(1, 5);
  r.i32v(2, 5);
  r.text(3, "hi");
  EXPECT_EQ(r.write().size(), 3u + 4 + 19);  // every appended field equals its default
  r.i32v(1, 6);
  // Column 1 costs a header byte and four data bytes, 31 bytes in all.
  EXPECT_EQ(r.write().size(), 3u + 4 + 5 + 19);  // col 1 stored, the rest trimmed
  // Puts column 1 back to its default so that column 3 alone differs. Columns 1 and 2 are then
  // stored only because a field after them is.
  r.i32v(1, 5);
  r.text(3, "ho");
  EXPECT_EQ(r.write().size(), 3u + 4 + 5 + 5 + 3 + 19);  // a later stored field keeps the defaults before it
  // The plain form never trims values.
  r.d->rollptr_trailer = 0;
  r.text(3, "hi");
  // Turning the flag off in the descriptor changes the next write of the same tuple. All three
  // appended fields are stored although each equals its default, and the trailer drops from 19 to
  // 12 bytes.
  EXPECT_EQ(r.write().size(), 3u + 4 + 5 + 5 + 3 + 12);
  // One past the last user column. In the plain form the call must leave it alone, although
  // columns 1 to 3 all equal their defaults.
  u16 last = 4;
  EXPECT_EQ(tuple4_adjust_last_nnull_app_data_pos(&r.env, r.t, r.d.get(), &last), 0);
  EXPECT_EQ(last, 4);
}

TEST(Tuple4NrecWrite, LengthLimits) {
  ASSERT_EQ(qzerr_sys_init(0, 0), 0);
  RowDesc::Flags f;
  f.max_rec_len = 100;
  Row r({{2, 200}}, f);
  int ctx = 0;
  r.env.session = &ctx;
  static qzerr_stk stk;
  // The stack collects the error entries of failed writes, which the check on the function name
  // reads further down.
  qzerr_stk_init_ex(&r.env, &stk, 1);
  // 84 characters: 3 + 1 + 84 + 12 is exactly 100, so the maximum itself is allowed. One more
  // character gives 101 and fails.
  r.text(0, std::string(100 - 3 - 1 - 12, 'x'));
  EXPECT_EQ(r.write().size(), 100u);
  i32 code = 0;
  r.text(0, std::string(100 - 3 - 1 - 12 + 1, 'x'));
  EXPECT_TRUE(r.write(&code).empty());
  EXPECT_EQ(code, EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE);
  r.text(0, std::string(95, 'x'));  // the normal fields alone reach 100
  // Drops the entry of the failure before, so that the one inspected below was pushed by this
  // write.
  stk.n = 0;
  EXPECT_TRUE(r.write(&code).empty());
  EXPECT_EQ(code, EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE);
  ASSERT_GE(stk.n, 1);
  EXPECT_STREQ(stk.entries[stk.n - 1].func, "tuple4_convert_to_nrec");

  // Without a maximum, no record or field length may wrap its prefix.
  RowDesc::Flags g;
  g.n_normal = 1;
  Row big({{2, 40000}, {2, 9000}}, g);
  // 32768 is 0x8000, one more than 15 bits can hold.
  big.text(0, std::string(32768, 'y'));
  EXPECT_TRUE(big.write(&code).empty());
  EXPECT_EQ(code, EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE);
  big.text(0, "a");
  // The two-byte header of an appended field gives one bit to its form and two to the state, which
  // leaves 13 for the length. 8191 is therefore the longest value, and 8192 must fail even though
  // the column allows 9000.
  big.text(1, std::string(8192, 'z'));
  EXPECT_TRUE(big.write(&code).empty());
  EXPECT_EQ(code, EC_RECORD_LENGTH_EXCEED_MAXIMUM_SIZE);
  big.text(1, std::string(8191, 'z'));
  // Both fields use their shapes in full: "a" takes 2 bytes, the appended value a 2-byte header
  // and 8191 bytes. The row is usable again after the failed writes.
  EXPECT_EQ(big.write(&code).size(), 3u + 2 + 2 + 8191 + 12);
  // A value longer than its column: the conversion's code, nothing written.
  Row s({{2, 3}});
  s.text(0, "abcd");
  EXPECT_TRUE(s.write(&code).empty());
  EXPECT_EQ(code, EC_STRING_TRUNCATED);
}

TEST(Tuple4NrecWrite, BfileKeepsDirectoryAndFileOnly) {
  Row r({{2, 512, NTYPE_SCALE_BFILE}});
  r.text(0, "DIR:file.txt:0000000042");
  const Bytes rec = r.write();
  ASSERT_FALSE(rec.empty());
  // "DIR:file.txt" has 12 characters; the second colon and the digits after it are not stored.
  EXPECT_EQ(rec[3], 0x80 | 12);
  EXPECT_EQ(std::string(rec.begin() + 4, rec.begin() + 16), "DIR:file.txt");
}

TEST(Tuple4NrecWrite, EncryptedColumns) {
  qzenv env = qz_test::make_env();
  ASSERT_EQ(cyt_sys_init(&env), 0);
  cyt_col_info info{};
  info.cipher_id = CYT_AES128_CBC;
  info.kind = 'X';
  info.key_len = 16;
  for (int i = 0; i < 16; ++i) info.key[i] = static_cast<u8>(i * 11);
  info.digest_id = 0xFFFFFFFF;
  // A fixed-size column has no length prefix, so the reader must be told how many bytes its cipher
  // text takes. This is that size for the 4 plain bytes of an INT.
  const u32 int_size = cyt_get_cipher_hash_col_size(info.cipher_id, info.digest_id, 4, info.kind);
  ASSERT_GT(int_size, 4u);
  Row r({{7}, {2, 100}});
  for (u16 c : {0, 1}) {
    r.d.col(c).encrypted = 1;
    // Both columns point at the same info, so the later changes to its kind, key id and key length
    // apply to the next write without building the row again.
    r.d.col(c).cyt = &info;
  }
  // A NULL INT keeps the cipher size of 4 bytes.
  r.text(1, "secret");
  i32 code = 0;
  Bytes rec = r.write(&code);
  ASSERT_FALSE(rec.empty()) << code;
  // Gives the reader the stored size of column 0. The 0 for column 1 leaves it to the length
  // prefix that a string carries.
  auto enc = [&](u16 c) { return c == 0 ? int_size : 0u; };
  qz_test::OracleRec o = qz_test::oracle_decode(*r.d.get(), rec.data(), static_cast<u32>(rec.size()), 0, enc);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.cols[0].state, 3);
  // The NULL still takes the full cipher size, so fields after it stay at the same offsets as with
  // a value.
  EXPECT_EQ(o.cols[0].bytes.size(), int_size);
  u8 plain[64];
  i32 n = cyt_do_decrypt(&env, info.cipher_id, info.key, 16, o.cols[1].bytes.data(),
                         static_cast<u32>(o.cols[1].bytes.size()), plain, sizeof plain);
  // A negative result counts as length 0, so a failed decryption ends in a mismatch and not in an
  // invalid range.
  EXPECT_EQ(std::string(plain, plain + (n < 0 ? 0 : n)), "secret");
  r.i32v(0, 0x01020304);
  rec = r.write();
  o = qz_test::oracle_decode(*r.d.get(), rec.data(), static_cast<u32>(rec.size()), 0, enc);
  ASSERT_EQ(o.error, "");
  n = cyt_do_decrypt(&env, info.cipher_id, info.key, 16, o.cols[0].bytes.data(), int_size, plain, sizeof plain);
  // What gets encrypted is the stored little-endian form of the INT.
  EXPECT_EQ(Bytes(plain, plain + (n < 0 ? 0 : n)), hex({4, 3, 2, 1}));

  // The manual kind with the column's own key ends with the key id.
  info.kind = 'M';
  info.key_id = 7;
  rec = r.write();
  // The INT's size is computed again for kind 'M', as int_size was taken for 'X'.
  o = qz_test::oracle_decode(*r.d.get(), rec.data(), static_cast<u32>(rec.size()), 0, [&](u16 c) {
    return c == 0 ? cyt_get_cipher_hash_col_size(info.cipher_id, info.digest_id, 4, 'M') : 0u;
  });
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(Bytes(o.cols[1].bytes.end() - 4, o.cols[1].bytes.end()), hex({7, 0, 0, 0}));
  // No key at all (manual kind, no session key): the write fails.
  info.key_len = 0;
  EXPECT_TRUE(r.write(&code).empty());
  EXPECT_EQ(code, EC_FAIL_TO_ENCRYPT);
  // Another kind with a key length of 0 gets no built-in key either.
  info.kind = 'X';
  EXPECT_TRUE(r.write(&code).empty());
  EXPECT_EQ(code, EC_FAIL_TO_ENCRYPT);
  // Checked last, so it covers the successful writes as well as the two that failed.
  EXPECT_EQ(r.mem.blocks(), 1u);  // only the tuple: cipher buffers went back
}

TEST(Tuple4NrecWrite, ManualCipherCellsAreStoredAsTheyAre) {
  RowDesc::Flags f;
  f.cyt_manual = 1;
  Row r({{18, 50}}, f);
  cyt_col_info info{};
  info.kind = 'M';
  // This info has no key, and the test above shows that encrypting under kind 'M' without one
  // fails. A successful write here therefore means that nothing was encrypted.
  r.d.col(0).cyt = &info;
  r.d.col(0).encrypted = 1;
  r.text(0, "plain");
  // Creates the cipher cells; it has to come before the fill, which takes them from the tuple.
  ASSERT_EQ(tuple4_cyt_manual_create(&r.env, r.mem.m(), r.t), 0);
  const u8 cipher[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  ASSERT_EQ(tuple4_fill_from_nrec_cyt_manual(&r.env, r.mem.m(), 0, cipher, 9, r.t->cipher), 0);
  const Bytes rec = r.write();
  // The home value "plain" is not stored. The field is a prefix and the 9 given bytes, so 3 + 10 +
  // 12.
  ASSERT_EQ(rec.size(), 3u + 10 + 12);
  EXPECT_EQ(rec[3], 0x89);
  EXPECT_EQ(Bytes(rec.begin() + 4, rec.begin() + 13), Bytes(cipher, cipher + 9));
}

TEST(Tuple4NrecWrite, FillinfoFieldsAndInnerRecords) {
  qzenv env = qz_test::make_env();
  TestMem mem;
  RowDesc d({{7}, {2, 20}, {8}});  // positions: 0 -> col 0, 1 -> col 2, 2 -> col 1
  // The column numbers of the two fields: home[0] is the VARCHAR, column 1, and home[1] the
  // BIGINT, column 2. Fixed-size columns are placed before strings, so the BIGINT has position 1
  // and the VARCHAR position 2.
  u16 nums[] = {1, 2};
  tuple4_fillinfo* fi = tuple4_fillinfo_space_create_low(&env, mem.m(), d.get(), nums, 2, 0);
  ASSERT_EQ(nstr_assign_const_ex_fl(&env, mem.m(), S(fi->home[0]), reinterpret_cast<const u8*>("xyz"), 3, "t", 1), 0);
  // Zeroed so that the flag byte shows only what the two calls put there.
  u8 rec[64] = {};
  // Each call writes at this offset and moves it past its field: a NULL BIGINT still takes 8 bytes
  // (10 to 18), the text a prefix and 3 bytes (18 to 22).
  u32 pos = 10;
  ASSERT_EQ(tuple4_fillinfo_write_data_to_nrec(&env, mem.m(), fi, 1, d.get(), rec, &pos), 0);  // NULL BIGINT
  EXPECT_EQ(pos, 18u);
  ASSERT_EQ(tuple4_fillinfo_write_data_to_nrec(&env, mem.m(), fi, 0, d.get(), rec, &pos), 0);
  EXPECT_EQ(pos, 22u);
  EXPECT_EQ(Bytes(rec + 18, rec + 22), hex({0x83, 'x', 'y', 'z'}));
  // The flag bits go by position, not by column number or order of writing: the BIGINT is column
  // 2, yet its bits are at shift 2 and not 4.
  EXPECT_EQ(rec[2], 3 << 2);  // position 1 NULL, position 2 a value
  tuple4_fillinfo_free(&env, mem.m(), fi, d.get());

  RowDesc::Flags f;
  f.extra_int_flag = 1;
  Row r({{2, 10}, {7}, {7}}, f);  // positions: INTs first
  // Keys count by position, so the one key is the INT of column 1. The string of column 0 is left
  // out of the inner record.
  r.d->n_keys = 1;
  r.i32v(1, 0x55);
  r.i32v(2, 0x0A0B0C0D);  // the extra INT: the last user field
  r.sys(0x33, 0x44);
  u8 inner[64];
  ASSERT_EQ(tuple4_convert_to_inner_nrec(&r.env, r.mem.m(), r.t, r.d.get(), inner), inner);
  // 3 + 4 for the key + 4 for the extra INT + 12 makes 23. Here the transaction id (0x44) comes
  // before the row number (0x33), the reverse of the plain records above.
  EXPECT_EQ(Bytes(inner, inner + 23), hex({0, 23, 0, 0x55, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0x44, 0, 0, 0, 0, 0,
                                           0x33, 0, 0, 0, 0, 0}));
}

TEST(Tuple4NrecWriteDeath, InnerRecordFieldFailureHalts) {
  // In this style the child process runs the test again from its start, not from the middle of a
  // forked process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Row r({{2, 3}, {7}});
  // The INT takes position 0, so the string is reached only with two keys. Its 8 characters do not
  // fit 3, and the process must end because the call has no code to return.
  r.d->n_keys = 2;
  r.text(0, "too long");
  u8 inner[64];
  EXPECT_DEATH(tuple4_convert_to_inner_nrec(&r.env, r.mem.m(), r.t, r.d.get(), inner), "");
}

// Random rows of every stored kind: the prediction never falls short, the
// reference reader finds every field, and each field decodes to its value.
TEST(Tuple4NrecWrite, RandomRowsRoundTripThroughTheReferenceReader) {
  // The fixed seed yields the same number sequence on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(39);
  const std::vector<ColSpec> kinds = {{0, 6}, {2, 300}, {3}, {5}, {6}, {7}, {8}, {10}, {11}, {13}, {17, 5}, {18, 70},
                                      {28}, {2, 30}};
  for (int round = 0; round < 200; ++round) {
    std::vector<ColSpec> cols;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) cols.push_back(kinds[rng() % kinds.size()]);
    RowDesc::Flags f;
    f.n_normal = static_cast<u16>(rng() % (n + 1));
    f.rollptr = static_cast<u8>(rng() % 2);
    // The BIGINT and the placeholder are drawn only for the plain trailer.
    f.bigint_sys = f.rollptr ? 0 : static_cast<u8>(rng() % 2);
    f.placeholder = f.rollptr ? 0 : static_cast<u8>(rng() % 2);
    Row r(cols, f);
    for (u16 c = 0; c < n; ++c) {
      // A skipped cell stays as the tuple's creation left it, which is NULL.
      if (rng() % 3 == 0) continue;  // NULL
      const u16 code = cols[c].code;
      dop_data* cell = r.t->home[c];
      if (code == 0 || code == 2 || code == 17 || code == 18) {
        const u32 cap = code == 0 || code == 17 ? cols[c].len : cols[c].len;
        std::string v(rng() % (cap + 1), 'a');
        for (char& ch : v) ch = static_cast<char>('a' + rng() % 26);
        r.text(c, v);
        // Values are held fitted to their column (CHAR blank-padded, BINARY zero-padded).
        ASSERT_EQ(dop_adjust_value(&r.env, r.mem.m(), &r.d.col(c).type, cell), 0);
      } else if (code == 28) {
        auto* rid = reinterpret_cast<dop_rowid*>(cell);
        rid->state = 1;
        qzrd q{static_cast<u16>(rng()), static_cast<u32>(rng()), static_cast<i64>(rng() % 100000)};
        std::memcpy(rid->value, &q, sizeof q);
      } else if (code == 8 || code == 11) {
        auto* v = reinterpret_cast<dop_int64*>(cell);
        v->state = 1;
        // The shift gives values of up to 52 bits, so the upper bytes of the BIGINT are exercised
        // too. For code 11 this only sets the state and a zero; the next line writes the real
        // value through the cell's own type.
        v->value = code == 8 ? static_cast<i64>(rng()) << 20 : 0;
        if (code == 11) reinterpret_cast<dop_double*>(cell)->value = static_cast<double>(rng()) / 7.0;
      } else if (code == 10) {
        auto* v = reinterpret_cast<dop_float*>(cell);
        v->state = 1;
        // Multiples of 1/8 below 125 are exact in a float, so the comparison after decoding needs
        // no tolerance.
        v->value = static_cast<float>(rng() % 1000) / 8.0f;
      } else {
        // Keeps each value within its kind: 0 or 1 for codes 3 and 13, up to 127 for 5, up to
        // 32767 for 6. A larger value could not come back from the narrower stored form.
        const i32 lim = code == 3 || code == 13 ? 2 : code == 5 ? 128 : code == 6 ? 32768 : 1 << 30;
        r.i32v(c, static_cast<i32>(rng() % static_cast<u32>(lim)));
      }
    }
    r.sys(static_cast<i64>(rng() % 1000000), static_cast<i64>(rng() % 1000000));
    i32 code = 0;
    const u16 predicted = tuple4_get_size_for_nrec(r.t, r.d.get(), &code);
    const Bytes rec = r.write(&code);
    ASSERT_FALSE(rec.empty()) << code;
    EXPECT_GE(predicted, rec.size());
    // Only the roll pointer form trims by value, so only there may the record be shorter than
    // predicted.
    if (!f.rollptr) {
      EXPECT_EQ(predicted, rec.size());
    }
    const qz_test::OracleRec o = qz_test::oracle_decode(*r.d.get(), rec.data(), static_cast<u32>(rec.size()));
    ASSERT_EQ(o.error, "") << "round " << round;
    for (u16 c = 0; c < n; ++c) {
      const bool is_null = DOP_IS_NULL(r.t->home[c]->state);
      const qz_test::OracleField& of = o.cols[c];
      // No column here has a default, so a field may be absent only when it is a trailing NULL.
      if (!of.stored) {
        EXPECT_TRUE(is_null) << c;
        continue;
      }
      // State 1 cannot occur, since these rows hold no references.
      EXPECT_EQ(of.state, is_null ? 3 : 0) << c;
      if (is_null) continue;
      // Decodes into a fresh cell of the column's type and compares it with the home cell, so the
      // check does not depend on how the bytes are laid out.
      dop_data* back = dop_null_data_create(&r.env, r.mem.m(), cols[c].code);
      ASSERT_EQ(dop_from_rec_fld(&r.env, r.mem.m(), of.bytes.data(), static_cast<u32>(of.bytes.size()), back,
                                 &r.d.col(c).type),
                0);
      EXPECT_EQ(dop_is_same(&r.env, cols[c].code, back, r.t->home[c]), 1) << "round " << round << " col " << c << " code " << cols[c].code;
      dop_data_free(&r.env, r.mem.m(), back, cols[c].code);
    }
    if (!f.rollptr) {
      EXPECT_EQ(o.row, static_cast<u64>(reinterpret_cast<const qzrd*>(
                                             reinterpret_cast<const dop_rowid*>(r.t->home[r.t->n_flds - 1])->value)
                                             ->row));
    }
  }
}

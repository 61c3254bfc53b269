// Stored rows as a host program meets them, from the public headers
// alone (the descriptor and the record navigation a host gives are in
// tests/support): rows of decimals, dates and times beside text are
// written into a room of exactly the size the size routine predicts, and
// read back by the row reader value by value; encrypted fields are
// written into their stated rooms and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qz/crypto.h"
#include "qz/dop.h"
#include "qz/nstr.h"
#include "qz/row.h"
#include "qz/time.h"
#include "qz/xdec.h"
#include "support/counting_mem.h"
#include "support/fenced_room.h"
#include "support/nrec_host.h"
#include "support/row_desc.h"

using qz_test::ColSpec;
using qz_test::RowDesc;

namespace {

// A random value of the column's kind in its home cell (NULL one time in
// four), fitted to the column as an assignment would.
void fill(qzenv* env, TestMem& mem, std::mt19937& rng, const tuple4_col& col, dop_data* cell) {
  if (rng() % 4 == 0) return;
  const u16 code = col.type.code;
  if (code == 9) {
    i64 bound = 1;  // integer digits the precision leaves, at most 6
    for (int k = 0; k < col.type.len - col.type.scale && k < 6; k++) bound *= 10;
    std::string text = std::to_string(static_cast<i64>(rng() % (2 * bound - 1)) - (bound - 1)) + "." +
                       std::to_string(rng() % 100000);
    xdec x{};
    ASSERT_EQ(xdec_from_char(&x, text.c_str(), static_cast<i32>(text.size())), 0) << text;
    auto* d = reinterpret_cast<dop_dec*>(cell);
    std::memcpy(d->value, &x, sizeof d->value);
    d->state = DOP_STATE_VALUE;
  } else if (code == 14 || code == 15 || code == 16 || code == 23) {
    qztime t{};
    const i32 frac = static_cast<i32>(rng() % 1000000) * 1000;
    ASSERT_EQ(qztime_encode(env, &t, code == 15 ? 1900 : 1 + static_cast<i32>(rng() % 9998),
                            1 + static_cast<i32>(rng() % 12), 1 + static_cast<i32>(rng() % 28),
                            code == 14 ? 0 : static_cast<i32>(rng() % 24), code == 14 ? 0 : static_cast<i32>(rng() % 60),
                            code == 14 ? 0 : static_cast<i32>(rng() % 60), code == 14 ? 0 : frac,
                            code == 23 ? static_cast<i16>(static_cast<i32>(rng() % 1560) - 780) : i16{1000}),
              0);
    auto* d = reinterpret_cast<dop_datetime*>(cell);
    std::memcpy(d->value, &t, sizeof d->value);
    d->state = DOP_STATE_VALUE;
  } else {
    std::string v(rng() % (col.type.len + 1u), 'a');
    for (char& ch : v) ch = static_cast<char>('a' + rng() % 26);
    ASSERT_EQ(nstr_assign_const_ex_fl(env, mem.m(), reinterpret_cast<nstr*>(cell), reinterpret_cast<const u8*>(v.data()),
                                      static_cast<u32>(v.size()), "t", 1),
              0);
  }
  ASSERT_EQ(dop_adjust_value(env, mem.m(), &col.type, cell), 0);
}

}  // namespace

TEST(RowPublic, RowsInTheirPredictedRoomReadBackValueByValue) {
  qzenv env{};
  env.sess_id = -1;
  TestMem mem;
  qz_test::NrecHost host;
  std::mt19937 rng(2024);
  const std::vector<ColSpec> kinds = {{9, 20, 4}, {9, 38, 10}, {9, 5, 0}, {14}, {15, 5, 6}, {16, 8, 6},
                                      {23, 10, 3}, {2, 200}, {0, 7}};
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::vector<ColSpec> cols;
    const u16 n = static_cast<u16>(1 + rng() % 8);
    for (u16 i = 0; i < n; ++i) cols.push_back(kinds[rng() % kinds.size()]);
    RowDesc::Flags f;
    f.n_normal = static_cast<u16>(rng() % (n + 1u));
    RowDesc d(cols, f);
    tuple4* src = tuple4_space_create(&env, mem.m(), d.get());
    ASSERT_NE(src, nullptr);
    for (u16 c = 0; c < n; ++c) fill(&env, mem, rng, d.col(c), src->home[c]);
    i32 code = 1;
    const u16 predicted = tuple4_get_size_for_nrec(src, d.get(), &code);
    ASSERT_EQ(code, 0);
    qz_test::fenced_room room(predicted);
    ASSERT_EQ(tuple4_convert_to_nrec(&env, mem.m(), src, d.get(), room.bytes(), &code), room.bytes()) << code;
    i32 rc = 1;
    tuple4* back = tuple4_from_nrec(&env, mem.m(), room.bytes(), d.get(), &rc);
    ASSERT_NE(back, nullptr) << rc;
    for (u16 c = 0; c < n; ++c)
      EXPECT_EQ(dop_is_same(&env, cols[c].code, src->home[c], back->home[c]), 1) << "column " << c << " code " << cols[c].code;
    tuple4_free(&env, mem.m(), back, d.get());
    tuple4_free(&env, mem.m(), src, d.get());
  }
}

// Encrypted fields in their stated rooms come back through the readers,
// or the writer refuses them: a digest the record's digest_len does not
// describe would be stored unreadable.
TEST(RowPublic, EncryptedFieldsInTheirRoomsComeBackOrAreRefused) {
  qzenv env{};
  env.sess_id = -1;
  ASSERT_EQ(cyt_sys_init(&env), 0);
  struct {
    u32 digest_id;
    u16 digest_len;
    bool written;
  } cases[] = {{0xFFFFFFFFu, 0, true}, {CYT_SHA256, 32, true}, {CYT_SHA256, 16, false}, {CYT_SHA256, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "digest " << c.digest_id << " of " << c.digest_len);
    cyt_col_info info{};
    info.cipher_id = CYT_AES128_CBC;
    info.kind = 'C';
    info.key_len = 16;
    for (int i = 0; i < 16; ++i) info.key[i] = static_cast<u8>(0x41 + i);
    info.digest_id = c.digest_id;
    info.digest_len = c.digest_len;
    for (u16 n : {u16{0}, u16{1}, u16{16}, u16{1000}}) {
      std::vector<u8> plain(n);
      for (u16 i = 0; i < n; i++) plain[i] = static_cast<u8>(i * 7 + 3);
      qz_test::fenced_room rec(n + NREC_CIPHER_EXTRA);
      u16 len = 0;
      nrec_encrypt_it(&env, &info, nullptr, plain.data(), n, rec.bytes(), &len);
      ASSERT_EQ(len != 0xFFFF, c.written) << n;
      const i32 need = cyt_get_cipher_text_size(info.cipher_id, n);
      ASSERT_GE(need, 0);
      qz_test::fenced_room col(static_cast<size_t>(need) + c.digest_len + 8);
      i32 col_len = 0;
      cyt_col_data_encrypt_it(&env, &info, nullptr, plain.data(), n, col.bytes(), &col_len);
      ASSERT_EQ(col_len >= 0, c.written) << n;
      if (!c.written) continue;
      std::vector<u8> back(n + 64);
      u16 back_len = static_cast<u16>(back.size());
      ASSERT_EQ(nrec_decrypt_it_with_length(&env, &info, nullptr, rec.bytes(), len, &back_len, back.data()), 0);
      back.resize(back_len);
      EXPECT_EQ(back, plain);
      std::vector<u8> back2(n + 64);
      i32 back2_len = 0;
      cyt_col_data_decrypt_it(&env, &info, nullptr, col.bytes(), static_cast<u32>(col_len), &back2_len, back2.data());
      ASSERT_EQ(back2_len, static_cast<i32>(n));
      back2.resize(n);
      EXPECT_EQ(back2, plain);
    }
  }
}

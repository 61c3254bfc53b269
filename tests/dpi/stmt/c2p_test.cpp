// Constant-to-parameter rewriting: the rewritten text and the typed
// parameters for the statement shapes that matter (what stays in the
// text, what becomes a parameter and of which type), typed literals,
// field-encryption markers and errors, the rebuild modes, and execute-
// direct sending request 91 to the peer under the LOGIN flag.
#include <cstring>
#include <string>
#include <vector>

#include "dpi/stmt/dpi_c2p.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/msgbuf.h"
#include "dpi/stmt_fixture.h"

namespace {

struct param {
  int32_t type, prec, scale;
  std::vector<uint8_t> value;  // empty: not compared
};

std::vector<uint8_t> le(uint64_t v, int n) {
  std::vector<uint8_t> b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}
std::vector<uint8_t> str(const std::string& s) {
  return {s.begin(), s.end()};
}
std::vector<uint8_t> dbl(double d) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &d, 8);
  return b;
}

struct C2p : StmtFixture {
  // The parameters the record holds, read back from its two areas.
  std::vector<param> params() {
    const dpi_c2p_info& c = s()->c2p;
    std::vector<param> out;
    uint32_t at = 0;
    for (uint32_t i = 0; i < c.n_params; ++i) {
      const uint8_t* d = c.types + 13 * i;
      param p{};
      std::memcpy(&p.type, d + 1, 4);
      std::memcpy(&p.prec, d + 5, 4);
      std::memcpy(&p.scale, d + 9, 4);
      const uint16_t n = static_cast<uint16_t>(c.vals[at] | (c.vals[at + 1] << 8));
      p.value.assign(c.vals + at + 2, c.vals + at + 2 + n);
      at += 2u + n;
      out.push_back(p);
    }
    EXPECT_EQ(at, c.vals_used);
    return out;
  }
  std::string text() const { return std::string(s()->c2p.text_buf, s()->c2p.text_len); }
};

void expect_params(const std::vector<param>& got, const std::vector<param>& want, const std::string& sql) {
  ASSERT_EQ(got.size(), want.size()) << sql;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].type, want[i].type) << sql << " #" << i;
    EXPECT_EQ(got[i].prec, want[i].prec) << sql << " #" << i;
    EXPECT_EQ(got[i].scale, want[i].scale) << sql << " #" << i;
    if (!want[i].value.empty()) {
      EXPECT_EQ(got[i].value, want[i].value) << sql << " #" << i;
    }
  }
}

TEST_F(C2p, ConstantsBecomeTypedParametersAndComparisonsOfNumbersStay) {
  open();
  const int32_t VC = 8188;
  struct row {
    const char* in;
    int rc;
    const char* out;
    std::vector<param> ps;
  } rows[] = {
      {"select * from t where a = 5 and b = 'x' order by 2 limit 10",
       0,
       "select * from t where a = ? and b = ? order by 2 limit 10",
       {{7, 4, 0, le(5, 4)}, {2, VC, 0, str("x")}}},
      {"select * from t where 1 = 1 and c = -7",
       0,
       "select * from t where 1 = 1 and c = ?",
       {{7, 4, 0, le(static_cast<uint64_t>(-7), 4)}}},
      {"select * from t where rownum < 10", 0, "select * from t where rownum < 10", {}},
      {"insert into t values(9223372036854775807, 1.5, 1e3, 1e3d, 0x1F)",
       0,
       "insert into t values(?, ?, ?, ?, ?)",
       {{8, 8, 0, le(INT64_MAX, 8)}, {9, 0, 0, {}}, {9, 0, 0, {}}, {11, 8, 0, dbl(1e3)}, {18, VC, 0, {0x1F}}}},
      {"with x as (select 1) select * from x", -2, nullptr, {}},
      {"select a from t", -2, nullptr, {}},
      // A decoded string body goes out as one value; quoted names stay.
      {"update t set a = 'it''s' where \"b\" = 'y'",
       0,
       "update t set a = ? where \"b\" = ?",
       {{2, VC, 0, str("it's")}, {2, VC, 0, str("y")}}},
      // A minus after an operand is arithmetic, not a sign.
      {"select a - 1 from t where b in (-2, 3)",
       0,
       "select a - ? from t where b in (?, ?)",
       {{7, 4, 0, le(1, 4)}, {7, 4, 0, le(static_cast<uint64_t>(-2), 4)}, {7, 4, 0, le(3, 4)}}},
      // Strings after ORDER BY stay, with their quotes doubled again.
      {"select * from t group by 'a''b'; delete from t where c = 2.5",
       0,
       "select * from t group by 'a''b'; delete from t where c = ?",
       {{9, 0, 0, {}}}},
      {"select -1.5e2d", 0, "select -?", {{11, 8, 0, dbl(1.5e2)}}},
  };
  for (const row& r : rows) {
    ASSERT_EQ(dpi_c2p_rewrite(s(), r.in), r.rc) << r.in;
    if (r.rc != 0) continue;
    EXPECT_EQ(text(), r.out) << r.in;
    expect_params(params(), r.ps, r.in);
  }
}

TEST_F(C2p, TypedLiteralsCarryTheirTypeWord) {
  open();
  struct row {
    const char* in;
    const char* out;
    param p;
  } rows[] = {
      {"select * from t where d = DATE '2020-01-02'", "select * from t where d = ?", {14, 3, 0, {}}},
      {"select time '10:11:12' from t", "select ? from t", {15, 5, 6, {}}},
      {"select timestamp '2020-01-02 10:11:12' from t", "select ? from t", {26, 9, 9, {}}},
      {"select interval '3' year(4) from t", "select ? from t", {20, 12, (0 << 8) | (4 << 4) | 6, {}}},
      {"select interval '1-2' year to month from t", "select ? from t", {20, 12, (1 << 8) | (9 << 4) | 6, {}}},
      // The kind is taken from the second field alone.
      {"select interval '1:2' hour to minute from t", "select ? from t", {21, 24, (5 << 8) | (9 << 4) | 6, {}}},
      {"select interval '1 2:3:4.5' day(2) to second(3) from t",
       "select ? from t",
       {21, 24, (6 << 8) | (2 << 4) | 3, {}}},
      // A literal ending the text is still typed.
      {"select date '2020-01-02'", "select ?", {14, 3, 0, {}}},
  };
  for (const row& r : rows) {
    ASSERT_EQ(dpi_c2p_rewrite(s(), r.in), 0) << r.in;
    EXPECT_EQ(text(), r.out) << r.in;
    expect_params(params(), {r.p}, r.in);
  }
  // A literal that does not convert ends the rewriting.
  EXPECT_EQ(dpi_c2p_rewrite(s(), "select date 'not a date' from t"), -1);
}

TEST_F(C2p, LimitsAndFieldEncryptionMode) {
  open();
  const std::string big = "select '" + std::string(8189, 'x') + "' from t";
  EXPECT_EQ(dpi_c2p_rewrite(s(), big.c_str()), -1);
  const std::string fits = "select '" + std::string(8188, 'x') + "' from t";
  ASSERT_EQ(dpi_c2p_rewrite(s(), fits.c_str()), 0);
  EXPECT_EQ(params()[0].value.size(), 8188u);
  EXPECT_EQ(dpi_c2p_rewrite(s(), "select 'open from t"), -1);
  EXPECT_TRUE(stmt_codes().empty());

  c()->col_enc_mode = 1;
  ASSERT_EQ(dpi_c2p_rewrite(s(), "select a from t where b = 1.25 and c = -3 and d = date '2020-01-02'"), 0);
  EXPECT_EQ(text(), "select a from t where b =  :<?>  and c =  :<?>  and d =  :<?> ");
  expect_params(
      params(),
      {{2, 8188, 0, str("1.25")}, {7, 4, 0, le(static_cast<uint64_t>(-3), 4)}, {14, 17, 0, str("date '2020-01-02'")}},
      "fe");
  EXPECT_EQ(dpi_c2p_rewrite(s(), "select 'open from t"), -1);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70104});
  dpi_diag_clear(&s()->diag);
  EXPECT_EQ(dpi_c2p_rewrite(s(), "select a from t"), -2);
  EXPECT_TRUE(stmt_codes().empty());
  c()->col_enc_mode = 0;
}

TEST_F(C2p, RebuildModes) {
  open();
  const char* sql = "select  a /* c */ from t where b = 5";
  c()->c2p_rebuild_mode = 1;
  ASSERT_EQ(dpi_c2p_rewrite(s(), sql), 0);
  EXPECT_EQ(text(), "select a from t where b = ? ");
  c()->c2p_rebuild_mode = 0;  // kept like the default: no glued words
  ASSERT_EQ(dpi_c2p_rewrite(s(), sql), 0);
  EXPECT_EQ(text(), "select  a /* c */ from t where b = ?");
  c()->c2p_rebuild_mode = -1;
}

TEST_F(C2p, ExecDirectSendsRequest91UnderTheLoginFlag) {
  qzp::peer_options opt;
  opt.param_rewrite = 1;
  open(opt);
  ASSERT_EQ(dpi_exec_direct(stmt, reinterpret_cast<sdbyte*>(const_cast<char*>("update t set a = 'v' where b = 42"))),
            DSQL_SUCCESS);
  auto ex = engine->executes();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].h.cmd, 91);
  EXPECT_EQ(ex[0].sql, "update t set a = ? where b = ?");
  ASSERT_EQ(ex[0].descs.size(), 2u);
  EXPECT_EQ(ex[0].descs[0].type, 2);
  EXPECT_EQ(ex[0].descs[1].type, 7);
  ASSERT_EQ(ex[0].rows.size(), 1u);
  EXPECT_EQ(ex[0].rows[0][0].v, str("v"));
  EXPECT_EQ(ex[0].rows[0][1].v, le(42, 4));

  // Nothing to rewrite, or a rewriting that fails: the ordinary road.
  const size_t from = mark();
  ASSERT_EQ(dpi_exec_direct(stmt, reinterpret_cast<sdbyte*>(const_cast<char*>("update t set a = b"))), DSQL_SUCCESS);
  const std::string big = "update t set a = '" + std::string(9000, 'x') + "'";
  ASSERT_EQ(dpi_exec_direct(stmt, reinterpret_cast<sdbyte*>(const_cast<char*>(big.c_str()))), DSQL_SUCCESS);
  for (int cmd : cmds_since(from)) EXPECT_NE(cmd, 91);
}

// A link lost under request 91 is the answer: the statement is not sent
// again on the ordinary road (it may have run).
TEST_F(C2p, ALinkLostUnderRequest91IsTheAnswer) {
  qzp::peer_options opt;
  opt.param_rewrite = 1;
  open(opt);
  static std::vector<int> sent;
  sent.clear();
  c()->exchange_hook = [](dpi_con*, msgbuf* buf, i32) -> i32 {
    const u8* h = msgbuf_hdr(buf);
    sent.push_back(h[4] | (h[5] << 8));
    return DPI_ERR_NETWORK;
  };
  EXPECT_EQ(dpi_exec_direct(stmt, reinterpret_cast<sdbyte*>(const_cast<char*>("update t set a = 1 where b = 2"))),
            DSQL_ERROR);
  c()->exchange_hook = nullptr;
  EXPECT_EQ(sent, std::vector<int>{91});
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_NETWORK});
}

TEST_F(C2p, FieldEncryptionPrepareSendsTheRewrittenTextAndBindsTheConstants) {
  open();
  c()->col_enc_mode = 1;
  ASSERT_GE(dpi_prepare(stmt, reinterpret_cast<sdbyte*>(const_cast<char*>("select a from t where b = 7 and c = 'k'"))),
            0)
      << text();
  ASSERT_FALSE(prepared_texts().empty());
  EXPECT_EQ(prepared_texts().back(), "select a from t where b =  :<?>  and c =  :<?> ");
  // The constants are bound at their places in the statement's own
  // descriptor, the application's stays as the application left it (its
  // markers keep their numbers beside the constants).
  EXPECT_EQ(s()->cur_apd->count, 0u);
  ASSERT_EQ(s()->helper_apd.count, 2u);
  const dpi_apd_rec* a1 = dpi_apd(&s()->helper_apd, 1);
  const dpi_apd_rec* a2 = dpi_apd(&s()->helper_apd, 2);
  EXPECT_EQ(a1->ctype, DSQL_C_SLONG);
  int32_t v1 = 0;  // the value lies in the parameter area, unaligned
  std::memcpy(&v1, a1->data, 4);
  EXPECT_EQ(v1, 7);
  EXPECT_EQ(a2->ctype, DSQL_C_NCHAR);
  EXPECT_EQ(std::string(static_cast<const char*>(a2->data), 1), "k");
  EXPECT_EQ(a2->ind[0], 1);
  // Nothing to rewrite: the text as given.
  ASSERT_GE(dpi_prepare(stmt, reinterpret_cast<sdbyte*>(const_cast<char*>("select a from t"))), 0);
  EXPECT_EQ(prepared_texts().back(), "select a from t");
  EXPECT_EQ(a1->bound, 0);  // the constants' bindings went with their statement
  EXPECT_EQ(a2->bound, 0);
  // A text the lexer refuses ends the prepare before anything is sent.
  const size_t sent = prepared_texts().size();
  EXPECT_EQ(dpi_prepare(stmt, reinterpret_cast<sdbyte*>(const_cast<char*>("select 'open"))), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70104});
  EXPECT_EQ(prepared_texts().size(), sent);
  c()->col_enc_mode = 0;
}

}  // namespace

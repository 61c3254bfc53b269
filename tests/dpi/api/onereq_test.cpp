// The exported one-request calls against the test peer: each call's
// command, the header fields it sets and the server it aims at (read by
// an exchange seam that passes every request on to the real link), then
// the checks that send nothing, the COMMIT that ends a load, the loader's
// batch packages handed out piece by piece, the error paths and a lost
// link.
#include <cstring>

#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/msgbuf.h"
#include "peer_stmt.h"
#include "qz/errcodes.h"
#include "qz/util.h"

namespace {

struct aimed {
  int cmd;
  int svr_sel;
};
std::vector<aimed> g_aims;

i32 recording_exchange(dpi_con* con, msgbuf* buf, i32 allow_rw) {
  const u8* h = msgbuf_hdr(buf);
  g_aims.push_back({h[4] | (h[5] << 8), buf->svr_sel});
  dpi_link_act act;
  return dpi_wire_msg(con, buf, allow_rw, &act);
}

qzp::bytes reply_with_body(uint16_t cmd, const qzp::bytes& body) {
  qzp::header h;
  h.cmd = cmd;
  return qzp::message(h, body);
}

// The opening reply of a loader select: 5 rows, the first 3 in one
// undecoded package.
qzp::bytes loader_select_opening() {
  qzp::exec_reply open;
  open.code = 5;
  open.stmt_type = 160;
  open.rows = 5;
  open.rows_in_reply = 3;
  open.form = 1;
  open.part = qzp::make_package(4000);
  return qzp::encode_exec_reply(open);
}

}  // namespace

struct OneRequest : CoreFixture {
  qzp::peer_server* p = nullptr;
  dhstmt stmt = nullptr;
  dpi_con* c() { return static_cast<dpi_con*>(con); }

  void SetUp() override {
    CoreFixture::SetUp();
    p = &start_peer();
    // Replies with the bodies their parsers need.
    p->script_reply(23, reply_with_body(23, qzp::bytes(4, 0)));  // fast insert: flag 0
    p->script_reply(60, reply_with_body(60, qzp::bytes(4, 0)));  // XA: result 0
    // Column information: a byte, the two names, no columns.
    p->script_reply(120, reply_with_body(120, qzp::bytes{0, 1, 0, 'S', 1, 0, 'T'}));
    qzp::header rio;
    rio.cmd = 187;  // rio: nothing to hand back
    p->script_reply(65, qzp::message(rio, {}));
    // The peer's code page (GB18030): bodies pass as they are, whatever
    // the locale the tests run under.
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_LOCAL_CODE, reinterpret_cast<dpointer>(10), 0), DSQL_SUCCESS);
    ASSERT_EQ(login(addr(*p)), DSQL_SUCCESS);
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    g_aims.clear();
    c()->exchange_hook = recording_exchange;
  }
  void TearDown() override {
    if (con != nullptr) c()->exchange_hook = nullptr;
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }
  std::vector<int> stmt_codes() { return api_diag_codes(DSQL_HANDLE_STMT, stmt); }
};

TEST_F(OneRequest, EachCallSendsItsCommandToItsServer) {
  sdbyte S[] = "S";
  sdbyte T[] = "T";
  u8 out[256];
  udint4 n = 0;
  sdint4 v32 = 0;
  sdint2 v16 = 0x0102;
  sdint2 hdr[5];
  sdint4 nums[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  u8 data[3] = {1, 2, 3};
  alignas(512) static u8 log_buf[1024];
  udint4 log_len = sizeof log_buf;
  sdint8 vals[7];
  udbyte flag = 0;
  u8 xid[140] = {};
  struct row {
    const char* name;
    std::function<DPIRETURN()> call;
    int cmd;
    int aim;  // 0 primary, -1 the exchange's choice
    std::vector<std::pair<int, int>> bytes_at;  // header (offset, byte)
  };
  const row rows[] = {
      {"get_table_info", [&] { return dpi_fldr_get_table_info(con, 1, S, T, 2, hdr, out, sizeof out, &n, &v32, &v16); },
       53, 0, {{20, 2}, {21, 1}}},
      {"get_index_info", [&] { return dpi_fldr_get_index_info(con, S, T, 1, 2, 9, &v32, out, sizeof out, &n); }, 122, -1,
       {}},
      {"get_col_info", [&] { return dpi_fldr_get_col_info(con, S, T, out, sizeof out, &n, &v16, &v32); }, 120, 0, {}},
      {"col_fun_info", [&] { return dpi_fldr_col_fun_info(con, 5, S, T, out, sizeof out, &n); }, 121, -1, {}},
      {"get_mpp_info", [&] { return dpi_fldr_get_mpp_info(con, 7, S, T, 3, 4, out, sizeof out, &n); }, 112, -1,
       {{20, 3}, {21, 4}}},
      {"set", [&] { return dpi_fldr_set(con, S, T, nums, nullptr, 0, nullptr, nullptr, 0, nullptr, 0); }, 111, 0,
       {{20, 1}, {24, 2}}},
      {"set_huge_sub", [&] { return dpi_fldr_set_huge_sub(con, S, T, nums); }, 118, 0, {{20, 1}}},
      {"nset", [&] { return dpi_fldr_nset(con, 6, data, 3); }, 124, 0, {{20, 6}}},
      {"nset_huge_sub", [&] { return dpi_fldr_nset_huge_sub(con, 6, data, 3); }, 125, 0, {{20, 6}}},
      {"insert", [&] { return dpi_fldr_insert(con, 0x11, data, 3); }, 55, 0, {{20, 0x11}}},
      {"insert ends the load", [&] { return dpi_fldr_insert(con, -1, nullptr, 0); }, 8, 0, {}},
      {"clear", [&] { return dpi_fldr_clear(con, 0x22, &v32, out, sizeof out, &n); }, 56, 0, {{20, 0x22}}},
      {"fresh_identity", [&] { return dpi_fldr_fresh_identity(con, S, T, 5); }, 113, 0, {}},
      {"interval", [&] { return dpi_fldr_interval(con, 1, 2, 3, data, 3, out, sizeof out, &n); }, 64, -1, {}},
      {"fast_insert_info",
       [&] { return dpi_get_table_fast_insert_info(stmt, &v32, nullptr, nullptr, &v16, nullptr, 0); }, 23, 0, {}},
      {"xa", [&] { return dpi_xa(con, 1, 0, xid, &v32, nullptr, 0); }, 60, -1, {}},
      {"link_get_tv", [&] { return dpi_link_get_tv(con, S, T, 4, out, sizeof out, &n); }, 462, -1, {{20, 4}}},
      {"link_get_proc", [&] { return dpi_link_get_proc(con, S, T, S, 1, 4, out, sizeof out, &n); }, 463, -1, {{20, 4}}},
      {"set_subscribe_log", [&] { return dpi_set_subscribe_log(stmt, 1, 2, 3, 4, 5, 6, 0x20, 7); }, 130, -1, {}},
      {"clear_subscribe_log", [&] { return dpi_clear_subscribe_log(stmt); }, 131, -1, {{21, 1}}},
      {"subscribe_log_orderly",
       [&] {
         log_len = sizeof log_buf;
         return dpi_get_subscribe_log_orderly(stmt, log_buf, 9, &log_len, vals, &flag, nullptr, nullptr);
       },
       132, -1, {{21, 1}}},
      {"subscribe_log_singlely",
       [&] {
         log_len = sizeof log_buf;
         return dpi_get_subscribe_log_singlely(stmt, 3, log_buf, 9, &log_len, vals, &flag, nullptr, nullptr);
       },
       133, -1, {{21, 1}}},
      {"rio", [&] { return dpi_rio(con, 2, data, 3, out, sizeof out); }, 65, -1, {}},
  };
  for (const auto& r : rows) {
    g_aims.clear();
    const size_t before = p->requests().size();
    EXPECT_EQ(r.call(), DSQL_SUCCESS) << r.name << "\n" << text() << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
    ASSERT_EQ(g_aims.size(), 1u) << r.name;
    EXPECT_EQ(g_aims[0].cmd, r.cmd) << r.name;
    EXPECT_EQ(g_aims[0].svr_sel, r.aim) << r.name;
    const auto reqs = p->requests();
    ASSERT_EQ(reqs.size(), before + 1) << r.name;
    const qzp::header h = qzp::decode_header(reqs.back().data());
    EXPECT_EQ(h.cmd, r.cmd) << r.name;
    for (const auto& [off, b] : r.bytes_at) EXPECT_EQ(h.at(off), b) << r.name << " @" << off;
  }
}

TEST_F(OneRequest, ChecksThatSendNothing) {
  u8 xid[140] = {};
  sdint4 result = 5;
  // XA start under autocommit (the connection's default).
  EXPECT_EQ(dpi_xa(con, 7, 0, xid, &result, nullptr, 0), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_XA_AUTOCOMMIT});
  // A subscription buffer off the 512-byte grid: the connection's record.
  alignas(512) static u8 area[1025];
  udint4 len = 512;
  sdint8 vals[7];
  udbyte flag;
  EXPECT_EQ(dpi_get_subscribe_log_singlely(stmt, 0, area + 1, 0, &len, vals, &flag, nullptr, nullptr), DSQL_ERROR);
  EXPECT_EQ(codes().back(), DPI_ERR_INVALID_ARG);  // a statement call leaves the connection's records
  EXPECT_EQ(stmt_codes(), std::vector<int>{});      // and none of its own
  // No batch cursor on the statement.
  udint4 out_len = 7;
  u8 buf[16];
  EXPECT_EQ(dpi_fldr_get_bdta(stmt, buf, sizeof buf, &out_len), DSQL_ERROR);
  EXPECT_EQ(out_len, 0u);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_FUNC_SEQUENCE});
  // The loader's select needs a text.
  EXPECT_EQ(dpi_fldr_select(stmt, nullptr, 0), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_INVALID_PARAM_VALUE});
  // Inner flag and LOB flag: no request.
  EXPECT_EQ(dpi_fldr_stmt_set_inner(stmt, 1), DSQL_SUCCESS);
  sdint4 lob_flag = -1;
  EXPECT_EQ(dpi_fldr_get_lob_flag(con, &lob_flag), DSQL_SUCCESS);
  EXPECT_EQ(lob_flag, 0);
  // Bad handles.
  EXPECT_EQ(dpi_fldr_insert(nullptr, 0, nullptr, 0), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_fldr_insert(stmt, 0, nullptr, 0), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_fldr_select(con, nullptr, 0), DSQL_INVALID_HANDLE);
  EXPECT_EQ(dpi_fill_loblctr(stmt, nullptr, 0), DSQL_INVALID_HANDLE);
  EXPECT_TRUE(g_aims.empty());
}

TEST_F(OneRequest, LocatorBytesOfAnInRowLobAreRefused) {
  dhloblctr lob = nullptr;
  ASSERT_EQ(dpi_alloc_lob_locator(stmt, &lob), DSQL_SUCCESS);
  u8 inrow[64] = {1};
  EXPECT_EQ(dpi_fill_loblctr(lob, inrow, sizeof inrow), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, lob), std::vector<int>{DPI_ERR_INVALID_PARAM_VALUE});
  EXPECT_EQ(dpi_fill_loblctr(lob, nullptr, 0), DSQL_ERROR);
  // An out-of-row form cut short is refused, not read past its end.
  u8 outrow[4] = {2, 0, 0, 0};
  EXPECT_EQ(dpi_fill_loblctr(lob, outrow, sizeof outrow), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, lob), std::vector<int>{DPI_ERR_INVALID_COMM_MSG});
  dpi_free_lob_locator(lob);
}

TEST_F(OneRequest, LoginOnlyCallsOnALoggedOutConnection) {
  c()->exchange_hook = nullptr;
  dpi_logout(con);
  u8 xid[140] = {};
  sdint4 v = 0;
  u8 head[29] = {};
  sdbyte S[] = "S";
  const std::function<DPIRETURN()> calls[] = {
      [&] { return dpi_xa(con, 1, 0, xid, &v, nullptr, 0); },
      [&] { return dpi_rio(con, 1, nullptr, 0, nullptr, 0); },
      [&] { return dpi_fldr_get_lob_flag(con, &v); },
      [&] { return dpi_fldr_put_lob(con, S, S, 1, head, sizeof head, 0, nullptr, 0); },
  };
  for (const auto& call : calls) {
    EXPECT_EQ(call(), DSQL_ERROR);
    EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_CON_NOT_OPENED});
  }
}

TEST_F(OneRequest, ServerRefusalsAndALostLink) {
  p->script_reply(113, qzp::encode_error_reply(113, -2106, "no such table"));
  sdbyte S[] = "S";
  EXPECT_EQ(dpi_fldr_fresh_identity(con, S, S, 1), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-2106});
  EXPECT_EQ(text(), "no such table");
  // A negative XA reply: the code and text, the transaction flag cleared.
  p->script_reply(60, qzp::encode_error_reply(60, -6300, "xa refused"));
  c()->xa_active = 1;
  u8 xid[140] = {};
  sdint4 result = 9;
  EXPECT_EQ(dpi_xa(con, 2, 0, xid, &result, nullptr, 0), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{-6300});
  EXPECT_EQ(result, 0);
  EXPECT_EQ(c()->xa_active, 0);
  // The link breaks under a request: the exchange's code, -1.
  c()->exchange_hook = [](dpi_con*, msgbuf*, i32) -> i32 { return DPI_ERR_NETWORK; };
  u8 d = 1;
  EXPECT_EQ(dpi_fldr_insert(con, 1, &d, 1), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_NETWORK});
}

// The handle value of the reply head is handed back only with a reply the
// call takes: a refusal, a body longer than the capacity or a status block
// that does not end the reply leaves 0, whatever the head holds.
TEST_F(OneRequest, HeadValuesAreZeroWhenTheReplyIsNotTaken) {
  sdbyte S[] = "S";
  auto head_7 = [](u16 cmd, const qzp::bytes& body, bool stray_block) {
    qzp::header h;
    h.cmd = cmd;
    h.put_i32(20, 7);
    qzp::bytes r = qzp::message(h, body);
    if (!stray_block) return r;
    r = qzp::with_status(r, "PRIMARY", std::nullopt);
    r.push_back(0);  // a byte after the block: the body's end is unknown
    const u32 len = static_cast<u32>(r.size() - MSG_HDR_SIZE);
    std::memcpy(r.data() + 6, &len, 4);
    return r;
  };
  u8 out[8];
  udint4 n = 99;
  sdint4 v = 99;
  const struct {
    const char* name;
    u16 cmd;
    std::function<DPIRETURN()> call;
  } calls[] = {
      {"clear", 56, [&] { return dpi_fldr_clear(con, 1, &v, out, sizeof out, &n); }},
      {"get_index_info", 122, [&] { return dpi_fldr_get_index_info(con, S, S, 1, 2, 9, &v, out, sizeof out, &n); }},
  };
  for (const auto& k : calls) {
    const struct {
      const char* what;
      qzp::bytes reply;
      u8 check;
      std::vector<int> codes;
    } cases[] = {
        {"a body longer than the capacity", head_7(k.cmd, qzp::bytes(9, 1), false), 1, {DPI_ERR_INVALID_COMM_MSG}},
        {"a refusal", qzp::encode_error_reply(k.cmd, -2106, "no"), 1, {-2106}},
        {"unchecked, a block with a byte after it", head_7(k.cmd, qzp::bytes(2, 1), true), 0,
         {DPI_ERR_INVALID_COMM_MSG}},
    };
    for (const auto& r : cases) {
      c()->msg_validate = r.check;
      p->script_reply(k.cmd, r.reply);
      v = 99;
      n = 99;
      EXPECT_EQ(k.call(), DSQL_ERROR) << k.name << ", " << r.what;
      EXPECT_EQ(codes(), r.codes) << k.name << ", " << r.what;
      EXPECT_EQ(v, 0) << k.name << ", " << r.what;
      EXPECT_EQ(n, 0u) << k.name << ", " << r.what;
      if (c()->alive == 0) {  // the link was dropped: a new session for the next case
        dpi_free_stmt(stmt);
        stmt = nullptr;
        dpi_logout(con);
        ASSERT_EQ(login(addr(*p)), DSQL_SUCCESS);
        ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
      }
    }
    // Taken, the head value and the body come back.
    c()->msg_validate = 1;
    p->script_reply(k.cmd, head_7(k.cmd, qzp::bytes(3, 1), false));
    EXPECT_EQ(k.call(), DSQL_SUCCESS) << k.name << ": " << text();
    EXPECT_EQ(v, 7) << k.name;
    EXPECT_EQ(n, 3u) << k.name;
  }
  // The column facts' head fields come only with a reply that was taken:
  // a refusal's head is no table's.
  qzp::bytes refusal = qzp::encode_error_reply(120, -2106, "no");
  refusal[20] = 5;
  refusal[28] = 6;
  p->script_reply(120, refusal);
  sdint2 b20 = 1;
  sdint4 b28 = 2;
  EXPECT_EQ(dpi_fldr_get_col_info(con, S, S, out, sizeof out, &n, &b20, &b28), DSQL_ERROR);
  EXPECT_EQ(b20, 1);
  EXPECT_EQ(b28, 2);
  EXPECT_EQ(n, 0u);
}

TEST_F(OneRequest, LoaderSelectHandsOutPackages) {
  p->script_reply(5, loader_select_opening());
  p->script_reply(7, qzp::encode_fetch_reply(0, 5, 2, qzp::make_package(100)));
  sdbyte sql[] = "SELECT * FROM T";
  ASSERT_EQ(dpi_fldr_select(stmt, sql, 3), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  const qzp::header prep = qzp::decode_header(p->requests().back().data());
  EXPECT_EQ(prep.cmd, 5);
  ASSERT_EQ(g_aims.size(), 1u);
  EXPECT_EQ(g_aims[0].svr_sel, 0);
  // Too small a buffer: the length, the rows kept.
  u8 small[10];
  udint4 len = 0;
  EXPECT_EQ(dpi_fldr_get_bdta(stmt, small, sizeof small, &len), EC_OUT_OF_MEMORY);
  EXPECT_EQ(len, 4000u);
  std::vector<u8> big(8192);
  EXPECT_EQ(dpi_fldr_get_bdta(stmt, big.data(), 8192, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 4000u);
  EXPECT_EQ(std::vector<u8>(big.begin(), big.begin() + 4000), qzp::make_package(4000));
  // The rest comes with one FETCH; then every row was handed out.
  EXPECT_EQ(dpi_fldr_get_bdta(stmt, big.data(), 8192, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 100u);
  EXPECT_EQ(commands(*p).back(), 7);
  const size_t sent = p->requests().size();
  EXPECT_EQ(dpi_fldr_get_bdta(stmt, big.data(), 8192, &len), DSQL_NO_DATA);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(p->requests().size(), sent);
}

// Without zlib a compressed subscription cannot be read back: refused
// before anything is sent (in a child, where zlib is closed).
TEST_F(OneRequest, CompressedSubscriptionWithoutZlib) {
  EXPECT_EXIT(
      {
        for (int i = 0; i < 64 && cpr_zlib_loaded() != 0; ++i) cpr_dll_deinit();
        if (cpr_zlib_loaded() != 0) std::_Exit(2);
        const DPIRETURN rc = dpi_set_subscribe_log(stmt, 1, 2, 3, 4, 5, 6, 0x10000, 7);
        const bool ok = rc == DSQL_ERROR && stmt_codes() == std::vector<int>{EC_FAIL_TO_LOAD_COMPRESSION_COMPONENT} &&
                        api_diag_text(DSQL_HANDLE_STMT, stmt, 1) == "dpi_set_subscribe_log. zlib load failed." &&
                        g_aims.empty();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // With zlib the same request goes out.
  if (cpr_zlib_loaded() != 0) {
    EXPECT_EQ(dpi_set_subscribe_log(stmt, 1, 2, 3, 4, 5, 6, 0x10000, 7), DSQL_SUCCESS);
  }
}

// The loader's rows are handed out undecoded, so a get data on the row the
// cursor stands on, once those rows are gone, asks the server for it again
// as for a batch.  A FETCH reply that carries no row (taken unvalidated) is
// no row there: the read fails with -70027 and answers nothing, where it
// once read a bookmark out of a batch the cursor does not hold.
TEST_F(OneRequest, GetDataOnAHandedOutRowThatTheServerNoLongerGives) {
  p->script_reply(5, loader_select_opening());
  p->script_reply(7, qzp::encode_fetch_reply(0, 5, 0, {}));
  static_cast<dpi_con*>(con)->msg_validate = 0;
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_USE_BOOKMARKS, reinterpret_cast<dpointer>(DSQL_UB_ON), 0),
            DSQL_SUCCESS);
  sdbyte sql[] = "SELECT * FROM T";
  ASSERT_EQ(dpi_fldr_select(stmt, sql, 3), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  ulength got = 0;
  ASSERT_EQ(dpi_fetch(stmt, &got), DSQL_SUCCESS);
  std::vector<u8> rows(8192);
  udint4 len = 0;
  ASSERT_EQ(dpi_fldr_get_bdta(stmt, rows.data(), 8192, &len), DSQL_SUCCESS);
  const size_t sent = p->requests().size();
  u8 mark[64];
  std::memset(mark, 0xA5, sizeof mark);
  slength mark_len = -7;
  EXPECT_EQ(dpi_get_data(stmt, 0, DSQL_C_BINARY, mark, sizeof mark, &mark_len), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{DPI_ERR_CURSOR_STATUS}) << api_diag_text(DSQL_HANDLE_STMT, stmt, 1);
  EXPECT_EQ(mark_len, -7);
  EXPECT_EQ(mark[0], 0xA5);
  // The row was asked for.
  ASSERT_EQ(p->requests().size(), sent + 1);
  EXPECT_EQ(commands(*p).back(), 7);
}

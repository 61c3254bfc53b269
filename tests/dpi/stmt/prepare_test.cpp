// Statement allocation and PREPARE: golden requests, conversion buffers,
// the reply parser's warnings and descriptors, positioned statements,
// validation and the read-write balancing step.
#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_fcode.h"
#include "dpi/con/dpi_trx.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/stmt_test_util.h"

TEST(StmtFcode, MapOfStatementTypes) {
  // The ends 127 and 276 map to 0, and so do 156 and 163 inside the range, so 0 is the answer for
  // a type with no function code as well as for one out of range. Several types may share a code:
  // 150 and 166 both give 19.
  const std::pair<u16, i16> rows[] = {{127, 0}, {128, 5},  {138, 15}, {150, 19}, {153, 68}, {156, 0}, {158, 3},
                                      {160, 1}, {166, 19}, {197, 1},  {201, 43}, {251, 85}, {271, 97}, {275, 99},
                                      {276, 0}, {163, 0}};
  for (const auto& r : rows) EXPECT_EQ(dpi_sqlret2fcode(r.first), r.second) << r.first;
}

// The session-setting kinds and what a read-write pair does after each:
// replayed on the other server (with COMMIT and ROLLBACK), and whether the
// balancing step runs after an execution (not after 19, 68 and 70).
TEST(StmtFcode, SessionSettingKinds) {
  // The three answers are independent, so none can be derived from another: DPI_FC_COMMIT is
  // replayed without being a setting, DPI_FC_TRX_SET is a setting that is not replayed, and
  // DPI_FC_DTFMT_FIRST is both yet does not keep the route.
  const struct {
    i16 fcode;
    i32 setting, replayed, keeps_route;
  } rows[] = {{DPI_FC_QUERY, 0, 0, 0},    {DPI_FC_AFFECTED, 0, 0, 0},   {DPI_FC_COMMIT, 0, 1, 0},
              {DPI_FC_ROLLBACK, 0, 1, 0}, {DPI_FC_PLAN, 0, 0, 0},       {DPI_FC_TRX_SET, 1, 0, 1},
              {DPI_FC_NAME, 1, 1, 1},     {DPI_FC_ROW_COUNTS, 0, 0, 0}, {DPI_FC_TIME_ZONE, 1, 1, 1},
              {81, 0, 0, 0},              {DPI_FC_DTFMT_FIRST, 1, 1, 0}, {84, 1, 1, 0},
              {DPI_FC_DTFMT_LAST, 1, 1, 0}, {DPI_FC_LANG, 1, 1, 0},     {88, 0, 0, 0},
              {DPI_FC_NUM_CHARS, 1, 0, 0}, {98, 0, 0, 0}};
  for (const auto& r : rows) {
    EXPECT_EQ(dpi_fcode_is_session_setting(r.fcode), r.setting) << r.fcode;
    EXPECT_EQ(dpi_fcode_is_replayed(r.fcode), r.replayed) << r.fcode;
    EXPECT_EQ(dpi_fcode_keeps_route(r.fcode), r.keeps_route) << r.fcode;
  }
}

struct Prepare : stmt_fixture {};

TEST_F(Prepare, AllocateRequestAndReplies) {
  dpi_req_alloc_stmt(buf);
  bytes req = request_bytes(buf);
  ASSERT_EQ(req.size(), 64u);
  qzp::header h = qzp::decode_header(req.data());
  EXPECT_EQ(h.cmd, 3);
  EXPECT_EQ(h.stmt_id, -1);
  EXPECT_EQ(h.at(20), 1);
  EXPECT_EQ(h.len, 0u);
  qzp::header r;
  r.stmt_id = 4711;
  r.at(20) = 1;
  ASSERT_EQ(reply(3, qzp::message(r, {})), DPI_SUCCESS);
  char text[DPI_MSG_TEXT_BUF];
  EXPECT_EQ(dpi_resp_alloc_stmt(stmt, buf, text), DPI_SUCCESS);
  EXPECT_EQ(stmt->svr_stmt_id[0], 4711);
  EXPECT_EQ(stmt->base_name_flag, 1);
  // The second server must agree on the base-name flag.
  buf->svr_sel = 1;
  // The first reply left base_name_flag at 1, so a 0 from server 1 is a disagreement: the call
  // returns -1 and records DPI_ERR_SVR_VERSION.
  r.at(20) = 0;
  put_reply(buf, qzp::message(r, {}));
  EXPECT_EQ(dpi_resp_alloc_stmt_for_rwseparate(stmt, buf), -1);
  EXPECT_EQ(diag_codes(), std::vector<i32>{DPI_ERR_SVR_VERSION});
  // A server error comes back as the return value itself, with its message copied into the
  // caller's text buffer.
  put_reply(buf, qzp::encode_error_reply(0, -6001, "no statement"));
  EXPECT_EQ(dpi_resp_alloc_stmt(stmt, buf, text), -6001);
  EXPECT_STREQ(text, "no statement");
}

TEST_F(Prepare, RequestHeaderAndText) {
  con->autocommit = 1;
  stmt->max_rows = 1000;
  stmt->result_form = 2;
  stmt->fldr_export = 0x1234;
  stmt->query_timeout = 0x7FFFFFFF;
  stmt->fldr_flag = 1;
  // The exec argument must show up in both byte 20 and byte 21, while every other field stays the
  // same for a plain PREPARE and for one that also executes.
  for (i32 exec : {0, 1}) {
    ASSERT_EQ(dpi_req_prepare(stmt, buf, "SELECT 1", exec), 0);
    bytes req = request_bytes(buf);
    qzp::header h = qzp::decode_header(req.data());
    EXPECT_EQ(h.cmd, 5);
    EXPECT_EQ(h.stmt_id, 7);
    EXPECT_EQ(h.at(20), exec);
    EXPECT_EQ(h.at(21), exec);
    EXPECT_EQ(h.at(22), 0);
    EXPECT_EQ(h.at(23), 1);
    EXPECT_EQ(h.at(24), 0);
    EXPECT_EQ(h.get_i32(27), 1000);
    EXPECT_EQ(h.get_i32(31), 0);
    EXPECT_EQ(h.at(35), 2);
    EXPECT_EQ(h.get_u16(36), 0x1234);
    EXPECT_EQ(h.get_i32(41), 0x7FFFFFFF);
    EXPECT_EQ(h.at(45), 1);
    // The length 9 takes in the terminating zero of the 8-character text: the body carries that
    // zero too.
    EXPECT_EQ(std::string(req.begin() + 64, req.end()), std::string("SELECT 1", 9));
  }
}

TEST_F(Prepare, ConversionBuffers) {
  // Up to 512 bytes the fixed 2048 is enough at four bytes for each source byte. Above that the
  // size is 4 x n + 1, so 513 gives 2053. Without conversion the length does not matter.
  EXPECT_EQ(dpi_text_buf_size(512, DPI_CNVT_UTF8_TO_LOCAL), 2048u);
  EXPECT_EQ(dpi_text_buf_size(513, DPI_CNVT_UTF8_TO_LOCAL), 2053u);
  EXPECT_EQ(dpi_text_buf_size(100000, DPI_CNVT_NONE), 2048u);
  // UTF-8 text to a GB18030 server.
  std::string sql = "SELECT '";
  while (sql.size() < 511) sql += "\xE4\xB8\xAD";
  // The text is now 8 + 168 x 3 + 1 = 513 bytes, the first length for which dpi_text_buf_size goes
  // beyond 2048.
  sql += "'";
  ASSERT_EQ(dpi_req_prepare_in(stmt, buf, sql.c_str(), PG_UTF8, 0), 0);
  bytes req = request_bytes(buf);
  EXPECT_EQ(req.back(), 0);
  EXPECT_LT(req.size() - 64, sql.size());  // three bytes became two
  // Unchanged bytes when nothing converts, whatever the length.
  std::string big(70000, 'x');
  ASSERT_EQ(dpi_req_prepare_in(stmt, buf, big.c_str(), PG_GB18030, 0), 0);
  EXPECT_EQ(request_bytes(buf).size(), 64 + big.size() + 1);
  // A cut UTF-8 character cannot be converted.
  EXPECT_EQ(dpi_req_prepare_in(stmt, buf, "SELECT \xE4\xB8", PG_UTF8, 0), -1);
  EXPECT_EQ(stmt_codes().back(), DPI_ERR_UTF_NOT_INTEGRATED);
}

TEST_F(Prepare, WarningsRecordedOrDropped) {
  qzp::prepare_reply p;
  p.stmt_type = 158;
  // Code 110 is dropped: the result is 0 and no record is left. Code 117 below is kept and gives
  // 1, and a negative code gives -1.
  p.ret = 110;
  dpi_req_prepare(stmt, buf, "UPDATE T SET A=1", 0);
  ASSERT_EQ(reply(5, qzp::encode_prepare_reply(p)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_prepare(stmt, buf), 0);
  EXPECT_TRUE(stmt_codes().empty());
  EXPECT_EQ(stmt->fcode, 3);
  EXPECT_EQ(stmt->prepared[0], 1);
  p.ret = 117;
  ASSERT_EQ(reply(5, qzp::encode_prepare_reply(p)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_prepare(stmt, buf), 1);
  EXPECT_EQ(stmt_codes(), std::vector<i32>{117});
  p.ret = -2106;
  p.err = "syntax error";
  ASSERT_EQ(reply(5, qzp::encode_prepare_reply(p)), DPI_SUCCESS);
  EXPECT_EQ(dpi_resp_prepare(stmt, buf), -1);
  // The error is record 2 because parsing a reply does not clear the statement's diagnostics: the
  // 117 from the reply before is still record 1.
  EXPECT_STREQ(stmt_rec(2)->text, "syntax error");
}

TEST_F(Prepare, EncryptedParametersGoToTheirOwnDescriptor) {
  con->col_enc_mode = 1;
  qzp::prepare_reply p;
  p.stmt_type = 158;
  const bool enc[5] = {false, true, false, true, false};
  for (int i = 0; i < 5; ++i) {
    qzp::desc_rec d;
    d.type = 7;
    d.mode = 0;
    d.flags = enc[i] ? 0x0010 : 0;
    d.name = "P" + std::to_string(i + 1);
    p.params.push_back(d);
  }
  qzp::desc_rec col;
  p.cols.push_back(col);
  ASSERT_EQ(reply(5, qzp::encode_prepare_reply(p)), DPI_SUCCESS);
  ASSERT_EQ(dpi_resp_prepare(stmt, buf), 0);
  EXPECT_EQ(stmt->fenc_ipd.count, 2u);
  EXPECT_EQ(stmt->ipd.count, 3u);
  // The flag is asked for by the parameter's position in the statement, 1 to 5, although each
  // descriptor numbers its own records from 1. P4 is therefore record 2 of fenc_ipd, and P5 is
  // record 3 of ipd.
  for (u32 i = 1; i <= 5; ++i) EXPECT_EQ(dpi_stmt_get_fe_flag(stmt, i), enc[i - 1] ? 1 : 0) << i;
  EXPECT_STREQ(dpi_ipd(&stmt->fenc_ipd, 2)->c.name, "P4");
  EXPECT_STREQ(dpi_ipd(&stmt->ipd, 3)->c.name, "P5");
  EXPECT_EQ(dpi_ipd(&stmt->ipd, 1)->described, 1);
  EXPECT_EQ(stmt->ird.count, 1u);
  EXPECT_EQ(dpi_get_all_param_count(stmt), 5u);
}

TEST_F(Prepare, PositionedStatementFoundByItsServerId) {
  dpi_stmt other;
  dpi_stmt_init(&other, con);
  other.svr_stmt_id[0] = 555;
  qzp::prepare_reply p;
  p.stmt_type = 201;  // function code 43
  p.stmt_id = 555;
  ASSERT_EQ(reply(5, qzp::encode_prepare_reply(p)), DPI_SUCCESS);
  dpi_resp_prepare(stmt, buf);
  EXPECT_EQ(stmt->pos_stmt, &other);
  // No statement on the connection has id 556. The pointer must go back to null, or it would still
  // name the statement found by the reply before.
  p.stmt_id = 556;
  ASSERT_EQ(reply(5, qzp::encode_prepare_reply(p)), DPI_SUCCESS);
  dpi_resp_prepare(stmt, buf);
  EXPECT_EQ(stmt->pos_stmt, nullptr);
  dpi_stmt_deinit(&other);
}

TEST_F(Prepare, ValidationBoundsAndStandbyReplies) {
  qzp::prepare_reply p;
  qzp::desc_rec d;
  p.params.push_back(d);
  p.cols.push_back(d);
  bytes good = qzp::encode_prepare_reply(p);
  EXPECT_EQ(reply(5, good), DPI_SUCCESS);
  for (size_t cut = 1; cut < good.size() - 64; ++cut) {
    bytes b(good.begin(), good.end() - static_cast<long>(cut));
    // The header's length is rewritten to match the shortened body, so the refusal has to come
    // from reading the body and not from a length mismatch.
    msg_put_u32(b.data() + 6, static_cast<u32>(b.size() - 64));
    EXPECT_EQ(reply(5, b), DPI_ERR_INVALID_COMM_MSG) << cut;
  }
  // After an execution refused by a standby, only session-state replies pass.
  con->rw_active = 1;
  stmt->executed = 1;
  dpi_diag_add_rec(&stmt->diag, -710, -1, -1, "standby", 1, 0);
  qzp::header h;
  h.put_u16(20, 147);  // commit
  EXPECT_EQ(reply(5, qzp::message(h, {})), DPI_SUCCESS);
  h.put_u16(20, 153);  // function code 68: a name
  qzp::writer w;
  // A name of 128 bytes is the longest accepted; 129 below is refused even though its length
  // prefix is correct.
  w.u32(128).raw(std::string(128, 'n'));
  EXPECT_EQ(reply(5, qzp::message(h, w.b)), DPI_SUCCESS);
  w = {};
  w.u32(129).raw(std::string(129, 'n'));
  EXPECT_EQ(reply(5, qzp::message(h, w.b)), DPI_ERR_INVALID_COMM_MSG);
  // Type 160 maps to function code 1, which is not session state, so it is refused here.
  h.put_u16(20, 160);
  EXPECT_EQ(reply(5, qzp::message(h, {})), DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(Prepare, BalancingStep) {
  // The step sets the selector the exchange gives the next request.
  con->rw_active = 1;
  con->primary_share = 25;
  con->trx_cnt[0] = 9;  // this reply makes it 10
  con->trx_cnt[1] = 31;
  dpi_resp_switch_con_svr(con, 0, 0);
  EXPECT_EQ(con->svr_sel, 0);  // 10 x 75 = 750 < 31 x 25 = 775
  con->trx_cnt[0] = 9;
  // A tie goes to server 1: 10 x 75 = 750 is not less than 30 x 25 = 750. The count is set to 9
  // again because the step itself adds one.
  con->trx_cnt[1] = 30;
  dpi_resp_switch_con_svr(con, 0, 32);
  EXPECT_EQ(con->svr_sel, 1);
  // 7 is no server's number, so finding it unchanged proves the step did not touch the selector.
  // The 9 further down serves the same purpose.
  con->svr_sel = 7;
  dpi_resp_switch_con_svr(con, 0, 5);  // transaction goes on
  EXPECT_EQ(con->svr_sel, 7);
  // At the extremes the share alone decides: 100 gives server 0, and 0 gives server 1.
  con->primary_share = 100;
  dpi_resp_switch_con_svr(con, 1, 0);
  EXPECT_EQ(con->svr_sel, 0);
  con->primary_share = 0;
  dpi_resp_switch_con_svr(con, 1, 0);
  EXPECT_EQ(con->svr_sel, 1);
  con->primary_share = 25;
  // Isolation 3 on server 0 brings the selector back to 0 from the 1 left by the call before.
  con->svr[0].isolation = 3;
  dpi_resp_switch_con_svr(con, 1, 0);
  EXPECT_EQ(con->svr_sel, 0);
  con->rw_active = 0;
  con->svr_sel = 9;
  dpi_resp_switch_con_svr(con, 0, 0);
  EXPECT_EQ(con->svr_sel, 9);
}

// Counts of parameters and columns are the reply's own: one the body
// cannot hold is refused before it sizes a descriptor (the reply check
// off, as the parser may run without it).
TEST_F(Prepare, CountsBeyondTheBodyRefusedBeforeAllocation) {
  con->msg_validate = 0;
  qzp::prepare_reply p;
  qzp::desc_rec d;
  p.params.push_back(d);
  p.cols.push_back(d);
  const bytes good = qzp::encode_prepare_reply(p);
  for (const u32 at : {22u, 24u}) {
    bytes b = good;
    // Each pass raises one of the two 16-bit counts to 65535, while the body still holds a single
    // record of each kind.
    b[at] = 0xFF;
    b[at + 1] = 0xFF;
    put_reply(buf, b);
    buf->stmt = stmt;
    buf->svr_sel = 0;
    // Cleared so that the code checked below comes from this pass and not from the one before.
    stmt->diag.count = 0;
    EXPECT_EQ(dpi_resp_prepare(stmt, buf), -1) << at;
    ASSERT_FALSE(stmt_codes().empty()) << at;
    EXPECT_EQ(stmt_codes().back(), DPI_ERR_INVALID_COMM_MSG) << at;
    // The capacity is checked because an error code alone would not show whether the descriptor
    // had already been grown for 65535 records.
    EXPECT_LT(stmt->ipd.cap, 64u) << at;
    EXPECT_LT(stmt->ird.cap, 64u) << at;
  }
}

// The execute-family reply and output parameters: the body of every
// function code as a table, affected totals over split executions,
// per-row warnings, output blocks below level 12, at 12 and at 18, bound
// kinds, LOB locators, streamed parameters, validation of every cut, and
// the read-write replay of session SQL.
#include "dpi/ha/dpi_rw_sync.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/stmt/dpi_outparam.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/result/dpi_lob_read.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/stmt_test_util.h"

namespace {

qzp::exec_reply part(u16 stmt_type, const bytes& body) {
  qzp::exec_reply r;
  r.stmt_type = stmt_type;
  r.part = body;
  return r;
}

bytes w_bytes(const std::function<void(qzp::writer&)>& f) {
  qzp::writer w;
  f(w);
  return w.b;
}

}  // namespace

struct ExecReply : stmt_fixture {
  std::vector<i64> out_vals, out_ind;
  // Output parameter 1 (INT, mode 1) bound as kind `kind` over `sets` sets.
  void out_param(u16 kind, u64 sets, bool with_ind = true) {
    ASSERT_EQ(dpi_set_desc_count(&stmt->ipd, 1), DPI_SUCCESS);
    ASSERT_EQ(dpi_set_desc_count(&stmt->apd, 1), DPI_SUCCESS);
    stmt->apd.array_size = sets;
    dpi_ipd_rec* p = dpi_ipd(&stmt->ipd, 1);
    p->c.dtype = dpi_dtype{DPI_DT_BIGINT, 8, 0, nullptr, 0};
    p->c.param_mode = 1;
    p->param_kind = kind;
    out_vals.assign(sets, -1);
    out_ind.assign(sets, 0);
    dpi_apd_rec* a = dpi_apd(&stmt->apd, 1);
    a->bound = 1;
    a->ctype = DPI_C_SBIGINT;
    a->buf_len = 8;
    a->data = out_vals.data();
    a->ind = with_ind ? out_ind.data() : nullptr;
    ASSERT_EQ(dpi_batch_start(&stmt->batch, sets), DPI_SUCCESS);
    for (u64 k = 0; k < sets; ++k) dpi_inc_batch_row_cnt(&stmt->batch, k);
  }
  i32 run(const qzp::exec_reply& r, u16 cmd = 13) {
    const i32 v = reply(cmd, qzp::encode_exec_reply(r));
    if (v != DPI_SUCCESS) return 1000 + v;
    return dpi_resp_exec(stmt, buf);
  }
};

TEST_F(ExecReply, SessionFunctionCodes) {
  struct row {
    u16 type;
    bytes body;
    std::function<bool(ExecReply*)> check;
  } rows[] = {
      {147, {}, [](ExecReply* t) { return t->con->trx_ended == 1 && t->con->trx_open == 0; }},
      {166, {2, 0, 1}, [](ExecReply* t) { return t->con->svr[0].isolation == 2 && t->con->svr[0].access_mode == 1; }},
      {150, {2, 0, 1}, [](ExecReply* t) { return t->con->trx_open == 0; }},
      {150, {2, 0, 1, 1}, [](ExecReply* t) { return t->con->trx_open == 1; }},
      {165, {0x20, 0xFE}, [](ExecReply* t) { return t->con->time_zone == -480; }},
      {256, {1}, [](ExecReply* t) { return t->con->lang2 == 1; }},
      {256, {1, 2}, [](ExecReply* t) { return t->con->lang2 == 2; }},
      {271, {',', '.'}, [](ExecReply* t) { return std::string(t->con->num_chars) == ",."; }},
      {253, w_bytes([](qzp::writer& w) { w.u8(10).raw("YYYY-MM-DD"); }),
       [](ExecReply* t) { return std::string(t->con->dtfmt_text[2]) == "YYYY-MM-DD"; }},
      {149, w_bytes([](qzp::writer& w) { w.u32(4).raw("SCAN"); }),
       [](ExecReply* t) { return t->stmt->plan_text != nullptr && std::string(t->stmt->plan_text) == "SCAN"; }},
      {153, w_bytes([](qzp::writer& w) { w.u32(128).raw(std::string(128, 'x')); }),
       [](ExecReply* t) { return std::string(t->con->svr[0].name_text) == std::string(128, 'x'); }},
  };
  for (auto& r : rows) {
    con->trx_open = 0;
    EXPECT_EQ(run(part(r.type, r.body)), 0) << r.type;
    EXPECT_TRUE(r.check(this)) << r.type;
  }
  // Bodies one byte short or a name of 129 bytes fail validation.
  EXPECT_EQ(run(part(165, {1})), 1000 + DPI_ERR_INVALID_COMM_MSG);
  EXPECT_EQ(run(part(166, {1, 0})), 1000 + DPI_ERR_INVALID_COMM_MSG);
  EXPECT_EQ(run(part(256, {})), 1000 + DPI_ERR_INVALID_COMM_MSG);
  EXPECT_EQ(run(part(153, w_bytes([](qzp::writer& w) { w.u32(129).raw(std::string(129, 'x')); }))),
            1000 + DPI_ERR_INVALID_COMM_MSG);
  EXPECT_EQ(run(part(153, w_bytes([](qzp::writer& w) { w.u32(0); }))), 1000 + DPI_ERR_INVALID_COMM_MSG);
}

// A status block after the function-code part: taken, and never read as
// the part's optional last byte (the open-transaction byte of statement
// type 150, the second language byte), checked or not.  A block of text
// "x" begins with the byte 1.
TEST_F(ExecReply, APartEndsWhereAStatusBlockStarts) {
  struct row {
    u16 type;
    bytes body;
    std::function<bool(ExecReply*)> check;
  } rows[] = {
      {150, {2, 0, 1}, [](ExecReply* t) { return t->con->trx_open == 0; }},
      {150, {2, 0, 1, 1}, [](ExecReply* t) { return t->con->trx_open == 1; }},
      {256, {3}, [](ExecReply* t) { return t->con->lang2 == 3; }},
      {256, {3, 2}, [](ExecReply* t) { return t->con->lang2 == 2; }},
      {165, {0x20, 0xFE}, [](ExecReply* t) { return t->con->time_zone == -480; }},
      {149, w_bytes([](qzp::writer& w) { w.u32(4).raw("SCAN"); }),
       [](ExecReply* t) { return t->stmt->plan_text != nullptr && std::string(t->stmt->plan_text) == "SCAN"; }},
      {158, {}, [](ExecReply* t) { return t->stmt->fcode == 3; }},
  };
  for (const u8 check : {1, 0}) {
    con->msg_validate = check;
    for (auto& r : rows) {
      for (const bool sw : {true, false}) {
        con->trx_open = 0;
        con->lang2 = 0;
        const bytes plain = qzp::encode_exec_reply(part(r.type, r.body));
        put_reply(buf, sw ? switch_after(plain) : qzp::with_status(plain, "x", std::nullopt));
        buf->stmt = stmt;
        EXPECT_EQ(dpi_msg_validate(13, buf, con), DPI_SUCCESS) << r.type;
        EXPECT_EQ(dpi_resp_exec(stmt, buf), 0) << r.type;
        EXPECT_TRUE(r.check(this)) << r.type << " " << sw << " " << int{check};
      }
    }
  }
  con->msg_validate = 1;
  // A block after a stray byte, or one that does not end the reply.
  const bytes plain = qzp::encode_exec_reply(part(158, {}));
  EXPECT_EQ(reply(13, switch_after(one_byte_more(plain))), DPI_ERR_INVALID_COMM_MSG);
  EXPECT_EQ(reply(13, one_byte_more(switch_after(plain))), DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(ExecReply, AffectedRowsAddUpOverSplitMessages) {
  ASSERT_EQ(dpi_batch_start(&stmt->batch, 1), DPI_SUCCESS);
  qzp::exec_reply r = part(158, {});
  r.rows = 600;
  EXPECT_EQ(run(r), 0);
  r.rows = 400;
  EXPECT_EQ(run(r), 0);
  EXPECT_EQ(stmt->diag.row_count, 1000);
  EXPECT_EQ(stmt->fcode, 3);
}

TEST_F(ExecReply, PrintTextAndLastRowid) {
  qzp::exec_reply r = part(157, bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  r.print = "hello";
  r.exec_id = 77;
  ASSERT_EQ(run(r), 0);
  EXPECT_STREQ(stmt->print_text, "hello");
  EXPECT_EQ(stmt->diag.exec_id, 77);
  EXPECT_EQ(stmt->rowid[11], 12);
  r.part.pop_back();
  EXPECT_EQ(run(r), 1000 + DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(ExecReply, PerRowWarnings) {
  out_param(DPI_PARAM_INPUT, 3);
  stmt->ipd.count = 0;
  stmt->batch.row_map[1] = 5;
  qzp::exec_reply r = part(158, w_bytes([](qzp::writer& w) { qzp::put_warn_block(w, {}); }));
  r.ret = 121;
  EXPECT_EQ(run(r), 1);  // 8 bytes, no record
  EXPECT_TRUE(stmt_codes().empty());
  r.part = w_bytes([](qzp::writer& w) { qzp::put_warn_block(w, {{1, 125, "truncated"}}); });
  EXPECT_EQ(run(r), 1);
  ASSERT_EQ(stmt->diag.count, 1u);
  EXPECT_EQ(stmt_rec(1)->code, 125);
  EXPECT_EQ(stmt_rec(1)->row, 6);
  EXPECT_STREQ(stmt_rec(1)->text, "truncated");
  // A row index beyond the rows sent, or an empty text, is invalid.
  for (const auto& e : {qzp::row_warn{3, 125, "x"}, qzp::row_warn{0, 125, ""}}) {
    r.part = w_bytes([&](qzp::writer& w) { qzp::put_warn_block(w, {e}); });
    EXPECT_EQ(run(r), -1);
    EXPECT_EQ(stmt_codes(), std::vector<i32>{DPI_ERR_INVALID_COMM_MSG});
  }
}

// An error entry fails its row's set; a row named by several entries fails
// once, and a warning leaves its set done.
TEST_F(ExecReply, PerRowErrorsFailTheirSetsOnce) {
  struct block_case {
    std::vector<qzp::row_warn> entries;
    std::vector<u16> status;
    i64 failed;
  } cases[] = {
      {{{0, -6612, "dup"}, {0, -6401, "again"}, {2, 125, "truncated"}}, {5, 0, 0}, 1},
      {{{2, -6612, "a"}, {0, -6612, "b"}, {1, -6612, "c"}, {2, -6610, "d"}}, {5, 5, 5}, 3},
  };
  for (const auto& c : cases) {
    out_param(DPI_PARAM_INPUT, 3);
    stmt->ipd.count = 0;
    std::vector<u16> status(3, 0);
    stmt->apd.status_ptr = status.data();
    qzp::exec_reply r = part(158, w_bytes([&](qzp::writer& w) { qzp::put_warn_block(w, c.entries); }));
    r.ret = 121;
    EXPECT_EQ(run(r), 1);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(stmt->batch.failed, c.failed);
    stmt->apd.status_ptr = nullptr;
  }
}

TEST_F(ExecReply, OutputBlockBelowLevel12) {
  con->proto_level = 11;
  out_param(DPI_PARAM_OUTPUT, 2);
  qzp::exec_reply r = part(158, w_bytes([](qzp::writer& w) {
    qzp::put_value(w, bytes{1, 0, 0, 0, 0, 0, 0, 0});
    qzp::put_value(w, std::nullopt);
  }));
  r.n_out = 1;
  EXPECT_EQ(run(r), 0);
  EXPECT_EQ(out_vals[0], 1);
  EXPECT_EQ(out_ind[0], 8);
  EXPECT_EQ(out_ind[1], -1);
  EXPECT_EQ(dpi_ipd(&stmt->ipd, 1)->n_values, 1);
  // NULL without an indicator pointer.
  out_param(DPI_PARAM_OUTPUT, 2, false);
  EXPECT_EQ(run(r), -1);
  EXPECT_EQ(stmt_codes(), std::vector<i32>{DPI_ERR_INVALID_IND_PTR});
  EXPECT_EQ(stmt_rec(1)->row, 2);
  EXPECT_EQ(stmt_rec(1)->col, 1);
}

TEST_F(ExecReply, OutputCountsAtLevels12And18) {
  out_param(DPI_PARAM_OUTPUT, 2);
  const bytes one = {7, 0, 0, 0, 0, 0, 0, 0}, two = {9, 0, 0, 0, 0, 0, 0, 0};
  for (u16 level : {12, 18}) {
    con->proto_level = level;
    out_param(DPI_PARAM_OUTPUT, 2);
    qzp::exec_reply r = part(158, w_bytes([&](qzp::writer& w) {
      w.u32(0x80000002u);  // below level 18 the whole word counts
      qzp::put_value(w, one);
      qzp::put_value(w, two);
    }));
    r.n_out = 1;
    EXPECT_EQ(run(r), level >= 18 ? 0 : 1000 + DPI_ERR_INVALID_COMM_MSG) << level;
    if (level < 18) continue;
    EXPECT_EQ(out_vals[0], 7);
    EXPECT_EQ(out_vals[1], 9);
    EXPECT_EQ(dpi_ipd(&stmt->ipd, 1)->n_values, 2);
    EXPECT_EQ(stmt->max_out_values, 2);
  }
  // 0xFFFD: no value for that row (NULL for the binding).
  out_param(DPI_PARAM_OUTPUT, 2);
  qzp::exec_reply r = part(158, w_bytes([&](qzp::writer& w) {
    w.u32(2);
    w.u16(0xFFFD);
    qzp::put_value(w, two);
  }));
  r.n_out = 1;
  EXPECT_EQ(run(r), 0);
  EXPECT_EQ(out_ind[0], -1);
  EXPECT_EQ(dpi_ipd(&stmt->ipd, 1)->no_value[0], 1);
  EXPECT_EQ(out_vals[1], 9);
  // More values than parameter sets for a bound output.
  r.part = w_bytes([&](qzp::writer& w) {
    w.u32(3);
    for (int i = 0; i < 3; ++i) qzp::put_value(w, one);
  });
  EXPECT_EQ(run(r), -1);
  EXPECT_EQ(stmt_codes(), std::vector<i32>{DPI_ERR_PARAM_BIND_TYPE});
}

TEST_F(ExecReply, StreamedOutputKeepsTheRawBlock) {
  out_param(DPI_PARAM_OUTPUT_STREAM, 1);
  qzp::exec_reply r = part(158, w_bytes([](qzp::writer& w) {
    w.u32(1);
    qzp::put_value(w, bytes{5, 0, 0, 0, 0, 0, 0, 0});
  }));
  r.n_out = 1;
  EXPECT_EQ(run(r), 0);
  EXPECT_EQ(out_vals[0], -1);  // never converted
  EXPECT_EQ(stmt->out_streamed, 1);
  ASSERT_NE(stmt->out_raw, nullptr);
  EXPECT_EQ(stmt->out_raw_len, 14u);
}

TEST_F(ExecReply, ArrayFormRowsThatUpdatedSeveralRowsRefuseABoundOutput) {
  out_param(DPI_PARAM_OUTPUT, 2);
  std::vector<i64> affected(2, -1);
  stmt->apd.affect_rows_ptr = affected.data();
  qzp::exec_reply r = part(158, w_bytes([](qzp::writer& w) {
    w.u32(4);
    for (int i = 0; i < 4; ++i) qzp::put_value(w, bytes{1, 0, 0, 0, 0, 0, 0, 0});
    w.i32(2).u64(3).u64(1);
  }));
  r.n_out = 1;
  r.flags = 1;
  EXPECT_EQ(run(r), -1);
  EXPECT_EQ(stmt_codes(), std::vector<i32>{DPI_ERR_PARAM_BIND_TYPE});
  EXPECT_EQ(affected, (std::vector<i64>{3, 1}));
  // The per-row counts must number the rows sent.
  r.part = w_bytes([](qzp::writer& w) {
    w.u32(1);
    qzp::put_value(w, bytes{1, 0, 0, 0, 0, 0, 0, 0});
    w.i32(3).u64(1).u64(0).u64(0);
  });
  EXPECT_EQ(run(r), 1000 + DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(ExecReply, ArrayFormCountsPastTheBlockAreABrokenReply) {
  // Counts whose sum overflows 64-bit signed arithmetic, or that no block of
  // this size could carry, are refused before any value is read.
  const std::vector<std::vector<u64>> cases = {
      {0x7FFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull}, {1ull << 40, 1}, {0x80000000ull, 0}, {200, 0}};
  for (const auto& counts : cases) {
    dpi_diag_clear(&stmt->diag);
    out_param(DPI_PARAM_OUTPUT, 2);
    qzp::exec_reply r = part(158, w_bytes([&](qzp::writer& w) {
      w.u32(1);
      qzp::put_value(w, bytes{1, 0, 0, 0, 0, 0, 0, 0});
      w.i32(2).u64(counts[0]).u64(counts[1]);
    }));
    r.n_out = 1;
    r.flags = 1;
    EXPECT_EQ(run(r), -1) << counts[0];
    EXPECT_EQ(stmt_codes(), std::vector<i32>{DPI_ERR_INVALID_COMM_MSG}) << counts[0];
  }
}

TEST_F(ExecReply, ValidationRefusesEveryCut) {
  out_param(DPI_PARAM_OUTPUT, 1);
  qzp::exec_reply r = part(157, w_bytes([](qzp::writer& w) {
    w.raw(bytes(12, 1));
    w.u32(1);
    qzp::put_value(w, bytes{1, 0, 0, 0, 0, 0, 0, 0});
    w.i32(1).u64(1);
    w.i32(1).raw(bytes(12, 2));
    qzp::put_warn_block(w, {{0, 102, "w"}});
  }));
  r.n_out = 1;
  r.flags = 1 | 2 | 0x80;
  r.ret = 121;
  r.print = "pp";
  const bytes good = qzp::encode_exec_reply(r);
  EXPECT_EQ(reply(13, good), DPI_SUCCESS);
  for (size_t cut = 1; cut <= good.size() - 64; ++cut) {
    bytes b(good.begin(), good.end() - static_cast<long>(cut));
    msg_put_u32(b.data() + 6, static_cast<u32>(b.size() - 64));
    EXPECT_EQ(reply(13, b), DPI_ERR_INVALID_COMM_MSG) << cut;
    // With the check off the parser still stays inside the reply.
    con->msg_validate = 0;
    put_reply(buf, b);
    EXPECT_NE(dpi_resp_exec(stmt, buf), 0) << cut;
    con->msg_validate = 1;
    dpi_diag_clear(&stmt->diag);
  }
}

namespace {

int g_replays;
i32 replay_exchange(dpi_con*, msgbuf* buf, i32 allow_rw) {
  ++g_replays;
  EXPECT_EQ(allow_rw, 0);
  EXPECT_EQ(buf->svr_sel, 1);
  EXPECT_EQ(msg_get_u32(msgbuf_hdr(buf)), 9u);
  qzp::header h;
  h.put_u16(20, 147);
  put_reply(buf, qzp::message(h, {}));
  return DPI_SUCCESS;
}

}  // namespace

TEST_F(ExecReply, CommitAsSqlIsReplayedAndBalanced) {
  con->rw_active = 1;
  con->rw_percent = 25;
  stmt->sql = "COMMIT";
  g_replays = 0;
  con->exchange_hook = replay_exchange;
  qzp::exec_reply r = part(147, {});
  EXPECT_EQ(run(r), 0);
  EXPECT_EQ(g_replays, 1);
  EXPECT_EQ(con->trx_cnt[0], 1);  // the balancing step ran
  // A refused replay queues the SQL for the other server.
  ASSERT_EQ(con->sync_count, 0u);
  con->exchange_hook = [](dpi_con*, msgbuf* b, i32) {
    put_reply(b, qzp::encode_error_reply(0, -6001, "down"));
    return static_cast<i32>(DPI_SUCCESS);
  };
  EXPECT_EQ(run(r), 0);
  ASSERT_EQ(con->sync_count, 1u);
  EXPECT_STREQ(con->sync_first->text, "COMMIT");
  EXPECT_EQ(con->sync_first->svr, 1);
}

// Under read-write separation the balancing step follows an execution,
// but not one that set isolation, the server's name or the time zone.
TEST_F(ExecReply, BalancingFollowsEverySettingButThoseThatKeepTheRoute) {
  con->rw_active = 1;
  con->rw_percent = 25;
  stmt->sql = nullptr;  // nothing to replay on the other server
  const struct {
    u16 type;
    bytes body;
    bool balanced;
  } rows[] = {{166, {2, 0, 1}, false},
              {165, {0x20, 0xFE}, false},
              {153, w_bytes([](qzp::writer& w) { w.u32(2).raw("s2"); }), false},
              {256, {1}, true},
              {271, {',', '.'}, true},
              {253, w_bytes([](qzp::writer& w) { w.u8(10).raw("YYYY-MM-DD"); }), true},
              {147, {}, true}};
  for (const auto& r : rows) {
    const i64 before = con->trx_cnt[0];
    EXPECT_EQ(run(part(r.type, r.body)), 0) << r.type;
    EXPECT_EQ(con->trx_cnt[0] - before, r.balanced ? 1 : 0) << r.type;
  }
}

namespace {

bytes g_lob_len_req;

// GET_LOB_LEN answered by the peer's encoder with a 32-bit length of 5000.
i32 lob_len_exchange(dpi_con*, msgbuf* buf, i32) {
  g_lob_len_req = request_bytes(buf);
  qzp::header h;
  qzp::writer w;
  w.u32(5000);
  put_reply(buf, qzp::message(h, w.b));
  return DPI_SUCCESS;
}

}  // namespace

// A LOB output parameter bound as a locator handle is filled as a LOB
// column of a result: the value's id, length, start words and row
// reference, so the locator reads the value from the server.
TEST_F(ExecReply, LobOutputParameterFillsTheLocator) {
  const struct {
    u8 kind;
    i64 id;
    u32 len;          // the row form's length word
    std::string data; // in-row bytes
    i64 length;       // as the locator reads it
    bool exchanges;   // out of row: one GET_LOB_LEN
  } cases[] = {
      {1, 77, 3, "abc", 3, false},
      {2, 9, 4000, "", 5000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kind));
    con->proto_level = 11;
    con->svr[0].lob_ids_flag = 1;
    out_param(DPI_PARAM_OUTPUT, 1);
    dpi_ipd(&stmt->ipd, 1)->c.dtype = dpi_dtype{DPI_DT_BLOB, 0x7FFFFFFF, 0, nullptr, 0};
    auto* loc = static_cast<dpi_lob_locator*>(std::calloc(1, sizeof(dpi_lob_locator)));
    ASSERT_NE(loc, nullptr);
    dpi_init_lob(con, loc);
    void* handle = loc;
    dpi_apd_rec* a = dpi_apd(&stmt->apd, 1);
    a->ctype = DPI_C_LOB_HANDLE;
    a->buf_len = sizeof handle;
    a->data = &handle;
    // The row form with its row reference: kind, id, length, start words,
    // table, column, ROWID and 8 bytes, then the in-row data.
    qzp::writer rw;
    rw.u8(c.kind).u64(static_cast<u64>(c.id)).u32(c.len).u16(1).u16(2).i32(3).i32(501).u16(4);
    rw.raw(bytes(12, 0x11)).u64(0).raw(c.data);
    const bytes rf = rw.b;
    qzp::exec_reply r = part(158, w_bytes([&](qzp::writer& w) { qzp::put_value(w, rf); }));
    r.n_out = 1;
    EXPECT_EQ(run(r), 0);
    EXPECT_EQ(out_ind[0], 8);
    EXPECT_EQ(loc->assigned, 1);
    EXPECT_EQ(loc->info.lob_id, c.id);
    EXPECT_EQ(loc->info.tab_id, 501);
    EXPECT_EQ(loc->info.col_id, 4);
    EXPECT_EQ(loc->dtype.type, DPI_DT_BLOB);
    g_lob_len_req.clear();
    con->exchange_hook = lob_len_exchange;
    i64 len = 0;
    EXPECT_EQ(dpi_lob_get_length_inner(loc, &len), DSQL_SUCCESS);
    EXPECT_EQ(len, c.length);
    EXPECT_EQ(!g_lob_len_req.empty(), c.exchanges);
    if (c.exchanges) {
      // The request names the value by the id the output row gave.
      ASSERT_GE(g_lob_len_req.size(), 64u + 9);
      i64 named = 0;
      std::memcpy(&named, g_lob_len_req.data() + 64 + 1, 8);
      EXPECT_EQ(named, c.id);
    }
    con->exchange_hook = nullptr;
    dpi_free_con_msgbufs(con);  // the GET_LOB_LEN buffer went back to the pool
    dpi_deinit_diag(&loc->diag);
    std::free(loc);
  }
}

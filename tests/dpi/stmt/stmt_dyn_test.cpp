// Data at execution against the peer: the phase's call sequence, values
// put in pieces, NULL and its refusals, the 10 MiB limit of collected
// values, LOB values streamed in PUT_DATA2 pieces with the blob head in
// the row, LOBs above 16,384 bytes sent before their row, PUT_DATA pieces
// and CLEAR_BLOB on protocol level 9, output-stream parameters, and the
// move a reply read before the phase asks for.
#include <atomic>
#include <cstring>

#include "dpi/stmt/dpi_dyn.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/stmt/dpi_stmt_exec.h"
#include "dpi/wire/dpi_msg.h"
#include "qz/charset.h"
#include "dpi/stmt_fixture.h"

namespace {

// The peer's answers to the LOB commands: PUT_DATA2 gives back a blob
// head with id 77; every piece's size is recorded.
struct lob_peer {
  std::atomic<int> put_data{0}, put_data2{0}, clear_blob{0};
  std::mutex mu;
  std::vector<uint32_t> pieces;

  void install(qzp::peer_server& p) {
    p.script(14, [this](qzp::peer_conn&, const qzp::bytes& req) {
      note(req);
      ++put_data;
      return qzp::message(qzp::header{}, {});
    });
    p.script(26, [this](qzp::peer_conn&, const qzp::bytes& req) {
      note(req, 21);
      ++put_data2;
      qzp::bytes head(21, 0);
      head[0] = 2;
      head[1] = 77;
      return qzp::message(qzp::header{}, head);
    });
    p.script(57, [this](qzp::peer_conn&, const qzp::bytes&) {
      ++clear_blob;
      return qzp::message(qzp::header{}, {});
    });
  }
  void note(const qzp::bytes& req, size_t head = 0) {
    std::lock_guard<std::mutex> g(mu);
    const uint8_t* b = req.data() + 64 + head;
    pieces.push_back(static_cast<uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24)));
  }
};

struct Dyn : StmtFixture {
  lob_peer lobs;
  std::vector<char> big;

  // A statement of one parameter of the type, bound for data at execution.
  void start(uint32_t wire_type, sdint2 ctype, sdint2 sqltype, qzp::peer_options opt = {}) {
    qzp::engine_options eng;
    eng.params = {described(wire_type, 8188)};
    open(opt, eng);
    lobs.install(*peer);
    ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES(?)")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, ctype, sqltype, 8188, 0, token, 8, &len), DSQL_SUCCESS);
  }
  char token[8] = "TOKEN";
  slength len = DSQL_DATA_AT_EXEC;

  DPIRETURN param_data(dpointer* out = nullptr) {
    dpointer p = nullptr;
    const DPIRETURN rc = dpi_param_data(stmt, &p);
    if (out != nullptr) *out = p;
    return rc;
  }
  qzp::exec_req last_exec() { return engine->executes().back(); }
};

TEST_F(Dyn, ThePhaseAnswersOnlyInItsOrder) {
  start(2, DSQL_C_NCHAR, DSQL_VARCHAR);
  EXPECT_EQ(dpi_put_data(stmt, sb("x"), 1), DSQL_ERROR);  // nothing pending
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70026});
  ASSERT_EQ(dpi_exec(stmt), DSQL_NEED_DATA);
  EXPECT_EQ(dpi_put_data(stmt, sb("x"), 1), DSQL_ERROR);  // no parameter handed out yet
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70026});
  dpointer p = nullptr;
  ASSERT_EQ(param_data(&p), DSQL_NEED_DATA);
  EXPECT_EQ(p, token);
  EXPECT_EQ(param_data(), DSQL_ERROR);  // handed out, no data put: the request is dropped
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70026});
  EXPECT_EQ(dpi_put_data(stmt, sb("x"), 1), DSQL_ERROR);
  len = 2;
  std::strcpy(token, "ok");
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  EXPECT_EQ(param_data(), DSQL_ERROR);  // right after an execution that answered 0
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70026});
}

TEST_F(Dyn, PiecesMakeOneValue) {
  start(2, DSQL_C_NCHAR, DSQL_VARCHAR);
  ASSERT_EQ(dpi_exec(stmt), DSQL_NEED_DATA);
  ASSERT_EQ(param_data(), DSQL_NEED_DATA);
  EXPECT_EQ(dpi_put_data(stmt, sb("abc"), 3), DSQL_SUCCESS);
  EXPECT_EQ(dpi_put_data(stmt, sb("def"), DSQL_NTS), DSQL_SUCCESS);
  EXPECT_EQ(dpi_put_data(stmt, nullptr, 0), DSQL_SUCCESS);
  ASSERT_EQ(param_data(), DSQL_SUCCESS) << stmt_codes().size();
  EXPECT_EQ(last_exec().rows[0][0].v, (qzp::bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
  // NULL alone.
  ASSERT_EQ(dpi_exec(stmt), DSQL_NEED_DATA);
  ASSERT_EQ(param_data(), DSQL_NEED_DATA);
  EXPECT_EQ(dpi_put_data(stmt, nullptr, DSQL_NULL_DATA), DSQL_SUCCESS);
  ASSERT_EQ(param_data(), DSQL_SUCCESS);
  EXPECT_EQ(last_exec().rows[0][0].kind, qzp::param_value::NUL);
  // UTF-16 pieces of a DSQL_C_WCHAR binding, the last one up to its 16-bit NUL.
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_WCHAR, DSQL_VARCHAR, 8188, 0, token, 8, &len),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_NEED_DATA);
  ASSERT_EQ(param_data(), DSQL_NEED_DATA);
  char wide[] = {'a', 0, 'b', 0, 'c', 0, 0, 0};
  EXPECT_EQ(dpi_put_data(stmt, wide, 4), DSQL_SUCCESS);
  EXPECT_EQ(dpi_put_data(stmt, wide + 4, DSQL_NTS), DSQL_SUCCESS);
  ASSERT_EQ(param_data(), DSQL_SUCCESS) << stmt_codes().size();
  EXPECT_EQ(last_exec().rows[0][0].v, (qzp::bytes{'a', 'b', 'c'}));
}

TEST_F(Dyn, RefusalsFailThePhase) {
  start(2, DSQL_C_NCHAR, DSQL_VARCHAR);
  struct step {
    const char* data;
    slength len;
  };
  struct row {
    std::vector<step> steps;
    int code;
  } rows[] = {
      {{{nullptr, DSQL_NULL_DATA}, {"a", 1}}, -70085},
      {{{"a", 1}, {nullptr, DSQL_NULL_DATA}}, -70085},
      {{{nullptr, 3}}, -70047},
      {{{"a", -7}}, -70047},
  };
  for (const row& r : rows) {
    ASSERT_EQ(dpi_exec(stmt), DSQL_NEED_DATA);
    ASSERT_EQ(param_data(), DSQL_NEED_DATA);
    for (size_t i = 0; i + 1 < r.steps.size(); i++)
      ASSERT_EQ(dpi_put_data(stmt, sb(r.steps[i].data), r.steps[i].len), DSQL_SUCCESS);
    EXPECT_EQ(dpi_put_data(stmt, sb(r.steps.back().data), r.steps.back().len), DSQL_ERROR);
    EXPECT_EQ(stmt_codes(), std::vector<int>{r.code});
    EXPECT_EQ(param_data(), DSQL_ERROR);  // the phase failed
    EXPECT_EQ(stmt_codes(), std::vector<int>{-70026});
  }
}

TEST_F(Dyn, ACollectedValueStopsAtTenMebibytes) {
  start(2, DSQL_C_NCHAR, DSQL_VARCHAR);
  big.assign(5 * 1024 * 1024, 'v');
  ASSERT_EQ(dpi_exec(stmt), DSQL_NEED_DATA);
  ASSERT_EQ(param_data(), DSQL_NEED_DATA);
  ASSERT_EQ(dpi_put_data(stmt, big.data(), static_cast<slength>(big.size())), DSQL_SUCCESS);
  ASSERT_EQ(dpi_put_data(stmt, big.data(), static_cast<slength>(big.size())), DSQL_SUCCESS);  // exactly 10 MiB
  EXPECT_EQ(dpi_put_data(stmt, big.data(), 1), DSQL_ERROR);  // 10,485,761 bytes
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70005});
}

TEST_F(Dyn, AFixedSizeValueIsPutOnce) {
  qzp::engine_options eng;
  eng.params = {described(7, 4)};
  open({}, eng);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES(?)")), DSQL_SUCCESS);
  i32 v = 0;
  slength ind = DSQL_DATA_AT_EXEC;
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &ind), DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_NEED_DATA);
  ASSERT_EQ(param_data(), DSQL_NEED_DATA);
  i32 put = 12345;
  ASSERT_EQ(dpi_put_data(stmt, &put, DSQL_NTS), DSQL_SUCCESS);
  EXPECT_EQ(dpi_put_data(stmt, &put, 4), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70034});
  ASSERT_EQ(dpi_exec(stmt), DSQL_NEED_DATA);
  ASSERT_EQ(param_data(), DSQL_NEED_DATA);
  ASSERT_EQ(dpi_put_data(stmt, &put, 4), DSQL_SUCCESS);
  ASSERT_EQ(param_data(), DSQL_SUCCESS);
  EXPECT_EQ(last_exec().rows[0][0].v, (qzp::bytes{0x39, 0x30, 0, 0}));
}

TEST_F(Dyn, TwelveMebibytesOfClobStreamBeforeTheRow) {
  start(19, DSQL_C_NCHAR, DSQL_CLOB);
  big.assign(6 * 1024 * 1024, 'c');
  ASSERT_EQ(dpi_exec(stmt), DSQL_NEED_DATA);
  ASSERT_EQ(param_data(), DSQL_NEED_DATA);
  const size_t m = mark();
  ASSERT_EQ(dpi_put_data(stmt, big.data(), static_cast<slength>(big.size())), DSQL_SUCCESS);
  EXPECT_TRUE(cmds_since(m).empty());  // 6 MiB wait in the data buffer
  ASSERT_EQ(dpi_put_data(stmt, big.data(), static_cast<slength>(big.size())), DSQL_SUCCESS) << stmt_codes().size();
  EXPECT_EQ(cmds_since(m), (std::vector<int>{90, 26, 26}));  // pre-execute, then 10 MiB and 2 MiB
  EXPECT_EQ(lobs.pieces, (std::vector<uint32_t>{0xA00000u, 0x200000u}));
  ASSERT_EQ(param_data(), DSQL_SUCCESS) << stmt_codes().size();
  const auto row = last_exec().rows.at(0);
  ASSERT_EQ(row[0].kind, qzp::param_value::BLOB_HEAD);
  EXPECT_EQ(row[0].v[0], 2);
  EXPECT_EQ(row[0].v[1], 77);  // the head as the server's PUT_DATA2 reply left it
}

TEST_F(Dyn, ABlobAboveSixteenKilobytesGoesBeforeItsRow) {
  start(12, DSQL_C_BINARY, DSQL_BLOB);
  for (size_t n : {size_t{20000}, size_t{16000}}) {
    big.assign(n, 'b');
    const int before = lobs.put_data2;
    ASSERT_EQ(dpi_exec(stmt), DSQL_NEED_DATA);
    ASSERT_EQ(param_data(), DSQL_NEED_DATA);
    ASSERT_EQ(dpi_put_data(stmt, big.data(), static_cast<slength>(n)), DSQL_SUCCESS);
    ASSERT_EQ(param_data(), DSQL_SUCCESS) << stmt_codes().size();
    const auto row = last_exec().rows.at(0);
    if (n == 20000) {
      EXPECT_EQ(lobs.put_data2 - before, 1);
      EXPECT_EQ(row[0].kind, qzp::param_value::BLOB_HEAD);
    } else {
      EXPECT_EQ(lobs.put_data2 - before, 0);
      EXPECT_EQ(row[0].v.size(), n);  // in the row as an ordinary value
    }
  }
}

TEST_F(Dyn, LevelNineSendsPutDataPiecesAndClearsAfterAFailure) {
  qzp::peer_options opt;
  opt.level = 9;
  start(19, DSQL_C_NCHAR, DSQL_CLOB, opt);
  big.assign(6 * 1024 * 1024, 'c');
  ASSERT_EQ(dpi_exec(stmt), DSQL_NEED_DATA);
  ASSERT_EQ(param_data(), DSQL_NEED_DATA);
  ASSERT_EQ(dpi_put_data(stmt, big.data(), static_cast<slength>(big.size())), DSQL_SUCCESS);
  ASSERT_EQ(dpi_put_data(stmt, big.data(), static_cast<slength>(big.size())), DSQL_SUCCESS) << stmt_codes().size();
  EXPECT_EQ(lobs.put_data, 6);  // 12 MiB in 2 MiB pieces
  EXPECT_EQ(lobs.pieces, std::vector<uint32_t>(6, 0x200000u));
  EXPECT_EQ(dpi_put_data(stmt, nullptr, DSQL_NULL_DATA), DSQL_ERROR);  // NULL after data fails the phase
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70085});
  EXPECT_EQ(lobs.clear_blob, 1);  // the pieces on the server are cleared
}

TEST_F(Dyn, ALobPieceEndingInsideACharacterIsRefused) {
  start(19, DSQL_C_NCHAR, DSQL_CLOB);
  ASSERT_EQ(c()->cnvt.svr_code, PG_GB18030);
  msgbuf* req = dpi_alloc_con_msgbuf(c());
  u8 head[30];
  dpi_mk_blob_head(head);
  const u8 cut[] = {'a', 'b', 0xB0};
  const size_t m = mark();
  EXPECT_EQ(dpi_put_lob_data(s(), req, 0, head, cut, sizeof cut, false), -70037);
  EXPECT_EQ(dpi_put_lob_data(s(), req, 0, head, cut, sizeof cut, true), 70000);  // binary is never cut
  EXPECT_EQ(cmds_since(m), std::vector<int>{26});
  dpi_release_con_msgbuf(c(), req);
}

// A reply that asks the connection to move, read into the request buffer
// that the data phase then keeps (the rows before a data-at-execution row
// sent on their own, as a message too long is split): the move is decided
// when the call that read it ends, by that call's refusals.  The thread
// then refuses a reply on another connection; were the move decided only
// at the phase's next request, that refusal would drop it.
TEST_F(Dyn, AMoveReadBeforeTheDataPhaseIsDecidedWhenItsCallEnds) {
  qzp::engine_options eng;
  eng.params = {described(2, 8188)};
  qzp::peer_options po;
  po.threaded = true;  // the other connection is served beside this one
  open(po, eng);
  qzp::peer_options other;
  other.password = "Other_pw_1";
  qzp::peer_server& to = start_peer(other);
  const std::string target = addr(to);
  dhcon second = nullptr;
  dhstmt refused = nullptr;
  ASSERT_EQ(dpi_alloc_con(env, &second), DSQL_SUCCESS);
  ASSERT_EQ(dpi_login(second, sb(addr(*peer).c_str()), sb("SYSDBA"), sb("Sysdba_pw_1")), DSQL_SUCCESS);
  ASSERT_EQ(dpi_alloc_stmt(second, &refused), DSQL_SUCCESS);
  ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO t VALUES(?)")), DSQL_SUCCESS);
  char values[2][8] = {"abc", "def"};
  slength lens[2] = {3, DSQL_DATA_AT_EXEC};
  ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_PARAMSET_SIZE, reinterpret_cast<dpointer>(2), 0), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 8188, 0, values, 8, lens),
            DSQL_SUCCESS);
  std::atomic<int> replies{0};
  peer->on_reply([&](const qzp::bytes&, qzp::bytes& reply) {
    if (++replies == 1) reply = qzp::with_status(reply, "SWITCH", target);
  });
  dpi_set_msg_len_limit(1);  // the first row goes before the second
  const DPIRETURN rc = dpi_exec(stmt);
  dpi_set_msg_len_limit(0);
  ASSERT_EQ(rc, DSQL_NEED_DATA) << stmt_codes().size();
  ASSERT_EQ(replies.load(), 1);
  // A refusal of this thread's on the other connection: a byte after the
  // reply's status block.
  peer->on_reply([&](const qzp::bytes&, qzp::bytes& reply) {
    reply = qzp::with_status(reply, "SWITCH", target);
    reply.push_back(0);
    const uint32_t body = static_cast<uint32_t>(reply.size() - 64);
    std::memcpy(reply.data() + 6, &body, 4);
  });
  EXPECT_EQ(dpi_exec_direct(refused, sb("INSERT INTO t VALUES('x')")), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, refused), std::vector<int>{-70101});
  peer->on_reply(nullptr);
  const size_t tried = commands(to).size();
  (void)param_data();
  (void)dpi_put_data(stmt, sb("ghi"), 3);
  (void)param_data();
  EXPECT_GT(commands(to).size(), tried) << "the move was not taken";
  dpi_free_stmt(refused);
  dpi_logout(second);
  EXPECT_EQ(dpi_free_con(second), DSQL_SUCCESS);
}

TEST_F(Dyn, OutputStreamParametersAreHandedOutOneByOne) {
  qzp::engine_options eng;
  eng.params = {described(2, 20, 1), described(7, 4, 0), described(2, 20, 1)};
  open({}, eng);
  ASSERT_EQ(dpi_prepare(stmt, sb("CALL p(?, ?, ?)")), DSQL_SUCCESS);
  char a[20], b[20];
  i32 v = 1;
  slength la = 0, lv = 4, lb = 0;
  ASSERT_EQ(dpi_bind_param(stmt, 1, DSQL_PARAM_OUTPUT_STREAM, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, a, 20, &la),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &v, 4, &lv), DSQL_SUCCESS);
  ASSERT_EQ(dpi_bind_param(stmt, 3, DSQL_PARAM_OUTPUT_STREAM, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0, b, 20, &lb),
            DSQL_SUCCESS);
  ASSERT_EQ(dpi_exec(stmt), DSQL_SUCCESS);
  // An execution whose reply carried output-stream parameters answers
  // 101 (0 for a CALL) and leaves them for dpi_param_data.
  s()->out_streamed = 1;
  s()->fcode = 3;
  EXPECT_EQ(dpi_exec_result(s(), DSQL_SUCCESS), DSQL_PARAM_DATA_AVAILABLE);
  EXPECT_EQ(s()->has_out_params, 1);
  EXPECT_EQ(s()->out_data_avail, 1);
  s()->fcode = 28;
  EXPECT_EQ(dpi_exec_result(s(), DSQL_SUCCESS), DSQL_SUCCESS);
  dpointer p = nullptr;
  EXPECT_EQ(param_data(&p), DSQL_PARAM_DATA_AVAILABLE);
  EXPECT_EQ(p, a);
  EXPECT_EQ(param_data(&p), DSQL_PARAM_DATA_AVAILABLE);
  EXPECT_EQ(p, b);
  EXPECT_EQ(param_data(&p), DSQL_SUCCESS);
  EXPECT_EQ(param_data(&p), DSQL_ERROR);
  EXPECT_EQ(stmt_codes(), std::vector<int>{-70026});
}

}  // namespace

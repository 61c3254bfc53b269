// Replies checked by their layout, not their code.  A conversation with
// the test peer's demo store is recorded (every request the client sends
// and the peer's reply to it: code 0 except for STARTUP, LOGIN and the
// statements run); the client reads no other reply's code, so a reply
// answers its own request whatever code it carries, and the reply of
// another command is refused by the layout of the request's own reply.
#include <cstring>
#include <map>
#include <set>

#include "dpi/core_test_util.h"
#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_fcode.h"
#include "dpi/wire/dpi_validate.h"
#include "peer_demo.h"
#include "dpi/wire_test_util.h"

namespace {

struct exchange {
  bytes req, reply;
  u16 cmd() const { return static_cast<u16>(req[4] | (req[5] << 8)); }
  // Requests answered by a statement's reply: PREPARE and the execute
  // family.  Only the request tells a prepare-only reply from an execute
  // reply, and an empty one (a statement without parameters and columns, a
  // statement without a result) fits both.
  int family() const {
    const u16 c = cmd();
    const bool stmt = c == DPI_CMD_PREPARE || c == DPI_CMD_EXECUTE || c == DPI_CMD_EXECUTE2 ||
                      c == DPI_CMD_PREPARE_OPT_EXEC || c == DPI_CMD_EXEC_DIR2;
    return stmt ? -1 : c;
  }
  u16 code() const { return static_cast<u16>(reply[4] | (reply[5] << 8)); }
  i32 ret() const {
    i32 v;
    std::memcpy(&v, reply.data() + 10, 4);
    return v;
  }
};

// The code a server answers an UPDATE with (statement type 3).
constexpr u16 STMT_CODE = 158;

// Codes a reply may carry: none, a statement type's, the accepted STARTUP
// and LOGIN, the RADIUS challenge, the refusal, anything.
constexpr u16 ANY_CODES[] = {0, STMT_CODE, 163, 167, 187, 228, 271, 65535};

bytes with_code(bytes reply, u16 code) {
  reply[4] = static_cast<u8>(code);
  reply[5] = static_cast<u8>(code >> 8);
  return reply;
}

// The recorded request of the code, or a bare header asking it.
exchange request_for(const std::map<u16, exchange>& own, u16 code) {
  const auto it = own.find(code);
  if (it != own.end()) return it->second;
  exchange e;
  e.req.assign(MSG_HDR_SIZE, 0);
  e.req[4] = static_cast<u8>(code);
  e.req[5] = static_cast<u8>(code >> 8);
  return e;
}

}  // namespace

struct ReplySwap : CoreFixture {
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;
  std::vector<exchange> recorded;

  void SetUp() override {
    CoreFixture::SetUp();
    qzp::peer_options po;
    po.record_replies = true;
    po.lob64 = 1;  // as the demo store answers
    qzp::peer_server& p = start_peer(po);
    qzp::demo_options d;
    d.first_rows = 1;  // the second row comes with a FETCH
    demo = std::make_unique<qzp::peer_demo>(p, d);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
    converse();
    if (HasFatalFailure()) return;
    const std::vector<bytes> reqs = p.requests();
    const std::vector<bytes> reps = p.replies();
    ASSERT_EQ(reqs.size(), reps.size());
    for (size_t i = 0; i < reqs.size(); ++i) recorded.push_back({reqs[i], reps[i]});
  }
  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    CoreFixture::TearDown();
  }

  // The conversation: a table with an in-row and an out-of-row CLOB, a
  // query whose LOBs are measured, read, written and truncated through
  // locators, get data on an unbound column, a transaction committed and
  // one rolled back, a failed statement, a prepared and freed statement.
  void converse() {
    std::string longer;
    for (int i = 0; i < 5000; ++i) longer += static_cast<char>('a' + i % 26);
    const std::string notes[2] = {"abcdefghij", longer};
    make_note_table(stmt, notes, 2);
    if (HasFatalFailure()) return;
    ASSERT_EQ(dpi_unbind_params(stmt), DSQL_SUCCESS);
    dhloblctr loc = nullptr;
    ASSERT_EQ(dpi_alloc_lob_locator(stmt, &loc), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT note, id FROM L")), DSQL_SUCCESS);
    slength ind = 0;
    ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, &loc, sizeof loc, &ind), DSQL_SUCCESS);
    ulength n = 0;
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);  // the out-of-row note
    slength len = 0;
    EXPECT_EQ(dpi_lob_get_length(loc, &len), DSQL_SUCCESS) << api_diag_text(DSQL_HANDLE_LOB_LOCATOR, loc);
    EXPECT_EQ(len, 5000);
    char buf[64];
    slength got = 0;
    EXPECT_EQ(dpi_lob_read(loc, 1, DSQL_C_NCHAR, 10, buf, sizeof buf, &got), DSQL_SUCCESS);
    ulength wrote = 0;
    EXPECT_EQ(dpi_lob_write(loc, 1, DSQL_C_NCHAR, const_cast<char*>("XYZ"), 3, &wrote), DSQL_SUCCESS);
    ulength cut = 0;
    EXPECT_EQ(dpi_lob_truncate(loc, 4000, &cut), DSQL_SUCCESS);
    dpi_free_lob_locator(loc);
    dpi_close_cursor(stmt);
    ASSERT_EQ(dpi_unbind_columns(stmt), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT note FROM L")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
    EXPECT_TRUE(DSQL_SUCCEEDED(dpi_get_data(stmt, 1, DSQL_C_NCHAR, buf, sizeof buf, &ind)));
    dpi_close_cursor(stmt);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE K (id INT)")), DSQL_SUCCESS);
    ASSERT_EQ(dpi_set_con_attr(con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(0), 0), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("INSERT INTO K VALUES (3)")), DSQL_SUCCESS);
    EXPECT_EQ(dpi_commit(con), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("INSERT INTO K VALUES (4)")), DSQL_SUCCESS);
    EXPECT_EQ(dpi_rollback(con), DSQL_SUCCESS);
    EXPECT_EQ(dpi_exec_direct(stmt, sb("SELECT nothing FROM NOWHERE")), DSQL_ERROR);
    dhstmt other = nullptr;
    ASSERT_EQ(dpi_alloc_stmt(con, &other), DSQL_SUCCESS);
    ASSERT_EQ(dpi_prepare(other, sb("SELECT id FROM L")), DSQL_SUCCESS);
    dpi_free_stmt(other);
  }

  // dpi_msg_validate of the reply as the answer to the request.
  i32 validate(const exchange& e, const bytes& reply) {
    test_buf b;
    b->stmt = static_cast<dpi_stmt*>(stmt);
    b->svr_sel = 0;
    std::memcpy(msgbuf_hdr(b), e.req.data(), MSG_HDR_SIZE);
    const bytes body(e.req.begin() + MSG_HDR_SIZE, e.req.end());
    msgbuf_write(b, body.data(), static_cast<u32>(body.size()));
    put_reply(b, reply);
    return dpi_msg_validate(e.cmd(), b, static_cast<dpi_con*>(con));
  }
};

TEST_F(ReplySwap, EachReplyAnswersItsRequestWhateverItsCode) {
  std::set<u16> cmds;
  for (const auto& e : recorded) cmds.insert(e.cmd());
  std::string seen;
  for (u16 c : cmds) seen += std::to_string(c) + " ";
  // The conversation covers the client's requests of a session.
  for (u16 c : {DPI_CMD_STARTUP, DPI_CMD_LOGIN, DPI_CMD_STMT_ALLOCATE, DPI_CMD_PREPARE, DPI_CMD_EXECUTE2, DPI_CMD_FETCH,
                DPI_CMD_COMMIT, DPI_CMD_ROLLBACK, DPI_CMD_GET_DATA, DPI_CMD_GET_LOB_LEN, DPI_CMD_SET_LOB_DATA,
                DPI_CMD_LOB_TRUNCATE, DPI_CMD_GET_LOB_DATA})
    EXPECT_EQ(cmds.count(c), 1u) << c << " not in: " << seen;
  int coded = 0;
  for (const auto& e : recorded) {
    if (e.cmd() == DPI_CMD_LOGOUT) continue;
    // As the peer wrote it: the code of the statement's type (the word at
    // 20) when the request ran one, else 0.
    const bool ran = e.family() == -1 && (e.cmd() != DPI_CMD_PREPARE || e.req[21] == 1);
    if (e.cmd() != DPI_CMD_STARTUP && e.cmd() != DPI_CMD_LOGIN && e.ret() >= 0) {
      EXPECT_EQ(e.code(), ran ? static_cast<u16>(e.reply[20] | (e.reply[21] << 8)) : 0) << e.cmd();
      coded += ran;
    }
    EXPECT_EQ(validate(e, e.reply), DPI_SUCCESS) << e.cmd();
    if (e.cmd() == DPI_CMD_STARTUP || e.cmd() == DPI_CMD_LOGIN) continue;
    for (u16 code : ANY_CODES) EXPECT_EQ(validate(e, with_code(e.reply, code)), DPI_SUCCESS) << e.cmd() << " " << code;
  }
  EXPECT_GE(coded, 5);
}

// Every request code the client may send but STARTUP, LOGIN and rio (the
// others with a bare header as their request): no reply recorded in the
// conversation gets another verdict for another code.
TEST_F(ReplySwap, NoRequestReadsTheCodeOfItsReply) {
  std::map<u16, exchange> own;
  for (const auto& e : recorded) own.emplace(e.cmd(), e);
  int codes = 0;
  for (u32 code = 1; code <= DPI_CMD_MAX; ++code) {
    if (dpi_cmd_get_check(code) == DPI_CHECK_REFUSED || code == DPI_CMD_STARTUP || code == DPI_CMD_LOGIN ||
        code == DPI_CMD_RIO)
      continue;
    ++codes;
    const exchange e = request_for(own, static_cast<u16>(code));
    for (const auto& other : recorded) {
      const i32 verdict = validate(e, with_code(other.reply, 0));
      for (u16 c : ANY_CODES)
        EXPECT_EQ(validate(e, with_code(other.reply, c)), verdict)
            << "request " << code << ", the reply to " << other.cmd() << " with code " << c;
    }
  }
  EXPECT_GE(codes, 60);
}

// The reply of another command fails the layout of the request's own
// reply, whatever its code, unless both commands are answered by a
// statement's reply.  (Replies with an error record are an answer to
// anything: the call fails with the server's error.)
TEST_F(ReplySwap, TheRepliesOfOtherRequestsFailTheLayout) {
  for (const auto& e : recorded) {
    if (dpi_cmd_get_check(e.cmd()) != DPI_CHECK_OWN || e.cmd() == DPI_CMD_STARTUP || e.cmd() == DPI_CMD_LOGIN) continue;
    for (const auto& other : recorded) {
      if (other.family() == e.family() || other.ret() < 0) continue;
      for (u16 code : {static_cast<u16>(0), STMT_CODE, other.code()})
        EXPECT_EQ(validate(e, with_code(other.reply, code)), DPI_ERR_INVALID_COMM_MSG)
            << "request " << e.cmd() << " took the reply to " << other.cmd() << " with code " << code;
    }
  }
}

// The replies that are the header alone (a statement allocation, COMMIT and
// ROLLBACK, closing a cursor, the isolation, pre-execute and cursor-name
// requests, PUT_DATA, the code-only bulk-loader, LOB-clearing and
// subscription replies): a reply with any body is the reply to another
// request and refused, whatever its code; a bare header (its code and
// return code as they come) and an error reply answer any of them.
TEST_F(ReplySwap, HeaderOnlyRepliesRefuseTheRepliesWithABody) {
  constexpr u16 HEADER_ONLY[] = {3, 8, 9, 14, 17, 27, 52, 55, 57, 90, 111, 113, 118, 124, 125, 130, 131};
  std::map<u16, exchange> own;
  for (const auto& e : recorded) own.emplace(e.cmd(), e);
  int refused = 0;
  for (const u16 code : HEADER_ONLY) {
    const exchange e = request_for(own, code);
    for (const auto& other : recorded) {
      const bool bare = other.reply.size() == MSG_HDR_SIZE;
      for (u16 c : {static_cast<u16>(0), STMT_CODE, other.code()}) {
        const i32 verdict = validate(e, with_code(other.reply, c));
        if (other.ret() < 0 || bare) {
          EXPECT_EQ(verdict, DPI_SUCCESS) << "request " << code << ", the reply to " << other.cmd();
        } else {
          EXPECT_EQ(verdict, DPI_ERR_INVALID_COMM_MSG)
              << "request " << code << " took the reply to " << other.cmd() << " with code " << c;
          refused += c == 0;
        }
      }
    }
  }
  EXPECT_GE(refused, 17 * 10);
}

// Each reply's layout fixes its length: the recorded replies with one byte
// more or one byte less are refused, those that open a result set with
// their rows among them.  (A FETCH reply's rows run to the end of its body;
// its check reads the counts of its header, its parser walks the rows.)
TEST_F(ReplySwap, AReplyLongerOrShorterThanItsLayoutIsRefused) {
  int checked = 0, queries = 0;
  for (const auto& e : recorded) {
    if (dpi_cmd_get_check(e.cmd()) != DPI_CHECK_OWN || e.cmd() == DPI_CMD_STARTUP || e.cmd() == DPI_CMD_LOGIN ||
        e.cmd() == DPI_CMD_FETCH || e.ret() < 0)
      continue;
    const u16 type = static_cast<u16>(e.reply[20] | (e.reply[21] << 8));
    queries += e.family() == -1 && dpi_sqlret2fcode(type) == DPI_FC_QUERY;
    for (const int delta : {1, -1}) {
      if (delta < 0 && e.reply.size() == MSG_HDR_SIZE) continue;
      bytes r = e.reply;
      if (delta > 0)
        r.push_back(0);
      else
        r.pop_back();
      const u32 body = static_cast<u32>(r.size() - MSG_HDR_SIZE);
      std::memcpy(r.data() + 6, &body, 4);
      EXPECT_EQ(validate(e, r), DPI_ERR_INVALID_COMM_MSG) << e.cmd() << " " << delta;
    }
    ++checked;
  }
  EXPECT_GE(checked, 10);
  EXPECT_GE(queries, 3);
}

// Any reply of the conversation but the accepted STARTUP and LOGIN may be
// followed by a status block.  A reply checked by its layout takes it where
// the layout ends, as long as it ends the reply: followed by a byte, or
// after a stray byte (but after a FETCH reply's rows, which run to where
// the block starts), it is refused.
TEST_F(ReplySwap, EveryReplyTakesAStatusBlockAfterItsLayout) {
  int checked = 0;
  for (const auto& e : recorded) {
    if (e.cmd() == DPI_CMD_LOGOUT || dpi_reply_skips_server_change(e.cmd(), e.code()) != 0) continue;
    EXPECT_EQ(validate(e, switch_after(e.reply)), DPI_SUCCESS) << e.cmd();
    const dpi_cmd_check check = dpi_cmd_get_check(e.cmd());
    if ((check != DPI_CHECK_OWN && check != DPI_CHECK_HEADER) || e.ret() < 0) continue;
    EXPECT_EQ(validate(e, one_byte_more(switch_after(e.reply))), DPI_ERR_INVALID_COMM_MSG) << e.cmd();
    if (e.cmd() != DPI_CMD_FETCH) {
      EXPECT_EQ(validate(e, switch_after(one_byte_more(e.reply))), DPI_ERR_INVALID_COMM_MSG) << e.cmd();
    }
    ++checked;
  }
  EXPECT_GE(checked, 15);
}

// Over the link: a LOB's length asked for and answered with the reply of a
// truncation (as it was sent, and with a statement's code) is no length at
// all, and a statement allocation or a PREPARE answered with the reply of
// LOGIN allocates or prepares nothing; each call fails with -70101 instead
// of handing back what the other reply carried.
TEST_F(ReplySwap, SwappedRepliesFailTheCallsOverTheLink) {
  auto reply_to = [&](u16 cmd) {
    for (const auto& e : recorded)
      if (e.cmd() == cmd) return e.reply;
    ADD_FAILURE() << cmd;
    return bytes(64, 0);
  };
  const bytes trunc = reply_to(DPI_CMD_LOB_TRUNCATE);
  const bytes login_reply = reply_to(DPI_CMD_LOGIN);
  qzp::peer_server& p = *peers.back();
  auto relogin = [&] {
    dpi_free_stmt(stmt);
    stmt = nullptr;
    dpi_logout(con);
    ASSERT_EQ(login(addr(p)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  };
  for (const bytes& answer : {trunc, with_code(trunc, STMT_CODE)}) {
    relogin();
    if (HasFatalFailure()) return;
    p.script(DPI_CMD_GET_LOB_LEN, [answer](qzp::peer_conn&, const bytes&) { return answer; });
    dhloblctr loc = nullptr;
    ASSERT_EQ(dpi_alloc_lob_locator(stmt, &loc), DSQL_SUCCESS);
    ASSERT_EQ(dpi_exec_direct(stmt, sb("SELECT note FROM L")), DSQL_SUCCESS);
    slength ind = 0;
    ASSERT_EQ(dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, &loc, sizeof loc, &ind), DSQL_SUCCESS);
    ulength n = 0;
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);
    ASSERT_EQ(dpi_fetch(stmt, &n), DSQL_SUCCESS);  // the out-of-row note
    slength len = 12345;
    EXPECT_EQ(dpi_lob_get_length(loc, &len), DSQL_ERROR);
    EXPECT_EQ(api_diag_codes(DSQL_HANDLE_LOB_LOCATOR, loc), std::vector<int>{DPI_ERR_INVALID_COMM_MSG});
    EXPECT_EQ(len, 12345);
    dpi_free_lob_locator(loc);
  }
  relogin();
  if (HasFatalFailure()) return;
  p.script(DPI_CMD_PREPARE, [login_reply](qzp::peer_conn&, const bytes&) { return login_reply; });
  EXPECT_EQ(dpi_prepare(stmt, sb("INSERT INTO K VALUES (?)")), DSQL_ERROR);
  EXPECT_EQ(api_diag_codes(DSQL_HANDLE_STMT, stmt), std::vector<int>{DPI_ERR_INVALID_COMM_MSG});
  // A statement allocation answered with the reply of LOGIN allocates no
  // statement: no server id is taken from it.
  relogin();
  if (HasFatalFailure()) return;
  p.script(DPI_CMD_STMT_ALLOCATE, [login_reply](qzp::peer_conn&, const bytes&) { return login_reply; });
  dhstmt taken = nullptr;
  EXPECT_EQ(dpi_alloc_stmt(con, &taken), DSQL_ERROR);
  EXPECT_EQ(taken, nullptr);
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_INVALID_COMM_MSG});
}

// Status blocks after the replies of a session with the test peer's demo
// store.  A server may follow any reply but the accepted STARTUP and LOGIN
// with a status block: the calls then hand back what they would without
// it, checked or unchecked, with rows and with batch packages; and a
// "SWITCH" block after any of them is read, so that the next request
// moves the connection to the target the block names; one in a reply the
// client refuses (a refusal's block inside its error record, a FETCH
// reply without the rows it counts) moves nothing.
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "dpi/con/dpi_con.h"
#include "dpi/core_test_util.h"
#include "peer_demo.h"

namespace {

using qzp::bytes;

u16 code_of(const bytes& m) {
  return static_cast<u16>(m[4] | (m[5] << 8));
}

// The replies whose status block the client reads: all but the accepted
// STARTUP and LOGIN (and a statement's reply coded as one, 163).
bool block_read(const bytes& req, const bytes& reply) {
  const u16 cmd = code_of(req), code = code_of(reply);
  return cmd != 200 && cmd != 1 && cmd != 2 && code != 163 && code != 228;
}

const std::string NOTE_LONG = [] {
  std::string s;
  for (int i = 0; i < 3000; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}();

struct StatusBlock : CoreFixture {
  qzp::peer_server* p = nullptr;
  std::unique_ptr<qzp::peer_demo> demo;
  dhstmt stmt = nullptr;

  void open(bool batch, i32 refuse_cancel = 0) {
    qzp::demo_options d;
    d.batch = batch;
    d.refuse_cancel = refuse_cancel;
    d.first_rows = 2;  // the other rows come with FETCH
    d.inrow_max = 100;
    qzp::peer_options po;
    po.lob64 = 1;  // as the demo store answers
    po.threaded = refuse_cancel != 0;  // a cancel comes on a session of its own
    p = &start_peer(po);
    demo = std::make_unique<qzp::peer_demo>(*p, d);
    ASSERT_EQ(login(addr(*p)), DSQL_SUCCESS) << text();
    ASSERT_EQ(dpi_alloc_stmt(con, &stmt), DSQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt != nullptr) dpi_free_stmt(stmt);
    if (p != nullptr) p->on_reply(nullptr);
    CoreFixture::TearDown();
  }
  dpi_con* c() const { return static_cast<dpi_con*>(con); }
  std::string stmt_text() { return api_diag_text(DSQL_HANDLE_STMT, stmt); }

  // The steps of the session, each one call or a few; false when a call
  // failed or handed back other data than was stored.
  std::vector<std::pair<const char*, std::function<bool()>>> steps() {
    return {
        {"create",
         [this] {
           return dpi_exec_direct(stmt, sb("CREATE TABLE T (id INT, name VARCHAR(20), note CLOB)")) == DSQL_SUCCESS;
         }},
        {"prepare", [this] { return dpi_prepare(stmt, sb("INSERT INTO T VALUES (?, ?, ?)")) == DSQL_SUCCESS; }},
        {"insert",
         [this] {
           for (i32 id = 1; id <= 5; ++id) {
             const std::string name = "n" + std::to_string(id);
             const std::string note = id == 5 ? NOTE_LONG : "short" + std::to_string(id);
             slength nlen = static_cast<slength>(name.size()), tlen = static_cast<slength>(note.size());
             if (dpi_bind_param(stmt, 1, DSQL_PARAM_INPUT, DSQL_C_SLONG, DSQL_INT, 10, 0, &id, 4, nullptr) !=
                     DSQL_SUCCESS ||
                 dpi_bind_param(stmt, 2, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_VARCHAR, 20, 0,
                                const_cast<char*>(name.data()), nlen, &nlen) != DSQL_SUCCESS ||
                 dpi_bind_param(stmt, 3, DSQL_PARAM_INPUT, DSQL_C_NCHAR, DSQL_CLOB, 0, 0,
                                const_cast<char*>(note.data()), tlen, &tlen) != DSQL_SUCCESS ||
                 dpi_exec(stmt) != DSQL_SUCCESS)
               return false;
           }
           return dpi_unbind_params(stmt) == DSQL_SUCCESS;
         }},
        {"query and fetch",
         [this] {
           if (dpi_exec_direct(stmt, sb("SELECT id, name FROM T")) != DSQL_SUCCESS) return false;
           i32 id = 0;
           char name[21];
           slength ind1 = 0, ind2 = 0;
           if (dpi_bind_col(stmt, 1, DSQL_C_SLONG, &id, 4, &ind1) != DSQL_SUCCESS ||
               dpi_bind_col(stmt, 2, DSQL_C_NCHAR, name, sizeof name, &ind2) != DSQL_SUCCESS)
             return false;
           ulength n = 0;
           for (i32 want = 1; want <= 5; ++want) {
             if (dpi_fetch(stmt, &n) != DSQL_SUCCESS || id != want || name != "n" + std::to_string(want)) return false;
           }
           const bool end = dpi_fetch(stmt, &n) == DSQL_NO_DATA;
           dpi_close_cursor(stmt);
           return end && dpi_unbind_columns(stmt) == DSQL_SUCCESS;
         }},
        {"get data",
         [this] {
           if (dpi_exec_direct(stmt, sb("SELECT note FROM T WHERE id = 5")) != DSQL_SUCCESS) return false;
           ulength n = 0;
           std::string got(4000, '\0');
           slength ind = 0;
           const bool ok = dpi_fetch(stmt, &n) == DSQL_SUCCESS &&
                           DSQL_SUCCEEDED(dpi_get_data(stmt, 1, DSQL_C_NCHAR, got.data(), 4000, &ind)) &&
                           ind == static_cast<slength>(NOTE_LONG.size()) &&
                           got.substr(0, NOTE_LONG.size()) == NOTE_LONG;
           dpi_close_cursor(stmt);
           return ok;
         }},
        {"locator",
         [this] {
           dhloblctr loc = nullptr;
           if (dpi_alloc_lob_locator(stmt, &loc) != DSQL_SUCCESS) return false;
           bool ok = dpi_exec_direct(stmt, sb("SELECT note FROM T WHERE id = 5")) == DSQL_SUCCESS;
           slength ind = 0, len = 0, got = 0;
           ulength n = 0;
           char buf[16] = {};
           ok = ok && dpi_bind_col(stmt, 1, DSQL_C_LOB_HANDLE, &loc, sizeof loc, &ind) == DSQL_SUCCESS &&
                dpi_fetch(stmt, &n) == DSQL_SUCCESS && dpi_lob_get_length(loc, &len) == DSQL_SUCCESS &&
                len == static_cast<slength>(NOTE_LONG.size()) &&
                dpi_lob_read(loc, 27, DSQL_C_NCHAR, 10, buf, sizeof buf, &got) == DSQL_SUCCESS && got == 10 &&
                std::string(buf) == NOTE_LONG.substr(26, 10);
           dpi_free_lob_locator(loc);
           dpi_close_cursor(stmt);
           return ok && dpi_unbind_columns(stmt) == DSQL_SUCCESS;
         }},
        {"commit",
         [this] {
           return dpi_set_con_attr(con, DSQL_ATTR_AUTOCOMMIT, reinterpret_cast<dpointer>(0), 0) == DSQL_SUCCESS &&
                  dpi_exec_direct(stmt, sb("INSERT INTO T (id, name) VALUES (6, 'n6')")) == DSQL_SUCCESS &&
                  dpi_commit(con) == DSQL_SUCCESS;
         }},
    };
  }
};

TEST_F(StatusBlock, TheDataOfEveryCallIsTheSameAfterABlock) {
  for (const bool batch : {false, true}) {
    for (const u8 check : {1, 0}) {
      open(batch);
      if (HasFatalFailure()) return;
      c()->msg_validate = check;
      std::atomic<int> blocks{0};
      p->on_reply([&blocks](const bytes& req, bytes& reply) {
        if (!block_read(req, reply)) return;
        reply = qzp::with_status(reply, "PRIMARY", std::nullopt);
        ++blocks;
      });
      for (auto& [what, step] : steps())
        EXPECT_TRUE(step()) << what << (batch ? " (batch)" : "") << " check " << int{check} << ": " << stmt_text()
                            << text();
      EXPECT_GE(blocks.load(), 12);
      EXPECT_EQ(c()->redirect_asked, 0);
      p->on_reply(nullptr);
      dpi_free_stmt(stmt);
      stmt = nullptr;
      dpi_logout(con);
    }
  }
}

// A "SWITCH" after the first reply to each command of the session: the
// client reads the block, and the next request first moves the connection
// to the target it names (a server that refuses the login, so the move
// fails there); no request reaches the server the block came from again.
TEST_F(StatusBlock, ASwitchAfterAnyReplyIsActedOn) {
  qzp::peer_options other;
  other.password = "Other_pw_1";
  qzp::peer_server& to = start_peer(other);
  const std::string target = addr(to);
  for (const bool batch : {false, true}) {
    for (const u16 cmd : {3, 5, 13, 7, 15, 29, 32, 8}) {
      const std::string row = std::to_string(cmd) + (batch ? " (batch)" : "");
      open(batch);
      if (HasFatalFailure()) return;
      const size_t tried = commands(to).size();
      std::atomic<bool> fired{false};
      std::atomic<int> later{0};
      p->on_reply([&, cmd](const bytes& req, bytes& reply) {
        if (fired) {
          ++later;
        } else if (code_of(req) == cmd && block_read(req, reply)) {
          reply = qzp::with_status(reply, "switch", target);
          fired = true;
        }
      });
      if (cmd == 3) {
        dhstmt another = nullptr;
        EXPECT_EQ(dpi_alloc_stmt(con, &another), DSQL_SUCCESS);
        if (another != nullptr) dpi_free_stmt(another);
      }
      // The calls before the block went out keep working; the one that
      // read it may need another exchange, which moves first.
      for (auto& [what, step] : steps()) {
        if (fired) break;
        const bool ok = step();
        if (!fired) {
          EXPECT_TRUE(ok) << row << " " << what << ": " << stmt_text();
        }
      }
      EXPECT_TRUE(fired) << row;
      (void)dpi_exec_direct(stmt, sb("SELECT id FROM T"));
      EXPECT_EQ(later.load(), 0) << row;
      const std::vector<int> at_target = commands(to);
      ASSERT_GT(at_target.size(), tried) << row;
      EXPECT_EQ(at_target[tried], 200) << row;  // a STARTUP: the move began there
      p->on_reply(nullptr);
      dpi_free_stmt(stmt);
      stmt = nullptr;
      dpi_logout(con);
    }
  }
}

// A "SWITCH" in a reply the client refuses is not acted on: written over
// the header of the loader's clear (whose body the caller takes whole), or
// followed by a byte, checked or unchecked, the call fails with -70101, no
// move is asked for, and no request reaches the target the block names.
TEST_F(StatusBlock, ASwitchInARefusedReplyIsNotActedOn) {
  qzp::peer_options other;
  other.password = "Other_pw_1";
  qzp::peer_server& to = start_peer(other);
  const std::string target = addr(to);
  qzp::writer sw;
  sw.lv32(std::string("SWITCH")).lv32(target);
  qzp::header in_head;
  in_head.status = 20;
  for (size_t i = 0; i < sw.b.size(); ++i) in_head.at(20 + i) = sw.b[i];
  bytes trailing = qzp::with_status(qzp::message(qzp::header{}, bytes(4, 1)), "SWITCH", target);
  trailing.push_back(0);
  const u32 body = static_cast<u32>(trailing.size() - 64);
  std::memcpy(trailing.data() + 6, &body, 4);
  const struct {
    const char* what;
    bytes reply;
  } rows[] = {{"over the header", qzp::message(in_head, {})}, {"with a byte after it", trailing}};
  for (const auto& r : rows) {
    for (const u8 check : {1, 0}) {
      open(false);
      if (HasFatalFailure()) return;
      c()->msg_validate = check;
      const size_t tried = commands(to).size();
      p->script_reply(56, r.reply);
      sdint4 value = 5;
      u8 out[16];
      udint4 n = 0;
      EXPECT_EQ(dpi_fldr_clear(con, 1, &value, out, sizeof out, &n), DSQL_ERROR) << r.what << " " << int{check};
      EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_INVALID_COMM_MSG}) << r.what << " " << int{check};
      EXPECT_EQ(c()->redirect_asked, 0) << r.what << " " << int{check};
      (void)dpi_exec_direct(stmt, sb("SELECT 1"));
      EXPECT_EQ(commands(to).size(), tried) << r.what << " " << int{check};
      dpi_free_stmt(stmt);
      stmt = nullptr;
      dpi_logout(con);
    }
  }
}

// Where a refusal's "SWITCH" block lies: inside its error record (the
// record's message runs on over the block to the reply's end), right after
// the record, or where the record should be.
enum class Placed { IN_RECORD, AFTER_RECORD, NO_RECORD };

// The reply turned into a refusal (-6001) with a "SWITCH" block to target
// placed as asked; the header's other fields stay.
bytes refusal_with_switch(const bytes& reply, Placed where, const std::string& target) {
  qzp::header h = qzp::decode_header(reply.data());
  h.ret = -6001;
  qzp::writer block;
  block.lv32(std::string("SWITCH")).lv32(target);
  qzp::writer w;
  if (where == Placed::IN_RECORD) {
    w.lv32(std::string()).lv32(std::string()).lv32(std::string());
    w.lv32(std::string("gone") + std::string(block.b.begin(), block.b.end()));
    h.status = 64 + 12 + 4 + 4;
  } else {
    if (where == Placed::AFTER_RECORD) qzp::put_err_record(w, "", "", "", "gone");
    h.status = static_cast<u16>(64 + w.b.size());
    w.raw(block.b);
  }
  return qzp::message(h, w.b);
}

// A refusal's block is read only after its whole error record: one that
// starts inside the record refuses the reply, checked or unchecked, and the
// connection stays where it is; one after the record is obeyed with the
// server's code reported; one where the record should be leaves the refusal
// without a record, refused as well.  The replies to PREPARE, FETCH,
// EXECUTE, GET_DATA, the LOB length and read and COMMIT, each in the
// session of the demo store.
TEST_F(StatusBlock, ARefusalsSwitchIsReadOnlyAfterItsWholeRecord) {
  qzp::peer_options other;
  other.password = "Other_pw_1";
  qzp::peer_server& to = start_peer(other);
  const std::string target = addr(to);
  for (const Placed where : {Placed::IN_RECORD, Placed::AFTER_RECORD, Placed::NO_RECORD}) {
    for (const u8 check : {1, 0}) {
      for (const u16 cmd : {5, 7, 13, 15, 29, 32, 8}) {
        const std::string row = std::to_string(cmd) + " placed " + std::to_string(static_cast<int>(where)) + " check " +
                                std::to_string(check);
        open(false);
        if (HasFatalFailure()) return;
        c()->msg_validate = check;
        const size_t tried = commands(to).size();
        std::atomic<bool> fired{false};
        p->on_reply([&, cmd](const bytes& req, bytes& reply) {
          if (fired || code_of(req) != cmd) return;
          reply = refusal_with_switch(reply, where, target);
          fired = true;
        });
        for (auto& [what, step] : steps()) {
          if (fired) break;
          (void)step();
        }
        EXPECT_TRUE(fired) << row;
        const bool obeyed = where == Placed::AFTER_RECORD;
        // The statement's calls keep their records (the LOB read's are its
        // locator's, the column read's go with the cursor it closes).
        if (cmd == 5 || cmd == 7 || cmd == 13) {
          const std::vector<int> got = api_diag_codes(DSQL_HANDLE_STMT, stmt);
          EXPECT_EQ(got.empty() ? 0 : got[0], obeyed ? -6001 : DPI_ERR_INVALID_COMM_MSG) << row;
        }
        EXPECT_EQ(c()->redirect_asked, obeyed ? 1 : 0) << row;
        dhstmt another = nullptr;  // a request on its own, whatever state the statement is left in
        if (dpi_alloc_stmt(con, &another) == DSQL_SUCCESS) dpi_free_stmt(another);
        const std::vector<int> at_target = commands(to);
        if (obeyed) {
          ASSERT_GT(at_target.size(), tried) << row;
          EXPECT_EQ(at_target[tried], 200) << row;
        } else {
          EXPECT_EQ(at_target.size(), tried) << row;
        }
        p->on_reply(nullptr);
        dpi_free_stmt(stmt);
        stmt = nullptr;
        dpi_logout(con);
      }
    }
  }
}

// The same refusals as the reply of an asynchronous execution that a
// cancel left to be dropped: the call that drops it (a statement
// allocation) moves first only when the block lies after the record.
TEST_F(StatusBlock, ADroppedCallsRefusalMovesOnlyWithItsBlockAfterTheRecord) {
  qzp::peer_options other;
  other.password = "Other_pw_1";
  qzp::peer_server& to = start_peer(other);
  const std::string target = addr(to);
  for (const Placed where : {Placed::IN_RECORD, Placed::AFTER_RECORD, Placed::NO_RECORD}) {
    for (const u8 check : {1, 0}) {
      const std::string row = "placed " + std::to_string(static_cast<int>(where)) + " check " + std::to_string(check);
      open(false, -2007);  // the server refuses the cancel: the call stays to be dropped
      if (HasFatalFailure()) return;
      c()->msg_validate = check;
      ASSERT_EQ(dpi_exec_direct(stmt, sb("CREATE TABLE T (id INT)")), DSQL_SUCCESS) << stmt_text();
      ASSERT_EQ(dpi_prepare(stmt, sb("INSERT INTO T VALUES (1)")), DSQL_SUCCESS) << stmt_text();
      ASSERT_EQ(dpi_set_stmt_attr(stmt, DSQL_ATTR_ASYNC_ENABLE, reinterpret_cast<dpointer>(1), 0), DSQL_SUCCESS);
      const size_t tried = commands(to).size();
      std::atomic<bool> fired{false};
      p->on_reply([&](const bytes& req, bytes& reply) {
        if (fired || code_of(req) != 13) return;
        reply = refusal_with_switch(reply, where, target);
        fired = true;
      });
      EXPECT_EQ(dpi_exec(stmt), DSQL_STILL_EXECUTING) << row;
      (void)dpi_cancel(stmt);
      dhstmt another = nullptr;
      if (dpi_alloc_stmt(con, &another) == DSQL_SUCCESS) dpi_free_stmt(another);
      EXPECT_TRUE(fired) << row;
      const std::vector<int> at_target = commands(to);
      if (where == Placed::AFTER_RECORD) {
        ASSERT_GT(at_target.size(), tried) << row;
        EXPECT_EQ(at_target[tried], 200) << row;
      } else {
        EXPECT_EQ(at_target.size(), tried) << row;
        EXPECT_EQ(c()->redirect_asked, 0) << row;
      }
      p->on_reply(nullptr);
      dpi_free_stmt(stmt);
      stmt = nullptr;
      dpi_logout(con);
    }
  }
}

// The same refusals as the reply to a loader message sent whole: its caller
// reads the record, and the next request moves first only when the block
// lies after it.
TEST_F(StatusBlock, ADirectRequestsRefusalMovesOnlyWithItsBlockAfterTheRecord) {
  qzp::peer_options other;
  other.password = "Other_pw_1";
  qzp::peer_server& to = start_peer(other);
  const std::string target = addr(to);
  for (const Placed where : {Placed::IN_RECORD, Placed::AFTER_RECORD, Placed::NO_RECORD}) {
    const std::string row = "placed " + std::to_string(static_cast<int>(where));
    open(false);
    if (HasFatalFailure()) return;
    const size_t tried = commands(to).size();
    qzp::header h;
    h.cmd = 55;
    p->script_reply(55, refusal_with_switch(qzp::message(h, {}), where, target));
    bytes msg = qzp::message(h, {});
    EXPECT_EQ(dpi_fldr_insert_direct(con, msg.data(), static_cast<udint4>(msg.size())), DSQL_ERROR) << row;
    const bool obeyed = where == Placed::AFTER_RECORD;
    EXPECT_EQ(codes(), std::vector<int>{obeyed ? -6001 : DPI_ERR_INVALID_COMM_MSG}) << row;
    dhstmt another = nullptr;
    if (dpi_alloc_stmt(con, &another) == DSQL_SUCCESS) dpi_free_stmt(another);
    const std::vector<int> at_target = commands(to);
    if (obeyed) {
      ASSERT_GT(at_target.size(), tried) << row;
      EXPECT_EQ(at_target[tried], 200) << row;
    } else {
      EXPECT_EQ(at_target.size(), tried) << row;
    }
    dpi_free_stmt(stmt);
    stmt = nullptr;
    dpi_logout(con);
  }
}

// A FETCH reply whose body is a "SWITCH" block in place of the rows its
// header counts is refused, checked or unchecked, and asks for no move.
TEST_F(StatusBlock, AFetchReplyOfABlockAloneIsRefusedWithoutAMove) {
  qzp::peer_options other;
  other.password = "Other_pw_1";
  qzp::peer_server& to = start_peer(other);
  const std::string target = addr(to);
  for (const bool batch : {false, true}) {
    for (const u8 check : {1, 0}) {
      const std::string row = std::string(batch ? "batch" : "rows") + " check " + std::to_string(check);
      open(batch);
      if (HasFatalFailure()) return;
      c()->msg_validate = check;
      const size_t tried = commands(to).size();
      std::atomic<bool> fired{false};
      p->on_reply([&](const bytes& req, bytes& reply) {
        if (fired || code_of(req) != 7) return;
        reply = qzp::with_status(bytes(reply.begin(), reply.begin() + 64), "SWITCH", target);
        fired = true;
      });
      for (auto& [what, step] : steps()) {
        if (fired) break;
        (void)step();
      }
      EXPECT_TRUE(fired) << row;
      EXPECT_EQ(c()->redirect_asked, 0) << row;
      (void)dpi_exec_direct(stmt, sb("SELECT id FROM T"));
      EXPECT_EQ(commands(to).size(), tried) << row;
      p->on_reply(nullptr);
      dpi_free_stmt(stmt);
      stmt = nullptr;
      dpi_logout(con);
    }
  }
}

}  // namespace

// Reply validation and the error record: the common checks in their order,
// the status block, the error-record bounds, the message conversions and
// the code-only parser.
#include "qz/charset.h"
#include "dpi/wire/dpi_cmd.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire_test_util.h"
#include "peer_stmt.h"

namespace {

// A reply of code/ret whose body is the given bytes.
bytes reply_of(u16 code, i32 ret, const bytes& body, u16 status = 0) {
  qzp::header h;
  h.cmd = code;
  h.ret = ret;
  h.status = status;
  return qzp::message(h, body);
}

bytes err_body(i32 a, i32 b, i32 c, i32 m, size_t extra = 0) {
  qzp::writer w;
  for (i32 n : {a, b, c, m}) {
    w.i32(n);
    if (n > 0) w.raw(std::string(static_cast<size_t>(n), 'e'));
  }
  w.raw(bytes(extra, 0));
  return w.b;
}

}  // namespace

struct Validate : con_fixture {
  // The reply checked as the answer to a request of `cmd` (the buffer's
  // header names it, as after the request went out).
  i32 check(u16 cmd, const bytes& reply) {
    msg_put_u16(msgbuf_hdr(buf) + MSG_HDR_CMD, cmd);
    put_reply(buf, reply);
    return dpi_msg_validate(cmd, buf, con);
  }
};

TEST_F(Validate, ReceivedBytesMustEqualBodyLengthPlus64EvenForTheProbe) {
  bytes r = reply_of(0, 0, bytes(99, 0));
  EXPECT_EQ(check(70, r), DPI_SUCCESS);
  r[6] = 100;  // says 100, 163 arrived
  EXPECT_EQ(check(70, r), DPI_ERR_INVALID_COMM_MSG);
  EXPECT_EQ(check(70, bytes(63, 0)), DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(Validate, RequestCodesOutsideTheTableAndTheRefusedSetAreInvalid) {
  const bytes ok = reply_of(0, 0, {});
  for (u16 cmd : {0, 2, 11, 12, 19, 20, 28, 92, 464, 1000}) EXPECT_EQ(check(cmd, ok), DPI_ERR_INVALID_COMM_MSG) << cmd;
  for (u16 cmd : {4, 8, 9, 17, 47, 70}) EXPECT_EQ(check(cmd, ok), DPI_SUCCESS) << cmd;
}

TEST_F(Validate, ErrorRecordBounds) {
  struct row {
    i32 a, b, c, m;
    i64 end;  // -1 invalid
  } rows[] = {
      {0, 0, 0, 0, 80},         {128, 128, 128, 2048, 80 + 384 + 2048}, {129, 0, 0, 0, -1},
      {0, 129, 0, 0, -1},       {0, 0, 129, 0, -1},                     {0, 0, 0, 2049, -1},
      {-1, 0, 0, 0, -1},        {0, 0, 0, -5, -1},                      {0, 0, 0, INT32_MIN, -1},
  };
  for (const auto& r : rows) {
    const bytes reply = reply_of(8, -1, err_body(r.a, r.b, r.c, r.m));
    EXPECT_EQ(dpi_validate_err_msg(reply.data(), static_cast<u32>(reply.size())), r.end) << r.a << " " << r.m;
    EXPECT_EQ(check(8, reply), r.end < 0 ? DPI_ERR_INVALID_COMM_MSG : DPI_SUCCESS);
  }
  // A record cut short by the end of the reply.
  bytes cut = reply_of(8, -1, err_body(0, 0, 0, 10));
  cut.pop_back();
  EXPECT_EQ(dpi_validate_err_msg(cut.data(), static_cast<u32>(cut.size())), -1);
  EXPECT_EQ(dpi_validate_err_msg(cut.data(), 67), -1);
  // A non-negative return code needs no record for the simple check.
  EXPECT_EQ(check(8, reply_of(8, 100, {})), DPI_SUCCESS);
  // Commands without a check accept even a broken record.
  EXPECT_EQ(check(4, reply_of(4, -1, err_body(500, 0, 0, 0))), DPI_SUCCESS);
}

// A status block after a body: the reply to a database-link lookup, whose
// body the client takes whole.
TEST_F(Validate, StatusBlockAndTheSwitchTarget) {
  auto with_status = [](u16 code, const bytes& block) {
    qzp::writer w;
    w.u64(0).raw(block);
    return reply_of(code, 0, w.b, 64 + 8);
  };
  auto block = [](const std::string& text, i32 n, const std::string& target) {
    qzp::writer w;
    w.lv32(text);
    if (n >= 0) w.i32(n).raw(target);
    return w.b;
  };
  EXPECT_EQ(check(462, with_status(462, block("OK", -1, ""))), DPI_SUCCESS);
  EXPECT_EQ(check(462, with_status(462, block("switch", 3, "abc"))), DPI_SUCCESS);
  EXPECT_EQ(check(462, with_status(462, block("SwItCh", 4, "abc"))), DPI_ERR_INVALID_COMM_MSG);
  EXPECT_EQ(check(462, with_status(462, block("SWITCH", -1, ""))), DPI_ERR_INVALID_COMM_MSG);
  bytes neg = with_status(462, block("SWITCH", 0, ""));
  neg[64 + 8 + 4 + 6] = 0xFF;  // N = -1 as i32
  neg[64 + 8 + 4 + 7] = 0xFF;
  neg[64 + 8 + 4 + 8] = 0xFF;
  neg[64 + 8 + 4 + 9] = 0xFF;
  EXPECT_EQ(check(462, neg), DPI_ERR_INVALID_COMM_MSG);
  // A long text is in bounds and not a switch.
  EXPECT_EQ(check(462, with_status(462, block(std::string(300, 'S'), -1, ""))), DPI_SUCCESS);
  // Text length past the end, and a negative one.
  bytes past = with_status(462, block("SWITCH", -1, ""));
  past[64 + 8] = 50;
  EXPECT_EQ(check(462, past), DPI_ERR_INVALID_COMM_MSG);
  past[64 + 8 + 3] = 0x80;
  EXPECT_EQ(check(462, past), DPI_ERR_INVALID_COMM_MSG);
  // An offset past the end.
  bytes off = reply_of(462, 0, {}, 60000);
  EXPECT_EQ(check(462, off), DPI_ERR_INVALID_COMM_MSG);
  // Not examined in accepted STARTUP and LOGIN replies (their own checks run).
  bytes startup = reply_of(228, 1, err_body(0, 0, 0, 0), 60000);
  EXPECT_EQ(check(200, startup), DPI_SUCCESS);
  i32 sw = 0;
  const u8* target = nullptr;
  u32 tlen = 0;
  const bytes s = with_status(462, block("switch", 3, "abc"));
  ASSERT_EQ(dpi_validate_status(s.data(), static_cast<u32>(s.size()), &sw, &target, &tlen), 1);
  EXPECT_EQ(sw, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target), tlen), "abc");
}

// The replies whose layout is the header alone hold nothing after it but
// the error record of a refusal or a status block that ends the reply.
TEST_F(Validate, HeaderOnlyRepliesHoldOnlyAnErrorRecordOrAStatusBlock) {
  qzp::writer sw;
  sw.lv32(std::string("switch")).lv32(std::string("standby1"));
  const bytes status = sw.b;
  auto cat = [](bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct row {
    const char* what;
    i32 ret;
    bytes body;
    u16 status;
    bool valid;
  } rows[] = {
      {"bare header", 0, {}, 0, true},
      {"a warning", 100, {}, 0, true},
      {"one stray byte", 0, bytes(1, 0), 0, false},
      {"an empty error record (a LOGIN reply's start)", 0, err_body(0, 0, 0, 0), 0, false},
      {"a refusal", -2106, err_body(0, 0, 0, 5), 0, true},
      {"a refusal with bytes after its record", -2106, err_body(0, 0, 0, 5, 4), 0, true},
      {"a broken refusal", -2106, err_body(0, 0, 0, 9000), 0, false},
      {"a status block", 0, status, 64, true},
      {"a status block and one more byte", 0, cat(status, bytes(1, 0)), 64, false},
      {"a status block after stray bytes", 0, cat(bytes(8, 0), status), 72, false},
      {"a status block read from the header", 0, {}, 20, false},
      {"a refusal and a status block", -2106, cat(err_body(0, 0, 0, 5), status), 64 + 21, true},
  };
  for (const u16 cmd : {3, 8, 9, 14, 17, 27, 52, 55, 57, 90, 111, 113, 118, 124, 125, 130, 131})
    for (const auto& r : rows)
      EXPECT_EQ(check(cmd, reply_of(0, r.ret, r.body, r.status)) == DPI_SUCCESS, r.valid) << cmd << ": " << r.what;
  // The replies that carry a body of their own keep the simple check.
  for (const u16 cmd : {25, 56, 64, 112, 121, 122, 132, 133, 462, 463})
    EXPECT_EQ(check(cmd, reply_of(0, 0, bytes(12, 7))), DPI_SUCCESS) << cmd;
  con->msg_validate = 0;
  EXPECT_EQ(check(3, reply_of(0, 0, bytes(12, 7))), DPI_SUCCESS);
}

// One rule of where a status block lies holds for every check: it starts
// after the header (and after a refusal's error record) and ends the
// reply.  The replies whose body the caller takes as it comes and those
// accepted unchecked hold it after their body like any other.
TEST_F(Validate, AStatusBlockLiesAfterTheHeaderAndEndsTheReplyForEveryCheck) {
  qzp::writer sw;
  sw.lv32(std::string("SWITCH")).lv32(std::string("h:1"));
  const bytes status = sw.b;
  auto cat = [](bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The block written over header bytes 20.. (the reply is the header).
  qzp::header in_head;
  in_head.status = 20;
  for (size_t i = 0; i < status.size(); ++i) in_head.at(20 + i) = status[i];
  const bytes over_header = qzp::message(in_head, {});
  auto with_at = [](bytes r, u16 at) {
    r[16] = static_cast<u8>(at);
    r[17] = static_cast<u8>(at >> 8);
    return r;
  };
  const bytes record = err_body(0, 0, 0, 5);
  struct row {
    const char* what;
    bytes reply;
    bool valid;
  } rows[] = {
      {"a block after an 8-byte body", reply_of(0, 0, cat(bytes(8, 7), status), 72), true},
      {"a block and no body", reply_of(0, 0, status, 64), true},
      {"a block over the header", over_header, false},
      {"a block starting in the header and running into the body", with_at(reply_of(0, 0, status), 60), false},
      {"a block with a byte after it", reply_of(0, 0, cat(status, bytes(1, 0)), 64), false},
      {"a block with a body after it", reply_of(0, 0, cat(status, bytes(8, 7)), 64), false},
      {"a refusal and a block after its record", reply_of(0, -2106, cat(record, status), 64 + 21), true},
      {"a refusal whose record runs into the block", reply_of(0, -2106, cat(record, status), 64 + 12), false},
  };
  constexpr u16 SIMPLE[] = {25, 56, 64, 112, 121, 122, 132, 133, 462, 463};
  constexpr u16 NONE[] = {4, 47, 48, 49, 54, 61, 70, 114, 115, 116, 119, 123};
  for (const auto& r : rows) {
    for (const u16 cmd : SIMPLE) {
      EXPECT_EQ(check(cmd, r.reply) == DPI_SUCCESS, r.valid) << cmd << ": " << r.what;
    }
    // Unchecked replies have no record to read.
    if (std::string(r.what).find("record runs") != std::string::npos) continue;
    for (const u16 cmd : NONE) {
      EXPECT_EQ(check(cmd, r.reply) == DPI_SUCCESS, r.valid) << cmd << ": " << r.what;
    }
    i32 is_switch = 0;
    const u8* target = nullptr;
    u32 tlen = 0;
    EXPECT_EQ(dpi_validate_status(r.reply.data(), static_cast<u32>(r.reply.size()), &is_switch, &target, &tlen) == 1,
              r.valid)
        << r.what;
  }
  // Taken where it lies, the body of a reply taken whole ends at the block.
  put_reply(buf, reply_of(0, 0, cat(bytes(8, 7), status), 72));
  u32 end = 0;
  EXPECT_EQ(dpi_reply_end(buf, &end), 1);
  EXPECT_EQ(end, 72u);
  put_reply(buf, over_header);
  EXPECT_EQ(dpi_reply_end(buf, &end), 0);
}

// A refusal's error record ends before its status block, on every checked
// command (its own check, the header alone and the simple one alike) and
// for the record's reader: a block that starts inside the record refuses
// the reply, one right after it is taken with the server's message.
TEST_F(Validate, ARefusalsRecordEndsBeforeItsStatusBlockOnEveryCheck) {
  qzp::writer sw;
  sw.lv32(std::string("SWITCH")).lv32(std::string("h:1"));
  bytes after = err_body(0, 0, 0, 5);
  after.insert(after.end(), sw.b.begin(), sw.b.end());
  // The message runs on over the block to the reply's end.
  qzp::writer in;
  in.i32(0).i32(0).i32(0).lv32(bytes(sw.b.begin(), sw.b.end()));
  const struct {
    const char* what;
    bytes reply;
    bool valid;
  } rows[] = {
      {"after the record", reply_of(187, -2106, after, 64 + 21), true},
      {"inside the record", reply_of(187, -2106, in.b, 64 + 16), false},
  };
  for (const auto& r : rows) {
    u32 checked = 0;
    for (u32 cmd = 1; cmd <= DPI_CMD_MAX; ++cmd) {
      const dpi_cmd_check kind = dpi_cmd_get_check(cmd);
      // The plan and fast-insert checks want more of the header; the
      // refusals of rio and of the table timestamps are not read by their
      // checks (rio's parser reads the record, bounded the same way).
      if (kind == DPI_CHECK_REFUSED || kind == DPI_CHECK_NONE || cmd == DPI_CMD_EXPLAIN ||
          cmd == DPI_CMD_CHECK_FAST_INS || cmd == DPI_CMD_RIO || cmd == DPI_CMD_TABLE_TS)
        continue;
      ++checked;
      EXPECT_EQ(check(static_cast<u16>(cmd), r.reply) == DPI_SUCCESS, r.valid) << cmd << ": " << r.what;
    }
    EXPECT_GE(checked, 40u);
    msg_put_u16(msgbuf_hdr(buf) + MSG_HDR_CMD, DPI_CMD_COMMIT);
    put_reply(buf, r.reply);
    char text[DPI_MSG_TEXT_BUF];
    EXPECT_EQ(dpi_reply_err_msg(buf, &con->cnvt, text) >= 0, r.valid) << r.what;
    dpi_diag_clear(&con->diag);
    EXPECT_EQ(dpi_resp_nsimple(&con->diag, buf, &con->cnvt), -1);
    EXPECT_EQ(diag_codes(), std::vector<i32>{r.valid ? -2106 : DPI_ERR_INVALID_COMM_MSG}) << r.what;
  }
}

// A layout of fixed length may be followed by a status block, starting
// where the layout ends and ending the reply.
TEST_F(Validate, AFixedLayoutTakesAStatusBlockAfterIt) {
  qzp::writer sw;
  sw.u64(9).lv32(std::string("SWITCH")).lv32(std::string("h:1"));
  put_reply(buf, reply_of(0, 0, sw.b, 72));
  EXPECT_EQ(dpi_validate_exact(buf, 72), DPI_SUCCESS);
  EXPECT_EQ(dpi_validate_exact(buf, 76), DPI_ERR_INVALID_COMM_MSG);
  put_reply(buf, reply_of(0, 0, sw.b, 64));  // the block is not where the layout ends
  EXPECT_EQ(dpi_validate_exact(buf, 72), DPI_ERR_INVALID_COMM_MSG);
  put_reply(buf, reply_of(0, 0, bytes(8, 0)));
  EXPECT_EQ(dpi_validate_exact(buf, 72), DPI_SUCCESS);
  EXPECT_EQ(dpi_validate_exact(buf, 71), DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(Validate, WithTheSwitchOffEveryReplyIsValid) {
  con->msg_validate = 0;
  bytes r = reply_of(0, -1, err_body(999, 0, 0, 0));
  r[6] = 0xFF;
  EXPECT_EQ(check(2, r), DPI_SUCCESS);
  EXPECT_EQ(check(464, bytes(10, 0)), DPI_SUCCESS);
}

struct ErrMsg : con_fixture {
  std::string read(const bytes& msg_bytes) {
    qzp::writer w;
    qzp::put_err_record(w, "t1", "", "t3", std::string(msg_bytes.begin(), msg_bytes.end()));
    const bytes reply = reply_of(8, -2, w.b);
    char dst[DPI_MSG_TEXT_BUF];
    i64 end = dpi_resp_get_err_msg(reply.data(), static_cast<u32>(reply.size()), &con->cnvt, dst);
    EXPECT_EQ(end, static_cast<i64>(reply.size()));
    return dst;
  }
  void pages(i32 local, i32 svr, i32 lang) {
    con->cnvt.local_code = local;
    con->cnvt.svr_code = svr;
    con->cnvt.lang = lang;
    dpi_cnvt_update_modes(&con->cnvt);
  }
};

TEST_F(ErrMsg, ConvertedByTheReceiveMode) {
  const bytes utf8 = {0xE4, 0xB8, 0xAD, 'x'};  // U+4E2D then x
  const bytes gb = {0xD6, 0xD0, 'x'};          // the same in GB18030 and GBK
  const bytes big5 = {0xA4, 0xA4, 'x'};        // the same in Big5
  pages(PG_GB18030, PG_UTF8, DPI_LANG_EN);     // mode 1: UTF-8 into the local page
  EXPECT_EQ(con->cnvt.recv_mode, 1);
  EXPECT_EQ(read(utf8), std::string(gb.begin(), gb.end()));
  pages(PG_UTF8, PG_GB18030, DPI_LANG_EN);  // mode 2, English: from the server's page
  EXPECT_EQ(read(gb), std::string(utf8.begin(), utf8.end()));
  pages(PG_UTF8, PG_EUC_KR, DPI_LANG_CN);  // mode 2, simplified Chinese: GB18030
  EXPECT_EQ(read(gb), std::string(utf8.begin(), utf8.end()));
  pages(PG_UTF8, PG_GB18030, DPI_LANG_CNT_HK);  // mode 2, traditional Chinese: Big5
  EXPECT_EQ(read(big5), std::string(utf8.begin(), utf8.end()));
  pages(PG_GBK, PG_GB18030, DPI_LANG_EN);  // mode 4
  EXPECT_EQ(con->cnvt.recv_mode, 4);
  const bytes euro18030 = {0xA2, 0xE3};  // the euro sign differs between the two
  EXPECT_EQ(read(euro18030), "\x80");
  pages(PG_GB18030, PG_GBK, DPI_LANG_EN);  // mode 3: copied
  EXPECT_EQ(read(euro18030), "\xA2\xE3");
  pages(PG_GB18030, PG_GB18030, DPI_LANG_EN);
  EXPECT_EQ(read(utf8), std::string(utf8.begin(), utf8.end()));
}

TEST_F(ErrMsg, UncheckedLongMessagesAreCutAndShortRecordsRefused) {
  qzp::writer w;
  qzp::put_err_record(w, "", "", "", std::string(6000, 'm'));
  const bytes reply = reply_of(8, -2, w.b);
  char dst[DPI_MSG_TEXT_BUF];
  EXPECT_EQ(dpi_resp_get_err_msg(reply.data(), static_cast<u32>(reply.size()), &con->cnvt, dst),
            static_cast<i64>(reply.size()));
  EXPECT_EQ(std::strlen(dst), 4095u);
  EXPECT_EQ(dpi_resp_get_err_msg(reply.data(), static_cast<u32>(reply.size() - 1), &con->cnvt, dst),
            DPI_ERR_INVALID_COMM_MSG);
  EXPECT_STREQ(dst, "");
}

TEST_F(ErrMsg, TheCodeOnlyParserAddsTheServerMessage) {
  qzp::writer w;
  qzp::put_err_record(w, "", "", "", "no such table");
  put_reply(buf, reply_of(8, -2106, w.b));
  EXPECT_EQ(dpi_resp_nsimple(&con->diag, buf, &con->cnvt), -1);
  ASSERT_EQ(diag_codes(), std::vector<i32>{-2106});
  EXPECT_EQ(diag_text(1), "no such table");
  put_reply(buf, reply_of(8, 100, {}));
  EXPECT_EQ(dpi_resp_fldr_set2(&con->diag, buf, &con->cnvt), 0);
  dpi_diag_add_rec(&con->diag, DPI_ERR_OUT_OF_MEMORY, -1, -1, nullptr, 1, 10);
  dpi_diag_add_rec(&con->diag, 70004, -1, -1, nullptr, 1, 10);
  dpi_diag_add_rec(&con->diag, 101, -1, -1, nullptr, 1, 10);
  dpi_diag_add_rec(&con->diag, -2, -1, -1, std::string(300, 'L').c_str(), 1, 10);
  EXPECT_EQ(diag_text(2), "Out of memory");
  EXPECT_EQ(diag_text(3), "String truncate");
  EXPECT_EQ(diag_text(4), "String truncated");
  EXPECT_EQ(diag_text(5).size(), 300u);
}

// Only STARTUP and LOGIN (with the check on or off) and rio (with the
// check on) read their reply's code; no other reply is refused for its
// code, whatever it is.  A header-only reply with return code 0.
TEST_F(Validate, OnlyStartupLoginAndRioReadTheReplyCode) {
  struct row {
    u16 cmd, code;
    bool on, off;  // valid with the check on, off
  } rows[] = {
      // STARTUP: 228 or 187, and an accepted one needs its error record.
      {200, 0, false, false}, {200, 160, false, false}, {200, 200, false, false}, {200, 187, false, true},
      {200, 228, false, true},
      // LOGIN: 163, 167 or 187; a challenge needs nothing more.
      {1, 0, false, false}, {1, 1, false, false}, {1, 228, false, false}, {1, 167, true, true}, {1, 163, false, true},
      // rio: 271 with a result, 187 with nothing to copy.
      {65, 0, false, true}, {65, 65, false, true}, {65, 271, true, true}, {65, 187, true, true},
      // Every other request: any code.
      {3, 0, true, true}, {8, 0, true, true}, {8, 9, true, true}, {9, 8, true, true}, {8, 228, true, true},
      {8, 167, true, true}, {8, 163, true, true}, {17, 187, true, true}, {57, 65535, true, true},
      {70, 0, true, true}, {130, 276, true, true},
  };
  for (int validate : {1, 0}) {
    con->msg_validate = static_cast<u8>(validate);
    for (const auto& r : rows)
      EXPECT_EQ(check(r.cmd, reply_of(r.code, 0, {})) == DPI_SUCCESS, validate != 0 ? r.on : r.off)
          << r.cmd << " " << r.code << " " << validate;
  }
}

// 228 and 163 skip the status block only as the accepted STARTUP and LOGIN
// and, for 163, as the code of a statement's type in the reply to a
// request that runs one; in any other reply the block is read (here one
// whose offset lies past the end).
TEST_F(Validate, AcceptedCodesSkipTheStatusBlockOnlyForTheirRequests) {
  const bytes exec = qzp::encode_exec_reply(qzp::exec_reply{});      // an UPDATE's reply
  const bytes prep = qzp::encode_prepare_reply(qzp::prepare_reply{});  // no parameters, no columns
  const bytes bare = reply_of(0, 0, {});
  auto coded = [](bytes r, u16 code, u16 status) {
    r[4] = static_cast<u8>(code);
    r[5] = static_cast<u8>(code >> 8);
    r[16] = static_cast<u8>(status);
    r[17] = static_cast<u8>(status >> 8);
    return r;
  };
  struct row {
    u16 cmd, code;
    const bytes* reply;
    bool valid;
  } rows[] = {
      {6, 163, &exec, true}, {13, 163, &exec, true}, {5, 163, &prep, true}, {6, 0, &exec, false},
      {6, 228, &exec, false}, {5, 158, &prep, false}, {8, 163, &bare, false}, {8, 228, &bare, false},
      {17, 163, &bare, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(check(r.cmd, coded(*r.reply, r.code, 60000)) == DPI_SUCCESS, r.valid) << r.cmd << " " << r.code;
    // Without the block every one of them passes.
    EXPECT_EQ(check(r.cmd, coded(*r.reply, r.code, 0)), DPI_SUCCESS) << r.cmd << " " << r.code;
  }
}

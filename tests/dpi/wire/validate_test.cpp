// Reply validation and the error record: the common checks in their order,
// the status block, the error-record bounds, the message conversions and
// the code-only parser.
#include "qz/charset.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire_test_util.h"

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
  i32 check(u16 cmd, const bytes& reply) {
    put_reply(buf, reply);
    return dpi_msg_validate(cmd, buf, con);
  }
};

TEST_F(Validate, ReceivedBytesMustEqualBodyLengthPlus64EvenForTheProbe) {
  bytes r = reply_of(70, 0, bytes(99, 0));
  EXPECT_EQ(check(70, r), DPI_SUCCESS);
  r[6] = 100;  // says 100, 163 arrived
  EXPECT_EQ(check(70, r), DPI_ERR_INVALID_COMM_MSG);
  EXPECT_EQ(check(70, bytes(63, 0)), DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(Validate, RequestCodesOutsideTheTableAndTheRefusedSetAreInvalid) {
  for (u16 cmd : {0, 2, 11, 12, 19, 20, 28, 92, 464, 1000})
    EXPECT_EQ(check(cmd, reply_of(cmd, 0, {})), DPI_ERR_INVALID_COMM_MSG) << cmd;
  for (u16 cmd : {4, 8, 9, 17, 47, 70}) EXPECT_EQ(check(cmd, reply_of(cmd, 0, {})), DPI_SUCCESS) << cmd;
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
  EXPECT_EQ(check(8, with_status(8, block("OK", -1, ""))), DPI_SUCCESS);
  EXPECT_EQ(check(8, with_status(8, block("switch", 3, "abc"))), DPI_SUCCESS);
  EXPECT_EQ(check(8, with_status(8, block("SwItCh", 4, "abc"))), DPI_ERR_INVALID_COMM_MSG);
  EXPECT_EQ(check(8, with_status(8, block("SWITCH", -1, ""))), DPI_ERR_INVALID_COMM_MSG);
  bytes neg = with_status(8, block("SWITCH", 0, ""));
  neg[64 + 8 + 4 + 6] = 0xFF;  // N = -1 as i32
  neg[64 + 8 + 4 + 7] = 0xFF;
  neg[64 + 8 + 4 + 8] = 0xFF;
  neg[64 + 8 + 4 + 9] = 0xFF;
  EXPECT_EQ(check(8, neg), DPI_ERR_INVALID_COMM_MSG);
  // A long text is in bounds and not a switch.
  EXPECT_EQ(check(8, with_status(8, block(std::string(300, 'S'), -1, ""))), DPI_SUCCESS);
  // Text length past the end, and a negative one.
  bytes past = with_status(8, block("SWITCH", -1, ""));
  past[64 + 8] = 50;
  EXPECT_EQ(check(8, past), DPI_ERR_INVALID_COMM_MSG);
  past[64 + 8 + 3] = 0x80;
  EXPECT_EQ(check(8, past), DPI_ERR_INVALID_COMM_MSG);
  // An offset past the end.
  bytes off = reply_of(8, 0, {}, 60000);
  EXPECT_EQ(check(8, off), DPI_ERR_INVALID_COMM_MSG);
  // Not examined in accepted STARTUP and LOGIN replies (their own checks run).
  bytes startup = reply_of(228, 1, err_body(0, 0, 0, 0), 60000);
  EXPECT_EQ(check(200, startup), DPI_SUCCESS);
  i32 sw = 0;
  const u8* target = nullptr;
  u32 tlen = 0;
  const bytes s = with_status(8, block("switch", 3, "abc"));
  ASSERT_EQ(dpi_validate_status(s.data(), static_cast<u32>(s.size()), &sw, &target, &tlen), 1);
  EXPECT_EQ(sw, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target), tlen), "abc");
}

TEST_F(Validate, WithTheSwitchOffEveryReplyIsValid) {
  con->msg_validate = 0;
  bytes r = reply_of(2, -1, err_body(999, 0, 0, 0));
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

// A reply that answers another request is broken, with the check on or
// off: an accepted STARTUP or a RADIUS challenge answers nothing but
// STARTUP and LOGIN, and those two take only their own reply codes.
TEST_F(Validate, AReplyToAnotherRequestIsBroken) {
  struct row {
    u16 cmd, code;
    bool ok;
  } rows[] = {
      // Accepted STARTUP and LOGIN and the challenge answer only them.
      {5, 228, false}, {6, 228, false}, {13, 228, false}, {7, 167, false}, {8, 228, false}, {70, 228, false},
      {200, 0, false}, {200, 160, false}, {200, 200, false}, {200, 187, true},
      {1, 0, false}, {1, 1, false}, {1, 228, false}, {1, 167, true},
      // Every other request: its own code, the refusal, or a statement's code.
      {5, 5, true}, {13, 160, true}, {7, 7, true}, {5, 163, true}, {29, 158, true}, {29, 187, true}, {29, 127, true},
      {29, 275, true},
      // Nothing else: no code, another request's, or one no statement gets.
      {5, 0, false}, {7, 0, false}, {8, 9, false}, {9, 8, false}, {29, 32, false}, {29, 130, false},
      {29, 156, false}, {29, 276, false}, {70, 0, false},
  };
  for (int validate : {1, 0}) {
    con->msg_validate = validate;
    for (const auto& r : rows) {
      const bool valid = check(r.cmd, reply_of(r.code, 0, {})) == DPI_SUCCESS;
      // With the check on, STARTUP and LOGIN replies need more than the code.
      if (!r.ok || validate == 0) {
        EXPECT_EQ(valid, r.ok) << r.cmd << " " << r.code << " " << validate;
      }
    }
  }
}

// Error stack: silent until the catalogue is loaded; de-duplication, the
// full stack, codes never recorded, formatted and numeric reports, the wire
// form in both directions (also truncated and hostile), messages, and the
// dump and format texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charset/utf8_cnvt.h"
#include "err/qzerr.h"
#include "err/qzerr_stk.h"

namespace {

class QzerrStk : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANG", "en_US.UTF-8", 1);
    env_.sess_id = -1;
    qzerr_stk_init_ex(&env_, &stk_, 1);
  }
  void TearDown() override { qzerr_sys_deinit(); }
  static void load() { ASSERT_EQ(qzerr_sys_init(0, 0), 0); }
  std::string text(u32 i) const { return stk_.entries[i].text ? stk_.entries[i].text : "<none>"; }

  qzenv env_{};
  qzerr_stk stk_;
};

}  // namespace

TEST_F(QzerrStk, InitAndNothingBeforeTheCatalogue) {
  EXPECT_EQ(env_.err_stk, &stk_);
  EXPECT_EQ(stk_.lang, 1);
  EXPECT_EQ(stk_.code_page, 0);
  qzerr_stk other;
  qzenv detached{};
  qzerr_stk_init_ex(&detached, &other, 0);
  EXPECT_EQ(detached.err_stk, nullptr);

  qzerr_stk_push(&env_, -503, "f", QZERR_TYPE_QZ);
  qzerr_report_ex(&env_, QZERR_TYPE_QZ, -503, "f", "text %d", 1);
  EXPECT_EQ(stk_.n, 0);
  // Contexts without a stack are harmless everywhere.
  qzenv none{};
  load();
  qzerr_stk_push(&none, -503, "f", QZERR_TYPE_QZ);
  qzerr_stk_push(nullptr, -503, "f", QZERR_TYPE_QZ);
  EXPECT_EQ(qzerr_stk_get_lang(&none), 1);
  qzerr_stk_push_ex2(&none, &stk_);
  u8 wire[4];
  EXPECT_EQ(qzerr_stk_encode(&none, wire, sizeof wire), 1u);
  EXPECT_EQ(wire[0], 0);
  char buf[64];
  EXPECT_EQ(qzerr_stk_format(&none, buf, sizeof buf), 0u);
  qzerr_stk_get_err_desc(&none, -503, buf, sizeof buf - 1);
  EXPECT_STREQ(buf, "Server is out of memory");
}

TEST_F(QzerrStk, PushDeduplicatesByCodeAndFunction) {
  load();
  qzerr_stk_push(&env_, -503, "mem_alloc", QZERR_TYPE_QZ);
  qzerr_stk_push(&env_, -503, "MEM_ALLOC", QZERR_TYPE_QZ);  // same function, other case
  ASSERT_EQ(stk_.n, 1);
  EXPECT_EQ(text(0), "Server is out of memory");
  EXPECT_EQ(stk_.entries[0].type, QZERR_TYPE_QZ);
  qzerr_stk_push(&env_, -503, "caller", QZERR_TYPE_QZ);  // another function: no text
  ASSERT_EQ(stk_.n, 2);
  EXPECT_STREQ(stk_.entries[1].func, "caller");
  EXPECT_EQ(text(1), "<none>");
  // A code with arguments, and one without a row of its own: no text.
  qzerr_stk_push(&env_, -2191, "f", QZERR_TYPE_QZ);
  qzerr_stk_push(&env_, 99999, "f", QZERR_TYPE_QZ);
  ASSERT_EQ(stk_.n, 4);
  EXPECT_EQ(text(2), "<none>");
  EXPECT_EQ(text(3), "<none>");
  // A code already stacked with its text is not stacked again.
  qzerr_stk_push(&env_, -503, "third", QZERR_TYPE_QZ);
  EXPECT_EQ(stk_.n, 4);
  qzerr_stk_clear(&env_);
  EXPECT_EQ(stk_.n, 0);
  EXPECT_EQ(stk_.text_used, 0);
}

TEST_F(QzerrStk, TheHundredAndFirstPushStartsOver) {
  load();
  for (i32 i = 0; i < 100; ++i) qzerr_stk_push(&env_, -20000 - i, "f", QZERR_TYPE_QZ);
  EXPECT_EQ(stk_.n, 100);
  qzerr_stk_push(&env_, -503, "g", QZERR_TYPE_QZ);
  ASSERT_EQ(stk_.n, 1);
  EXPECT_EQ(stk_.entries[0].code, -503);
  EXPECT_EQ(text(0), "Server is out of memory");
}

TEST_F(QzerrStk, CodesNeverRecorded) {
  load();
  for (i32 code : {610, -8067}) {
    EXPECT_EQ(qzerr_report_ex(&env_, QZERR_TYPE_QZ, code, "f", "x"), code);
    qzerr_stk_push(&env_, code, "f", QZERR_TYPE_QZ);
  }
  EXPECT_EQ(stk_.n, 0);
}

TEST_F(QzerrStk, ReportsWithTexts) {
  load();
  EXPECT_EQ(qzerr_report_ex(&env_, QZERR_TYPE_RMAN, -7001, "f", "value %d of %s", 7, "x"), -7001);
  EXPECT_EQ(text(0), "value 7 of x");
  EXPECT_EQ(stk_.entries[0].type, QZERR_TYPE_RMAN);
  qzerr_report_int_ex(&env_, QZERR_TYPE_QZ, -2191, "f", 1, -42);
  EXPECT_EQ(text(1), "Invalid file path[-42]");
  qzerr_report_ulint_ex(&env_, QZERR_TYPE_QZ, -11013, "f", 2, 4000000000u, 5u);
  EXPECT_EQ(text(2), "ASM DISK [group_id:4000000000,disk_id:5] does not exists");
  qzerr_report_int_ex(&env_, QZERR_TYPE_QZ, -11003, "f", 0);  // no numbers: empty arguments
  EXPECT_EQ(text(3), "ASM file extent[group_id:,file_id:0x,extent_no:] not exists");
  // Formatted texts are cut to 2047 bytes.
  const std::string big(5000, 'b');
  qzerr_report_ex(&env_, QZERR_TYPE_QZ, -7002, "f", "%s", big.c_str());
  EXPECT_EQ(text(4), big.substr(0, 2047));
}

TEST_F(QzerrStk, ChineseSessionTexts) {
  load();
  qzerr_stk_set_locale(&env_, 0, 10);  // simplified Chinese, GB18030 session
  EXPECT_EQ(qzerr_stk_get_lang(&env_), 0);
  qzerr_stk_push(&env_, -503, "f", QZERR_TYPE_QZ);
  EXPECT_EQ(text(0), "服务器内存不足");  // stacked in UTF-8
  char buf[128];
  qzerr_stk_get_err_desc(&env_, -503, buf, sizeof buf - 1);  // shown in the session's code page
  const char* stored = qzerr_lookup(-503)->cn_stored;
  EXPECT_STREQ(buf, stored);
  qzerr_stk_set_locale(&env_, 0, 1);  // UTF-8 session: the catalogue text is converted before formatting
  qzerr_stk_push(&env_, -6108, "f", QZERR_TYPE_QZ);
  EXPECT_EQ(text(1), "字符串截断");

  // A caller's GB18030 format is converted to UTF-8 before formatting, also
  // when it is longer than the converters' stack work space; the session
  // sees it back in GB18030.
  qzerr_stk_set_locale(&env_, 0, 10);
  const std::string gb_word = "\xB2\xE2";  // 测
  std::string long_fmt;
  for (int i = 0; i < 600; ++i) long_fmt += gb_word;
  qzerr_report_ex(&env_, QZERR_TYPE_QZ, -7001, "f", (long_fmt + "%d").c_str(), 5);
  std::string want;
  for (int i = 0; i < 600; ++i) want += "测";
  EXPECT_EQ(text(2), want + "5");
  std::vector<char> shown(4096);
  qzerr_stk_get_err_desc(&env_, -7001, shown.data(), static_cast<u32>(shown.size() - 1));
  EXPECT_EQ(std::string(shown.data()), long_fmt + "5");
}

TEST_F(QzerrStk, EncodeStopsAtAWholeEntryAndEmpties) {
  load();
  qzerr_report_ex(&env_, QZERR_TYPE_QZ, -7001, "fa", "one");
  qzerr_report_ex(&env_, QZERR_TYPE_SBT, -7002, "fb", "two");
  std::vector<u8> buf(1 + 9 + 2 + 3 + 9 + 2 + 3 - 1);  // one byte short of both
  EXPECT_EQ(qzerr_stk_encode(&env_, buf.data(), static_cast<u32>(buf.size())), 15u);
  const u8 expect[] = {1, 0xA7, 0xE4, 0xFF, 0xFF, 2, 0, 'f', 'a', 5, 3, 0, 'o', 'n', 'e'};
  EXPECT_EQ(std::vector<u8>(buf.begin(), buf.begin() + 15), std::vector<u8>(std::begin(expect), std::end(expect)));
  EXPECT_EQ(stk_.n, 0);
  EXPECT_EQ(qzerr_stk_encode(&env_, buf.data(), 0), 0u);
}

TEST_F(QzerrStk, WireRoundTrip) {
  load();
  qzerr_stk_push(&env_, -503, "mem_alloc", QZERR_TYPE_QZ);
  qzerr_stk_push(&env_, -503, "caller", QZERR_TYPE_QZ);  // no text
  qzerr_report_ex(&env_, QZERR_TYPE_MML, 0, nullptr, "plain message");  // no name
  const qzerr_stk before = stk_;
  std::vector<u8> wire(4096);
  const u32 n = qzerr_stk_encode(&env_, wire.data(), static_cast<u32>(wire.size()));
  wire.resize(n);

  qzerr_stk other;
  qzenv peer{};
  qzerr_stk_init_ex(&peer, &other, 1);
  qzerr_stk_push_ex_low(&peer, wire.data(), n, 0);  // flag not set: nothing
  EXPECT_EQ(other.n, 0);
  qzerr_stk_push_ex_low(&peer, wire.data(), n, 1);
  ASSERT_EQ(other.n, before.n);
  for (u32 i = 0; i < other.n; ++i) {
    const qzerr_stk_entry& a = before.entries[i];
    const qzerr_stk_entry& b = other.entries[i];
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.func == nullptr, b.func == nullptr);
    if (a.func) {
      EXPECT_STREQ(a.func, b.func);
      EXPECT_GE(b.func, other.text);  // a copy inside the stack
      EXPECT_LT(b.func, other.text + sizeof other.text);
    }
    EXPECT_EQ(a.text == nullptr, b.text == nullptr);
    if (a.text) {
      EXPECT_STREQ(a.text, b.text);
    }
  }
}

// The exported decoder takes no length: it reads the form's own count and
// lengths, so a complete form in a buffer of exactly its size rebuilds as
// the bounded twin does, and nothing past it is read.
TEST_F(QzerrStk, ExportedDecoderReadsTheFormItIsGiven) {
  load();
  qzerr_stk_push(&env_, -503, "mem_alloc", QZERR_TYPE_QZ);
  qzerr_report_ex(&env_, QZERR_TYPE_MML, -7001, nullptr, "%s", std::string(3000, 'x').c_str());
  qzerr_report_ex(&env_, QZERR_TYPE_QZ, 0, "last", "end");
  std::vector<u8> big(8192);
  const u32 n = qzerr_stk_encode(&env_, big.data(), static_cast<u32>(big.size()));
  const std::vector<u8> exact(big.begin(), big.begin() + n);

  qzerr_stk via_export, via_twin;
  qzenv a{}, b{};
  qzerr_stk_init_ex(&a, &via_export, 1);
  qzerr_stk_init_ex(&b, &via_twin, 1);
  qzerr_stk_push_ex(&a, exact.data(), 1);
  qzerr_stk_push_ex_low(&b, exact.data(), n, 1);
  ASSERT_EQ(via_export.n, 3);
  ASSERT_EQ(via_export.n, via_twin.n);
  EXPECT_EQ(via_export.text_used, via_twin.text_used);
  EXPECT_EQ(std::memcmp(via_export.text, via_twin.text, via_twin.text_used), 0);
  EXPECT_EQ(std::strlen(via_export.entries[1].text), static_cast<size_t>(QZERR_STK_TEXT_MAX));

  // Nothing is read with flag 0, without a buffer or without a stack.
  const u8 lying[] = {200};
  qzerr_stk_push_ex(&a, lying, 0);
  qzerr_stk_push_ex(&a, nullptr, 1);
  qzenv none{};
  qzerr_stk_push_ex(&none, lying, 1);
  EXPECT_EQ(via_export.n, 3);
}

// Counts and lengths that run past the buffer stop at the last whole entry.
TEST_F(QzerrStk, HostileWireForms) {
  auto entry = [](i32 code, const std::string& name, u8 type, const std::string& text) {
    const size_t n = name.size(), m = text.size();
    std::vector<u8> e(9 + n + m);
    std::memcpy(e.data(), &code, 4);
    e[4] = static_cast<u8>(n);
    e[5] = static_cast<u8>(n >> 8);
    std::memcpy(e.data() + 6, name.data(), n);
    e[6 + n] = type;
    e[7 + n] = static_cast<u8>(m);
    e[8 + n] = static_cast<u8>(m >> 8);
    std::memcpy(e.data() + 9 + n, text.data(), m);
    return e;
  };
  const std::vector<u8> good = entry(-1, "f", 5, "t");
  auto wire = [](u8 count, const std::vector<std::vector<u8>>& parts) {
    std::vector<u8> w(1, count);
    for (const auto& p : parts) {
      const size_t at = w.size();
      w.resize(at + p.size());
      std::memcpy(w.data() + at, p.data(), p.size());
    }
    return w;
  };
  struct Case {
    const char* what;
    std::vector<u8> wire;
    u32 entries;
  };
  std::vector<u8> bad_name = entry(-2, "g", 5, "");
  bad_name[4] = 0xFF;  // name length past the end
  std::vector<u8> bad_text = entry(-2, "g", 5, "abc");
  bad_text[bad_text.size() - 5] = 200;  // text length past the end
  std::vector<Case> cases = {
      {"count beyond the entries", wire(3, {good}), 1},
      {"name length past the end", wire(2, {good, bad_name}), 1},
      {"text length past the end", wire(2, {good, bad_text}), 1},
      {"cut entry", wire(1, {std::vector<u8>(good.begin(), good.end() - 3)}), 0},
  };
  cases.push_back({"count only", {5}, 0});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    qzerr_stk s;
    qzenv e{};
    qzerr_stk_init_ex(&e, &s, 1);
    // A copy of exactly the wire's size, so that an overread shows.
    std::vector<u8> exact(c.wire);
    qzerr_stk_push_ex_low(&e, exact.data(), static_cast<u32>(exact.size()), 1);
    EXPECT_EQ(s.n, c.entries);
  }
  qzerr_stk_push_ex_low(&env_, nullptr, 0, 1);
  EXPECT_EQ(stk_.n, 0);
}

TEST_F(QzerrStk, RebuildingStopsWhenTheTextAreaIsFull) {
  std::vector<u8> w = {60};
  const std::string text(1000, 't');
  for (int i = 0; i < 60; ++i) {
    const i32 code = -1 - i;
    const u8 head[] = {static_cast<u8>(code), static_cast<u8>(code >> 8), static_cast<u8>(code >> 16),
                       static_cast<u8>(code >> 24), 1, 0, 'f', 5, static_cast<u8>(text.size()),
                       static_cast<u8>(text.size() >> 8)};
    w.insert(w.end(), std::begin(head), std::end(head));
    w.insert(w.end(), text.begin(), text.end());
  }
  qzerr_stk_push_ex_low(&env_, w.data(), static_cast<u32>(w.size()), 1);
  EXPECT_EQ(stk_.n, 16);  // 16 x (2 + 1001) bytes fit below 16384, the 17th does not
  EXPECT_LT(stk_.text_used, QZERR_STK_TEXT_SIZE);
}

TEST_F(QzerrStk, MessagesForACode) {
  load();
  char buf[256];
  qzerr_stk_get_err_desc(&env_, -2191, buf, sizeof buf - 1);  // nothing stacked: the catalogue without "%s"
  EXPECT_STREQ(buf, "Invalid file path[]");
  qzerr_report_ex(&env_, QZERR_TYPE_QZ, -2191, "f", "Invalid file path[/x]");
  qzerr_stk_get_err_desc(&env_, -2191, buf, sizeof buf - 1);
  EXPECT_STREQ(buf, "Invalid file path[/x]");
  qzerr_stk_get_err_desc(&env_, -2191, buf, 7);  // at most cap bytes and a NUL
  EXPECT_STREQ(buf, "Invalid");
  // Tape-backup errors also match a text of the media-manager type.
  qzerr_report_ex(&env_, QZERR_TYPE_SBT, -1, "sbt", "media manager says no");
  qzerr_stk_get_err_desc(&env_, -10005, buf, sizeof buf - 1);
  EXPECT_STREQ(buf, "media manager says no");
  qzerr_stk_get_err_desc(&env_, -10036, buf, sizeof buf - 1);
  EXPECT_STREQ(buf, "Undefined exception");
  qzerr_sys_deinit();
  qzerr_stk_get_err_desc(&env_, -2191, buf, sizeof buf - 1);
  EXPECT_STREQ(buf, "");
}

TEST_F(QzerrStk, DumpAndFormatTexts) {
  load();
  qzerr_stk_push(&env_, -503, "mem_alloc", QZERR_TYPE_QZ);
  qzerr_stk_push(&env_, -503, "caller", QZERR_TYPE_QZ);
  qzerr_report_ex(&env_, QZERR_TYPE_MML, 0, nullptr, "note");
  qzerr_report_ex(&env_, 9, -7001, "x", "odd type");

  char buf[1024];
  const u32 dumped = qzerr_stk_dump(&env_, buf, sizeof buf);
  EXPECT_EQ(dumped, std::strlen(buf));
  EXPECT_STREQ(buf, "\t0# [-503] mem_alloc\n\t1# [-503] caller\n\t3# [-7001] x");
  qzerr_stk_dump(&env_, buf, 60);  // the third name no longer fits with its margin of 30
  EXPECT_STREQ(buf, "\t0# [-503] mem_alloc\n\t1# [-503] caller");

  const std::string eq30(30, '='), eq71(71, '=');
  const u32 formatted = qzerr_stk_format(&env_, buf, sizeof buf);
  EXPECT_EQ(formatted, std::strlen(buf));
  EXPECT_EQ(std::string(buf), eq30 + "Error Stack" + eq30 + "\n" + "QZ[-503]:Server is out of memory\n" +
                                  "MML:note\n" + "UNKNOWN[-7001]:odd type\n" + eq71 + "\n");
  // A small buffer keeps the head and closing rules and never overflows.
  char small[160];
  std::memset(small, '#', sizeof small);
  qzerr_stk_format(&env_, small, 150);
  EXPECT_EQ(std::string(small), eq30 + "Error Stack" + eq30 + "\n" + eq71 + "\n");
  EXPECT_EQ(small[150], '#');
  qzerr_stk_clear(&env_);
  EXPECT_EQ(qzerr_stk_format(&env_, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_STREQ(qzerr_get_type_str(1), "SBT");
  EXPECT_STREQ(qzerr_get_type_str(3), "QZAP");
  EXPECT_STREQ(qzerr_get_type_str(4), "RMAN");
  EXPECT_STREQ(qzerr_get_type_str(0), "UNKNOWN");
}

TEST_F(QzerrStk, AppendToAnotherStack) {
  load();
  qzerr_stk_push(&env_, -503, "f", QZERR_TYPE_QZ);
  qzerr_report_ex(&env_, QZERR_TYPE_QZ, -7001, "g", "own text");
  qzerr_stk other;
  qzenv peer{};
  qzerr_stk_init_ex(&peer, &other, 1);
  qzerr_report_ex(&peer, QZERR_TYPE_QZ, -1, "h", "first");
  qzerr_stk_push_ex2(&env_, &other);
  ASSERT_EQ(other.n, 3);
  EXPECT_EQ(other.entries[1].code, -503);
  EXPECT_STREQ(other.entries[2].text, "own text");
  EXPECT_NE(other.entries[2].text, stk_.entries[1].text);  // copied into the other stack
  qzerr_stk_push_ex2(&env_, &stk_);  // onto itself: nothing
  EXPECT_EQ(stk_.n, 2);
}

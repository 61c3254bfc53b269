// Message tables and help texts of the command-line tools.
#include "util/utl_mout.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "charset/code_page.h"
#include "charset/utf8_cnvt.h"
#include "elog/halt.h"
#include "os/os_mem.h"
#include "os/os_print.h"
#include "pub/hash_table.h"
#include "util/utl_str.h"
#include "util/utl_sys.h"

namespace {

constexpr u32 HELP_WORK = MOUT_HELP_WORK_SIZE;
// Longest dash line of the keyword table; the rule buffer adds two bytes for the line break and
// the NUL.
constexpr u32 RULE_MAX = 511;
constexpr u32 TABLE_CELLS = 300;  // messages a table is made for

// Help labels by label, then language (0 simplified, 1 English,
// 2 traditional); Chinese in GB18030.
enum help_label {
  LABEL_FORMAT,
  LABEL_BRACES,
  LABEL_EXAMPLE,
  LABEL_KEYWORD,
  LABEL_INSTRUCTION,
  LABEL_DEFAULT,
  LABEL_REQUIRED,
};
// Rows follow the order of help_label and columns the QZ_LANG_ numbers, so a new label needs its
// row at the same position. Some literals are split because a hex escape would otherwise swallow a
// following character that is itself a hex digit, as in "\xD5" "f".
const char* const LABELS[7][3] = {
    // 书写格式 / 書寫格式
    {"\xCA\xE9\xD0\xB4\xB8\xF1\xCA\xBD", "Format", "\x95\xF8\x8C\x91\xB8\xF1\xCA\xBD"},
    // 其中{}表示大括号内的关键词可为0~N个，N为正整数，{}本身无需出现在语句中
    // 其中{}表示大括號內的關鍵詞可爲0~N個，N爲正整數，{}本身無需出現在語句中
    {"\xC6\xE4\xD6\xD0{}\xB1\xED\xCA\xBE\xB4\xF3\xC0\xA8\xBA\xC5\xC4\xDA\xB5\xC4\xB9\xD8\xBC\xFC\xB4\xCA\xBF\xC9\xCE"
     "\xAA"
     "0~N\xB8\xF6\xA3\xACN\xCE\xAA\xD5\xFD\xD5\xFB\xCA\xFD\xA3\xAC{}\xB1\xBE\xC9\xED\xCE\xDE\xD0\xE8\xB3\xF6\xCF\xD6"
     "\xD4\xDA\xD3\xEF\xBE\xE4\xD6\xD0",
     "{} means that there can be 0 or N keywords in {}, N is a positive integer, {} does not need to appear in the "
     "statement itself",
     "\xC6\xE4\xD6\xD0{}\xB1\xED\xCA\xBE\xB4\xF3\xC0\xA8\xCC\x96\x83\xC8\xB5\xC4\xEAP\xE6I\xD4~\xBF\xC9\xA0\x91"
     "0~N\x82\x80\xA3\xACN\xA0\x91\xD5\xFD\xD5\xFB\x94\xB5\xA3\xAC{}\xB1\xBE\xC9\xED\x9Fo\xD0\xE8\xB3\xF6\xAC"
     "F\xD4\xDA\xD5Z\xBE\xE4\xD6\xD0"},
    // 使用示例
    {"\xCA\xB9\xD3\xC3\xCA\xBE\xC0\xFD", "Example", "\xCA\xB9\xD3\xC3\xCA\xBE\xC0\xFD"},
    // 关键词（KEYWORD） / 關鍵詞（KEYWORD）
    {"\xB9\xD8\xBC\xFC\xB4\xCA\xA3\xA8KEYWORD\xA3\xA9", "KEYWORD", "\xEAP\xE6I\xD4~\xA3\xA8KEYWORD\xA3\xA9"},
    // 说明 / 說明
    {"\xCB\xB5\xC3\xF7", "INSTRUCTION",
     "\xD5"
     "f\xC3\xF7"},
    // 缺省值
    {"\xC8\xB1\xCA\xA1\xD6\xB5", "DEFAULT VALUE", "\xC8\xB1\xCA\xA1\xD6\xB5"},
    // 是否必选项 / 是否必選項
    {"\xCA\xC7\xB7\xF1\xB1\xD8\xD1\xA1\xCF\xEE", "REQUIRED OR OPTIONAL", "\xCA\xC7\xB7\xF1\xB1\xD8\xDFx\xED\x97"},
};

// "Unknown error" texts in the encodings a table shows.
constexpr const char* UNKNOWN_CN_UTF8 = "\xE6\x9C\xAA\xE7\x9F\xA5\xE9\x94\x99\xE8\xAF\xAF\xEF\xBC\x81";  // 未知错误！
constexpr const char* UNKNOWN_CN_GB = "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3\xA3\xA1";
constexpr const char* UNKNOWN_TW_UTF8 = "\xE6\x9C\xAA\xE7\x9F\xA5\xE9\x8C\xAF\xE8\xAA\xA4\xEF\xBC\x81";  // 未知錯誤！
constexpr const char* UNKNOWN_TW_BIG5 = "\xA5\xBC\xAA\xBE\xBF\xF9\xBB~\xA1I";
constexpr const char* UNKNOWN_EN = "unkonwn error!";

const char* label(help_label l, i32 lang) {
  // Any language without a column falls back to English, which keeps the index within the row.
  return LABELS[l][lang == QZ_LANG_CN || lang == QZ_LANG_CNT_HK ? lang : QZ_LANG_EN];
}

// Converts into a buffer of MOUT_BUF_SIZE bytes, cut to fit with its NUL;
// false when nothing could be converted.
bool convert(bool to_utf8, const char* src, i32 code, char* dst, u64 room = MOUT_BUF_SIZE - 1) {
  // room does not count the NUL, so dst needs room + 1 bytes. A null src is taken as empty text.
  u64 chars = 0, used = 0, written = 0;
  const u64 n = src ? std::strlen(src) : 0;
  const i32 rc = to_utf8 ? qz_LocalToUtf(src, n, code, dst, room, &chars, &used, &written)
                         : qz_UtfToLocal(src, n, code, dst, room, &chars, &used, &written);
  // Terminated on failure too, because most callers ignore the result and use dst as a string.
  dst[written] = '\0';
  return rc >= 0;
}

// Different numbers can share a cell, so the chain is searched for the exact one. mout_init links
// new entries at the head, so of two entries with the same number the later one is found.
mout_msg* find(hash_table* t, u32 no) {
  for (auto* m = static_cast<mout_msg*>(hash_cell_of(t, no)->head); m; m = m->next) {
    if (m->no == no) return m;
  }
  return nullptr;
}

// Appends printf output at the end of buf; returns the bytes written.
__attribute__((format(printf, 2, 3))) i32 append(char* buf, const char* fmt, ...) {
  // buf must already hold a terminated string, empty for a first call, with room for the added
  // text, since no size is passed.
  va_list ap;
  va_start(ap, fmt);
  const i32 n = std::vsprintf(buf + std::strlen(buf), fmt, ap);
  va_end(ap);
  return n;
}

// Indents by the label plus its ": ", so the text lines up under the text of the labelled line:
// "Format" takes 6 + 2 = 8 blanks.
i32 pad_line(char* buf, help_label l, i32 lang, const char* text) {
  return append(buf, "%*s%s\n", static_cast<int>(std::strlen(label(l, lang)) + 2), "", text);
}

}  // namespace

// ---- message tables ------------------------------------------------------------------

void mout_init(hash_table** table, mout_msg* entries, u32 count, i32 utf8) {
  // The entries are linked into the table, not copied, and their shown texts and buffers are
  // filled here. They must outlive the table and cannot be in two tables at once, as each has a
  // single next pointer.
  hash_table* t = hash_create_from_os(TABLE_CELLS);
  if (t == nullptr) qz_sys_halt("mout init failed, system halt!", -1);  // the halt code the tools expect
  t->reserved = utf8 == 1 ? 1 : 0;  // remembers the encoding of the shown texts
  for (u32 i = 0; i < count; ++i) {
    mout_msg& m = entries[i];
    if (utf8 == 1) {
      convert(true, m.cn, PG_GB18030, m.buf1);
      convert(true, m.tw, PG_GB18030, m.buf2);
      m.cn_shown = m.buf1;
      m.tw_shown = m.buf2;
    } else {
      m.cn_shown = m.cn;
      // Traditional text goes from GB18030 to UTF-8 in buf2 and from there to BIG5 in buf3,
      // because each conversion has UTF-8 on one side.
      convert(true, m.tw, PG_GB18030, m.buf2);
      convert(false, m.buf2, PG_BIG5, m.buf3);
      m.tw_shown = m.buf3;
    }
    hash_cell* cell = hash_cell_of(t, m.no);
    m.next = static_cast<mout_msg*>(cell->head);
    cell->head = &m;
  }
  *table = t;
}

void mout_deinit(hash_table* table) {
  if (table != nullptr) hash_table_free_from_os(table);
}

// Tries no, then fallback, then a fixed text in the table's encoding. The result belongs to the
// entry or is a constant, so the caller must not free it.
const char* mout_lookup_str(hash_table* table, u32 no, u32 fallback, i32 lang) {
  const mout_msg* m = find(table, no);
  if (m == nullptr) m = find(table, fallback);
  const bool utf8 = table->reserved == 1;
  if (m == nullptr) {
    if (lang == QZ_LANG_CN) return utf8 ? UNKNOWN_CN_UTF8 : UNKNOWN_CN_GB;
    if (lang == QZ_LANG_CNT_HK) return utf8 ? UNKNOWN_TW_UTF8 : UNKNOWN_TW_BIG5;
    return UNKNOWN_EN;
  }
  if (lang == QZ_LANG_CN) return m->cn_shown;
  if (lang == QZ_LANG_CNT_HK) return m->tw_shown;
  return m->en;
}

// Unlike mout_lookup_str this tries no fallback: an unknown number counts as having no arguments.
u32 mout_lookup_inf_count(hash_table* table, u32 no) {
  const mout_msg* m = find(table, no);
  return m ? m->n_args : 0;
}

// The message found is itself the printf format, so the arguments must suit both the message of no
// and that of fallback. buf must have room for the expanded text.
i32 mout_lookup(char* buf, hash_table* table, u32 no, u32 fallback, i32 lang, ...) {
  va_list ap;
  va_start(ap, lang);
  const i32 n = std::vsprintf(buf, mout_lookup_str(table, no, fallback, lang), ap);
  va_end(ap);
  return n;
}

// ---- help texts -------------------------------------------------------------------------

i32 mout_build_format_help_info(char* buf, const char* command, const char* syntax, const char* note, i32 lang) {
  // Like the other help builders, this appends to buf, which must start as a terminated string,
  // and returns the bytes added. Labels are in GB18030; mout_build_help_info_with_local converts
  // the finished text.
  i32 n = 0;
  if (syntax != nullptr && syntax[0] != '\0') {
    n += append(buf, "%s: %s %s\n", label(LABEL_FORMAT, lang), command, syntax);
    if (note != nullptr && note[0] != '\0') n += pad_line(buf, LABEL_FORMAT, lang, note);
  } else {
    // Without a syntax the generic keyword form is shown with an explanation of its braces, and
    // note is ignored.
    n += append(buf, "%s: %s KEYWORD=<value> {KEYWORD=<value>}\n", label(LABEL_FORMAT, lang), command);
    n += pad_line(buf, LABEL_FORMAT, lang, label(LABEL_BRACES, lang));
  }
  return n;
}

i32 mout_build_example_help_info(char* buf, const char* command, const char (*examples)[256],
                                 const char (*notes)[256], u32 count, i32 lang) {
  if (examples == nullptr || count == 0) return append(buf, "%s: %s %s\n", label(LABEL_EXAMPLE, lang), command, "");
  i32 n = 0;
  for (u32 i = 0; i < count; ++i) {
    // The precision stops reading at the end of a 256-byte slot, so an example that fills its slot
    // needs no NUL.
    n += append(buf, "%s: %s %.256s\n", label(LABEL_EXAMPLE, lang), command, examples[i]);
    if (notes != nullptr && notes[i][0] != '\0') {
      n += append(buf, "%*s%.256s\n", static_cast<int>(std::strlen(label(LABEL_EXAMPLE, lang)) + 2), "", notes[i]);
    }
  }
  return n;
}

i32 mout_build_format_and_example_help_info(char* buf, const char* command, const char* syntax, const char* note,
                                            const char (*examples)[256], const char (*notes)[256], u32 count,
                                            i32 lang) {
  // The format part must come first, as each builder writes at the current end of buf.
  const i32 n = mout_build_format_help_info(buf, command, syntax, note, lang);
  return n + mout_build_example_help_info(buf, command, examples, notes, count, lang);
}

i32 mout_build_keyword_help_info(char* buf, mout_keyword* entries, u32 count, i32 lang) {
  // Column widths start from the header labels, so a header fits even when every entry is shorter.
  // Widths are counted in bytes.
  size_t w[4] = {std::strlen(label(LABEL_KEYWORD, lang)), std::strlen(label(LABEL_INSTRUCTION, lang)),
                 std::strlen(label(LABEL_DEFAULT, lang)), std::strlen(label(LABEL_REQUIRED, lang))};
  for (u32 i = 0; i < count; ++i) {
    const mout_keyword& e = entries[i];
    const size_t len[4] = {strnlen(e.name, sizeof e.name), strnlen(e.instruction, sizeof e.instruction),
                           strnlen(e.dflt, sizeof e.dflt), strnlen(e.required, sizeof e.required)};
    for (int k = 0; k < 4; ++k) w[k] = len[k] > w[k] ? len[k] : w[k];
  }
  char fmt[64];
  // The doubled percent signs leave a row format with the widths filled in. With English labels
  // and shorter entries, w is 7, 11, 13, 20 and the result is "%-15s%-19s%-21s%-20s\n"; the rule
  // is then 75 dashes.
  std::snprintf(fmt, sizeof fmt, "%%-%ds%%-%ds%%-%ds%%-%ds\n", static_cast<int>(w[0] + 8), static_cast<int>(w[1] + 8),
                static_cast<int>(w[2] + 8), static_cast<int>(w[3]));
  size_t rule_len = (w[0] + 8) + (w[1] + 8) + (w[2] + 8) + w[3];
  if (rule_len > RULE_MAX) rule_len = RULE_MAX;
  char rule[RULE_MAX + 2];
  std::memset(rule, '-', rule_len);
  rule[rule_len] = '\n';
  rule[rule_len + 1] = '\0';

  i32 n = append(buf, "%s", rule);
  n += append(buf, fmt, label(LABEL_KEYWORD, lang), label(LABEL_INSTRUCTION, lang), label(LABEL_DEFAULT, lang),
              label(LABEL_REQUIRED, lang));
  n += append(buf, "%s", rule);
  for (u32 i = 0; i < count; ++i) {
    mout_keyword& e = entries[i];
    // Ends the name within its field before qz_strupr walks it. The caller's entries are changed:
    // their names stay in upper case.
    e.name[sizeof e.name - 1] = '\0';
    qz_strupr(e.name);
    n += append(buf, fmt, e.name, e.instruction, e.dflt, e.required);
  }
  n += append(buf, "%s", rule);
  return n;
}

// Takes text as GB18030 and returns the bytes stored in dst, without the NUL. A code page other
// than UTF-8 and BIG5 gets the bytes unconverted.
i32 mout_build_help_info_with_local(const char* text, char* dst, u32 cap, i32 code) {
  if (cap == 0) return 0;
  if (code == PG_UTF8) {
    convert(true, text, PG_GB18030, dst, cap - 1);
  } else if (code == PG_BIG5) {
    // BIG5 needs a pass through UTF-8, and the work buffer limits that middle text to HELP_WORK -
    // 1 bytes. If it cannot be had, dst becomes empty and 0 is returned.
    char* work = static_cast<char*>(os_malloc(HELP_WORK));
    if (work == nullptr) {
      dst[0] = '\0';
      return 0;
    }
    convert(true, text, PG_GB18030, work, HELP_WORK - 1);
    convert(false, work, PG_BIG5, dst, cap - 1);
    os_free(work);
  } else {
    std::snprintf(dst, cap, "%s", text);
  }
  return static_cast<i32>(std::strlen(dst));
}

void mout_show_help_info_with_local(const char* text, i32 code) {
  // Shows nothing when the buffer cannot be had; converted text beyond HELP_WORK - 1 bytes is cut.
  char* buf = static_cast<char*>(os_malloc(HELP_WORK));
  if (buf == nullptr) return;
  mout_build_help_info_with_local(text, buf, HELP_WORK, code);
  // Printed through "%s" so that a percent sign in the help text is not taken as a format.
  aq_printf_inner("%s", buf);
  os_free(buf);
  qz_fflush(1);
  std::fflush(stdout);
}

// Per-session error stack: pushes, the wire form and the text renderings.
//
// Invariant: every text of a stack lies in its text area, is NUL-terminated
// and at most QZERR_STK_TEXT_MAX bytes long, and text_used stays below
// QZERR_STK_TEXT_SIZE.  Work space for conversions is a fixed buffer, or
// the OS allocator for long formats; when that fails the text is kept
// unconverted.
#include "err/qzerr_stk.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "charset/code_page.h"
#include "elog/elog.h"
#include "err/qzerr_internal.h"
#include "os/os_mem.h"
#include "os/qz_rd.h"
#include "qz/errcodes.h"

namespace {

constexpr u32 TEXT_ROOM = QZERR_STK_TEXT_SIZE - 1;  // bytes of the area in use at most
constexpr u32 TEXT_BUF = QZERR_STK_TEXT_MAX + 1;    // a formatted text and its NUL
constexpr u32 DUMP_NAME_MAX = 2048;
constexpr u32 RULE_LEN = 72;  // a rule line with its line end
constexpr u32 SCRATCH_STACK = 1024;

qzerr_stk* stack_of(qzenv* env) { return env != nullptr ? env->err_stk : nullptr; }

bool same_name(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : "") == 0; }

void empty_stack(qzerr_stk* s) {
  s->n = 0;
  s->text_used = 0;
}

// A full stack starts over with the next entry.
void start_over_when_full(qzerr_stk* s) {
  if (s->n > QZERR_STK_MAX - 1) empty_stack(s);
}

// Adds an entry; the text, when given and when the area has room, is copied.
void add_entry(qzerr_stk* s, i32 code, const char* func, u8 type, const char* text) {
  start_over_when_full(s);
  if (s->n == 0 || s->entries[s->n - 1].code != code) elog_try_report_qzerr(code, func);
  qzerr_stk_entry& e = s->entries[s->n];
  e.func = func;
  e.code = code;
  e.type = type;
  e.text = nullptr;
  if (text != nullptr) {
    const size_t len = std::strlen(text);
    if (s->text_used + len + 1 <= TEXT_ROOM) {
      char* at = s->text + s->text_used;
      std::memcpy(at, text, len + 1);
      e.text = at;
      s->text_used = static_cast<u16>(s->text_used + len + 1);
    }
  }
  ++s->n;
}

bool has_text_entry(const qzerr_stk* s, i32 code) {
  for (u32 i = 0; i < s->n; ++i) {
    if (s->entries[i].code == code && s->entries[i].text != nullptr) return true;
  }
  return false;
}

const char* stored_text(const qzerr_inf* row, i32 lang) {
  if (lang == QZ_LANG_CN) return row->cn_stored ? row->cn_stored : row->cn;
  if (lang == QZ_LANG_CNT_HK) return row->tw_stored ? row->tw_stored : row->tw;
  return row->en;
}

// Work space of n bytes: on the stack up to SCRATCH_STACK, else from the OS
// allocator (get() is null when that fails).
class scratch {
 public:
  explicit scratch(u64 n) : ptr(n <= SCRATCH_STACK ? local : static_cast<char*>(os_malloc(n))), bytes(n) {}
  ~scratch() {
    if (ptr != local) os_free(ptr);
  }
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  char* get() const { return ptr; }
  u32 size() const { return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(bytes); }

 private:
  char local[SCRATCH_STACK];
  char* ptr;
  u64 bytes;
};

// text in code page `from` to UTF-8 in w (sized 4 x its length + 1); the
// text itself when it cannot be converted.
const char* to_utf8(const char* text, i32 from, scratch* w) {
  u32 len = 0;
  if (w->get() == nullptr || other_to_ucvt(text, from, w->get(), w->size(), &len) != 0) return text;
  return w->get();
}

// UTF-8 text to the stack's code page in w (sized 2 x its length + 1); the
// text itself when it cannot be converted.
const char* to_local(qzenv* env, const char* text, i32 code_page, scratch* w) {
  if (w->get() == nullptr || ucvt_to_local(env, text, w->get(), code_page) != 0) return text;
  return w->get();
}

// An entry's text as the stack shows it: in the stack's code page when
// the language is not English; w must outlive the result.
const char* shown_text(qzenv* env, const qzerr_stk* s, const char* text, scratch* w) {
  if (s->lang == QZ_LANG_EN || s->code_page == PG_UTF8) return text;
  return to_local(env, text, s->code_page, w);
}

// fmt formatted with ap into out (TEXT_BUF bytes).
void vformat(char* out, const char* fmt, va_list ap) {
  std::vsnprintf(out, TEXT_BUF, fmt, ap);
}

// The catalogue text of row in the stack's language, formatted with ap and
// in UTF-8, into out (TEXT_BUF bytes).
void catalogue_text(const qzerr_stk* s, const qzerr_inf* row, va_list ap, char* out) {
  const char* stored = stored_text(row, s->lang);
  if (s->code_page != PG_UTF8) {
    // Formatted in the stored encoding, then converted and cut.
    char local[TEXT_BUF];
    vformat(local, stored, ap);
    scratch w(4 * static_cast<u64>(std::strlen(local)) + 1);
    const char* utf = to_utf8(local, PG_GB18030, &w);
    std::snprintf(out, TEXT_BUF, "%s", utf);
  } else if (s->lang == QZ_LANG_EN) {
    // English as stored, at most TEXT_BUF bytes of it.
    char fmt[TEXT_BUF + 1];
    const size_t n = strnlen(stored, TEXT_BUF);
    std::memcpy(fmt, stored, n);
    fmt[n] = '\0';
    vformat(out, fmt, ap);
  } else {
    scratch w(4 * static_cast<u64>(std::strlen(stored)) + 1);
    vformat(out, to_utf8(stored, PG_GB18030, &w), ap);
  }
}

// A caller's format, converted to UTF-8 first when the stack's language
// and code page are both other than UTF-8 and English, formatted into out.
void caller_text(const qzerr_stk* s, const char* fmt, va_list ap, char* out) {
  if (s->lang != QZ_LANG_EN && s->code_page != PG_UTF8) {
    scratch w(4 * static_cast<u64>(std::strlen(fmt)) + 1);
    vformat(out, to_utf8(fmt, s->code_page, &w), ap);
  } else {
    vformat(out, fmt, ap);
  }
}

// Bounded text writer: never writes past cap bytes and keeps a NUL.
struct bounded_out {
  char* buf;
  u32 cap;
  u32 pos;
  u32 left() const { return cap - pos; }
  void put(const char* text, u32 len) {
    if (cap == 0) return;
    const u32 n = len < cap - 1 - pos ? len : cap - 1 - pos;
    std::memcpy(buf + pos, text, n);
    pos += n;
    buf[pos] = '\0';
  }
  void put(const char* text) { put(text, static_cast<u32>(std::strlen(text))); }
  void put_rule(u32 width) {
    char rule[RULE_LEN];
    const u32 n = width < RULE_LEN ? width : RULE_LEN;
    std::memset(rule, '=', n);
    put(rule, n);
  }
};

void wr16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
void wr32(u8* p, i32 v) {
  const u32 u = static_cast<u32>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(u >> (8 * i));
}

i32 report_v(qzenv* env, i32 type, i32 code, const char* func, const char* fmt, va_list ap) {
  if (code == EC_BACKUP_OR_RESTORE_SUBPROCESS_IS || code == EC_NOTIFY_STOP_PROCESS_WHILE_BACKUP_OR) return code;
  qzerr_stk* s = stack_of(env);
  if (s == nullptr || !qzerr_sys_is_inited()) return code;
  if (code != 0 && has_text_entry(s, code)) return code;
  char text[TEXT_BUF];
  if (fmt == nullptr) {
    const qzerr_inf* row = qz_err::own_row(code);
    if (!qz_err::row_has_text(row)) {
      add_entry(s, code, func, static_cast<u8>(type), nullptr);
      return code;
    }
    catalogue_text(s, row, ap, text);
  } else {
    caller_text(s, fmt, ap, text);
  }
  add_entry(s, code, func, static_cast<u8>(type), text);
  return code;
}

template <typename T>
i32 report_numbers(qzenv* env, i32 type, i32 code, const char* func, i32 count, va_list ap,
                   char* (*set)(char*, T)) {
  char slots[3][QZERR_INT_SLOT] = {"", "", ""};
  const i32 n = count < 0 ? 0 : count > 3 ? 3 : count;
  for (i32 i = 0; i < n; ++i) set(slots[i], static_cast<T>(va_arg(ap, T)));
  // Two more empty texts keep a catalogue text of five "%s" in bounds.
  return qzerr_report_ex(env, type, code, func, nullptr, slots[0], slots[1], slots[2], "", "");
}

// One encoded entry, as read through the bounded reader.
struct wire_entry {
  i32 code;
  u16 name_len;
  const u8* name;
  u8 type;
  u16 text_len;
  const u8* text;
};

bool read_entry(qz_rd* rd, wire_entry* e) {
  return qz_rd_i32(rd, &e->code) && qz_rd_u16(rd, &e->name_len) && qz_rd_view(rd, e->name_len, &e->name) &&
         qz_rd_u8(rd, &e->type) && qz_rd_u16(rd, &e->text_len) && qz_rd_view(rd, e->text_len, &e->text);
}

// Pushes one decoded entry: its name is copied into the text area, its text
// cut to QZERR_STK_TEXT_MAX bytes.  False when the area has no room.
bool push_decoded(qzerr_stk* s, const wire_entry& e) {
  const u32 n = e.name_len;
  const u32 m = e.text_len;
  const u32 m_cut = m > QZERR_STK_TEXT_MAX ? QZERR_STK_TEXT_MAX : m;
  const u32 need = (n ? n + 1 : 0) + (m ? m_cut + 1 : 0);
  start_over_when_full(s);
  if (s->text_used + need >= QZERR_STK_TEXT_SIZE) return false;
  const char* func = nullptr;
  if (n) {
    char* at = s->text + s->text_used;
    std::memcpy(at, e.name, n);
    at[n] = '\0';
    s->text_used = static_cast<u16>(s->text_used + n + 1);
    func = at;
  }
  char body[TEXT_BUF];
  if (m) {
    std::memcpy(body, e.text, m_cut);
    body[m_cut] = '\0';
  }
  add_entry(s, e.code, func, e.type, m ? body : nullptr);
  return true;
}

// The length of the wire form at buf as its own count and lengths declare
// it.  Only for the exported decoder, whose caller vouches for the form.
u32 declared_wire_len(const u8* buf) {
  u32 off = 1;
  for (u32 i = 0; i < buf[0]; ++i) {
    u16 n = 0, m = 0;
    qz_rd head = qz_rd_make(buf + off + 4, 2);
    qz_rd_u16(&head, &n);
    qz_rd tail = qz_rd_make(buf + off + 7 + n, 2);
    qz_rd_u16(&tail, &m);
    off += QZERR_STK_WIRE_HEAD + n + m;
  }
  return off;
}

}  // namespace

const char* qzerr_get_type_str(i32 type) {
  switch (type) {
    case QZERR_TYPE_SBT: return "SBT";
    case QZERR_TYPE_MML: return "MML";
    case QZERR_TYPE_QZAP: return "QZAP";
    case QZERR_TYPE_RMAN: return "RMAN";
    case QZERR_TYPE_QZ: return "QZ";
    default: return "UNKNOWN";
  }
}

void qzerr_stk_init_ex(qzenv* env, qzerr_stk* stk, i32 attach) {
  empty_stack(stk);
  stk->text[0] = '\0';
  stk->code_page = 0;
  stk->lang = QZ_LANG_EN;
  if (attach != 0 && env != nullptr) env->err_stk = stk;
}

void qzerr_stk_set_locale(qzenv* env, i32 lang, i32 code_page) {
  if (qzerr_stk* s = stack_of(env)) {
    s->lang = lang;
    s->code_page = code_page;
  }
}

i32 qzerr_stk_get_lang(qzenv* env) {
  const qzerr_stk* s = stack_of(env);
  return s ? s->lang : QZ_LANG_EN;
}

void qzerr_stk_clear(qzenv* env) {
  if (qzerr_stk* s = stack_of(env)) empty_stack(s);
}

void qzerr_stk_push(qzenv* env, i32 code, const char* func, i32 type) {
  qzerr_stk* s = stack_of(env);
  if (s == nullptr || !qzerr_sys_is_inited()) return;
  if (s->n > 0 && s->entries[s->n - 1].code == code) {
    if (same_name(s->entries[s->n - 1].func, func)) return;
    add_entry(s, code, func, static_cast<u8>(type), nullptr);
    return;
  }
  const qzerr_inf* row = qzerr_lookup(code);
  if (row != nullptr && row->n_args == 0) {
    qzerr_report_ex(env, type, code, func, nullptr);
  } else {
    add_entry(s, code, func, static_cast<u8>(type), nullptr);
  }
}

i32 qzerr_report_ex(qzenv* env, i32 type, i32 code, const char* func, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  report_v(env, type, code, func, fmt, ap);
  va_end(ap);
  return code;
}

i32 qzerr_report_int_ex(qzenv* env, i32 type, i32 code, const char* func, i32 count, ...) {
  va_list ap;
  va_start(ap, count);
  report_numbers<i32>(env, type, code, func, count, ap, qzerr_set_int);
  va_end(ap);
  return code;
}

i32 qzerr_report_ulint_ex(qzenv* env, i32 type, i32 code, const char* func, i32 count, ...) {
  va_list ap;
  va_start(ap, count);
  report_numbers<u32>(env, type, code, func, count, ap, qzerr_set_ulint);
  va_end(ap);
  return code;
}

void qzerr_stk_push_ex2(qzenv* env, qzerr_stk* other) {
  const qzerr_stk* s = stack_of(env);
  if (s == nullptr || other == nullptr || s == other) return;
  for (u32 i = 0; i < s->n; ++i) {
    const qzerr_stk_entry& e = s->entries[i];
    add_entry(other, e.code, e.func, e.type, e.text);
  }
}

// ---- wire form ---------------------------------------------------------------------------

u32 qzerr_stk_encode(qzenv* env, u8* buf, u32 cap) {
  if (cap == 0) return 0;
  qzerr_stk* s = stack_of(env);
  buf[0] = 0;
  if (s == nullptr) return 1;
  u32 off = 1;
  u8 written = 0;
  for (u32 i = 0; i < s->n; ++i) {
    const qzerr_stk_entry& e = s->entries[i];
    const u32 n = e.func ? static_cast<u32>(strnlen(e.func, 0xFFFF)) : 0;
    const u32 m = e.text ? static_cast<u32>(std::strlen(e.text)) : 0;
    if (static_cast<u64>(off) + QZERR_STK_WIRE_HEAD + n + m > cap) break;
    wr32(buf + off, e.code);
    wr16(buf + off + 4, static_cast<u16>(n));
    if (n) std::memcpy(buf + off + 6, e.func, n);
    buf[off + 6 + n] = e.type;
    wr16(buf + off + 7 + n, static_cast<u16>(m));
    if (m) std::memcpy(buf + off + 9 + n, e.text, m);
    off += QZERR_STK_WIRE_HEAD + n + m;
    ++written;
  }
  buf[0] = written;
  empty_stack(s);
  return off;
}

void qzerr_stk_push_ex_low(qzenv* env, const u8* buf, u32 len, i32 flag) {
  qzerr_stk* s = stack_of(env);
  if (flag == 0 || s == nullptr || buf == nullptr) return;
  qz_rd rd = qz_rd_make(buf, len);
  u8 count = 0;
  if (!qz_rd_u8(&rd, &count)) return;
  for (u32 i = 0; i < count; ++i) {
    wire_entry e;
    if (!read_entry(&rd, &e) || !push_decoded(s, e)) return;
  }
}

void qzerr_stk_push_ex(qzenv* env, const u8* buf, i32 flag) {
  if (flag == 0 || buf == nullptr || stack_of(env) == nullptr) return;
  qzerr_stk_push_ex_low(env, buf, declared_wire_len(buf), flag);
}

// ---- texts ---------------------------------------------------------------------------------

void qzerr_stk_get_err_desc(qzenv* env, i32 code, char* dst, u32 cap) {
  dst[0] = '\0';
  if (!qzerr_sys_is_inited()) return;
  const qzerr_stk* s = stack_of(env);
  const i32 lang = s ? s->lang : qz_err::process_lang();
  if (s != nullptr) {
    for (u32 i = 0; i < s->n; ++i) {
      const qzerr_stk_entry& e = s->entries[i];
      if (e.text == nullptr) continue;
      const bool sbt = code >= QZERR_SBT_CODE_FIRST && code <= QZERR_SBT_CODE_LAST && e.type == QZERR_TYPE_SBT;
      if (e.code != code && !sbt) continue;
      scratch w(2 * static_cast<u64>(std::strlen(e.text)) + 1);
      const char* t = shown_text(env, s, e.text, &w);
      const size_t tl = std::strlen(t);
      const size_t n = tl < cap ? tl : cap;
      std::memcpy(dst, t, n);
      dst[n] = '\0';
      return;
    }
  }
  const qzerr_inf* row = qzerr_lookup(code);
  if (row != nullptr && !qz_err::row_has_text(row)) row = qzerr_lookup(EC_UNDEFINED_EXCEPTION);
  if (row == nullptr) return;
  const char* t = stored_text(row, lang);
  u32 n = 0;
  for (size_t i = 0; t[i] != '\0' && n < cap; ++i) {
    if (t[i] == '%') {
      if (t[i + 1] == '\0') break;
      ++i;
      continue;
    }
    dst[n++] = t[i];
  }
  dst[n] = '\0';
}

u32 qzerr_stk_dump(qzenv* env, char* buf, u32 cap) {
  if (cap == 0) return 0;
  buf[0] = '\0';
  const qzerr_stk* s = stack_of(env);
  if (s == nullptr) return 0;
  bounded_out out{buf, cap, 0};
  for (u32 i = 0; i < s->n; ++i) {
    const qzerr_stk_entry& e = s->entries[i];
    if (e.func == nullptr) continue;
    const u32 nl = static_cast<u32>(strnlen(e.func, DUMP_NAME_MAX));
    if (nl + 30 >= out.left()) break;
    char line[DUMP_NAME_MAX + 64];
    const int k = std::snprintf(line, sizeof line, i == 0 ? "\t%u# [%d] %.*s" : "\n\t%u# [%d] %.*s", i, e.code,
                                static_cast<int>(nl), e.func);
    out.put(line, static_cast<u32>(k));
  }
  return out.pos;
}

u32 qzerr_stk_format(qzenv* env, char* buf, u32 cap) {
  if (cap == 0) return 0;
  buf[0] = '\0';
  const qzerr_stk* s = stack_of(env);
  if (s == nullptr || s->n == 0) return 0;
  bounded_out out{buf, cap, 0};
  out.put_rule(30);
  out.put("Error Stack");
  out.put_rule(30);
  out.put("\n", 1);
  for (u32 i = 0; i < s->n; ++i) {
    const qzerr_stk_entry& e = s->entries[i];
    if (e.text == nullptr) continue;
    scratch w(2 * static_cast<u64>(std::strlen(e.text)) + 1);
    const char* t = shown_text(env, s, e.text, &w);
    const u64 tl = std::strlen(t);
    const char* word = qzerr_get_type_str(e.type);
    const u32 wl = static_cast<u32>(std::strlen(word));
    if (tl + wl + 80 >= out.left()) break;
    char head[64];
    const int k = e.code != 0 ? std::snprintf(head, sizeof head, "%s[%d]:", word, e.code)
                              : std::snprintf(head, sizeof head, "%s:", word);
    // The line must leave room for the closing rule and the NUL.
    if (static_cast<u64>(k) + tl + 1 + RULE_LEN + 1 > out.left()) break;
    out.put(head, static_cast<u32>(k));
    out.put(t, static_cast<u32>(tl));
    out.put("\n", 1);
  }
  out.put_rule(RULE_LEN - 1);
  out.put("\n", 1);
  return out.pos;
}

// Per-session error stack.
#include "err/qzerr_stk.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "charset/code_page.h"
#include "elog/elog.h"
#include "err/qzerr.h"
#include "err/qzerr_internal.h"

namespace {

constexpr i32 kLangEn = 1;
constexpr u32 kTextRoom = QZERR_STK_TEXT_SIZE - 1;  // bytes of the area in use at most
constexpr u32 kWireHead = 9;                        // fixed bytes of an encoded entry
constexpr u32 kDumpNameMax = 2048;
constexpr u32 kRuleLen = 72;  // a rule line with its line end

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
    if (s->text_used + len + 1 <= kTextRoom) {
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
  if (lang == 0) return row->cn_stored ? row->cn_stored : row->cn;
  if (lang == 2) return row->tw_stored ? row->tw_stored : row->tw;
  return row->en;
}

// GB18030 text to UTF-8; the text itself when it cannot be converted.
std::string to_utf8(const char* text) {
  std::vector<char> out(4 * std::strlen(text) + 1);
  u32 len = 0;
  if (other_to_ucvt(text, PG_GB18030, out.data(), static_cast<u32>(out.size()), &len) != 0) return text;
  return std::string(out.data(), len);
}

// UTF-8 text to the stack's code page; the text itself when it cannot be
// converted.
std::string to_local(qzenv* env, const char* text, i32 code_page) {
  std::vector<char> out(2 * std::strlen(text) + 1);
  if (ucvt_to_local(env, text, out.data(), code_page) != 0) return text;
  return std::string(out.data());
}

// An entry's text as the stack shows it: in the stack's code page when
// the language is not English.
std::string shown_text(qzenv* env, const qzerr_stk* s, const char* text) {
  return s->lang != kLangEn && s->code_page != PG_UTF8 ? to_local(env, text, s->code_page) : std::string(text);
}

std::string vformat(const char* fmt, va_list ap) {
  char buf[QZERR_STK_TEXT_MAX + 1];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}

// Bounded text writer: never writes past cap bytes and keeps a NUL.
struct Out {
  char* buf;
  u32 cap;
  u32 pos = 0;
  u32 left() const { return cap - pos; }
  void put(const char* text, u32 len) {
    if (cap == 0) return;
    const u32 n = len < cap - 1 - pos ? len : cap - 1 - pos;
    std::memcpy(buf + pos, text, n);
    pos += n;
    buf[pos] = '\0';
  }
  void put(const std::string& s) { put(s.data(), static_cast<u32>(s.size())); }
};

u16 rd16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
i32 rd32(const u8* p) {
  return static_cast<i32>(static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
                          (static_cast<u32>(p[3]) << 24));
}
void wr16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
void wr32(u8* p, i32 v) {
  const u32 u = static_cast<u32>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(u >> (8 * i));
}

i32 report_v(qzenv* env, i32 type, i32 code, const char* func, const char* fmt, va_list ap) {
  if (code == 610 || code == -8067) return code;
  qzerr_stk* s = stack_of(env);
  if (s == nullptr || !qzerr_sys_is_inited()) return code;
  if (code != 0 && has_text_entry(s, code)) return code;
  std::string text;
  if (fmt == nullptr) {
    const qzerr_inf* row = qz_err::own_row(code);
    if (!qz_err::row_has_text(row)) {
      add_entry(s, code, func, static_cast<u8>(type), nullptr);
      return code;
    }
    const char* stored = stored_text(row, s->lang);
    if (s->code_page != PG_UTF8) {
      text = to_utf8(vformat(stored, ap).c_str());
    } else {
      const std::string utf = s->lang == kLangEn ? std::string(stored, strnlen(stored, QZERR_STK_TEXT_MAX + 1))
                                                 : to_utf8(stored);
      text = vformat(utf.c_str(), ap);
    }
  } else if (s->lang != kLangEn && s->code_page != PG_UTF8) {
    std::vector<char> utf(4 * std::strlen(fmt) + 1);
    u32 len = 0;
    const bool ok = other_to_ucvt(fmt, s->code_page, utf.data(), static_cast<u32>(utf.size()), &len) == 0;
    text = vformat(ok ? utf.data() : fmt, ap);
  } else {
    text = vformat(fmt, ap);
  }
  if (text.size() > QZERR_STK_TEXT_MAX) text.resize(QZERR_STK_TEXT_MAX);
  add_entry(s, code, func, static_cast<u8>(type), text.c_str());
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
  stk->lang = kLangEn;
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
  return s ? s->lang : kLangEn;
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
    if (static_cast<u64>(off) + kWireHead + n + m > cap) break;
    wr32(buf + off, e.code);
    wr16(buf + off + 4, static_cast<u16>(n));
    if (n) std::memcpy(buf + off + 6, e.func, n);
    buf[off + 6 + n] = e.type;
    wr16(buf + off + 7 + n, static_cast<u16>(m));
    if (m) std::memcpy(buf + off + 9 + n, e.text, m);
    off += kWireHead + n + m;
    ++written;
  }
  buf[0] = written;
  empty_stack(s);
  return off;
}

void qzerr_stk_push_ex(qzenv* env, const u8* buf, u32 len, i32 flag) {
  qzerr_stk* s = stack_of(env);
  if (flag == 0 || s == nullptr || buf == nullptr || len == 0) return;
  const u32 count = buf[0];
  u32 off = 1;
  for (u32 i = 0; i < count; ++i) {
    if (len - off < kWireHead) return;
    const i32 code = rd32(buf + off);
    const u32 n = rd16(buf + off + 4);
    if (len - off - kWireHead < n) return;
    const u8 type = buf[off + 6 + n];
    const u32 m = rd16(buf + off + 7 + n);
    if (len - off - kWireHead - n < m) return;
    const u8* name = buf + off + 6;
    const u8* text = buf + off + 9 + n;
    off += kWireHead + n + m;

    const u32 m_cut = m > QZERR_STK_TEXT_MAX ? QZERR_STK_TEXT_MAX : m;
    const u32 need = (n ? n + 1 : 0) + (m ? m_cut + 1 : 0);
    start_over_when_full(s);
    if (s->text_used + need >= QZERR_STK_TEXT_SIZE) return;
    const char* func = nullptr;
    if (n) {
      char* at = s->text + s->text_used;
      std::memcpy(at, name, n);
      at[n] = '\0';
      s->text_used = static_cast<u16>(s->text_used + n + 1);
      func = at;
    }
    char body[QZERR_STK_TEXT_MAX + 1];
    if (m) {
      std::memcpy(body, text, m_cut);
      body[m_cut] = '\0';
    }
    add_entry(s, code, func, type, m ? body : nullptr);
  }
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
      if (e.code != code && !(code >= -10035 && code <= -10000 && e.type == QZERR_TYPE_SBT)) continue;
      const std::string t = shown_text(env, s, e.text);
      const size_t n = t.size() < cap ? t.size() : cap;
      std::memcpy(dst, t.data(), n);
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
  Out out{buf, cap};
  for (u32 i = 0; i < s->n; ++i) {
    const qzerr_stk_entry& e = s->entries[i];
    if (e.func == nullptr) continue;
    const u32 nl = static_cast<u32>(strnlen(e.func, kDumpNameMax));
    if (nl + 30 >= out.left()) break;
    char line[kDumpNameMax + 64];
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
  Out out{buf, cap};
  const std::string eq30(30, '=');
  out.put(eq30 + "Error Stack" + eq30 + "\n");
  for (u32 i = 0; i < s->n; ++i) {
    const qzerr_stk_entry& e = s->entries[i];
    if (e.text == nullptr) continue;
    const std::string t = shown_text(env, s, e.text);
    const char* word = qzerr_get_type_str(e.type);
    const u32 wl = static_cast<u32>(std::strlen(word));
    if (t.size() + wl + 80 >= out.left()) break;
    char head[64];
    const int k = e.code != 0 ? std::snprintf(head, sizeof head, "%s[%d]:", word, e.code)
                              : std::snprintf(head, sizeof head, "%s:", word);
    // The line must leave room for the closing rule and the NUL.
    if (static_cast<u64>(k) + t.size() + 1 + kRuleLen + 1 > out.left()) break;
    out.put(head, static_cast<u32>(k));
    out.put(t);
    out.put("\n", 1);
  }
  out.put(std::string(71, '=') + "\n");
  return out.pos;
}

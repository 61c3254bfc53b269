// The process-wide default date-format models (one national and one
// English model for each of the five date and time kinds), and the
// conversion of percent-formats ("%Y-%m-%d") into format-model text.
//
// The defaults are set up and torn down by the host while no conversion
// uses them; qztime_fmt_get only reads and may run on any thread.
#include <cstring>

#include "calc/calc_var.h"
#include "calc/qztime.h"
#include "qz/datefmt.h"
#include "qz/mem.h"

// Holds the compiled default models in one table and, independently, turns percent-formats into
// model text. Index 0 is the heap the models are compiled into, 1 to 5 are the models for language
// 0, and 6 to 10 those for language 1. qztime_fmts_init must create the heap before it fills the
// slots, qztime_fmt_get picks an entry, and qztime_fmts_deinit frees the heap and clears the
// table.
void* global_ora_dfms[QZ_DFM_DEFAULT_SLOTS];

namespace {

constexpr i32 N_FMT = 5;
// Length without the terminator, so the destination of qztime_convert_fmt needs room for 76 bytes.
constexpr i32 CONVERT_MAX = 75;
constexpr u8 DEFAULT_FMT_TYPE = 5;

// The order is the slot order and must match the texts array in qztime_fmts_init.
const char* const DEFAULT_TEXTS[N_FMT] = {"DD-MON-YY", "HH12.MI.SS.FF AM", "DD-MON-YY HH12.MI.SS.FF AM",
                                          "DD-MON-YY HH12.MI.SS.FF AM TZH:TZM", "HH12.MI.SS.FF AM TZH:TZM"};

// A text that fails to parse yields a null model, not an error, so users of the table must expect
// null entries.
dfm* compile(qzenv* session, mem_heap* heap, const char* text, i32 lang, char decimal_char, u16 kind) {
  dfm* model = nullptr;
  const i32 rc = parse_date_fmt_prec_lang(session, text, heap, &model, lang, global_calc_var.char_code, DFM_NO_PREC,
                                          decimal_char, kind, DEFAULT_FMT_TYPE);
  return rc == 0 ? model : nullptr;
}

// Bounded builder of the converted text: stops growing past CONVERT_MAX.
struct out_text {
  char* buf;
  i32 n;
  bool over;
  void put(const char* p, i32 len) {
    // A piece is written whole or not at all. The flag sticks, so a shorter later piece cannot
    // slip in after a gap.
    if (over || n + len > CONVERT_MAX) {
      over = true;
      return;
    }
    std::memcpy(buf + n, p, static_cast<size_t>(len));
    n += len;
  }
  void quoted(const char* p, i32 len) {
    put("\"", 1);
    put(p, len);
    put("\"", 1);
  }
};

// Case matters: 'M' and 'm' give different elements. Null tells the caller to emit the character
// itself.
const char* percent_replacement(char c) {
  switch (c) {
    case '%': return "%";
    case 'D': return "DD4";
    case 'H': return "HH24";
    case 'I': return "HH12";
    case 'M': return "MONTH2";
    case 'S': return "SS";
    case 'T': return "hh24:mi:ss";
    case 'U': return "W1";
    case 'V': return "W3";
    case 'W': return "DAY2";
    case 'X': return "Y2";
    case 'Y': return "YYYY";
    case 'y': return "YY";
    case 's': return "SS";
    case 'u': return "W2";
    case 'w': return "D2";
    case 'a': return "DY2";
    case 'b': return "MON2";
    case 'c': return "MM2";
    case 'd': return "DD";
    case 'e': return "DD3";
    case 'f': return "FF6";
    case 'h': return "HH12";
    case 'i': return "MI";
    case 'j': return "DDD";
    case 'k': return "HHK";
    case 'l': return "HHL";
    case 'm': return "MM";
    case 'p': return "AM";
    case 'r': return "hh12:mi:ss AM";
    case 'v': return "W4";
    case 'x': return "Y3";
    default: return nullptr;
  }
}

}  // namespace

// Returns 0 even for a bad slot, a missing heap or a text that does not compile; the last two show
// up as null models. The table's former pointers are overwritten without being freed here.
i32 qztime_fmt_init(qzenv* session, const char* text, i32 slot, char decimal_char) {
  if (slot < 0 || slot >= N_FMT) return 0;
  auto* heap = static_cast<mem_heap*>(global_ora_dfms[0]);
  const u16 kind = qztime_get_fun_type_by_idx(slot);
  global_ora_dfms[slot + 1] = heap ? compile(session, heap, text, 0, decimal_char, kind) : nullptr;
  global_ora_dfms[slot + 6] = heap ? compile(session, heap, text, 1, decimal_char, kind) : nullptr;
  return 0;
}

// A null or empty text selects the built-in default for its slot. decimal_char is dereferenced, so
// it must not be null. Tear down before calling this again, because the heap pointer in index 0 is
// overwritten.
i32 qztime_fmts_init(qzenv* session, const char* date_text, const char* time_text, const char* ts_text,
                     const char* tstz_text, const char* ttz_text, const char* decimal_char) {
  global_ora_dfms[0] = mem_heap_create_low(session, nullptr, nullptr, 2048, nullptr, __FILE__, __LINE__, 0);
  const char* texts[N_FMT] = {date_text, time_text, ts_text, tstz_text, ttz_text};
  for (i32 i = 0; i < N_FMT; i++) {
    const char* t = texts[i] != nullptr && texts[i][0] != '\0' ? texts[i] : DEFAULT_TEXTS[i];
    qztime_fmt_init(session, t, i, *decimal_char);
  }
  return 0;
}

const dfm* qztime_fmt_get(i32 slot, i32 lang) {
  if (slot < 0 || slot >= N_FMT) return nullptr;
  // Masking bit 1 makes lang 1 and 3 choose the second set, and 0 and 2 the first.
  return static_cast<const dfm*>(global_ora_dfms[(lang & ~2) == 1 ? slot + 6 : slot + 1]);
}

// Pointers handed out by qztime_fmt_get are dead after this call.
void qztime_fmts_deinit(qzenv* session) {
  if (global_ora_dfms[0] != nullptr) mem_heap_free(session, static_cast<mem_heap*>(global_ora_dfms[0]));
  for (void*& p : global_ora_dfms) p = nullptr;
}

// Appends src[start, end) in double quotes at dst + *len. There is no bound check and no
// terminator: the caller provides end - start + 2 bytes and ends the string.
i32 qztime_copy_split(const char* src, char* dst, i32* len, i32 start, i32 end) {
  char* p = dst + *len;
  *p++ = '"';
  std::memcpy(p, src + start, static_cast<size_t>(end - start));
  p += end - start;
  *p++ = '"';
  *len = static_cast<i32>(p - dst);
  return 0;
}

// Returns the length, 0 for a null or empty source, or -1 when the result is too long, in which
// case dst may hold partial text without a terminator. "%Y-%m" becomes YYYY"-"MM and returns 9.
i32 qztime_convert_fmt(const char* src, char* dst) {
  dst[0] = '\0';
  if (src == nullptr || src[0] == '\0') return 0;
  out_text out{dst, 0, false};
  // lit marks the start of literal text not yet copied; it is flushed in quotes when a '%' or the
  // end is reached.
  i32 lit = 0, i = 0;
  for (; src[i] != '\0' && !out.over; i++) {
    if (src[i] != '%') continue;
    if (i > lit) out.quoted(src + lit, i - lit);
    if (src[i + 1] == '\0') {  // a final '%' is literal text
      out.quoted("%", 1);
      lit = i + 1;
      break;
    }
    const char c = src[i + 1];
    // An unknown letter is copied without quotes, so "%q" yields a bare q.
    const char* rep = percent_replacement(c);
    if (rep != nullptr) out.put(rep, static_cast<i32>(std::strlen(rep)));
    else out.put(&c, 1);
    // Steps over the letter, so the second sign of "%%" does not start a new element.
    i++;
    lit = i + 1;
  }
  const i32 end = static_cast<i32>(std::strlen(src));
  if (!out.over && end > lit) out.quoted(src + lit, end - lit);
  if (out.over) return -1;
  dst[out.n] = '\0';
  return out.n;
}

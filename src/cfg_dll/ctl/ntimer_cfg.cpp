// The timer file qztimer.ini: the process-wide timer list, the reader's
// callbacks, validation over the host's date services, run-time changes
// with a safe rewrite of the whole file, and the cluster timer message.
#include <fcntl.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ctl/ctl_text.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/ini_svc.h"
#include "qz/dbcfg.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"

namespace {

// Codes of the timer module (catalogue texts in the error catalogue).

// Rows of the timer keys in the key table of the sectioned files.
constexpr i32 ROW_TYPE = 68;
// These numbers index the shared key table, and ntimer_cfg_add_value accepts the whole span from
// 68 to 79, so they have to follow that table's order.
constexpr i32 ROW_MONTH_WEEK = 69;
constexpr i32 ROW_SUB = 70;
constexpr i32 ROW_MINUTE = 71;
constexpr i32 ROW_REPEAT = 72;
constexpr i32 ROW_START_TIME = 73;
constexpr i32 ROW_END_TIME = 74;
constexpr i32 ROW_START_DATE = 75;
// Row 76 has no constant: a text key in the span that matches none of the named rows is stored as
// the end date.
constexpr i32 ROW_NO_END = 77;
constexpr i32 ROW_DESCRIBE = 78;
constexpr i32 ROW_IS_VALID = 79;

// Typed views of the host's date services.
using dt_to_char_fn = i32 (*)(qzenv*, const void* conv, char* text, i32 zero);
using dt_unpack_fn = i32 (*)(const qztime* dt, void* conv);
using dt_from_char_fn = i32 (*)(qzenv*, const char* text, u32 len, qztime* dt);
using dt_cmp_fn = i32 (*)(const qztime* a, const qztime* b);
using dt_validate_fn = i32 (*)(qzenv*, const qztime* dt);
using dt_once_fn = i32 (*)(qzenv*, const qztime* start, const qztime* end, double day_fraction);
using repeat_check_fn = i32 (*)(qzenv*, const char* text, void* area, const qztime* start);

// The list is guarded by the mutex inside this record, which exists from ntimer_cfg_sys_init until
// ntimer_cfg_sys_destroy. The inited field becomes 1 only after a successful load.
ntimer_cfg_sys g_timer_cfg_sys;

// The scratch list a writer of this thread reads its own text into
// (ntimer_cfg_sys_write_to_file): the reader's callbacks fill it, without
// the module's mutex, which the writer's caller holds.
constinit thread_local ntimer_cfg_sys* t_scratch = nullptr;

// Searching and appending go through here; unlinking and freeing the module's list address the
// process record directly.
ntimer_cfg_sys& list_of() { return t_scratch != nullptr ? *t_scratch : g_timer_cfg_sys; }

// The module's mutex, unless the reader fills this thread's scratch list.
struct list_lock {
  // Decided once at construction, so the destructor releases exactly what the constructor took,
  // even if t_scratch changes in between.
  const bool held = t_scratch == nullptr;
  list_lock() {
    if (held) ntimer_cfg_sys_enter();
  }
  ~list_lock() {
    if (held) ntimer_cfg_sys_exit();
  }
  list_lock(const list_lock&) = delete;
  list_lock& operator=(const list_lock&) = delete;
};

// The host's parser reports success with a non-zero result, the reverse of its validation service,
// where 0 means a good value. A missing service counts as failure.
bool parse_time(qzenv* ctx, const char* text, qztime* out) {
  auto f = reinterpret_cast<dt_from_char_fn>(global_cfg_hook.dt_from_char);
  return f != nullptr && f(ctx, text, static_cast<u32>(std::strlen(text)), out) != 0;
}

// 1 when the host calls the value invalid (or cannot tell).
bool time_invalid(qzenv* ctx, const qztime* t) {
  auto f = reinterpret_cast<dt_validate_fn>(global_cfg_hook.dt_validate);
  return f == nullptr || f(ctx, t) != 0;
}

// The host's date-time text of a value; false without the services.
bool format_time(qzenv* ctx, const qztime* t, char* out, u32 cap) {
  auto unpack = reinterpret_cast<dt_unpack_fn>(global_cfg_hook.dt_unpack);
  auto to_char = reinterpret_cast<dt_to_char_fn>(global_cfg_hook.dt_to_char);
  out[0] = '\0';
  if (unpack == nullptr || to_char == nullptr) return false;
  // The host unpacks into this opaque area and formats from it. Both buffers start zeroed, so a
  // service that writes nothing yields an empty string.
  alignas(16) u8 conv[128] = {};
  char text[256] = {};
  (void)unpack(t, conv);
  (void)to_char(ctx, conv, text, 0);
  text[sizeof text - 1] = '\0';
  // The text is cut to fit cap with its terminator, so cap must be at least 1.
  const size_t n = strnlen(text, cap - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
  return true;
}

// The caller's head pointer still holds the freed address afterwards, so callers reset their list
// or clear the whole record.
void free_list(ntimer_cfg* t) {
  while (t != nullptr) {
    ntimer_cfg* next = t->next;
    ntimer_cfg_destroy(t);
    t = next;
  }
}

// Names are compared without regard to case, so Nightly and NIGHTLY are one timer. No lock is
// taken here; callers that change the list already hold it.
ntimer_cfg* find(const char* name) {
  if (name == nullptr) return nullptr;
  for (ntimer_cfg* t = list_of().first; t != nullptr; t = t->next)
    if (strcasecmp(t->name, name) == 0) return t;
  return nullptr;
}

// Adds at the tail, so timers keep the order of the file's sections, which the comparison of texts
// after a read-back depends on.
void append(ntimer_cfg* t) {
  ntimer_cfg_sys& s = list_of();
  t->next = nullptr;
  if (s.last == nullptr) {
    s.first = t;
  } else {
    s.last->next = t;
  }
  s.last = t;
  ++s.n_timer;
}

// Works on the process list only and frees nothing; the caller owns the timer afterwards.
void unlink_timer(ntimer_cfg* t) {
  ntimer_cfg* prev = nullptr;
  for (ntimer_cfg* p = g_timer_cfg_sys.first; p != nullptr; prev = p, p = p->next) {
    if (p != t) continue;
    if (prev == nullptr) {
      g_timer_cfg_sys.first = p->next;
    } else {
      prev->next = p->next;
    }
    if (g_timer_cfg_sys.last == p) g_timer_cfg_sys.last = prev;
    --g_timer_cfg_sys.n_timer;
    return;
  }
}

bool timer_path(qzenv* ctx, char* out, u32 cap) { return ctl_config_path(ctx, "qztimer.ini", out, cap); }

// Section and key callbacks of the generic reader (file kind 6).
i32 reader_section(qzenv* env, void*, const char* name, void** out, const char*) {
  // The timer is already in the list when its keys arrive. A bad key therefore leaves a partly
  // filled timer behind, which goes when the reader's caller drops the list.
  ntimer_cfg* t = nullptr;
  const i32 rc = ntimer_cfg_create(env, name, &t);
  *out = t;
  return rc;
}

i32 reader_key(qzenv* env, void*, void* cur, const char* key, const char* value, const char*) {
  return ntimer_cfg_add_value(env, static_cast<ntimer_cfg*>(cur), key, value);
}

// Checks the daily time window and the end date for types other than repeat and once. A minute
// interval of 0 skips all of it, the end date included.
i32 day_check(qzenv* ctx, ntimer_cfg* t) {
  if (t->minute_interval == 0) return 0;
  if (time_invalid(ctx, &t->end_time)) return EC_INVALID_TIMER_END_TIME;
  // Only the times of day are compared. Equal start and end times pass.
  if (qztime_time_cmp(&t->start_time, &t->end_time) > 0) return EC_INVALID_TIMER_START_TIME;
  if (t->no_end_date_flag != 0) return 0;
  if (time_invalid(ctx, &t->during_end_date)) return EC_INVALID_TIMER_END_DATE;
  auto cmp = reinterpret_cast<dt_cmp_fn>(global_cfg_hook.dt_cmp);
  // Without the host's comparison service the order of the two dates goes unchecked.
  if (cmp != nullptr && cmp(&t->during_start_date, &t->during_end_date) > 0) return EC_INVALID_TIMER_START_DATE;
  return 0;
}

// Adjusts the timer as well as checking it: the no-end flag is cleared, and an end time without a
// time part may become 23:59:59.
i32 once_check(qzenv* ctx, ntimer_cfg* t) {
  t->no_end_date_flag = 0;
  char text[128];
  (void)format_time(ctx, &t->end_time, text, sizeof text);
  // A blank separates date and time in the host's text, so its absence means there is no time of
  // day to use. An empty text, which format_time gives without its services, is treated in the
  // same way.
  if (std::strchr(text, ' ') == nullptr && !parse_time(ctx, "23:59:59", &t->end_time)) return EC_INVALID_TIMER_END_DATE;
  auto once = reinterpret_cast<dt_once_fn>(global_cfg_hook.dt_add_minutes);
  if (once == nullptr) return EC_INVALID_TIMER_END_DATE;
  // The last argument is one minute as a fraction of a day of 1440 minutes. The host's result is
  // returned unchanged.
  return once(ctx, &t->during_start_date, &t->during_end_date, 1.0 / 1440.0);
}

// A text that a line of the file holds and reads back unchanged.
bool line_text_ok(const char* s, u32 max, bool name) {
  // A null text is acceptable for an optional value but not for a name.
  if (s == nullptr) return !name;
  // Looking one byte past the limit shows that a text is too long without reading further: 128
  // bytes pass, and 129 are refused.
  const size_t n = strnlen(s, max + 1);
  if (n > max || (name && n == 0)) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (c == '\n' || c == '\r' || c == '#') return false;
    if (name && (c == '[' || c == ']' || c == ' ' || c == '\t')) return false;
  }
  // The reader of this file takes no quotes: blanks at the ends of a text
  // would be lost.
  return n == 0 || (s[0] != ' ' && s[0] != '\t' && s[n - 1] != ' ' && s[n - 1] != '\t');
}

// Whether an integer value of a timer key lies in the key's range, which
// the reader checks for every type (-803 refuses the whole file).
bool int_value_ok(i32 row, i64 v) {
  const other_ini_desc* d = ini_get_other_ini_info_by_index(static_cast<u32>(row));
  // The sign is tested before the casts, because a negative number would turn into a huge unsigned
  // one. The row must be a valid index, as the description is used without a test.
  return v >= 0 && static_cast<u64>(v) >= d->min && static_cast<u64>(v) <= d->max;
}

// An interval key's value: -1 is left out of the file, which reads back as
// -1; any other value must be in range.
bool interval_ok(i32 row, i16 v) { return v == -1 || int_value_ok(row, v); }

// Whether the reader gives the timer back as it is written: its name a
// section line's, its texts within what the reader takes (its values end
// at a '#', lose blanks at their ends, are at most 128 bytes), its integers
// within their keys' ranges.
bool timer_writable(const ntimer_cfg* t) {
  return cl::section_name_ok(t->name) && line_text_ok(t->repeat_interval, 128, false) &&
         line_text_ok(t->describe, 128, false) && int_value_ok(ROW_TYPE, t->type) &&
         interval_ok(ROW_MONTH_WEEK, t->month_week_interval) && interval_ok(ROW_SUB, t->sub_interval) &&
         interval_ok(ROW_MINUTE, t->minute_interval) && int_value_ok(ROW_NO_END, t->no_end_date_flag) &&
         int_value_ok(ROW_IS_VALID, t->is_valid);
}

// The whole text of the file (the caller frees it); -803 for a timer the
// reader would not give back (timer_writable).
i32 build_text(qzenv* ctx, const ntimer_cfg_sys& s, ctl_text* out) {
  // On failure the text built so far stays in out, and the caller frees it in either case.
  i32 rc = ctl_text_add(out, "#VelDor Database Timer Configuration file\n#this is comments\n\n");
  char when[128];
  for (const ntimer_cfg* t = s.first; t != nullptr && rc == 0; t = t->next) {
    if (!timer_writable(t)) return EC_INVALID_INI_CONFIG_VALUE;
    rc = ctl_text_addf(out, "[%s]\n", t->name);
    if (rc == 0) rc = ctl_text_addf(out, "\tTYPE                 = %d        \n", t->type);
    // Intervals of -1 are left out of the file. ntimer_cfg_init gives them that value before any
    // key is read, so leaving them out loses nothing.
    if (rc == 0 && t->month_week_interval != -1)
      rc = ctl_text_addf(out, "\tFREQ_MONTH_WEEK_INTERVAL        = %d        \n", t->month_week_interval);
    if (rc == 0 && t->sub_interval != -1)
      rc = ctl_text_addf(out, "\tFREQ_SUB_INTERVAL    = %d        \n", t->sub_interval);
    if (rc == 0 && t->minute_interval != -1)
      rc = ctl_text_addf(out, "\tFREQ_MINUTE_INTERVAL = %d        \n", t->minute_interval);
    if (rc == 0) rc = ctl_text_addf(out, "\tREPEAT_INTERVAL      = %s        \n", t->repeat_interval);
    if (rc != 0) break;
    (void)format_time(ctx, &t->start_time, when, sizeof when);
    // Only the time of day is written: 2000-01-01 08:30:00 gives the part from the blank on. A
    // text without a blank falls back to midnight.
    const char* blank = std::strchr(when, ' ');
    rc = ctl_text_addf(out, "\tSTART_TIME           = %s        \n", blank != nullptr ? blank : "00:00:00");
    (void)format_time(ctx, &t->end_time, when, sizeof when);
    // The fallback here is the last second of the day, so an end time without a time part covers
    // the whole day.
    blank = std::strchr(when, ' ');
    if (rc == 0)
      rc = ctl_text_addf(out, "\tEND_TIME             = %s        \n", blank != nullptr ? blank : "23:59:59");
    (void)format_time(ctx, &t->during_start_date, when, sizeof when);
    if (rc == 0)
      rc = ctl_text_addf(out, "\tDURING_START_DATE    = %s        \n",
                         std::strchr(when, ' ') != nullptr ? when : "2000-01-01 00:00:00");
    (void)format_time(ctx, &t->during_end_date, when, sizeof when);
    // With the no-end flag set, the far date is written whatever the timer holds, so the stored
    // end date does not survive a reload.
    if (rc == 0)
      rc = ctl_text_addf(out, "\tDURING_END_DATE      = %s        \n",
                         t->no_end_date_flag != 0 || std::strchr(when, ' ') == nullptr ? "9999-12-31 23:59:59" : when);
    if (rc == 0)
      rc = ctl_text_addf(out, "\tNO_END_DATE_FLAG     = %d        \n", static_cast<i32>(t->no_end_date_flag));
    if (rc == 0) rc = ctl_text_addf(out, "\tDESCRIBE             = %s        \n", t->describe);
    if (rc == 0) rc = ctl_text_addf(out, "\tIS_VALID             = %d        \n\n", static_cast<i32>(t->is_valid));
  }
  return rc;
}

// Writes the low byte first, so 0x0102 becomes 02 01. Bits above the sixteenth are dropped, which
// put32 relies on for its lower half.
void put16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
void put32(u8* p, u32 v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

}  // namespace

// ---- Timer records -------------------------------------------------------------

QZ_API i32 ntimer_cfg_malloc(void*, ntimer_cfg** out) {
  *out = static_cast<ntimer_cfg*>(calloc(1, sizeof(ntimer_cfg)));
  return *out == nullptr ? -503 : 0;
}

// Frees the record only. A timer that is in a list has to be unlinked first.
QZ_API void ntimer_cfg_destroy(ntimer_cfg* timer) {
  free(timer);
}

// Sets the values a section starts from, so a key missing from the file keeps its default. The
// zeroing leaves is_valid at 0, the closed state.
QZ_API void ntimer_cfg_init(qzenv* ctx, ntimer_cfg* timer, const char* name) {
  std::memset(timer, 0, sizeof *timer);
  ctl_copy_text(timer->name, name, sizeof timer->name);
  timer->type = 1;
  timer->month_week_interval = -1;
  timer->sub_interval = -1;
  timer->minute_interval = -1;
  // If the host cannot parse the default text, the result is ignored and the field normally stays
  // zero; validation decides later whether the value is acceptable.
  for (qztime* t : {&timer->start_time, &timer->end_time, &timer->during_start_date, &timer->during_end_date})
    (void)parse_time(ctx, "2000-1-1 00:00:00", t);
}

// ---- Module --------------------------------------------------------------------

QZ_API ntimer_cfg_sys* ntimer_cfg_sys_get(qzenv*) {
  // Hands out the record without locking it. Callers that walk or change the list must hold the
  // mutex, for instance by using ntimer_cfg_sys_open instead.
  return &g_timer_cfg_sys;
}

QZ_API void ntimer_cfg_sys_enter(void) {
  os_mutex2_enter(&g_timer_cfg_sys.mutex);
}

// Returns with the mutex held. The caller must release it with timer_cfg_sys_close or
// ntimer_cfg_sys_exit.
QZ_API ntimer_cfg_sys* ntimer_cfg_sys_open(void) {
  os_mutex2_enter(&g_timer_cfg_sys.mutex);
  return &g_timer_cfg_sys;
}

QZ_API void ntimer_cfg_sys_exit(void) {
  os_mutex2_exit(&g_timer_cfg_sys.mutex);
}

QZ_API void timer_cfg_sys_close(void) {
  os_mutex2_exit(&g_timer_cfg_sys.mutex);
}

QZ_API void ntimer_cfg_sys_destroy(void) {
  // A module that was not initialised has no mutex to free, so the call is harmless after a failed
  // set-up or a second tear-down.
  if (g_timer_cfg_sys.inited == 0) return;
  g_timer_cfg_sys.inited = 0;
  // The list goes before the mutex, and the record is zeroed last so that a later initialisation
  // starts afresh. No other thread may be using the module at this point.
  free_list(g_timer_cfg_sys.first);
  (void)os_mutex2_free(&g_timer_cfg_sys.mutex);
  std::memset(&g_timer_cfg_sys, 0, sizeof g_timer_cfg_sys);
}

// Creates the module's state and loads the file; check set to 1 also validates each timer. A
// repeated call after success does nothing.
QZ_API i32 ntimer_cfg_sys_init(qzenv* ctx, i32 check) {
  if (g_timer_cfg_sys.inited == 1) return 0;
  std::memset(&g_timer_cfg_sys, 0, sizeof g_timer_cfg_sys);
  (void)os_mutex2_create(&g_timer_cfg_sys.mutex);
  os_mutex2_set_level(&g_timer_cfg_sys.mutex, -51);
  char path[600];
  os_handle h = -1;
  if (timer_path(ctx, path, sizeof path)) {
    // A missing file is created empty, which means no timers. The handle only proves that the file
    // can be reached; it is closed again because the reader opens the file by path.
    h = os_file_open_normal(path);
    if (h < 0) h = os_file_create_normal(path);
  }
  if (h < 0) {
    (void)os_mutex2_free(&g_timer_cfg_sys.mutex);
    return EC_CAN_NOT_ACCESS_INI_FILE;
  }
  (void)os_file_close_normal(h);
  // NTIMER_REGISTRATION installs the same pair. Setting it here makes the read independent of
  // whether that object has been constructed.
  g_ini_svc.other[6] = ini_other_handlers{reader_section, reader_key};
  i32 rc = ini_read_other_info_for_posix(ctx, path, 6);
  if (rc >= 0 && check == 1) {
    for (ntimer_cfg* t = g_timer_cfg_sys.first; t != nullptr; t = t->next) {
      rc = ntimer_cfg_validate(ctx, t);
      if (rc != 0) {
        unlink_timer(t);
        ntimer_cfg_destroy(t);
        // The loop has to stop here, since its step would read the next pointer of the freed
        // timer.
        break;
      }
    }
  }
  if (rc != 0) {
    // One bad timer or line discards the whole list, good timers included. With the record zeroed,
    // inited is 0 and the set-up can be tried again.
    free_list(g_timer_cfg_sys.first);
    (void)os_mutex2_free(&g_timer_cfg_sys.mutex);
    std::memset(&g_timer_cfg_sys, 0, sizeof g_timer_cfg_sys);
    return rc;
  }
  g_timer_cfg_sys.inited = 1;
  return 0;
}

// Validates the loaded timers after the load. The first bad one tears down the whole module, mutex
// included, so it must be initialised again before further use.
QZ_API i32 ntimer_cfg_sys_check(qzenv* ctx) {
  for (ntimer_cfg* t = g_timer_cfg_sys.first; t != nullptr; t = t->next) {
    const i32 rc = ntimer_cfg_validate(ctx, t);
    if (rc == 0) continue;
    unlink_timer(t);
    ntimer_cfg_destroy(t);
    ntimer_cfg_sys_destroy();
    return rc;
  }
  return 0;
}

QZ_API i32 ntimer_cfg_create(qzenv* ctx, const char* name, ntimer_cfg** out) {
  *out = nullptr;
  // The search and the append share one lock, so two threads cannot both add the same name. The
  // new timer belongs to the list; *out only refers to it.
  const list_lock lk;
  i32 rc = 0;
  if (find(name) != nullptr) {
    rc = EC_TIMER_EXIST;
  } else if (ntimer_cfg_malloc(nullptr, out) != 0) {
    rc = -503;
  } else {
    ntimer_cfg_init(ctx, *out, name);
    append(*out);
  }
  return rc;
}

QZ_API i32 ntimer_cfg_add_value(qzenv* ctx, ntimer_cfg* timer, const char* key, const char* value) {
  // A key without a current timer means that no section has created one, so the file is refused as
  // a whole.
  if (timer == nullptr) {
    (void)aq_fprintf_inner(stderr, "Invalid [timer_name] or the file contains unrecognized characters!\n");
    return EC_INVALID_INI_FILE;
  }
  // Exactly 128 bytes are allowed, the same limit that line_text_ok applies before a text is
  // written.
  if (value == nullptr || strnlen(value, 129) > 128) return EC_INVALID_INI_CONFIG_VALUE;
  const list_lock lk;
  i32 rc = 0;
  const i32 row = ini_get_other_ini_array_index(key);
  if (row < ROW_TYPE || row > ROW_IS_VALID) {
    rc = EC_INVALID_INI_CONFIG_PARAMETER;
  } else if (ini_get_other_ini_info_by_index(static_cast<u32>(row))->type == 0) {
    char num[130];
    ctl_copy_text(num, value, sizeof num);
    char* end = nullptr;
    // Base 0 makes strtoul read 0x10 as 16 and 010 as 8, provided that ini_is_integer lets such
    // forms through.
    const unsigned long v = ini_is_integer(num) == 1 ? std::strtoul(num, &end, 0) : 0;
    // The cast to i64 turns a wrapped negative back into one: -5 comes out of strtoul as a huge
    // number, becomes -5 again on 64-bit systems and fails the range check.
    if (ini_is_integer(num) != 1 || !int_value_ok(row, static_cast<i64>(v))) {
      rc = EC_INVALID_INI_CONFIG_VALUE;
    } else {
      switch (row) {
        case ROW_TYPE:
          timer->type = static_cast<i16>(v);
          break;
        case ROW_MONTH_WEEK:
          timer->month_week_interval = static_cast<i16>(v);
          break;
        case ROW_SUB:
          timer->sub_interval = static_cast<i16>(v);
          break;
        case ROW_MINUTE:
          timer->minute_interval = static_cast<i16>(v);
          break;
        case ROW_NO_END:
          timer->no_end_date_flag = static_cast<u32>(v);
          break;
        default:
          // The one integer row that is left in the accepted span is the validity flag.
          timer->is_valid = static_cast<u32>(v);
          break;
      }
    }
  } else if (row == ROW_REPEAT) {
    ctl_copy_text(timer->repeat_interval, value, sizeof timer->repeat_interval);
  } else if (row == ROW_DESCRIBE) {
    ctl_copy_text(timer->describe, value, sizeof timer->describe);
  } else {
    qztime* dst = row == ROW_START_TIME   ? &timer->start_time
                  : row == ROW_END_TIME   ? &timer->end_time
                  : row == ROW_START_DATE ? &timer->during_start_date
                                          : &timer->during_end_date;
    if (!parse_time(ctx, value, dst)) rc = EC_INVALID_INI_CONFIG_VALUE;
  }
  return rc;
}

// Takes no lock. The pointer stays good only while the timer is in the list, so a caller that
// keeps it must hold the mutex.
QZ_API ntimer_cfg* ntimer_cfg_find_by_name(const char* name) {
  return find(name);
}

// Checks a timer and may change it: a repeat timer's parse area is handed to the host's check, and
// once_check can alter the flag and the end time. It takes no lock and works on a timer outside
// the list too.
QZ_API i32 ntimer_cfg_validate(qzenv* ctx, ntimer_cfg* t) {
  if (time_invalid(ctx, &t->start_time)) return EC_INVALID_TIMER_START_TIME;
  if (time_invalid(ctx, &t->during_start_date)) return EC_INVALID_TIMER_START_DATE;
  // A repeat timer is described by its text alone, so its intervals and flags are not looked at.
  // Without the host's check the text is accepted as it is.
  if (t->type == NTIMER_TYPE_REPEAT) {
    auto check = reinterpret_cast<repeat_check_fn>(global_cfg_hook.timer_check);
    if (check == nullptr) return 0;
    if (t->repeat_interval[0] == '\0' || check(ctx, t->repeat_interval, t->repeat_parse, &t->during_start_date) < 0)
      return EC_INVALID_REPEAT_INTERVAL_OF_TIMER;
    return 0;
  }
  if (t->type < 1 || t->type > 9) return EC_INVALID_TIMER_TYPE;
  // The cast turns a negative interval into a large number: -1 becomes 65535 and fails the upper
  // limits below. Types other than repeat therefore need both of these intervals set.
  const u32 sub = static_cast<u16>(t->sub_interval);
  const u32 minute = static_cast<u16>(t->minute_interval);
  const i32 mw = t->month_week_interval;
  // A once timer ignores the month or week interval, so it is handled before that range check.
  if (t->type == NTIMER_TYPE_ONCE) {
    if (sub > 127) return EC_INVALID_DAY_INTERVAL;
    if (minute > 1440 || t->no_end_date_flag > 1) return EC_INVALID_TIMER_CONFIG_PARAMETERS;
    return once_check(ctx, t);
  }
  if (mw < 1 || mw > 100) return EC_INVALID_MONTH_OR_WEEK_INTERVAL;
  if (sub > 127) return EC_INVALID_DAY_INTERVAL;
  if (minute > 1440) return EC_INVALID_TIMER_CONFIG_PARAMETERS;
  if ((t->type == 3 || t->type >= 5) && (sub < 1 || sub > 127)) return EC_INVALID_TIMER_CONFIG_PARAMETERS;
  if (t->no_end_date_flag > 1) return EC_INVALID_TIMER_CONFIG_PARAMETERS;
  bool ok = true;
  // Narrows the sub-interval by type: 31 passes for a day of the month and 32 does not, while the
  // types handled by the default branch take 1 to 7.
  switch (t->type) {
    case NTIMER_TYPE_DAILY:
      ok = mw > 0;
      break;
    case NTIMER_TYPE_WEEKLY:
      ok = mw >= 1 && mw <= 100 && sub > 0;
      break;
    case NTIMER_TYPE_MONTH_DAY:
      ok = mw >= 1 && mw <= 100 && sub >= 1 && sub <= 31;
      break;
    default:
      ok = mw <= 100 && sub >= 1 && sub <= 7;
      break;
  }
  if (!ok) return EC_INVALID_TIMER_CONFIG_PARAMETERS;
  return day_check(ctx, t);
}

namespace {

// The read-back of the file's new text: the reader's walk into a scratch
// list, whose text must be the very one.
struct timer_readback {
  // The context, path and built text are borrowed from the writer and must outlive this object.
  // The scratch list is owned and is emptied by rb_drop.
  qzenv* ctx;
  const char* path;
  const ctl_text* built;
  ntimer_cfg_sys scratch;
};

i32 rb_read(const void* data, u32 len, void* arg) {
  auto* c = static_cast<timer_readback*>(arg);
  t_scratch = &c->scratch;
  // The walk runs the same section and key callbacks as the real load; t_scratch sends their
  // timers into the scratch list.
  const i32 rc = ini_other_walk(c->ctx, c->path, static_cast<const char*>(data), len, 6, &c->scratch);
  t_scratch = nullptr;
  // A positive result of the walk counts as success here; only negative codes stop the write.
  return rc < 0 ? rc : 0;
}

// Texts are compared, not records. A timer whose stored end date is hidden by the no-end flag
// still matches, because both texts carry the far date.
i32 rb_same(void* arg) {
  auto* c = static_cast<timer_readback*>(arg);
  return ctl_text_rebuilds_same(*c->built, [c](ctl_text* out) { return build_text(c->ctx, c->scratch, out); });
}

void rb_drop(void* arg) {
  auto* c = static_cast<timer_readback*>(arg);
  // The scratch list is passed in directly, so unlike the load this needs no t_scratch.
  free_list(c->scratch.first);
  c->scratch = ntimer_cfg_sys{};
}

}  // namespace

// The caller must hold the module's mutex, as adding, dropping and switching a timer do; nothing
// is locked here. The text is built in full first, so an unwritable timer leaves the file alone.
QZ_API i32 ntimer_cfg_sys_write_to_file(qzenv* ctx) {
  ctl_text text{nullptr, 0, 0};
  i32 rc = build_text(ctx, g_timer_cfg_sys, &text);
  if (rc == 0) {
    char path[600];
    if (timer_path(ctx, path, sizeof path)) {
      timer_readback c{ctx, path, &text, ntimer_cfg_sys{}};
      const cfg_readback rb{"ntimer_cfg_sys_write_to_file", rb_read, rb_same, rb_drop, &c};
      rc = cfg_verified_replace(path, text.data == nullptr ? "" : text.data, text.len, rb, ctl_text_store, nullptr);
    } else {
      rc = EC_FILE_PATH_NAME_TOO_LONG;
    }
  }
  // The read-back points at this text, so it can be freed only after the replacement has returned.
  ctl_text_free(&text);
  return rc;
}

// Builds and checks the timer privately, then joins it to the list and rewrites the file under the
// mutex. On success *out refers to a timer the list owns.
QZ_API i32 ntimer_cfg_add_timer(qzenv* ctx, ntimer_cfg** out, const char* name, i16 type, i16 month_week_interval,
                                i16 sub_interval, i16 minute_interval, const char* repeat_interval,
                                const qztime* start_time, const qztime* end_time, const qztime* during_start_date,
                                const qztime* during_end_date, u32 no_end_date_flag, const char* describe,
                                u32 is_valid) {
  *out = nullptr;
  // What is written must read back: a name is one word of a section
  // line, texts stay on their line and within what the reader takes.
  if (!line_text_ok(name, 128, true) || !line_text_ok(repeat_interval, 128, false) ||
      !line_text_ok(describe, 128, false))
    return EC_INVALID_INI_CONFIG_VALUE;
  ntimer_cfg* t = nullptr;
  if (ntimer_cfg_malloc(nullptr, &t) != 0) return -503;
  ctl_copy_text(t->name, name, sizeof t->name);
  t->type = type;
  t->month_week_interval = month_week_interval;
  t->sub_interval = sub_interval;
  t->minute_interval = minute_interval;
  ctl_copy_text(t->repeat_interval, repeat_interval, sizeof t->repeat_interval);
  // A time that is not given stays all zero, and the validation that follows decides whether the
  // host accepts it.
  if (start_time != nullptr) t->start_time = *start_time;
  if (end_time != nullptr) t->end_time = *end_time;
  if (during_start_date != nullptr) t->during_start_date = *during_start_date;
  if (during_end_date != nullptr) t->during_end_date = *during_end_date;
  t->no_end_date_flag = no_end_date_flag;
  ctl_copy_text(t->describe, describe, sizeof t->describe);
  t->is_valid = is_valid;
  i32 rc = ntimer_cfg_validate(ctx, t);
  // Validation leaves some integers of some types unchecked: a timer the
  // file would not give back is refused before it joins the list.
  if (rc == 0 && !timer_writable(t)) rc = EC_INVALID_INI_CONFIG_VALUE;
  if (rc != 0) {
    ntimer_cfg_destroy(t);
    return rc;
  }
  // From here to the exit the name check, the append and the rewrite form one step, so another
  // thread can neither add the same name nor change the list while it is being written.
  ntimer_cfg_sys_enter();
  if (find(name) != nullptr) {
    ntimer_cfg_sys_exit();
    ntimer_cfg_destroy(t);
    return EC_TIMER_EXIST;
  }
  append(t);
  // A failed write does not take the timer out again: it stays in the list, and *out is set along
  // with the error code.
  rc = ntimer_cfg_sys_write_to_file(ctx);
  ntimer_cfg_sys_exit();
  *out = t;
  return rc;
}

// The timer leaves memory before the file is rewritten, and a failed write does not bring it back.
QZ_API i32 ntimer_cfg_drop(qzenv* ctx, const char* name) {
  ntimer_cfg_sys_enter();
  ntimer_cfg* t = find(name);
  if (t == nullptr) {
    ntimer_cfg_sys_exit();
    return EC_TIMER_NOT_EXIST;
  }
  unlink_timer(t);
  ntimer_cfg_destroy(t);
  const i32 rc = ntimer_cfg_sys_write_to_file(ctx);
  ntimer_cfg_sys_exit();
  return rc;
}

// Shared by opening and closing. Asking for the state the timer already has returns a code of its
// own and skips the rewrite.
static i32 set_valid(qzenv* ctx, const char* name, u32 v) {
  ntimer_cfg_sys_enter();
  ntimer_cfg* t = find(name);
  i32 rc = 0;
  if (t == nullptr) {
    rc = EC_TIMER_NOT_EXIST;
  } else if (t->is_valid == v) {
    rc = v == 1 ? EC_TIMER_IS_OPENED : EC_TIMER_IS_CLOSED;
  } else {
    // The new state remains in memory even if the write below fails.
    t->is_valid = v;
    rc = ntimer_cfg_sys_write_to_file(ctx);
  }
  ntimer_cfg_sys_exit();
  return rc;
}

QZ_API i32 ntimer_cfg_open_timer_cfg(qzenv* ctx, const char* name) {
  return set_valid(ctx, name, 1);
}

QZ_API i32 ntimer_cfg_close_timer_cfg(qzenv* ctx, const char* name) {
  return set_valid(ctx, name, 0);
}

// Empties the list in memory only. The file, the mutex and the inited state stay, so timers can be
// added afterwards.
QZ_API void ntimer_cfg_clear(void) {
  ntimer_cfg_sys_enter();
  free_list(g_timer_cfg_sys.first);
  g_timer_cfg_sys.first = nullptr;
  g_timer_cfg_sys.last = nullptr;
  g_timer_cfg_sys.n_timer = 0;
  ntimer_cfg_sys_exit();
}

// The size must match what ntimer_build_timer_msg_for_qzx writes: 2 bytes of count, then per timer
// 64 fixed bytes, three 2-byte lengths and the texts. One timer named t1 without other texts needs
// 2 + 70 + 2 = 74.
QZ_API u32 ntimer_calc_timer_for_qzx(const ntimer_cfg_sys* sys) {
  u32 n = 2;
  for (const ntimer_cfg* t = sys->first; t != nullptr; t = t->next)
    n += 70u + static_cast<u32>(strnlen(t->name, 128) + strnlen(t->describe, 128) +
                                strnlen(t->repeat_interval, NTIMER_REPEAT_SIZE - 1));
  return n;
}

QZ_API u32 ntimer_build_timer_msg_for_qzx(qzenv* ctx, u8** out) {
  // Held over both sizing and filling, as a timer added in between would run past the end of the
  // message.
  ntimer_cfg_sys_enter();
  const u32 len = ntimer_calc_timer_for_qzx(&g_timer_cfg_sys);
  u8* msg = static_cast<u8*>(mem_malloc_ex(ctx, len, __FILE__, __LINE__));
  if (msg == nullptr) {
    ntimer_cfg_sys_exit();
    qz_sys_halt("ntimer_build_timer_msg_for_qzx, alloc msg failed!", 0);
  }
  u8* p = msg;
  // The count takes 16 bits, and the texts after it carry their own lengths and no terminators.
  put16(p, g_timer_cfg_sys.n_timer);
  p += 2;
  for (const ntimer_cfg* t = g_timer_cfg_sys.first; t != nullptr; t = t->next) {
    const u32 n = static_cast<u32>(strnlen(t->name, 128));
    put16(p, n);
    std::memcpy(p + 2, t->name, n);
    p += 2 + n;
    // The fixed part is 64 bytes: type at 0, three 32-bit intervals at 2, 6 and 10, four times of
    // 12 bytes from 14 to 61, and the two flags at 62 and 63.
    put16(p, static_cast<u16>(t->type));
    // Widening through i32 keeps the sign, so an interval of -1 is sent as four FF bytes.
    put32(p + 2, static_cast<u32>(static_cast<i32>(t->sub_interval)));
    put32(p + 6, static_cast<u32>(static_cast<i32>(t->month_week_interval)));
    put32(p + 10, static_cast<u32>(static_cast<i32>(t->minute_interval)));
    // The times are copied as they lie in memory, so the receiver must use the same layout for
    // them.
    std::memcpy(p + 14, &t->start_time, 12);
    std::memcpy(p + 26, &t->end_time, 12);
    std::memcpy(p + 38, &t->during_start_date, 12);
    std::memcpy(p + 50, &t->during_end_date, 12);
    p[62] = static_cast<u8>(t->no_end_date_flag);
    p[63] = static_cast<u8>(t->is_valid);
    p += 64;
    const u32 d = static_cast<u32>(strnlen(t->describe, 128));
    put16(p, d);
    std::memcpy(p + 2, t->describe, d);
    p += 2 + d;
    // The length limit has to be the one used in the size calculation, or the text could overrun
    // the message.
    const u32 r = static_cast<u32>(strnlen(t->repeat_interval, NTIMER_REPEAT_SIZE - 1));
    put16(p, r);
    std::memcpy(p + 2, t->repeat_interval, r);
    p += 2 + r;
  }
  ntimer_cfg_sys_exit();
  *out = msg;
  // The message now belongs to the caller, who has to release it with the memory module it came
  // from.
  return len;
}

// ---- Registration with the parameter-file code ---------------------------------

namespace {

i32 reg_timer_check(qzenv* env) {
  return ntimer_cfg_sys_check(env);
}

// Timers: the start-up steps and the reader's callbacks of file kind 6.
struct ntimer_registration {
  // Fills the slots through which the parameter-file code reaches this module, so that code needs
  // no direct call to these functions.
  ntimer_registration() {
    g_ini_svc.timer_init = ntimer_cfg_sys_init;
    g_ini_svc.timer_check = reg_timer_check;
    g_ini_svc.timer_destroy = ntimer_cfg_sys_destroy;
    g_ini_svc.other[6] = ini_other_handlers{reader_section, reader_key};
  }
};
// Exists only for its constructor, which runs during static initialisation.
const ntimer_registration NTIMER_REGISTRATION;

}  // namespace

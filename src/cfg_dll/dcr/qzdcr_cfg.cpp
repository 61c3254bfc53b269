// The registry daemon's file "qzdcr.ini": its keys read into the
// process record, the value queries with their defaults, the start
// commands' restart types, the text writer, the server's semaphore path
// and the connection of the file layer to this node's ASM server.
#include <limits.h>
#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "cfg_dll/ini_seam.h"
#include "cfg_dll/ini_svc.h"
#include "qz/dcrcfg.h"
#include "qz/elog.h"
#include "qz/err.h"
#include "qz/ini.h"
#include "qz/util.h"

// Keeps one process-wide settings record and holds the code that fills, checks, queries and prints
// it. Initialisation resets the record to unset marks, has the ini reader run with the handlers
// registered at load time, which pass each key to the range and text checks, and then derives the
// restart types. The queries turn unset marks into defaults, while the writer compares against the
// same marks to decide which lines to print. The path helpers and the ASM connection use the
// loaded registry path, so initialisation must come before them unless the caller passes registry
// paths itself.
qzdcr_cfg qzdcr_cfg_sys = {};

namespace {

// Used both as the slot the handlers are registered in and as the kind passed to the reader, so
// the two stay in step.
constexpr u32 FILE_KIND = 21;
// The first and last catalogue rows accepted here; they must match R_PATH and R_MAX_RBL_POWER, the
// ends of the enum below.
constexpr u32 ROW_FIRST = 88;
constexpr u32 ROW_LAST = 113;
constexpr size_t TEXT_LIMIT = 256;
constexpr size_t CMD_LIMIT = 512;
constexpr size_t LINK_IP_LIMIT = 64;
// Has several roles: an integer text that is refused, the unset mark of auto_open_check, the
// answer for an unknown row, and a port argument that means "take it from the ini".
constexpr u32 ALL_ONES = 0xFFFFFFFFu;
constexpr u32 MAX_PATHS = 8;
constexpr u32 REAL_PATH_ROOM = 4096;

// The values are catalogue indexes counted up from 88, so the order must follow the catalogue. A
// name inserted in the middle shifts every later row.
enum row : u32 {
  R_PATH = 88, R_MAL_PATH, R_SEQNO, R_AUTO_OPEN_CHECK, R_ASM_RESTART_INTERVAL, R_DB_RESTART_INTERVAL,
  R_ASM_STARTUP_CMD, R_DB_STARTUP_CMD, R_ASM_MAX_FILE_OPEN, R_MESSAGE_CHECK, R_IPC_CONTROL, R_ASM_TRACE_LEVEL,
  R_DB_NREAD_CHECK, R_QZSTUB_KEY, R_NEED_PRE_LOAD, R_AU_PRE_LOAD_NUM, R_AUTO_RBL_TIME, R_LINK_CHECK_IP,
  R_CSS_PORT, R_ASM_PORT, R_CHECK_CSS_ACTIVE, R_CRASH_CHECK_OPT_COUNT, R_ASM_TRIM, R_QZX_RELOCATE_MAXTIME,
  R_QZX_RESTART_MAXTIME, R_MAX_RBL_POWER
};

#define SAY(...) aq_fprintf_inner(stderr, __VA_ARGS__)

// The whole field is rewritten: a key given twice leaves nothing of the
// first value behind the second.
void copy_text(char* dst, size_t room, const char* src) {
  // Stops at room - 1, so the memset below has at least one byte to clear and the field always
  // ends in a terminator. Longer text is cut without an error.
  const size_t n = strnlen(src, room - 1);
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, room - n);
}

// Gives each field a mark that tells "not in the file" from a real setting. The trace level and
// the two ports have 0 as their mark, from the memset. The same marks are tested in
// qzdcr_cfg_get_value and in the line table of write_text, so a changed mark must be changed there
// too.
void set_unset(qzdcr_cfg* c) {
  std::memset(c, 0, sizeof *c);
  c->seqno = 255;
  c->auto_open_check = ALL_ONES;
  c->asm_restart_interval = -1;
  c->asm_max_file_open = -1;
  c->db_restart_interval = -1;
  c->message_check = 255;
  c->ipc_control = -1;
  c->db_nread_check = 255;
  c->need_pre_load = 255;
  c->au_pre_load_num = 0xFFFF;
  c->qzstub_key = -1;
  c->auto_rbl_time = -1;
  c->asm_trim = -1;
  c->check_css_active = 255;
  c->crash_check_opt_count = -1;
  c->relocate_maxtime = -1;
  c->restart_maxtime = -1;
  c->max_rbl_power = -1;
}

// The value of an integer key's text: automatic base into 32 bits; a text
// longer than 10 characters, or of 10 that lies above the largest value a
// range admits, reads as all ones.
u32 int_value(const char* text) {
  const size_t n = std::strlen(text);
  if (n > 10) return ALL_ONES;
  // Both texts compared have 10 characters, so their string order is their numeric order:
  // "4294967295" sorts above "4294967294" and is refused, while "4294967294" goes on to strtoul.
  // Hex ignores case so that "0xffffffff" and "0XFFFFFFFF" are treated alike.
  if (n == 10) {
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex ? strcasecmp(text, "0xFFFFFFFE") > 0 : std::strcmp(text, "4294967294") > 0) return ALL_ONES;
  }
  // Base 0 lets the prefix decide: "0x10" gives 16, "10" gives 10, and a leading zero means octal,
  // so "010" gives 8.
  return static_cast<u32>(std::strtoul(text, nullptr, 0));
}

// The field of an integer row and its width.
struct int_field {
  void* p;
  u32 width;  // 1, 2 or 4 bytes
};

// Maps a row to the address and width that field_get and field_set work through. The width must
// equal the member's size, as nothing else guards the write. Text rows and unknown rows give a
// null pointer and width 0.
int_field field_of(qzdcr_cfg* c, u32 r) {
  switch (r) {
    case R_SEQNO: return {&c->seqno, 1};
    case R_AUTO_OPEN_CHECK: return {&c->auto_open_check, 4};
    case R_ASM_RESTART_INTERVAL: return {&c->asm_restart_interval, 4};
    case R_DB_RESTART_INTERVAL: return {&c->db_restart_interval, 4};
    case R_ASM_MAX_FILE_OPEN: return {&c->asm_max_file_open, 4};
    case R_MESSAGE_CHECK: return {&c->message_check, 4};
    case R_IPC_CONTROL: return {&c->ipc_control, 4};
    case R_ASM_TRACE_LEVEL: return {&c->asm_trace_level, 4};
    case R_DB_NREAD_CHECK: return {&c->db_nread_check, 4};
    case R_QZSTUB_KEY: return {&c->qzstub_key, 4};
    case R_NEED_PRE_LOAD: return {&c->need_pre_load, 4};
    case R_AU_PRE_LOAD_NUM: return {&c->au_pre_load_num, 2};
    case R_AUTO_RBL_TIME: return {&c->auto_rbl_time, 4};
    case R_CSS_PORT: return {&c->css_port, 2};
    case R_ASM_PORT: return {&c->asm_port, 2};
    case R_ASM_TRIM: return {&c->asm_trim, 4};
    case R_CHECK_CSS_ACTIVE: return {&c->check_css_active, 4};
    case R_CRASH_CHECK_OPT_COUNT: return {&c->crash_check_opt_count, 4};
    case R_QZX_RELOCATE_MAXTIME: return {&c->relocate_maxtime, 4};
    case R_QZX_RESTART_MAXTIME: return {&c->restart_maxtime, 4};
    case R_MAX_RBL_POWER: return {&c->max_rbl_power, 4};
    default: return {nullptr, 0};
  }
}

// Reads signed members as their bit pattern, so a 4-byte field holding -1 comes back as
// 0xFFFFFFFF.
u32 field_get(const int_field& f) {
  switch (f.width) {
    case 1: return *static_cast<const u8*>(f.p);
    case 2: return *static_cast<const u16*>(f.p);
    case 4: return *static_cast<const u32*>(f.p);
    default: return ALL_ONES;
  }
}

// Narrow fields keep the low bits only, so the value must have passed int_row_ok first. Width 0
// writes nothing.
void field_set(const int_field& f, u32 v) {
  switch (f.width) {
    case 1: *static_cast<u8*>(f.p) = static_cast<u8>(v); break;
    case 2: *static_cast<u16*>(f.p) = static_cast<u16>(v); break;
    case 4: *static_cast<u32*>(f.p) = v; break;
    default: break;
  }
}

// Whether the reader stores `v` read for integer row `r` (of range d): a
// value in the row's range, any value for QZDCR_DB_NREAD_CHECK, also
// QZDCR_ASM_TRACE_HIDDEN for the trace level.
bool int_row_ok(u32 r, const other_ini_desc* d, u32 v) {
  return r == R_DB_NREAD_CHECK || (r == R_ASM_TRACE_LEVEL && v == QZDCR_ASM_TRACE_HIDDEN) ||
         (v >= d->min && v <= d->max);
}

// The refusal text of an integer row.
void say_range(u32 r, const other_ini_desc* d, u32 v) {
  const int lo = static_cast<int>(d->min);
  const int hi = static_cast<int>(d->max);
  // Several texts carry their bounds as fixed words and not from the descriptor, so a range
  // changed in the catalogue needs its message changed here as well.
  switch (r) {
    case R_SEQNO: SAY("QZDCR_SEQNO must between 0 and 15!\n"); break;
    // Printed as long long because an upper bound above 2147483647 would come out negative through
    // the int copy in hi.
    case R_AUTO_OPEN_CHECK:
      SAY("QZDCR_AUTO_OPEN_CHECK must between %d and %lld!\n", lo, static_cast<long long>(d->max));
      break;
    case R_ASM_RESTART_INTERVAL: SAY("QZDCR_ASM_RESTART_INTERVAL must between 0 and 86400!\n"); break;
    case R_DB_RESTART_INTERVAL: SAY("QZDCR_DB_RESTART_INTERVAL must between 0 and 86400!\n"); break;
    case R_AUTO_RBL_TIME: SAY("QZDCR_AUTO_RBL_TIME must between 0 and 86400!\n"); break;
    case R_CSS_PORT: SAY("QZDCR_CSS_PORT %d is invalid!\n", static_cast<int>(v)); break;
    case R_ASM_PORT: SAY("QZDCR_ASM_PORT %d is invalid!\n", static_cast<int>(v)); break;
    default: SAY("%s must between %d and %d!\n", d->name, lo, hi); break;
  }
}

// Stores one text row and returns 0, -803 for a refused value, or -802 for a row that has no text
// field. A refused value leaves the field and its given flag as they were.
i32 store_text(qzdcr_cfg* c, u32 r, const char* value, size_t len) {
  // A value of blanks only (or empty: a comment right after '=') sets
  // nothing, as a line the writer would drop on the next write.
  if (value[std::strspn(value, " \t")] == '\0') return 0;
  switch (r) {
    case R_PATH:
      // The check belongs to a hook: without one installed no registry path is accepted, and a
      // hook result of 0 refuses the path.
      if (global_cfg_hook.dcr_path_check == nullptr || global_cfg_hook.dcr_path_check(value) == 0) {
        SAY("QZDCR_PATH can't be same!\n");
        return -803;
      }
      copy_text(c->dcr_path, sizeof c->dcr_path, value);
      return 0;
    case R_MAL_PATH:
      copy_text(c->mal_path, sizeof c->mal_path, value);
      // The flag, not the text, decides whether the writer prints this row.
      c->mal_path_given = 1;
      return 0;
    case R_LINK_CHECK_IP:
      copy_text(c->link_check_ip, LINK_IP_LIMIT + 1, value);
      c->link_check_ip_given = 1;
      return 0;
    case R_ASM_STARTUP_CMD:
    case R_DB_STARTUP_CMD: {
      const bool is_asm = r == R_ASM_STARTUP_CMD;
      // Start commands skip the general 256-character limit of qzdcr_cfg_add_value, so their own
      // limit is applied here: 512 characters pass, 513 are refused.
      if (len > CMD_LIMIT) {
        SAY(is_asm ? "QZDCR_ASM_STARTUP_CMD is longer than max_ini_length!\n"
                   : "QZDCR_DB_STARTUP_CMD is longer than max_ini_length!\n");
        return -803;
      }
      // Both commands are run by the daemon: both pass the command filter.
      if (utl_validate_and_filter(value) != 1) {
        SAY(is_asm ? "QZDCR_ASM_STARTUP_CMD is invalidate!\n" : "QZDCR_DB_STARTUP_CMD is invalidate!\n");
        return -803;
      }
      // With the length checked above, CMD_LIMIT + 1 bytes hold the command and its terminator, so
      // nothing is cut.
      copy_text(is_asm ? c->asm_startup_cmd : c->db_startup_cmd, CMD_LIMIT + 1, value);
      (is_asm ? c->asm_startup_cmd_given : c->db_startup_cmd_given) = 1;
      return 0;
    }
    default: return -802;
  }
}

i32 svc_section(qzenv*, void*, const char*, void** out, const char*) {
  if (out != nullptr) *out = nullptr;
  return -803;  // the file has no sections
}
// The context arguments go unused because there is only one record, the global one.
i32 svc_key(qzenv*, void*, void*, const char* key, const char* value, const char*) {
  return qzdcr_cfg_add_value(key, value);
}

i32 seam_inited(void) { return qzdcr_cfg_sys_is_inited(); }
// The cast turns 0xFFFFFFFF, the answer for an unknown row, into -1.
i32 seam_value(u32 key) { return static_cast<i32>(qzdcr_cfg_get_value(key)); }
const char* seam_str(u32 key) { return qzdcr_cfg_get_str_value(key); }

// Runs when the program or library is loaded, before main, so the ini layer can reach this code
// without an explicit setup call.
__attribute__((constructor)) void register_qzdcr_cfg(void) {
  g_ini_svc.other[FILE_KIND] = {svc_section, svc_key};
  g_ini_seam.dcr_cfg_inited = seam_inited;
  g_ini_seam.dcr_cfg_value = seam_value;
  g_ini_seam.dcr_cfg_str_value = seam_str;
}

bool contains(const char* hay, const char* needle) { return std::strstr(hay, needle) != nullptr; }

// The writer's line of one row: the row's template with the value.
struct text_out {
  char* p;
  size_t room;  // 0: unbounded
  size_t at;
  // Stays set once a piece does not fit, so later and shorter pieces cannot slip in after a gap.
  bool over;
};

void emit(text_out* o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void emit(text_out* o, const char* fmt, ...) {
  if (o->over) return;
  va_list ap;
  va_start(ap, fmt);
  const size_t left = o->room == 0 ? SIZE_MAX - o->at : o->room - o->at;
  const int n = std::vsnprintf(o->p + o->at, left, fmt, ap);
  va_end(ap);
  // A result equal to the space left is already too long, because the terminator needs a byte:
  // with 6 bytes left, 5 characters fit and 6 do not.
  if (n < 0 || static_cast<size_t>(n) >= left) {
    o->over = true;
    // Cuts off the partly written piece, so the buffer ends after the last one that fitted whole.
    if (o->room != 0) o->p[o->at] = '\0';
    return;
  }
  o->at += static_cast<size_t>(n);
}

// Wraps the text in single quotes and doubles those inside: it's becomes 'it''s'. A text made only
// of quotes needs 2 * length + 3 bytes, which is the size emit_row reserves for CMD_LIMIT
// characters.
void quote_into(char* out, const char* t) {
  size_t k = 0;
  out[k++] = '\'';
  for (; *t != '\0'; ++t) {
    if (*t == '\'') out[k++] = '\'';
    out[k++] = *t;
  }
  out[k++] = '\'';
  out[k] = '\0';
}

// An integer row's line template with its "%d" made "%u".
void line_as_unsigned(const char* tmpl, char* out, size_t size) {
  const size_t n = strnlen(tmpl, size - 1);
  std::memcpy(out, tmpl, n);
  out[n] = '\0';
  // Only the first "%d" is changed, and in place, since both conversions are two characters long.
  if (char* at = std::strstr(out, "%d")) at[1] = 'u';
}

void emit_row(text_out* o, u32 r, const qzdcr_cfg* c) {
  const other_ini_desc* d = ini_get_other_ini_info_by_index(r);
  // A null here marks an integer row. The text comes from the process record while integers are
  // read from c, so c must be that same record, as it is in the call from write_text.
  const char* text = qzdcr_cfg_get_str_value(r);
  char quoted[2 * CMD_LIMIT + 3];
  if (text != nullptr && std::strlen(text) <= CMD_LIMIT && cl::needs_quotes(text)) {
    quote_into(quoted, text);
    text = quoted;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (text != nullptr) {
    emit(o, d->line_fmt, text);
  } else {
    // Every integer as the unsigned number the reader takes: a "%d"
    // template would write a value past 2^31 - 1 with a minus sign, which
    // no integer line holds.
    char fmt[128];
    line_as_unsigned(d->line_fmt, fmt, sizeof fmt);
    // The const is cast away only to share field_of with the reader; the field is not written
    // here.
    const int_field f = field_of(const_cast<qzdcr_cfg*>(c), r);
    emit(o, fmt, field_get(f));
  }
#pragma GCC diagnostic pop
}

// One line of the file: its row and whether the record sets it.
struct line {
  u32 row;
  bool on;
};

// Whether the reader gives the record back as the writer writes it: a
// registry path and a sequence number (else -104), every integer line's
// value one it stores as it is, every start command one the command
// filter takes with a restart type.
bool record_writable(const qzdcr_cfg* c, const line* lines, u32 n) {
  if (c->dcr_path[0] == '\0' || !int_row_ok(R_SEQNO, ini_get_other_ini_info_by_index(R_SEQNO), c->seqno))
    return false;
  for (u32 i = 0; i < n; ++i) {
    const u32 r = lines[i].row;
    // Lines that are off are skipped because their unset marks need not lie in the range. Text
    // rows have no integer to test; the commands are checked below.
    if (!lines[i].on || qzdcr_cfg_get_str_value(r) != nullptr) continue;
    const int_field f = field_of(const_cast<qzdcr_cfg*>(c), r);
    if (!int_row_ok(r, ini_get_other_ini_info_by_index(r), field_get(f))) return false;
  }
  // An empty command passes, since no command is a valid setting.
  for (const char* cmd : {c->asm_startup_cmd, c->db_startup_cmd})
    if (cmd[0] != '\0' && (utl_validate_and_filter(cmd) != 1 || qzdcr_get_restart_type(cmd) == 0)) return false;
  return true;
}

i32 write_text(char* out, size_t room) {
  const qzdcr_cfg* c = &qzdcr_cfg_sys;
  // A text with a line end would not come back as one value: refused
  // before anything is written.
  for (const u32 r : {88u, 89u, 94u, 95u, 105u}) {
    // The numbers in the loop are the five text rows: both paths, both start commands and the link
    // check address. They must follow the enum if rows are renumbered.
    const char* text = qzdcr_cfg_get_str_value(r);
    if (text != nullptr && std::strpbrk(text, "\r\n") != nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  }
  // The array order is the order of lines in the output. After a load without a start command the
  // matching restart interval is 0, not -1, so its line is written even if the file had none.
  const line lines[] = {
      {R_PATH, true},
      {R_MAL_PATH, c->mal_path_given != 0},
      {R_SEQNO, true},
      {R_AUTO_OPEN_CHECK, c->auto_open_check != ALL_ONES},
      {R_ASM_RESTART_INTERVAL, c->asm_restart_interval != -1},
      {R_ASM_STARTUP_CMD, c->asm_startup_cmd_given != 0},
      {R_DB_RESTART_INTERVAL, c->db_restart_interval != -1},
      {R_DB_STARTUP_CMD, c->db_startup_cmd_given != 0},
      {R_MESSAGE_CHECK, c->message_check != 255},
      {R_IPC_CONTROL, c->ipc_control != -1},
      {R_ASM_TRACE_LEVEL, c->asm_trace_level != 0},
      {R_NEED_PRE_LOAD, c->need_pre_load != 255},
      {R_AU_PRE_LOAD_NUM, c->au_pre_load_num != 0xFFFF},
      {R_LINK_CHECK_IP, c->link_check_ip_given != 0},
      {R_ASM_TRIM, c->asm_trim != -1},
      {R_AUTO_RBL_TIME, c->auto_rbl_time != -1},
      {R_MAX_RBL_POWER, c->max_rbl_power != -1},
      {R_QZX_RELOCATE_MAXTIME, c->relocate_maxtime != -1},
      {R_QZX_RESTART_MAXTIME, c->restart_maxtime != -1},
      {R_QZSTUB_KEY, c->qzstub_key != -1},
      // Kept so that a rewrite loses no setting the file held.
      {R_ASM_MAX_FILE_OPEN, c->asm_max_file_open != -1},
      {R_DB_NREAD_CHECK, c->db_nread_check != 255},
      {R_CSS_PORT, c->css_port != 0},
      {R_ASM_PORT, c->asm_port != 0},
      {R_CHECK_CSS_ACTIVE, c->check_css_active != 255},
      {R_CRASH_CHECK_OPT_COUNT, c->crash_check_opt_count != -1},
  };
  // Checked before the first emit, so a refused record leaves the caller's buffer untouched.
  if (!record_writable(c, lines, sizeof lines / sizeof lines[0])) return EC_INVALID_INI_CONFIG_VALUE;
  text_out o{out, room, 0, false};
  emit(&o, "#VelDor ASM QZDCR Configuration file\n#this is comments\n");
  for (const line& l : lines)
    if (l.on) emit_row(&o, l.row, c);
  // On overflow the buffer still holds the lines that fitted, properly terminated, but the result
  // tells the caller that they are not the whole file.
  return o.over ? -6124 : 0;
}

}  // namespace

i32 qzdcr_cfg_add_value(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return -803;
  const i32 idx = ini_get_other_ini_array_index(key);
  // Compared as signed numbers, so a negative index falls below the first row and does not wrap to
  // a large one.
  if (idx < static_cast<i32>(ROW_FIRST) || idx > static_cast<i32>(ROW_LAST)) return -802;
  const u32 r = static_cast<u32>(idx);
  const size_t len = std::strlen(value);
  // Keeps integer texts within num below, which has room for 256 characters and the terminator.
  if (len > TEXT_LIMIT && r != R_ASM_STARTUP_CMD && r != R_DB_STARTUP_CMD) return -803;
  qzdcr_cfg* c = &qzdcr_cfg_sys;
  const other_ini_desc* d = ini_get_other_ini_info_by_index(r);
  // Type 0 marks an integer row; other types go to the text path.
  if (d->type != 0) return store_text(c, r, value, len);
  char num[TEXT_LIMIT + 1];
  copy_text(num, sizeof num, value);
  if (ini_is_integer(num) == 0) return -803;
  const u32 v = int_value(num);
  if (!int_row_ok(r, d, v)) {
    say_range(r, d, v);
    return -803;
  }
  field_set(field_of(c, r), v);
  return 0;
}

i32 qzdcr_cfg_sys_init(qzenv* env, const char* path) {
  qzdcr_cfg* c = &qzdcr_cfg_sys;
  set_unset(c);
  // Set before the read, and a non-empty file path is what qzdcr_cfg_sys_is_inited tests, so the
  // record already counts as initialised while its keys are being stored.
  copy_text(c->file_path, sizeof c->file_path, path != nullptr ? path : "");
  i32 rc = ini_read_other_info_for_posix_low(env, path, FILE_KIND, nullptr);
  // The registry path and the sequence number have no default, so a file without either one fails
  // with -104.
  if (rc == 0 && (c->dcr_path[0] == '\0' || c->seqno == 255)) rc = -104;
  // Must follow the read, because it needs both commands and may override the intervals that were
  // read.
  if (rc == 0) rc = qzdcr_check_startup_arg();
  if (rc != 0) qzdcr_cfg_sys_destroy();
  return rc;
}

i32 qzdcr_check_startup_arg(void) {
  qzdcr_cfg* c = &qzdcr_cfg_sys;
  if (c->asm_startup_cmd_given != 0) {
    c->asm_restart_type = qzdcr_get_restart_type(c->asm_startup_cmd);
    if (c->asm_restart_type == 0) {
      SAY("QZDCR_ASM_STARTUP_CMD(%s) value is invalid!\n", c->asm_startup_cmd);
      return -803;
    }
  } else {
    // Without a command there is nothing to restart, so the interval becomes 0 even if the file
    // gave one. The default of 60 therefore applies only when a command is given without an
    // interval.
    c->asm_restart_interval = 0;
  }
  if (c->db_startup_cmd_given == 0) {
    c->db_restart_interval = 0;
  } else {
    c->db_restart_type = qzdcr_get_restart_type(c->db_startup_cmd);
    if (c->db_restart_type == 0) {
      SAY("QZDCR_DB_STARTUP_CMD(%s) value is invalid!\n", c->db_startup_cmd);
      return -803;
    }
  }
  return 0;
}

// Returns 1, 2 or 0 for an invalid command, ignoring case. "/opt/qzserver /etc/a.ini" gives 1, as
// a space follows the program name; "/opt/qzserverd" gives 2; a command naming both programs gives
// 0. The word "service" anywhere wins over all of these and gives 2, and so does a command that
// names neither program.
u32 qzdcr_get_restart_type(const char* command) {
  if (command == nullptr || command[0] == '\0') return 0;
  char up[CMD_LIMIT + 1];
  const size_t n = strnlen(command, CMD_LIMIT);
  // The cast is needed because toupper is undefined for negative char values, which bytes above
  // 127 can be.
  for (size_t i = 0; i < n; ++i) up[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(command[i])));
  up[n] = '\0';
  if (contains(up, "SERVICE")) return 2;
  if (const char* s = std::strstr(up, "QZSERVER")) {
    if (contains(up, "QZASMSVR")) return 0;
    // Both program names have 8 letters, so index 8 is the character right after the name. At the
    // end of the command it is the terminator, which gives 2.
    return s[8] == ' ' ? 1 : 2;
  }
  if (const char* a = std::strstr(up, "QZASMSVR")) return a[8] == ' ' ? 1 : 2;
  return 2;
}

// Answers with the stored value, or with a default where the field still has its unset mark. Rows
// without a case of their own return the raw field, mark included: an unset R_AU_PRE_LOAD_NUM
// reads as 65535.
u32 qzdcr_cfg_get_value(u32 r) {
  const qzdcr_cfg* c = &qzdcr_cfg_sys;
  switch (r) {
    case R_ASM_RESTART_INTERVAL: return c->asm_restart_interval == -1 ? 60 : static_cast<u32>(c->asm_restart_interval);
    case R_DB_RESTART_INTERVAL: return c->db_restart_interval == -1 ? 60 : static_cast<u32>(c->db_restart_interval);
    case R_ASM_MAX_FILE_OPEN: return c->asm_max_file_open == -1 ? 4096 : static_cast<u32>(c->asm_max_file_open);
    case R_MESSAGE_CHECK: return c->message_check == 255 ? 0 : static_cast<u32>(c->message_check);
    case R_IPC_CONTROL: return c->ipc_control == -1 ? 2 : static_cast<u32>(c->ipc_control);
    case R_ASM_TRACE_LEVEL: return c->asm_trace_level == 0 ? 2 : static_cast<u32>(c->asm_trace_level);
    case R_NEED_PRE_LOAD: return c->need_pre_load == 255 ? 0 : static_cast<u32>(c->need_pre_load);
    case R_AUTO_RBL_TIME: return c->auto_rbl_time == -1 ? 0 : static_cast<u32>(c->auto_rbl_time);
    case R_CHECK_CSS_ACTIVE: return c->check_css_active == 255 ? 0 : static_cast<u32>(c->check_css_active);
    case R_CRASH_CHECK_OPT_COUNT:
      return c->crash_check_opt_count == -1 ? 0 : static_cast<u32>(c->crash_check_opt_count);
    case R_ASM_TRIM: return c->asm_trim == -1 ? 1 : static_cast<u32>(c->asm_trim);
    case R_QZX_RELOCATE_MAXTIME: return c->relocate_maxtime == -1 ? 1800 : static_cast<u32>(c->relocate_maxtime);
    case R_QZX_RESTART_MAXTIME: return c->restart_maxtime == -1 ? 300 : static_cast<u32>(c->restart_maxtime);
    case R_MAX_RBL_POWER: return c->max_rbl_power == -1 ? 32 : static_cast<u32>(c->max_rbl_power);
    default: {
      const int_field f = field_of(const_cast<qzdcr_cfg*>(c), r);
      return f.p != nullptr ? field_get(f) : ALL_ONES;
    }
  }
}

// Returns a pointer into the record, empty when the key was not set, whose text changes with the
// next init or destroy. The writer relies on null for integer rows to tell the two kinds apart.
const char* qzdcr_cfg_get_str_value(u32 r) {
  const qzdcr_cfg* c = &qzdcr_cfg_sys;
  switch (r) {
    case R_PATH: return c->dcr_path;
    case R_MAL_PATH: return c->mal_path;
    case R_ASM_STARTUP_CMD: return c->asm_startup_cmd;
    case R_DB_STARTUP_CMD: return c->db_startup_cmd;
    case R_LINK_CHECK_IP: return c->link_check_ip;
    default: return nullptr;
  }
}

i32 qzdcr_cfg_sys_is_inited(void) { return qzdcr_cfg_sys.file_path[0] != '\0' ? 1 : 0; }
qzdcr_cfg* qzdcr_cfg_sys_get(void) { return &qzdcr_cfg_sys; }
// Leaves zeros and not the unset marks, so until the next init the queries give 0 where a default
// would be expected: R_ASM_MAX_FILE_OPEN reads 0, not 4096.
void qzdcr_cfg_sys_destroy(void) { std::memset(&qzdcr_cfg_sys, 0, sizeof qzdcr_cfg_sys); }

i32 qzdcr_db_restart_itvl_set(i32 seconds) {
  qzdcr_cfg* c = &qzdcr_cfg_sys;
  // The interval is only ever raised. With 60 stored, a request for 30 returns 30 and keeps 60,
  // while a request for 90 stores and returns 95.
  if (c->db_restart_interval >= seconds) return seconds;
  c->db_restart_interval = seconds + 5;
  return seconds + 5;
}

// Writes without a bound, so the caller's buffer must hold the complete text. A null buffer counts
// as success with nothing written.
i32 qzdcr_cfg_sys_write_to_rec(char* text_out) {
  if (text_out == nullptr) return 0;
  return write_text(text_out, 0);
}

i32 qzdcr_cfg_sys_write_to_rec_ex(char* text_out, u32 size) {
  // Size 0 has to be refused here because write_text takes a room of 0 as unbounded.
  if (text_out == nullptr || size == 0) return -6124;
  return write_text(text_out, size);
}

// Resolves each path of a comma-separated list and joins the results with commas again. If a later
// path fails, out keeps those already joined, so it is valid only when 0 is returned.
i32 qzdcr_cvt_dcr_real_path(const char* paths, u32 size, char* out) {
  char parts[MAX_PATHS][UTL_PATH_BUF_SIZE];
  u32 n = 0;
  const i32 rc = utl_path_arg_decode(paths != nullptr ? paths : "", ',', MAX_PATHS, 0, &n, parts);
  if (rc != 0) return rc;
  if (n == 0) return -11061;
  if (out == nullptr) return -6124;
  size_t at = 0;
  char real[REAL_PATH_ROOM];
  for (u32 i = 0; i < n; ++i) {
    // realpath needs the path to exist, so a missing registry file ends the conversion here.
    if (realpath(parts[i], real) == nullptr) {
      elog_report_ex(EL_INFO, "Invalid dcr path %s.", parts[i]);
      return -2401;
    }
    // For "/a/bb" and "/c/dd" the second round needs 5 + 1 + 5 + 1 = 12 bytes: the text so far,
    // the comma, the path and the terminator.
    const size_t len = std::strlen(real);
    // Room for a separator before it (not the first) and the terminator.
    if (at + (i == 0 ? 0 : 1) + len + 1 > size) return -6124;
    if (i != 0) out[at++] = ',';
    std::memcpy(out + at, real, len);
    at += len;
    out[at] = '\0';
  }
  return 0;
}

// Builds one of three forms: the path itself, a path starting with '+' followed by ":port", or the
// path, a slash and the registry paths. The last is used for any kind other than 0, once kind 2
// has been resolved.
i32 qzdcr_get_svr_sema_path(qzenv* env, const char* path, u32 port, u32 kind, const char* registry_paths,
                            i32 as_given, u32 size, char* out) {
  if (out == nullptr || size == 0) return -4552;
  char* sys_path = nullptr;
  if (path == nullptr) {
    sys_path = ini_get_str_value(env, INI_SYSTEM_PATH);
    path = sys_path != nullptr ? sys_path : "";
  }
  // Kind 2 leaves the choice to the ini: a node setting below 2 acts as kind 0, anything else as
  // kind 1.
  if (kind == 2) kind = ini_cur_int(INI_QZX_NODE) < 2 ? 0 : 1;
  const size_t len = std::strlen(path);
  if (kind == 0) {
    if (path[0] != '+') {
      if (len + 1 > size) return -4552;
      std::memcpy(out, path, len + 1);
      return 0;
    }
    // 12 bytes cover the colon, up to 10 digits of a 32-bit number and the terminator.
    if (len + 12 > size) return -4552;
    const u32 p = port == ALL_ONES ? static_cast<u32>(ini_cur_int(INI_PORT_NUM)) : port;
    (void)std::snprintf(out, size, "%s:%u", path, p);
    return 0;
  }
  if (len + 2 > size) return -4552;
  std::memcpy(out, path, len);
  out[len] = '/';
  out[len + 1] = '\0';
  // The fallback is the loaded record, so without registry_paths this form needs an earlier
  // qzdcr_cfg_sys_init.
  const char* regs = registry_paths != nullptr ? registry_paths : qzdcr_cfg_sys.dcr_path;
  if (as_given != 0) {
    const size_t rl = std::strlen(regs);
    if (len + 1 + rl + 1 > size) return -6124;
    std::memcpy(out + len + 1, regs, rl + 1);
    return 0;
  }
  // The earlier test for len + 2 leaves at least one byte here, so the subtraction cannot wrap.
  return qzdcr_cvt_dcr_real_path(regs, static_cast<u32>(size - len - 1), out + len + 1);
}

// Loads the settings, finds this node's ASM host in the registry and connects to it. stage_out
// shows how far it came: 0 before the settings are loaded, 1 after, 2 once the host is known. When
// a step after the load fails, the record stays loaded.
i32 qzdcr_asm_env_init(qzenv* env, const char* path, const qzdcr_asm_conn* conn, void (*trace_callback)(u32 level),
                       u32* stage_out, i32* code_out, char* err_text) {
  if (stage_out != nullptr) *stage_out = 0;
  i32 rc = qzdcr_cfg_sys_init(env, path);
  if (rc != 0) {
    if (code_out != nullptr) *code_out = rc;
    if (err_text != nullptr) (void)qzerr_get_err_desc(rc, nullptr, err_text, 0);
    return rc;
  }
  if (stage_out != nullptr) *stage_out = 1;
  const qzdcr_cfg* c = &qzdcr_cfg_sys;
  if (global_cfg_hook.asm_env_load != nullptr) {
    rc = global_cfg_hook.asm_env_load(env, c->dcr_path, 0, -1, err_text, code_out);
    if (rc < 0) return rc;
  }
  i32 is_asm = 0;
  char host[129];
  i32 port = -1;
  rc = cfg_get_asm_host_from_dcr(env, c->dcr_path, c->seqno, &is_asm, host, &port);
  if (rc < 0) return rc;
  // A positive result, apart from the negative errors: the registry entry for this sequence number
  // is not an ASM one, so no connection is tried.
  if (is_asm == 0) return 100;
  if (stage_out != nullptr) *stage_out = 2;
  const qzdcr_asm_conn none = {};
  const qzdcr_asm_conn* k = conn != nullptr ? conn : &none;
  const u32 version = global_cfg_hook.dcr_version != nullptr ? static_cast<u32>(global_cfg_hook.dcr_version()) : 0;
  char own_text[QZERR_DESC_SIZE];
  // The length passed along with the error buffer leaves out the terminator. It is also used for
  // the caller's err_text, which must therefore have room for QZERR_DESC_SIZE bytes.
  i32 text_len = QZERR_DESC_SIZE - 1;
  rc = os_asm_env_init(host, static_cast<u16>(port), k->node, k->value4, version, k->value6, k->value7, k->init_old,
                       k->init_new, k->init_ext, err_text != nullptr ? err_text : own_text, &text_len);
  if (rc < 0) {
    if (code_out != nullptr) *code_out = rc;
    return rc;
  }
  // The callback runs only after a successful connection and with a version above 0x3000. It gets
  // the level from the query, so an unset level arrives as 2.
  if (global_cfg_hook.dcr_version != nullptr && global_cfg_hook.dcr_version() > 0x3000 && trace_callback != nullptr)
    trace_callback(qzdcr_cfg_get_value(R_ASM_TRACE_LEVEL));
  return 0;
}

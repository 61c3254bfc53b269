// Validation of parameter values: the start-up cross-checks of the current
// record, the catalogue's slot-overlap self-check, the checks of a text
// value and of a change by name, the grammars of the commit-write mode,
// the SQL-log mask and the allowed client versions, the system users'
// password rules of the creation tool, and the temporary-directory test.
//
// Lock: ini_set_para_value_check_valid holds the parameter mutex for its
// whole run; the other checks take none (ini_info_valid runs on the
// start-up road before other threads exist).
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_rules.h"
#include "cfg_dll/ini_svc.h"
#include "elog/elog.h"
#include "os/os_mem.h"
#include "qz/crypto.h"
#include "qz/datefmt.h"
#include "qz/err.h"
#include "qz/mbs.h"
#include "qz/mem.h"
#include "qz/os.h"
#include "qz/util.h"

namespace {

// Checks parameter values and, for some rows, corrects them in place. ini_info_valid works through
// the current slots at start-up: it adjusts what can be adjusted and stops on combinations it
// cannot accept. A later change goes through ini_set_para_value_check_valid, which picks its tests
// by row and type and calls the grammar checks defined here. The parsed commit mode is shared
// state in global_ini_info, written by the setter and derived on demand by the getter. Return
// conventions differ: some checks give 1 for valid, others 0 or an error code.
constexpr i32 EVENT_OUT_OF_RANGE = 79;
constexpr i32 EVENT_CLT_VER = 639;
constexpr i32 EVENT_SLOT_OVERLAP = 644;
// Size of the version array in ini_check_allowed_clt_ver; an eleventh element is refused.
constexpr u32 CLT_VER_MAX = 10;

const ini_para_desc& row(u32 index) { return qzini_alter_array_1[index]; }
char* cur_text(u32 index) { return static_cast<char*>(row(index).cur_slot); }
void set_cur(u32 index, i32 v) { ini_slot_set_int(row(index).cur_slot, v); }

// Returns the code it pushed, so that a check can record and report a failure in one return
// statement.
i32 push(qzenv* env, i32 code, const char* func) {
  qzerr_stk_push(env, code, func, QZERR_TYPE_QZ);
  return code;
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// [b, e) with spaces, tabs, CR and LF removed at both ends, compared
// without case to `word`.
bool trimmed_equals(const char* b, const char* e, const char* word) {
  while (b < e && is_ws(*b)) b++;
  while (e > b && is_ws(e[-1])) e--;
  const size_t n = static_cast<size_t>(e - b);
  // The lengths must agree first: strncasecmp over n characters alone would accept "NO" as
  // "NOWAIT".
  return n == std::strlen(word) && strncasecmp(b, word, n) == 0;
}

// Expects text that has already passed validation. IMMEDIATE, BATCH and WAIT all fall through to
// 1, and so would an unknown word.
i32 commit_mode_of(const char* b, const char* e) {
  if (trimmed_equals(b, e, "NOWAIT")) return 0;
  if (trimmed_equals(b, e, "NOTIFY")) return 2;
  return 1;
}

// Decimal digits only, at most 9 of them; -1 otherwise.
i32 small_number(const char* b, const char* e) {
  // Nine digits reach at most 999999999, which fits an i32, so the loop cannot overflow. An empty
  // range gives -1, which is how a trailing colon in a mask is caught.
  if (b == e || e - b > 9) return -1;
  i32 v = 0;
  for (; b < e; b++) {
    if (*b < '0' || *b > '9') return -1;
    v = v * 10 + (*b - '0');
  }
  return v;
}

i32 console_fail(qzenv* env, const char* text) {
  // The text goes through "%s" so that a percent sign in it is not taken as a format.
  aq_printf_inner("%s", text);
  elog_report_ex(EL_ERROR, "%s", text);
  return push(env, EC_INVALID_INI_CONFIG_VALUE, "ini_info_valid");
}

}  // namespace

// ---- start-up cross-checks ----------------------------------------------------

const char* ini_start_record_check(ini_info* rec) {
  // Works on the record passed in, not on the current slots, and returns the message of the first
  // broken rule or null. The scan stops at 129 characters; a length of 1 to 16 passes.
  const size_t name_len = strnlen(reinterpret_cast<const char*>(ini_rec_slot(rec, INI_INSTANCE_NAME)), 129);
  if (name_len == 0 || name_len > 16) return "ERROR: the length of instance_name must less than 17 and more than 0\n";
  const auto int_of = [rec](u32 index) { return ini_slot_get_int(ini_rec_slot(rec, index)); };
  if (int_of(INI_DW_PORT) != 0 && reinterpret_cast<const char*>(ini_rec_slot(rec, INI_DCR_PATH))[0] != '\0')
    return "ERROR: when dw_port configured, cannot configure DCR_PATH\n";
  if (int_of(INI_MPP_INI) != 0 && int_of(INI_MAL_INI) == 0)
    return "ERROR: has configured mpp_ini, but not configured mal_ini in qz.ini\n";
  return nullptr;
}

QZ_API void ini_info_valid_for_nls_format(qzenv* env, i32 kind, char* slot, const char* name) {
  // An empty format counts as not configured and is accepted.
  if (slot == nullptr || slot[0] == '\0') return;
  mem_heap* heap = mem_heap_create_low(env, nullptr, nullptr, 8096, nullptr, __FILE__, __LINE__, 0);
  if (heap == nullptr) return;
  dfm* model = nullptr;
  const i32 rc = parse_date_fmt_with_len(env, slot, static_cast<u32>(std::strlen(slot)), heap, DFM_NO_PREC, '.',
                                         qztime_get_fun_type_by_idx(kind), 6, &model);
  // Only the parser's return code matters here, so the heap with the parsed model is released
  // before the result is examined.
  mem_heap_free(env, heap);
  if (rc == 0) return;
  aq_printf_inner("ERROR: %s value : %s is illegal!\n", name, slot);
  elog_report_ex(EL_WARNING, "ERROR: %s value : %s is illegal!\n", name, slot);
  // An illegal format is blanked instead of stopping the start-up. The messages above come first
  // because they still need the old text.
  slot[0] = '\0';
}

QZ_API i32 ini_info_valid(qzenv* env) {
  // The position in this array is passed on as the kind, which selects the time type the format is
  // parsed against. Reordering the entries would check formats against the wrong type.
  static const struct {
    u32 index;
    const char* name;
  } formats[] = {{INI_NLS_DATE_FORMAT, "NLS_DATE_FORMAT"},
                 {INI_NLS_TIME_FORMAT, "NLS_TIME_FORMAT"},
                 {INI_NLS_TIMESTAMP_FORMAT, "NLS_TIMESTAMP_FORMAT"},
                 {INI_NLS_TIMESTAMP_TZ_FORMAT, "NLS_TIMESTAMP_TZ_FORMAT"},
                 {INI_NLS_TIME_TZ_FORMAT, "NLS_TIME_TZ_FORMAT"}};
  for (i32 k = 0; k < 5; k++) ini_info_valid_for_nls_format(env, k, cur_text(formats[k].index), formats[k].name);

  // With this flag at 1 both thread counts are capped: 200 becomes 64, and 16 stays.
  if (ini_cur_int(INI_UTHR_FLAG) == 1) {
    if (ini_cur_int(INI_TASK_THREADS) > 64) set_cur(INI_TASK_THREADS, 64);
    if (ini_cur_int(INI_WORKER_THREADS) > 64) set_cur(INI_WORKER_THREADS, 64);
  }
  const char* why = ini_start_record_check(&global_ini_info);
  // Broken combinations end the check with an error, while the adjustments around it let the
  // start-up continue.
  if (why != nullptr) return console_fail(env, why);
  if (ini_cur_int(INI_ARCH_INI) != 0 && ini_cur_int(INI_MAL_INI) == 0 && g_ini_svc.arch_dest_cnt != nullptr) {
    u32 remote = 0;
    for (u32 kind = 0; kind < 4; kind++) remote += g_ini_svc.arch_dest_cnt(kind);
    if (remote != 0 && ini_cur_int(INI_NETSVR_SHM_KEY) == 0)
      return console_fail(env, "ERROR: has configured non-local archive, but not configured mal_ini in qz.ini\n");
  }
  // Mode 2 needs at least two log files; a setting of 0 or 1 is replaced by 5, not by the minimum.
  if (ini_cur_int(INI_SVR_LOG) == 2 && ini_cur_int(INI_SVR_LOG_FILE_NUM) < 2) set_cur(INI_SVR_LOG_FILE_NUM, 5);
  // Values below 10 become 0, so 9 turns into 0 and 10 is kept.
  if (ini_cur_int(INI_HASH_ACTIVE_TRX_VIEW) < 10) set_cur(INI_HASH_ACTIVE_TRX_VIEW, 0);
  // A nonzero INI_DFS_INI forces the next two settings to 1 whatever was configured, and may raise
  // isolation level 0 to 1. The path must then pass both file tests, or the start-up check fails.
  if (ini_cur_int(INI_DFS_INI) != 0) {
    set_cur(INI_RLOG_GEN_FOR_HUGE, 1);
    set_cur(INI_HUGE_WITH_DELTA, 1);
    if (ini_cur_int(INI_DFS_HUGE_SUPPORT) != 0 && ini_cur_int(INI_ISOLATION_LEVEL) == 0)
      set_cur(INI_ISOLATION_LEVEL, 1);
    const char* dfs = cur_text(INI_DFS_PATH);
    if (os_file_type_via_path(dfs) != 4 || os_file_is_valid(dfs) != 1)
      return console_fail(env, "ERROR: invalid dfs_path\n");
  }
  // Read as unsigned, so a negative setting compares as a very large number.
  const u32 recv = static_cast<u32>(ini_cur_int(INI_MAX_RECV_WR));
  u32 send = static_cast<u32>(ini_cur_int(INI_MAX_SEND_WR));
  if (send >= recv) {
    // Half of the receive limit, but never 0: with recv 100 and send 100, send becomes 50; with
    // recv 1 the half is 0, so send becomes 1.
    send = recv / 2 == 0 ? 1 : recv / 2;
    set_cur(INI_MAX_SEND_WR, static_cast<i32>(send));
    elog_report_ex(EL_INFO, "MAX_SEND_WR is bigger than MAX_RECV_WR, MAX_SEND_WR adjust to value %d, MAX_RECV_WR %d",
                   static_cast<i32>(send), static_cast<i32>(recv));
  }
  // Compared with the send value after its own adjustment, so this step must follow the one above.
  // With send 50, a CQ_MOD of 50 or more becomes 49; with send 1 it becomes 1, since 0 is avoided.
  if (static_cast<u32>(ini_cur_int(INI_CQ_MOD)) >= send) {
    const u32 cq = send == 1 ? 1 : send - 1;
    set_cur(INI_CQ_MOD, static_cast<i32>(cq));
    elog_report_ex(EL_INFO, "CQ_MOD is bigger than MAX_SEND_WR, CQ_MOD adjust to value %d, MAX_SEND_WR %d",
                   static_cast<i32>(cq), static_cast<i32>(send));
  }
  return 0;
}

// ---- catalogue self-check -----------------------------------------------------

QZ_API i32 ini_info_check_compare(const void* a, const void* b) {
  const ini_info_check_entry* x = static_cast<const ini_info_check_entry*>(a);
  const ini_info_check_entry* y = static_cast<const ini_info_check_entry*>(b);
  // Ascending by offset, so that ini_check_ini_info_t has to compare neighbours only.
  return x->offset < y->offset ? -1 : 1;
}

QZ_API i32 ini_check_ini_info_t(qzenv*) {
  ini_info_check_entry* list =
      static_cast<ini_info_check_entry*>(os_malloc(sizeof(ini_info_check_entry) * INI_N_PARAS));
  // Without memory the check is skipped and reports 0, the same as no overlap.
  if (list == nullptr) return 0;
  for (u32 i = 0; i < INI_N_PARAS; i++) list[i] = {i, row(i).name, row(i).offset};
  qsort(list, INI_N_PARAS, sizeof *list, ini_info_check_compare);
  i32 overlap = 0;
  for (u32 i = 1; i < INI_N_PARAS; i++) {
    const u32 gap = list[i].offset - list[i - 1].offset;
    // Slots that start 1 to 3 bytes apart overlap: offsets 100 and 102 are reported, 100 and 104
    // are not. A gap of 0 is let through, so rows may share one slot. The scan goes on after a
    // hit, so each such pair is reported.
    if (gap < 1 || gap > 3) continue;
    overlap = 1;
    aq_printf_inner("check ini_info. ini(%s,%d)_offset = [%d], ini(%s,%d)_offset = [%d]. \n", list[i - 1].name,
                    static_cast<i32>(i - 1), static_cast<i32>(list[i - 1].offset), list[i].name, static_cast<i32>(i),
                    static_cast<i32>(list[i].offset));
    fflush(stdout);
    elog_st_report(EVENT_SLOT_OVERLAP, 6, list[i - 1].name, static_cast<i32>(i - 1),
                   static_cast<i32>(list[i - 1].offset), list[i].name, static_cast<i32>(i),
                   static_cast<i32>(list[i].offset));
  }
  os_free(list);
  return overlap;
}

// ---- single values ----------------------------------------------------------

QZ_API i32 ini_maybe_zero(u32 index, i64 value) {
  // Answers only whether 0 is accepted as an exception to the row's range. A result of 0 does not
  // make the value invalid; the caller combines it with the range test.
  if (value != 0) return 0;
  switch (index) {
    case INI_RESULT_SET_LIMIT: case INI_SESSION_RESULT_SET_LIMIT: case INI_TS_SAFE_FREE_EXTENTS:
    case INI_AUDIT_SPACE_LIMIT: case INI_DW_PORT: case INI_HA_INST_CHECK_PORT: case INI_ARCH_SPACE_FREE_THRESHOLD:
    case INI_ELOG_ARCH_TIMEOUT:
      return 1;
    default:
      return 0;
  }
}

QZ_API i32 ini_check_value(u32 index, double value) {
  const double lo = row(index).min;
  const double hi = row(index).max;
  // Both bounds are inclusive. A NaN fails both comparisons and is therefore reported as out of
  // range.
  if (value >= lo && value <= hi) return 1;
  elog_st_report(EVENT_OUT_OF_RANGE, 4, row(index).name, value, row(index).min, static_cast<i32>(row(index).max));
  return 0;
}

QZ_API i32 ini_check_memonly(qzenv* env, u32 index, u32 scope) {
  // A static row can be changed with scope 2 alone; other kinds pass here, as their limits are
  // tested in ini_set_para_value_check_valid.
  if (row(index).kind == INI_KIND_STATIC && scope != 2)
    return push(env, EC_TRY_TO_ALTER_STATIC_INI_PARAMETER, "ini_check_memonly");
  return 0;
}

QZ_API i32 ini_str_para_is_valid(qzenv* env, u32 index, const char* text) {
  // Null is judged as empty text, so rows with a minimum length refuse it and the others mostly
  // accept it.
  if (text == nullptr) text = "";
  const size_t n = std::strlen(text);
  bool ok = true;
  // Quiet rows return the error code without pushing it on the environment's error stack.
  bool quiet = false;
  // A line feed is refused for each row, before any rule of the row itself.
  if (std::strchr(text, '\n') != nullptr) return push(env, EC_INVALID_PARAMETER_VALUE_838, "ini_str_para_is_valid");
  switch (index) {
    case INI_INSTANCE_NAME:
      ok = n >= 1 && n <= 16 && utl_is_valid_db_or_ins_name(text) == 1;
      break;
    case INI_RS_CACHE_TABLES: case INI_LOAD_TABLE: case INI_LOAD_HTABLE: case INI_CLT_CACHE_TABLES:
      ok = n <= 512;
      break;
    case INI_LISTEN_IP:
      quiet = true;
      ok = utl_ip_is_valid(text) == 1;
      break;
    case INI_PESUDO_TRXID_NAME: case INI_PESUDO_PHYROWID_NAME: case INI_EXCLUDE_DB_NAME:
    case INI_EXCLUDE_RESERVED_WORDS: case INI_FILE_ACCESS_DIRECTORY:
      ok = n <= 32767;
      break;
    case INI_SQLTUNE_CATEGORY: case INI_DPSVR_INST_NAME:
      quiet = true;
      ok = n <= 128;
      break;
    case INI_LDAP_HOST: case INI_COMM_ENCRYPT_NAME: case INI_SQL_TRACE_MASK: case INI_SVR_LOG_FILE_PATH:
    case INI_AUTH_ENCRYPT_NAME: case INI_TRC_LOG_MODULE: case INI_IPV6_ZID:
      ok = n <= 128;
      break;
    case INI_SVR_LOG_NAME: case INI_TRACE_PATH:
      ok = n <= 256;
      break;
    case INI_DB_FILE_NAME_CONVERT:
      ok = n <= 2048;
      break;
    case INI_LOG_FILE_POSTFIX_NAME:
      ok = n >= 1 && n <= 10;
      break;
    case INI_ALLOWED_CLIENT_VERSIONS:
      // A text within 512 bytes is decided by the version check and returned from here. A longer
      // one leaves the switch with ok still true, which the test after the switch turns into a
      // failure.
      if (n > 512) break;
      return ini_check_allowed_clt_ver(env, text);
    case INI_BLOCK_ENCRYPTION_MODE:
      quiet = true;
      ok = cyt_get_aes_cipher(text) != -1;
      break;
    case INI_INVITED_IP: case INI_EXCLUDED_IP:
      ok = ini_invited_excluded_ip_validate(env, text, nullptr, nullptr) == 0;
      break;
    case INI_NLS_NUMERIC_CHARACTERS:
      quiet = true;
      ok = nls_numeric_character_is_valid(text, static_cast<i32>(n), 0) == 1;
      break;
    case INI_RANDOM_CRYPTO:
      quiet = true;
      // Empty text is accepted without asking. Any other text needs the hook, so when it is not
      // set the value is refused.
      ok = n == 0 || (g_ini_svc.random_crypto != nullptr && g_ini_svc.random_crypto(text) == 1);
      break;
    // Rows not named above have no rule of their own beyond the line feed test.
    default:
      break;
  }
  if (index == INI_ALLOWED_CLIENT_VERSIONS) ok = false;  // over 512 bytes
  if (ok) return 0;
  if (quiet) return EC_INVALID_PARAMETER_VALUE_838;
  return push(env, EC_INVALID_PARAMETER_VALUE_838, "ini_str_para_is_valid");
}

// ---- commit-write mode --------------------------------------------------------

QZ_API i32 ini_commit_write_str_validate(qzenv* env, const char* text, i32* mode) {
  // Stopping at 129 is enough to tell that a text is over 128 characters without reading further.
  // Null counts as length 0 and fails the lower limit, 4 being the length of the shortest word,
  // WAIT.
  const size_t n = text == nullptr ? 0 : strnlen(text, 129);
  u32 commas = 0;
  for (size_t i = 0; i < n; i++) commas += text[i] == ',';
  if (n < 4 || n > 128 || commas > 1) return push(env, EC_INVALID_PARAMETER_VALUE_843, "ini_commit_write_str_validate");
  const char* end = text + n;
  // A single word from either group is enough. NOWAIT gives mode 0, NOTIFY gives 2, and IMMEDIATE,
  // BATCH or WAIT gives 1.
  if (commas == 0) {
    for (const char* w : {"IMMEDIATE", "BATCH", "WAIT", "NOWAIT", "NOTIFY"})
      if (trimmed_equals(text, end, w)) {
        if (mode != nullptr) *mode = commit_mode_of(text, end);
        return 0;
      }
    return push(env, EC_INVALID_PARAMETER_VALUE_843, "ini_commit_write_str_validate");
  }
  const char* comma = std::strchr(text, ',');
  // With a comma the order is fixed: "batch, nowait" passes and gives mode 0, while "WAIT,BATCH"
  // is refused. Spaces around the words and letter case do not matter.
  const bool first_ok = trimmed_equals(text, comma, "IMMEDIATE") || trimmed_equals(text, comma, "BATCH");
  const bool second_ok = trimmed_equals(comma + 1, end, "WAIT") || trimmed_equals(comma + 1, end, "NOWAIT") ||
                         trimmed_equals(comma + 1, end, "NOTIFY");
  if (!first_ok || !second_ok) return push(env, EC_INVALID_PARAMETER_VALUE_843, "ini_commit_write_str_validate");
  // Only the second word decides the mode. The output is written on success alone, so a caller's
  // default survives a failure.
  if (mode != nullptr) *mode = commit_mode_of(comma + 1, end);
  return 0;
}

QZ_API i32 ini_set_commit_write_value(qzenv* env, const char* text) {
  i32 mode = 1;
  const i32 rc = ini_commit_write_str_validate(env, text, &mode);
  // The validator has already pushed the code under its own name; this second push adds the caller
  // to the error stack.
  if (rc != 0) return push(env, rc, "ini_set_commit_write_value");
  ini_set_str_value(INI_COMMIT_WRITE, text);
  // Refreshes the parsed mode along with the text; otherwise ini_get_commit_write_value would go
  // on returning the old one.
  __atomic_store_n(&global_ini_info.commit_write_mode, mode, __ATOMIC_RELAXED);
  return 0;
}

QZ_API i32 ini_get_commit_write_value(qzenv*) {
  i32 mode = __atomic_load_n(&global_ini_info.commit_write_mode, __ATOMIC_RELAXED);
  // -1 marks a mode that has not been derived from the text yet; any other value is returned
  // without parsing.
  if (mode != -1) return mode;
  char text[129];
  // The copy takes 128 bytes and gets its own NUL, so the validator sees terminated text even if
  // the slot is full.
  std::memcpy(text, cur_text(INI_COMMIT_WRITE), 128);
  text[128] = '\0';
  mode = 1;
  // Text that does not parse counts as mode 1. That result is stored too, so the parsing is not
  // repeated on each call.
  if (ini_commit_write_str_validate(nullptr, text, &mode) != 0) mode = 1;
  __atomic_store_n(&global_ini_info.commit_write_mode, mode, __ATOMIC_RELAXED);
  return mode;
}

// ---- SQL-log mask -------------------------------------------------------------

QZ_API u32 ini_get_mask_num(i32 kind) { return kind == 1 ? 31 : 13; }

// Accepts numbers separated by colons, without repeats, and returns 1 if valid. For kind 1,
// "1:2:31" passes, "1:1" fails on the repeat, "32" exceeds the limit and "1:" fails because its
// last element is empty.
QZ_API i32 ini_check_sql_log_mask(const char* text, i32 kind) {
  const size_t n = text == nullptr ? 0 : strnlen(text, 129);
  if (n < 1 || n > 128) return 0;
  const i32 limit = static_cast<i32>(ini_get_mask_num(kind));
  // One bit per number already met. The largest number is 31, so the shift stays inside 64 bits.
  u64 seen = 0;
  i32 entries = 0;
  const char* p = text;
  const char* end = text + n;
  for (;;) {
    const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(end - p)));
    const bool last = colon == nullptr;
    const char* e = last ? end : colon;
    const i32 v = small_number(p, e);
    if (!last) {
      // Elements before the last have one or two digits and cannot be 0. The last one may be 0,
      // but only for kinds other than 1.
      if (e - p > 2 || v < 1 || v > limit) return 0;
      if (++entries > limit + 1) return 0;
    } else if (v < (kind == 1 ? 1 : 0) || v > limit) {
      return 0;
    }
    if (v > 0) {
      if ((seen >> v) & 1u) return 0;
      seen |= 1ull << v;
    }
    if (last) return 1;
    p = colon + 1;
  }
}

// Entry v sets bit v - 1, so "1:3" gives 1 | 4 = 5, and 31 sets bit 30, which still fits. A lone
// "0" gives an empty mask. Null or malformed text gives 1, the same mask as entry 1 alone, so the
// result cannot be used to detect errors.
QZ_API u32 ini_convert_sql_log_mask(const char* text, i32 kind) {
  if (text == nullptr) return 1;
  const i32 limit = static_cast<i32>(ini_get_mask_num(kind));
  u32 mask = 0;
  const char* p = text;
  for (;;) {
    const char* colon = std::strchr(p, ':');
    const char* e = colon == nullptr ? p + std::strlen(p) : colon;
    const i32 v = small_number(p, e);
    // A 0 is accepted only as the last element, where it adds no bit.
    if (e - p > 2 || v < 0 || v > limit || (colon != nullptr && v == 0)) return 1;
    if (v > 0) mask |= 1u << (v - 1);
    if (colon == nullptr) return mask;
    p = colon + 1;
  }
}

QZ_API u32 ini_get_sql_log_mask(void) {
  // The mask reads as 0 while the log is switched off, and also when the hook is not set.
  if (ini_cur_int(INI_SVR_LOG) == 0 || g_ini_svc.sqllog_mask == nullptr) return 0;
  return g_ini_svc.sqllog_mask();
}

// ---- allowed client versions -----------------------------------------------------

QZ_API i32 ini_check_allowed_clt_ver_low(const char* element, u32 len, u32* version, u32* count) {
  char buf[16];
  // 13 characters, the added '-' and the NUL take 15 of the 16 bytes.
  if (len > 13) return EC_INVALID_PARAMETER_VALUE_838;
  // The element is a slice of a longer list and has no NUL, so it is copied before it is
  // converted.
  std::memcpy(buf, element, len);
  buf[len] = '-';
  buf[len + 1] = '\0';
  const u32 v = utl_version_to_number(buf, 0);
  // The converter's 0 means failure. The version and the count change only on success, so a
  // refused element uses no place in the caller's array.
  if (v == 0) return EC_INVALID_PARAMETER_VALUE_838;
  *version = v;
  (*count)++;
  return 0;
}

QZ_API i32 ini_check_allowed_clt_ver(qzenv* env, const char* text) {
  // An empty list is valid.
  if (text == nullptr || text[0] == '\0') return 0;
  u32 versions[CLT_VER_MAX];
  u32 count = 0;
  const char* p = text;
  bool any = false;
  while (*p != '\0') {
    const char* comma = std::strchr(p, ',');
    const u32 len = static_cast<u32>(comma != nullptr ? comma - p : std::strlen(p));
    // Tested before the element is parsed, so that &versions[count] stays inside the array: ten
    // elements fit, and the start of an eleventh reports "Too many".
    if (count == CLT_VER_MAX) {
      elog_st_report(EVENT_CLT_VER, 2, "Too many", p);
      return push(env, EC_INVALID_PARAMETER_VALUE_838, "ini_check_allowed_clt_ver");
    }
    any = true;
    if (ini_check_allowed_clt_ver_low(p, len, &versions[count], &count) != 0) {
      char elem[64];
      // The report shows at most 63 characters of the refused element, leaving one byte for the
      // NUL.
      const u32 shown = len < sizeof elem ? len : static_cast<u32>(sizeof elem - 1);
      std::memcpy(elem, p, shown);
      elem[shown] = '\0';
      elog_st_report(EVENT_CLT_VER, 2, "Invalid", elem);
      return push(env, EC_INVALID_PARAMETER_VALUE_838, "ini_check_allowed_clt_ver");
    }
    // No comma means this was the last element. After a trailing comma the loop ends instead,
    // because p then stands on the NUL.
    if (comma == nullptr) break;
    p = comma + 1;
  }
  if (!any) return push(env, EC_INVALID_PARAMETER_VALUE_838, "ini_check_allowed_clt_ver");
  return 0;
}

// ---- change rules -------------------------------------------------------------

QZ_API i32 ini_set_para_value_check_valid(qzenv* env, u32* scope, u32 index, i64 value, i32* flag) {
  static const char* const func = "ini_set_para_value_check_valid";
  // Returns before the mutex is taken, so there is nothing to release on this path. Past this
  // point there is one exit, through ini_leave, and failures are collected in rc.
  if (*scope > 2) return push(env, EC_INVALID_PROCEDURE_PARAMETER, func);
  ini_enter();
  i32 rc = 0;
  const ini_para_desc& r = row(index);
  const u32 type = ini_para_type_arr[index];
  // The branches form a chain in which the first match decides. A special rule that fails hides
  // the later tests, and a row reaches the range or text checks only after its kind and scope have
  // passed.
  if (index == INI_SVR_LOG && ini_cur_int(INI_SQL_LOG_FORBID) != 0) {
    rc = EC_SQL_LOG_IS_FORBIDDEN;
  } else if (index == INI_SQL_TRACE_MASK &&
             ini_check_sql_log_mask(reinterpret_cast<const char*>(static_cast<intptr_t>(value)), 1) != 1) {
    rc = EC_INVALID_PARAMETER_VALUE_838;
  } else if (ini_cur_int(INI_SEC_PRIV_MODE) == 2 && (index == INI_ENABLE_ENCRYPT || index == INI_ENABLE_AUDIT)) {
    rc = EC_INVALID_PARAMETER_VALUE_838;
  } else if (r.kind == INI_KIND_STATIC && *scope != 2) {
    rc = EC_TRY_TO_ALTER_STATIC_INI_PARAMETER;
  } else if ((r.kind == INI_KIND_FIXED || r.kind > INI_KIND_SESSION) && *scope != 0) {
    rc = EC_PARAMETER_VALUE_CAN_NOT_BEEN_MODIFIED;
  } else if (type == INI_TYPE_INT) {
    const bool in_range = value >= static_cast<i64>(r.min) && value <= static_cast<i64>(r.max);
    // The listed exceptions let 0 through even when the row's minimum is higher. The row rules
    // below can only narrow this result.
    bool ok = in_range || ini_maybe_zero(index, value) == 1;
    if (index == INI_ISOLATION_LEVEL) ok = ok && (value == 0 || value == 1 || value == 3);
    // Bit 16 is ignored and the rest may be at most 4: 20 leaves 4 and passes, 21 leaves 5 and
    // fails.
    if (index == INI_RLOG_APPEND_LOGIC) ok = ok && (value & ~static_cast<i64>(16)) <= 4;
    // Only powers of two pass: 64 & 63 is 0, while 96 & 95 is 64. Zero needs its own test, since 0
    // & -1 is also 0.
    if (index == INI_LOG_BUF_SIZE) ok = ok && value > 0 && (value & (value - 1)) == 0;
    if (!ok) rc = EC_INVALID_PARAMETER_VALUE_838;
  } else if (type == INI_TYPE_DOUBLE) {
    const double* d = reinterpret_cast<const double*>(static_cast<intptr_t>(value));
    // Written as a negated range test so that a NaN is refused as well.
    if (d == nullptr || !(*d >= static_cast<double>(r.min) && *d <= static_cast<double>(r.max)))
      rc = EC_INVALID_PARAMETER_VALUE_838;
  } else {
    char* text = reinterpret_cast<char*>(static_cast<intptr_t>(value));
    if (index == INI_COMMIT_WRITE && ini_commit_write_str_validate(env, text, nullptr) != 0)
      rc = EC_INVALID_PARAMETER_VALUE_838;
    if ((index == INI_INVITED_IP || index == INI_EXCLUDED_IP) &&
        ini_invited_excluded_ip_validate(env, text, nullptr, nullptr) != 0)
      rc = EC_INVALID_PARAMETER_VALUE_838;
    // Needs 2 to 75 characters that pass the format test. The caller's buffer is then cut to its
    // first two characters, so ".,abc" becomes ".,"; the text must therefore be writable.
    if (rc == 0 && index == INI_NLS_NUMERIC_CHARACTERS) {
      const size_t n = text == nullptr ? 0 : std::strlen(text);
      if (n < 2 || n > 75 || nls_numeric_character_is_valid(text, static_cast<i32>(n), 0) != 1)
        rc = EC_INVALID_PARAMETER_VALUE_838;
      else
        text[2] = '\0';
    }
  }
  // For a row with infile 0, scope 1 is lowered to 0 in the caller's variable. Scope 2 is possible
  // for text rows only and is signalled through flag; other types are refused.
  if (rc == 0 && r.infile == 0) {
    if (*scope == 1) {
      *scope = 0;
    } else if (*scope == 2) {
      if (type == INI_TYPE_TEXT) {
        if (flag != nullptr) *flag = 1;
      } else {
        rc = EC_INVALID_PARAMETER_VALUE_838;
      }
    }
  }
  // The mutex is released before the error is pushed.
  ini_leave();
  return rc == 0 ? 0 : push(env, rc, func);
}

// ---- system users' passwords ----------------------------------------------------

QZ_API i32 ini_pwd_not_set_help(u32 users, const char* rule, i32* outcome, char* msg) {
  *outcome = 1;
  i32 code;
  i32 n;
  // The message names each password the installation needs, not just the missing one, and the
  // returned code follows the same count of 2, 3 or 4.
  if (users <= 2) {
    n = std::snprintf(msg, INI_PWD_MSG_SIZE, "please set [%s] and [%s] values.", "SYSDBA_PWD", "SYSAUDITOR_PWD");
    code = EC_PASSWORDS_OF_TWO_SYSTEM_USERS_NOT_SET;
  } else if (users == 3) {
    n = std::snprintf(msg, INI_PWD_MSG_SIZE, "please set [%s], [%s] and [%s] values.", "SYSDBA_PWD", "SYSAUDITOR_PWD",
                      "SYSSSO_PWD");
    code = EC_PASSWORDS_OF_THREE_SYSTEM_USERS_NOT_SET;
  } else {
    n = std::snprintf(msg, INI_PWD_MSG_SIZE, "please set [%s], [%s], [%s] and [%s] values.", "SYSDBA_PWD",
                      "SYSAUDITOR_PWD", "SYSSSO_PWD", "SYSDBO_PWD");
    code = EC_PASSWORDS_OF_FOUR_SYSTEM_USERS_NOT_SET;
  }
  // snprintf returns the length it wanted to write. The rule is appended only if the first part
  // fitted; otherwise msg + n would point past the buffer.
  if (n > 0 && n < INI_PWD_MSG_SIZE)
    std::snprintf(msg + n, INI_PWD_MSG_SIZE - static_cast<size_t>(n), " Passwords length [%d, %d], %s\n", 8, 48, rule);
  return code;
}

QZ_API i32 ini_check_eval_validate(qzenv*, i32 type, const char* sysdba, const char* sysauditor, const char* syssso,
                                   const char* sysdbo, char* user, i32* outcome, char* msg) {
  // The names, the parameter names and the passwords below are parallel arrays in one order, with
  // the two optional users last, so a shorter count simply leaves those out.
  static const char* const users[] = {"SYSDBA", "SYSAUDITOR", "SYSSSO", "SYSDBO"};
  static const char* const paras[] = {"SYSDBA_PWD", "SYSAUDITOR_PWD", "SYSSSO_PWD", "SYSDBO_PWD"};
  const char* pwds[] = {sysdba, sysauditor, syssso, sysdbo};
  const bool big = type == 5 || type == 8;
  const bool four = ini_cur_int(INI_GLOBAL_PRIV_FLAG) == 1;
  u32 policy;
  u32 count;
  const char* rule;
  *outcome = 0;
  if (ini_cur_int(INI_SEC_PRIV_MODE) == 2) {
    // This failure comes back as -1 with outcome 1, and neither msg nor user is filled in.
    if (ini_cur_int(INI_DB_BLOCK_ENC_ID) == 0) {
      *outcome = 1;
      return -1;
    }
    policy = 31;
    rule = "contain uppercase and lowercase characters combined with numbers and special character.";
  } else {
    policy = 15;
    rule = "contain uppercase and lowercase characters combined with numbers.";
  }
  // Types 5 and 8 check three passwords, or four with INI_GLOBAL_PRIV_FLAG at 1; any other type
  // checks the first two whatever the flag says.
  count = big ? (four ? 4 : 3) : 2;
  for (u32 i = 0; i < count; i++) {
    // The passwords are taken in order and the first problem ends the check, so a weak SYSDBA
    // password is reported before a missing one further on.
    if (pwds[i] == nullptr || pwds[i][0] == '\0') return ini_pwd_not_set_help(count, rule, outcome, msg);
    const i32 rc = passwd_policy_check(users[i], pwds[i], policy, 8);
    if (rc != 0) {
      *outcome = 2;
      // The user name is written for outcome 2 only. The caller's buffer needs 11 bytes for the
      // longest name, SYSAUDITOR, and its NUL.
      std::strcpy(user, users[i]);
      std::snprintf(msg, INI_PWD_MSG_SIZE, "[%s] value does not accord with complexity rule. Passwords length [%d, %d], %s\n",
                    paras[i], 8, 48, rule);
      return rc;
    }
  }
  return 0;
}

// ---- temporary directories ----------------------------------------------------------

QZ_API i32 ini_path_is_os_tmpdir(const char* path, i32 dir_part) {
  // A name without any slash is not looked up against the working directory; it simply counts as
  // not temporary.
  if (path == nullptr || path[0] == '\0' || std::strchr(path, '/') == nullptr) return 0;
  char buf[PATH_MAX];
  // With dir_part set, the directory of the path is tested and the file name is dropped.
  if (dir_part) {
    char dir[PATH_MAX];
    if (utl_cut_path_filename(path, dir) != 1) return 0;
    std::snprintf(buf, sizeof buf, "%s", dir);
  } else if (std::snprintf(buf, sizeof buf, "%s", path) >= static_cast<i32>(sizeof buf)) {
    return 0;
  }
  size_t len = std::strlen(buf);
  // Removes one trailing slash, because lstat on "link/" would follow the link instead of
  // reporting it. A lone "/" is kept.
  if (len > 1 && buf[len - 1] == '/') buf[--len] = '\0';

  // Walk up from the full path to the first prefix that is a symbolic
  // link; resolve it and keep the components below it.
  char resolved[PATH_MAX];
  const char* result = buf;
  for (size_t end = len; end > 0;) {
    // The path is cut at end by a temporary NUL, and the character is put back before the
    // remainder is appended to the resolved part.
    const char saved = buf[end];
    buf[end] = '\0';
    struct stat st;
    const bool link = lstat(buf, &st) == 0 && S_ISLNK(st.st_mode);
    char real[PATH_MAX];
    const bool ok = link && realpath(buf, real) != nullptr;
    buf[end] = saved;
    if (ok) {
      // If /a/b links to /tmp/x, the path /a/b/c resolves to /tmp/x plus "/c". realpath also
      // resolves links higher up, so the first link found from the bottom is enough. If the result
      // does not fit, the path as given is tested.
      if (std::snprintf(resolved, sizeof resolved, "%s%s", real, buf + end) < static_cast<i32>(sizeof resolved))
        result = resolved;
      break;
    }
    // A link that cannot be resolved ends the walk, and the path as given is tested.
    if (link) break;
    while (end > 0 && buf[end - 1] != '/') end--;
    // For "/a" this brings end to 0 and finishes the loop, so the root itself is not examined.
    if (end > 0) end--;  // drop the separator too
  }
  const size_t rlen = std::strlen(result);
  if (strncasecmp(result, "/tmp", 4) == 0 || strncasecmp(result, "/var/tmp", 8) == 0) return 1;
  const char* tmpdir = getenv("TMPDIR");
  // An empty TMPDIR is ignored, since a prefix of length 0 would match every path.
  if (tmpdir != nullptr && tmpdir[0] != '\0') {
    const size_t tlen = std::strlen(tmpdir);
    if (tlen <= rlen && strncasecmp(result, tmpdir, tlen) == 0) return 1;
  }
  return 0;
}

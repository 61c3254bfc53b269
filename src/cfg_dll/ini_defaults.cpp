// Defaults of the parameter record: the constant default of every row, the
// rules that depend on the DPC mode, the creation tool, the system page and
// the archive configuration, and the default page tail size.
//
// No lock: callers fill a record no other thread reads at that moment
// (start, or under the parameter mutex).
#include <pthread.h>

#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_svc.h"
#include "os/os_mem.h"
#include "qz/crypto.h"
#include "qz/elog.h"

namespace {

// Rows that receive no default: a reset keeps what the record holds.
constexpr u32 KEPT_ROWS[] = {
    INI_SYSTEM_PATH, INI_DFS_PATH, INI_INSTANCE_NAME, INI_CLT_CONST_TO_PARAM, INI_PHC_MODE_ENFORCE,
    INI_UPD_TAB_INFO, INI_HBUF_DATA_MODE, INI_PURGE_WAIT_TIME, INI_MONITOR_TIME, INI_MONITOR_SYNC_EVENT,
    INI_DW_PORT, INI_GLOBAL_PRIV_FLAG, INI_RLOG_ENC_KEY, INI_USBKEY_FLAG, INI_BLANK_PAD_MODE,
    INI_GLOBAL_CHARSET, INI_GLOBAL_BACKSLASH_ESCAPE, INI_GLOBAL_SVR_NO_CONSOLE, INI_CHAR_FIX_STORAGE,
    INI_SQL_LOG_FORBID, INI_SECUR_FLAG, INI_ENABLE_FAST_UPDATE, INI_TIME_ZONE, INI_QZX_MASTER_FLAG,
    INI_QZSTUB_KEY, INI_RLOG_ENC_KEY_LEN, INI_RLOG_ENC_ID, INI_DDL_PURGE_POLICY, INI_RPKG_PROCESS_TIMEOUT,
    INI_RANDOM_CRYPTO, INI_INS_MODE, INI_NETSVR_SHM_KEY, INI_INVITED_IP, INI_EXCLUDED_IP,
    INI_SHOW_ENCRYPT, INI_UDB_PATH, INI_TRIG_DML_LOCK, INI_PURGE_LONG_TRX_PAGES, INI_NO_USE_0,
    INI_NO_USE_1, INI_NO_USE_2, INI_QUERY_INFO_BITS};

// Security parameters the system page also keeps, with their defaults
// before it has been loaded.
struct sec_default {
  u32 index;
  i32 value;
};
constexpr sec_default SYSINFO_ROWS[] = {
    {INI_PWD_POLICY, 15},          {INI_PWD_MIN_LEN, 8},          {INI_ENABLE_OBJ_REUSE, 0},
    {INI_ENABLE_REMOTE_OSAUTH, 0}, {INI_ENABLE_STRICT_CHECK, 0},  {INI_MAC_LABEL_OPTION, 1},
    {INI_AUTO_ENCRYPT, 0},         {INI_ENABLE_EXTERNAL_CALL, 0}, {INI_ENABLE_DDL_ANY_PRIV, 0},
    {INI_SEC_PRIV_MODE, 0},        {INI_ENABLE_SVI, 0},           {INI_PASSWORD_VERIFICATION, 0},
    {INI_RESTRICT_LOCALHOST, 0},   {INI_LOCKID_MODE, 1}};

// Per-row marks of the two lists above, built once.
constexpr u8 MARK_KEPT = 1;
constexpr u8 MARK_SYSINFO = 2;
u8 row_marks[INI_N_PARAS];
pthread_once_t marks_once = PTHREAD_ONCE_INIT;

void build_marks() {
  for (u32 k : KEPT_ROWS) row_marks[k] |= MARK_KEPT;
  for (const sec_default& s : SYSINFO_ROWS) row_marks[s.index] |= MARK_SYSINFO;
}

void put_int(ini_info* rec, u32 index, i32 v) { std::memcpy(ini_rec_slot(rec, index), &v, sizeof v); }
void put_double(ini_info* rec, u32 index, double v) { std::memcpy(ini_rec_slot(rec, index), &v, sizeof v); }
i32 get_int(ini_info* rec, u32 index) {
  i32 v;
  std::memcpy(&v, ini_rec_slot(rec, index), sizeof v);
  return v;
}

// A text default, bounded by the row's slot; the slot is cleared first.
void put_text(ini_info* rec, u32 index, const char* text) {
  const u32 width = ini_para_width_arr[index];
  if (width == 0) return;
  char* slot = reinterpret_cast<char*>(ini_rec_slot(rec, index));
  std::memset(slot, 0, width);
  if (text != nullptr) {
    const size_t n = strnlen(text, width - 1);
    std::memcpy(slot, text, n);
  }
}

bool is_global_record(const ini_info* rec) {
  return rec == &global_ini_info || rec == &temp_ini_info || rec == &default_ini_info;
}

// A long-text row: the inline area emptied and the slot pointed at it.  A
// heap buffer is owned only by the three process-wide copies; a record the
// caller built may share one with them, so only theirs is freed.
void reset_long_text(ini_info* rec, u32 index) {
  const size_t ptr_off = static_cast<size_t>(static_cast<u8*>(qzini_alter_array_1[index].cur_slot) -
                                             reinterpret_cast<u8*>(&global_ini_info));
  char** ptr = reinterpret_cast<char**>(reinterpret_cast<u8*>(rec) + ptr_off);
  char* area = reinterpret_cast<char*>(ini_rec_slot(rec, index));
  if (*ptr != nullptr && *ptr != area && is_global_record(rec)) os_free(*ptr);
  std::memset(area, 0, INI_LONG_AREA);
  *ptr = area;
}

u32 round_up(u32 v, u32 unit) { return unit == 0 ? v : (v + unit - 1) / unit * unit; }

}  // namespace

QZ_API u32 ini_get_def_page_tail_size(i32 page_size, i32 checksum_policy, i32 hash_size, i32 cipher_id) {
  if (page_size == -1) {
    page_size = ini_cur_int(INI_GLOBAL_PAGE_SIZE);
    hash_size = ini_cur_int(INI_PAGE_CHECK_HASH_SIZE);
    cipher_id = ini_cur_int(INI_DB_BLOCK_ENC_ID);
    checksum_policy = ini_cur_int(INI_PAGE_CHKSUM_POLICY);
  }
  const u32 page = static_cast<u32>(page_size);
  const u32 hash = static_cast<u32>(hash_size);
  u32 tail;
  if (checksum_policy == 0 || page == 4096) {
    tail = hash + 8;
  } else {
    const u32 n = page / 4096;
    tail = hash == 0 ? (n + 2) * 4 : n * hash + 8;
  }
  if (static_cast<u32>(cipher_id) < 5000) return tail;
  const cyt_cipher* cipher = cyt_find_cipher_by_id(static_cast<u32>(cipher_id));
  if (cipher == nullptr) qz_sys_halt("fail to load external cipher", EC_INVALID_ENCRYPT_CIPHER_NAME);
  if (cipher->work_mode == CYT_MODE_STOREKEY || ini_cur_int(INI_SEC_PRIV_MODE) == 4)
    tail = round_up(tail, cipher->block_size);
  return tail;
}

QZ_API void ini_set_default_value_low(ini_info* rec, u32 dpc_mode, i32 tool_switch) {
  // Taken from the current record before this record's own page size is
  // stored (the current record may be the one being filled).
  const i32 temp_size = (ini_cur_int(INI_GLOBAL_PAGE_SIZE) >> 8) & 0xFFF;
  const i32 page_tail = static_cast<i32>(ini_get_def_page_tail_size(-1, -1, -1, -1));
  const bool dpc = dpc_mode != 0;
  const bool keep_sec = global_sysinfo_load != 0;

  pthread_once(&marks_once, build_marks);
  for (u32 i = 0; i < INI_N_PARAS; i++) {
    if ((row_marks[i] & MARK_KEPT) != 0 || (keep_sec && (row_marks[i] & MARK_SYSINFO) != 0)) continue;
    if (ini_is_long_text(i)) {
      reset_long_text(rec, i);
      continue;
    }
    const ini_default_const& d = ini_default_const_arr[i];
    switch (ini_para_type_arr[i]) {
      case INI_TYPE_TEXT:
        put_text(rec, i, d.kind == INI_DEF_TEXT ? d.text : nullptr);
        break;
      case INI_TYPE_DOUBLE:
        put_double(rec, i, d.kind == INI_DEF_DOUBLE ? d.dval : 0.0);
        break;
      default:
        put_int(rec, i, d.kind == INI_DEF_INT ? (dpc ? d.dpc_ival : d.ival) : 0);
    }
  }
  if (!keep_sec)
    for (const sec_default& s : SYSINFO_ROWS) put_int(rec, s.index, s.value);

  const u32 raft = g_ini_svc.arch_raft_cnt != nullptr ? g_ini_svc.arch_raft_cnt() : 0;
  put_int(rec, INI_REDOS_BUF_SIZE, (raft & 0xFFFF) != 0 ? 128 : 1024);
  put_int(rec, INI_TEMP_SIZE, temp_size);
  put_int(rec, INI_PAGE_TAIL_SIZE, page_tail);

  if (dpc) put_int(rec, INI_QUERY_INFO_BITS, 1);
  put_double(rec, INI_LPQ_MOTION_FACTOR, dpc ? 2.0 : 58.0);
  put_int(rec, INI_PARALLEL_POLICY, dpc ? 1 : 0);
  put_int(rec, INI_ENHANCED_BEXP_TRANS_GEN, dpc ? 7 : 3);
  put_int(rec, INI_MERGE_OPT_FLAG, dpc ? 0 : 1);

  const u32 buffer = static_cast<u32>(get_int(rec, INI_BUFFER)) & 0x3FFFFF;
  const i32 small = static_cast<i32>(static_cast<double>(buffer * 128u) * 0.02);
  put_int(rec, INI_SMALL_TABLE_THRESHOLD, small);
  put_int(rec, INI_LARGE_OBJECT_THRESHOLD, small * 5);
  put_int(rec, INI_INHERIT_PRIV_MODE, tool_switch == 1 ? 0 : 1);

  rec->commit_write_mode = -1;  // derived from COMMIT_WRITE when first read
  rec->temp_dbs = 1;
  rec->work_thrd_stack_limit = 7864320;
}

QZ_API void ini_set_default_value(qzenv* env, ini_info* rec) {
  ini_set_default_value_low(rec, static_cast<u32>(ini_get_value2(env, INI_DPC_MODE)), 0);
}

QZ_API void ini_set_default_value_for_init(qzenv* env) {
  ini_set_default_value(env, &default_ini_info);
  ini_set_default_value(env, &temp_ini_info);
}

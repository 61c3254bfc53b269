// System information at start-up: finds the system file through the
// control record, reads its system page and makes the current parameter
// record agree with what the database was created with; rewrites page 4
// from a record, and reads the sizes and magic values a BP node needs.
//
// Start-up only, on the start-up thread: the current record is changed
// without the parameter mutex.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_svc.h"
#include "cfg_dll/ini_sysinfo.h"
#include "elog/elog.h"
#include "os/os_mem.h"
#include "qz/err.h"
#include "qz/mem.h"
#include "qz/os.h"
#include "qz/util.h"

namespace {

// Start-up loads the control record, opens the system file and its mirror, decodes page 4 into an
// ini_sysinfo, and then copies that into the parameter rows and global_ini_info. The copy runs in
// a fixed order, because later corrections read rows that earlier steps have set. BP nodes take a
// shorter route: page 0 gives the page size, and that size is then used to read page 4. Rewriting
// goes the other way, patching a page image in memory and writing it to both files only if a
// listed field differs. The rows and global_ini_info are shared state changed in place, while
// buffers that held page 4 or key material are wiped before they are freed.
constexpr u32 EVENT_SYSINFO_INVALID = 365;

// Hands the code back so that a caller can record the error and return it in one statement.
// Callers that get an error from ini_sysinfo_get_system_path return it as it is, since that
// function has already pushed it.
i32 push(qzenv* env, i32 code, const char* func) {
  qzerr_stk_push(env, code, func, QZERR_TYPE_QZ);
  return code;
}

// Writes the current slot only and leaves the default slot alone. The value is narrowed to 32
// bits, so a mask such as -8192 is kept as the bit pattern 0xFFFFE000.
void set_int(u32 index, i64 v) { ini_slot_set_int(qzini_alter_array_1[index].cur_slot, static_cast<i32>(v)); }
i32 cur(u32 index) { return ini_cur_int(index); }

// A key row of the current record: the text slot takes at most its width
// less the NUL; the length row gets what was copied.
void set_key(u32 index, u32 len_index, const u8* key, u32 len) {
  // The width counts the closing NUL. With a width of 33, a 40-byte key is cut to 32 bytes and the
  // length row gets 32. A width of 0 leaves both the text row and the length row untouched.
  const u32 width = ini_para_width_arr[index];
  if (width == 0) return;
  if (len > width - 1) len = width - 1;
  char* slot = static_cast<char*>(qzini_alter_array_1[index].cur_slot);
  // Clearing the whole slot first removes the tail of a longer earlier key and supplies the NUL
  // after the copied bytes.
  std::memset(slot, 0, width);
  std::memcpy(slot, key, len);
  set_int(len_index, len);
}

// The page fields sit at odd offsets such as 47 and 977, so the bytes are copied out instead of
// being read through a u32 pointer, which would be a misaligned access.
u32 get_u32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// The size is checked before it is used for buffer sizes and file offsets, so that a damaged
// header cannot lead to an arbitrary allocation or seek.
bool valid_page_size(u32 size) { return size == 4096 || size == 8192 || size == 16384 || size == 32768; }

// Takes the system page's security values with their dependent rows.
void apply_security(const ini_sysinfo* info) {
  u32 policy = info->pwd_policy;
  // A policy that the check answers with 0 is not refused: its low four bits are switched on and
  // the rest kept, so 0x10 becomes 0x1F.
  if (qz_check_passwd_policy(policy) == 0) policy |= 0xF;
  ini_set_secini(INI_PWD_POLICY, static_cast<i32>(policy));
  ini_set_secini(INI_PWD_MIN_LEN, info->pwd_min_len);
  ini_set_secini(INI_ENABLE_OBJ_REUSE, info->enable_obj_reuse);
  // A system page with object reuse on forces the purge policy row to 1, whatever the row held
  // before. With it off, the row keeps its value.
  if (info->enable_obj_reuse != 0) set_int(INI_DDL_PURGE_POLICY, 1);
  ini_set_secini(INI_ENABLE_REMOTE_OSAUTH, info->enable_remote_osauth);
  ini_set_secini(INI_ENABLE_STRICT_CHECK, info->enable_strict_check);
  ini_set_secini(INI_MAC_LABEL_OPTION, info->mac_label_option);
  ini_set_secini(INI_AUTO_ENCRYPT, info->auto_encrypt);
  ini_set_secini(INI_ENABLE_EXTERNAL_CALL, info->enable_external_call);
  ini_set_secini(INI_ENABLE_DDL_ANY_PRIV, info->enable_ddl_any_priv);
  ini_set_secini(INI_SEC_PRIV_MODE, info->sec_priv_mode);
  ini_set_secini(INI_ENABLE_SVI, info->enable_svi);
  ini_set_secini(INI_PASSWORD_VERIFICATION, static_cast<i32>(info->password_verification));
  ini_set_secini(INI_ENABLE_MAC, info->enable_mac);
  ini_set_secini(INI_RESTRICT_LOCALHOST, info->restrict_localhost);
  global_sysinfo_load = 1;
  // The mode is read back from its row, not from info. Both modes raise audit from 0 to 1 but
  // leave a higher setting alone; mode 1 also restricts the DBA and mode 2 also turns encryption
  // on. This has to follow the plain copies of the audit and DBA rows, which would otherwise
  // overwrite the forced values.
  if (cur(INI_SEC_PRIV_MODE) == 1) {
    set_int(INI_RESTRICT_DBA, 1);
    if (cur(INI_ENABLE_AUDIT) == 0) set_int(INI_ENABLE_AUDIT, 1);
  } else if (cur(INI_SEC_PRIV_MODE) == 2) {
    if (cur(INI_ENABLE_AUDIT) == 0) set_int(INI_ENABLE_AUDIT, 1);
    set_int(INI_ENABLE_ENCRYPT, 1);
  }
}

// The limits of TEMP_SIZE depend on the page size, so they can be set only once that is known. The
// new limits go into the row's descriptor, and the current value is then pulled inside them with a
// message on the console and in the log.
void temp_size_range(u32 page_size) {
  ini_para_desc& r = qzini_alter_array_1[INI_TEMP_SIZE];
  // For a page of 8192 bytes this gives 32, and for 32768 bytes it gives 128.
  const u32 min = (page_size / 256) % 4096;
  // The product needs 64 bits: a page of 8192 bytes gives 8 * 2147483647 = 17179869176, and after
  // the division 16777215.
  const u64 max = static_cast<u64>(page_size / 1024) * 2147483647u / 1024u;
  r.min = static_cast<i32>(min);
  r.max = static_cast<u32>(max);
  // Read as unsigned, a negative setting turns into a very large number, so it ends up at the
  // maximum and not at the minimum.
  const u32 v = static_cast<u32>(cur(INI_TEMP_SIZE));
  const char* word = nullptr;
  if (v < min) {
    set_int(INI_TEMP_SIZE, min);
    word = "min";
  } else if (v > max) {
    set_int(INI_TEMP_SIZE, static_cast<i64>(max));
    word = "max";
  }
  if (word != nullptr) {
    aq_printf_inner("Global parameter value of TEMP_SIZE is illegal, use %s value!\n", word);
    elog_report_ex(EL_ERROR, "Global parameter value of TEMP_SIZE is illegal, use %s value!\n", word);
  }
}

}  // namespace

// Both buffers must hold 257 bytes: up to 256 from the control record and the NUL. They are
// emptied first, so they are empty strings on failure and also for mode 3, which returns success.
// Without a ctl the record is fetched here through the service table, and an unset callback is
// reported as a system file that does not exist.
QZ_API i32 ini_sysinfo_get_system_path(qzenv* env, ini_ctl_sys* ctl, char* path, char* mirror) {
  path[0] = '\0';
  mirror[0] = '\0';
  if (cur(INI_DPC_MODE) == 3) return 0;  // an SP node has no system file
  ini_ctl_sys local;
  if (ctl == nullptr) {
    std::memset(&local, 0, sizeof local);
    const i32 rc = g_ini_svc.ctl_sys_info == nullptr ? EC_FILE_NAMED_SYSTEM_DBF_NOT_EXIST
                                                      : g_ini_svc.ctl_sys_info(env, &local);
    if (rc < 0) return push(env, rc, "ini_sysinfo_get_system_path");
    ctl = &local;
  }
  if (ctl->has_system == 0) {
    aq_printf_inner("FIL_TS_SYSTEM_ID can not find in ctl file.\n");
    elog_report_ex(EL_ERROR, "FIL_TS_SYSTEM_ID can not find in ctl file.\n");
    return push(env, EC_FILE_NAMED_SYSTEM_DBF_NOT_EXIST, "ini_sysinfo_get_system_path");
  }
  // strnlen bounds the copy, because a name that fills all 256 bytes has no NUL of its own; the
  // next line adds one.
  std::memcpy(path, ctl->path, strnlen(ctl->path, 256));
  path[strnlen(ctl->path, 256)] = '\0';
  std::memcpy(mirror, ctl->mirror, strnlen(ctl->mirror, 256));
  mirror[strnlen(ctl->mirror, 256)] = '\0';
  return 0;
}

// Works from the current rows, so the page size, extent size and page tail settings must be in
// place before the call. With a page of 8192 bytes and an extent of 16, the rows get 128 for
// EXTENT_N and 16 * 128 = 2048 for PAGE_N.
QZ_API i32 ini_other_init_after_sysinfo_read(qzenv*) {
  const u32 page = static_cast<u32>(cur(INI_GLOBAL_PAGE_SIZE));
  const u32 extent = static_cast<u32>(cur(INI_GLOBAL_EXTENT_SIZE));
  set_int(INI_GLOBAL_PAGE_TAIL_POS, page - ini_get_global_page_tail_size());
  // Negating a power of two gives a mask that clears the offset inside a page: for 8192 it is
  // 0xFFFFE000.
  set_int(INI_GLOBAL_PAGE_SIZE_MASK, -static_cast<i64>(page));
  global_ini_info.sysinfo_flag = 1;
  global_ini_info.max_data_len = ini_max_data_len_calc();
  set_int(INI_GLOBAL_INODE_N, 56);
  set_int(INI_GLOBAL_EXTENT_N, page / 64);
  set_int(INI_GLOBAL_PAGE_N, extent * (page / 64));
  set_int(INI_GLOBAL_CPU_N, cpu_get_cpu_num());
  return 0;
}

// Copies the decoded page over the current record, then corrects the rows that depend on one
// another. The numbered steps must keep their order: a later step may read a row set by an earlier
// one or replace it on purpose. It returns 0 whenever it returns.
QZ_API i32 ini_sysinfo_adjust_global_ini(qzenv* env, const ini_sysinfo_sizes* sizes, const ini_sysinfo* info,
                                         u32 global_version, u32 db_version, u32 pseg_version, u32 n_nodes,
                                         u32 ctl_word, u32 stage, i32 write_back) {
  // Encryption and page check together are accepted only if the page has page_check_with_enc set
  // to 1. The test comes before the first row is changed.
  if (info->page_check_with_enc != 1 && info->block_enc_id != 0 && info->page_check != 0)
    qz_sys_halt("qz8 not support db with page check and encrpt which db is too old!!! ", -1);
  const u32 page = sizes->page_size;
  if (cur(INI_DFS_INI) == 1) os_dfs_set_dfi_page_size(page);
  // 3. keys and page settings
  set_key(INI_DB_BLOCK_ENC_KEY, INI_DB_BLOCK_ENC_KEY_LEN, info->block_key, info->block_key_len);
  // A page that names no block cipher, id 0, puts 2049 in the row instead of 0.
  set_int(INI_DB_BLOCK_ENC_ID, info->block_enc_id == 0 ? 2049 : info->block_enc_id);
  set_int(INI_PAGE_ENC_SLICE_SIZE, info->page_enc_slice_size);
  set_int(INI_ENABLE_PAGE_CHECK, info->page_check);
  set_int(INI_PAGE_CHECK_ID, info->page_check_id);
  set_int(INI_DB_ENC_EXTEND_SIZE, info->db_enc_extend_size);
  set_int(INI_PAGE_CHECK_HASH_SIZE, info->page_check_hash_size);
  set_int(INI_PAGE_TAIL_SIZE, info->page_tail_size);
  set_int(INI_GLOBAL_PAGE_SIZE, page);
  set_int(INI_PAGE_CHKSUM_POLICY, info->chksum_policy);
  // 4.
  ini_slot_set_int(qzini_alter_array_1[INI_TEMP_SIZE].def_slot, static_cast<i32>((page / 256) % 4096));
  mem2_set_g_buf_page(page);
  // 5. versions and sizes
  global_ini_info.global_version = global_version;
  global_ini_info.db_version = db_version;
  global_ini_info.pseg_version = pseg_version;
  global_ini_info.ctl_word = ctl_word;
  global_ini_info.upgrade_stage = stage;
  set_int(INI_GLOBAL_EXTENT_SIZE, sizes->extent_size);
  set_int(INI_GLOBAL_LOG_PAGE_SIZE, sizes->log_page_size);
  set_int(INI_GLOBAL_STR_CASE_SENSITIVE, info->case_sensitive);
  set_int(INI_GLOBAL_CHARSET, info->charset);
  set_int(INI_USBKEY_FLAG, info->usbkey_flag);
  set_int(INI_GLOBAL_PRIV_FLAG, info->priv_flag);
  set_int(INI_LENGTH_IN_CHAR, info->length_in_char);
  set_int(INI_USE_NEW_HASH, info->use_new_hash);
  set_int(INI_GLOBAL_ENV_LABEL, info->env_label);
  set_int(INI_ENABLE_MAC, info->enable_mac);
  set_int(INI_RESTRICT_LOCALHOST, info->restrict_localhost);
  set_key(INI_RLOG_ENC_KEY, INI_RLOG_ENC_KEY_LEN, info->rlog_key, info->rlog_key_len);
  set_int(INI_RLOG_ENC_ID, info->rlog_enc_id);
  set_int(INI_TIME_ZONE, info->time_zone);
  set_int(INI_RESTRICT_DBA, info->restrict_dba);
  global_ini_info.db_magic = info->db_magic;
  global_ini_info.pmnt_magic = info->pers_magic;
  set_int(INI_BLANK_PAD_MODE, info->blank_pad_mode);
  set_int(INI_HUGE_WITH_DELTA, info->huge_with_delta);
  set_int(INI_CHAR_FIX_STORAGE, info->char_fix_storage);
  set_int(INI_SQL_LOG_FORBID, info->sql_log_forbid);
  set_int(INI_SECUR_FLAG, info->secur_flag);
  set_int(INI_RLOG_GEN_FOR_HUGE, info->rlog_gen_for_huge);
  // The row is a yes or no drawn from the version on the page: versions 0 and 1 give 0, version 2
  // and later give 1.
  set_int(INI_PSEG_MGR_FLAG, info->pseg_version >= 2 ? 1 : 0);
  set_key(INI_GLOBAL_SVR_KEY, INI_GLOBAL_SVR_KEY_LEN, info->svr_key, info->svr_key_len);
  set_key(INI_GLOBAL_DB_KEY, INI_GLOBAL_DB_KEY_LEN, info->db_key, info->db_key_len);
  set_key(INI_GLOBAL_HMAC_KEY, INI_GLOBAL_HMAC_KEY_LEN, info->hmac_key, info->hmac_key_len);
  // Uses the tail size row set in step 3. Step 7 sets this row and the mask again through
  // ini_other_init_after_sysinfo_read.
  set_int(INI_GLOBAL_PAGE_TAIL_POS, page - static_cast<u32>(cur(INI_PAGE_TAIL_SIZE)));
  set_int(INI_GLOBAL_PAGE_SIZE_MASK, -static_cast<i64>(page));
  // 6. cluster mode and node count
  if (write_back == 0 && cur(INI_DPC_MODE) == 0 && info->dpc_mode != 0) set_int(INI_DPC_MODE, info->dpc_mode);
  // A count of 0 in the control record is treated as a single node, so the node rows do not become
  // 0. Two or more nodes also clear MPP_INI.
  if (n_nodes == 0) {
    set_int(INI_QZX_NODE, 1);
    set_int(INI_QZX_N_OK_EP, 1);
  } else {
    set_int(INI_QZX_NODE, n_nodes);
    set_int(INI_QZX_N_OK_EP, n_nodes);
    if (n_nodes >= 2) set_int(INI_MPP_INI, 0);
  }
  // With several nodes some settings are replaced whatever the user chose: REDO_PWR_OPT goes from
  // 1 to 2, fewer than 16 task threads become 16, and ENABLE_FREQROOTS falls back to 0 with a
  // message.
  if (cur(INI_QZX_NODE) >= 2) {
    if (cur(INI_REDO_PWR_OPT) == 1) set_int(INI_REDO_PWR_OPT, 2);
    set_int(INI_UTHR_FLAG, 0);
    set_int(INI_GDB_THREAD_INFO, 0);
    if (cur(INI_TASK_THREADS) < 16) set_int(INI_TASK_THREADS, 16);
    if (cur(INI_ENABLE_FREQROOTS) != 0) {
      set_int(INI_ENABLE_FREQROOTS, 0);
      aq_printf_inner("QZX not support DYNAMIC or MAXCACHE, adjust enable_freqroots to CLASSIC\n");
      elog_report_ex(EL_INFO, "QZX not support DYNAMIC or MAXCACHE, adjust enable_freqroots to CLASSIC\n");
    }
  }
  // 7. page-derived fields
  ini_other_init_after_sysinfo_read(env);
  // 8.
  set_int(INI_ENABLE_AUDIT, info->enable_audit);
  global_ini_info.sysinfo_opaque4 = info->opaque4;
  global_ini_info.sysinfo_opaque_byte = info->opaque_byte;
  set_int(INI_LOCKID_MODE, info->lockid_mode);
  // 9. security
  apply_security(info);
  // 10. dependent corrections
  set_int(INI_QZX_FILE_INIT_ASYNC, 0);
  if (os_asm_sys_ver_get() != 0 && cur(INI_DIRECT_IO) == 2) set_int(INI_DIRECT_IO, 1);
  if (cur(INI_SQL_LOG_FORBID) != 0) set_int(INI_SVR_LOG, 0);
  // A block key whose first byte is not NUL counts as present. Only the value 3 is then turned
  // back to 0; other values stay.
  if (static_cast<const char*>(qzini_alter_array_1[INI_DB_BLOCK_ENC_KEY].cur_slot)[0] != '\0' &&
      cur(INI_ENABLE_FREQROOTS) == 3)
    set_int(INI_ENABLE_FREQROOTS, 0);
  // The view mode is forced to 1 when the setting is negative or has one of its low three bits
  // set. So 9 forces it, while 0 and 8 leave the row alone.
  if (cur(INI_DPC_2PC) < 0 || (cur(INI_DPC_2PC) & 7) != 0) set_int(INI_TRX_VIEW_MODE, 1);
  // Clearing DPC_RW has to come before the REDOS_ENABLE_SELECT test below, which looks at the
  // cleared row.
  if (cur(INI_ENET_MODE) == 0) set_int(INI_DPC_RW, 0);
  // Read after step 6, which may have taken the mode from the page, so the tests below see the
  // final mode. The cluster magic, by contrast, depends on the mode stored in the page itself.
  const i32 dpc = cur(INI_DPC_MODE);
  if ((dpc == 2 || dpc == 4) && cur(INI_DPC_RW) != 0) set_int(INI_REDOS_ENABLE_SELECT, 1);
  if (dpc == 3) set_int(INI_ENABLE_TMP_TAB_ROLLBACK, 0);
  if (info->dpc_mode == 1 || info->dpc_mode == 2) ini_set_dpc_magic(info->cluster_magic);
  if (dpc == 3)
    set_int(INI_RAFT_SHADOW, 0);
  else if (dpc != 2 && dpc != 4)
    set_int(INI_RAFT_SHADOW, info->raft_shadow);
  // Only 1 to 59 is raised to 60; a setting of 0 is kept as it is.
  if (cur(INI_IO_TIMEOUT) >= 1 && cur(INI_IO_TIMEOUT) <= 59) set_int(INI_IO_TIMEOUT, 60);
  if (cur(INI_QZX_SLOT_WAIT_TIMEOUT) >= 1 && cur(INI_QZX_SLOT_WAIT_TIMEOUT) <= 14) set_int(INI_QZX_SLOT_WAIT_TIMEOUT, 15);
  // The suspend time may be at most a third of the slot wait timeout. A timeout of 10 has just
  // become 15, so t is 5, and a suspend time of 0 or 8 becomes 5 while 3 stays. With a timeout of
  // 0, t is 0 and the suspend time is not touched.
  const i32 t = cur(INI_QZX_SLOT_WAIT_TIMEOUT) / 3;
  if (t != 0 && (cur(INI_DW_SUSPEND_TIME) == 0 || cur(INI_DW_SUSPEND_TIME) > t)) set_int(INI_DW_SUSPEND_TIME, t);
  // 11.
  temp_size_range(page);
  return 0;
}

// With out set, the caller gets the decoded record, keys included, and has to wipe it. With a null
// out a heap copy is used and wiped here. The parameter rows change only if the page read returns
// 0. The control record is fetched once and passed on, so the path, versions and node count come
// from the same snapshot.
QZ_API i32 ini_sysinfo_read_and_check(qzenv* env, i32 write_back, ini_sysinfo* out) {
  static const char* const func = "ini_sysinfo_read_and_check";
  ini_ctl_sys ctl;
  std::memset(&ctl, 0, sizeof ctl);
  const i32 got = g_ini_svc.ctl_sys_info == nullptr ? EC_FILE_NAMED_SYSTEM_DBF_NOT_EXIST
                                                     : g_ini_svc.ctl_sys_info(env, &ctl);
  if (got < 0) return push(env, got, func);
  char path[257];
  char mirror[257];
  i32 rc = ini_sysinfo_get_system_path(env, &ctl, path, mirror);
  if (rc < 0) return rc;
  ini_sysinfo* local = nullptr;
  if (out == nullptr) {
    local = static_cast<ini_sysinfo*>(os_malloc(sizeof(ini_sysinfo)));
    if (local == nullptr) return push(env, EC_OUT_OF_MEMORY, func);
    out = local;
  }
  std::memset(out, 0, sizeof *out);
  ini_sysinfo_sizes sizes = {0, 0, 0};
  rc = ini_sysinfo_read(env, path, mirror, &sizes, out, write_back, static_cast<i32>(ctl.upgrade_stage),
                        ctl.db_version);
  if (rc == 0)
    ini_sysinfo_adjust_global_ini(env, &sizes, out, ctl.global_version, ctl.db_version, ctl.pseg_version,
                                  ctl.n_nodes, ctl.ctl_word, ctl.upgrade_stage, write_back);
  if (local != nullptr) {
    // explicit_bzero is used because a plain memset just before a free may be removed by the
    // optimiser.
    explicit_bzero(local, sizeof *local);  // keys
    os_free(local);
  }
  return rc;
}

// Patches the caller's page image in place and needs the page that was read with this same
// page_size. Both helpers compare before they store and count the differences, so a page that
// already agrees with info is not written at all.
QZ_API i32 ini_sysinfo_modify_para(i32 fd, i32 mirror_fd, u8* page, u32 page_size, const ini_sysinfo* info) {
  u32 changes = 0;
  auto byte = [&](u32 off, u32 v) {
    // The value is cut to one byte before comparing; otherwise a wider value would differ from the
    // page on every call.
    if (page[off] != static_cast<u8>(v)) {
      page[off] = static_cast<u8>(v);
      changes++;
    }
  };
  auto word = [&](u32 off, const void* v, u32 n) {
    if (std::memcmp(page + off, v, n) != 0) {
      std::memcpy(page + off, v, n);
      changes++;
    }
  };
  byte(44, info->case_sensitive);
  byte(45, info->charset);
  byte(53, info->blank_pad_mode);
  byte(58, info->char_fix_storage);
  byte(59, info->sql_log_forbid);
  byte(60, info->secur_flag);
  word(61, &info->page_check_id, 4);
  word(65, &info->db_enc_extend_size, 2);
  word(67, &info->page_check_hash_size, 2);
  word(69, &info->page_tail_size, 2);
  word(513, &info->time_zone, 2);
  byte(51, info->length_in_char);
  byte(2423, info->env_label);
  byte(2377, info->pseg_version);
  byte(2378, info->pwd_policy);
  byte(2379, info->pwd_min_len);
  byte(2380, info->enable_obj_reuse);
  byte(2381, info->enable_remote_osauth);
  byte(2383, info->enable_strict_check);
  byte(2384, info->mac_label_option);
  byte(2385, info->auto_encrypt);
  byte(2386, info->enable_external_call);
  byte(2387, info->enable_ddl_any_priv);
  byte(2388, info->sec_priv_mode);
  byte(2580, info->enable_mac);
  word(3313, &info->chksum_policy, 2);
  if (changes == 0) return 0;
  // The check code covers the page contents, so it must be computed after the last field has been
  // stored. A 0 at byte 516 means page check is off and the step is skipped.
  if (page[516] != 0) ini_set_check_code(page, page_size);
  // Page 4 starts four whole pages into the file, at byte 32768 for a page size of 8192. The cast
  // keeps the product in off_t.
  const off_t off = static_cast<off_t>(page_size) * 4;
  // A short write counts as a failure. The main file is written and synced before the mirror is
  // touched, so an error here leaves the mirror with its old page.
  if (pwrite(fd, page, page_size, off) != static_cast<ssize_t>(page_size) || fsync(fd) != 0)
    return EC_WRITE_FILE_ERROR;
  // A negative descriptor means there is no mirror.
  if (mirror_fd >= 0 &&
      (pwrite(mirror_fd, page, page_size, off) != static_cast<ssize_t>(page_size) || fsync(mirror_fd) != 0))
    return EC_WRITE_FILE_ERROR;
  return 0;
}

QZ_API i32 ini_sysinfo_bp_size_read(qzenv* env, const char* path, const char* mirror, u32* page_size, u16* extent,
                                    u16* log_page) {
  i32 fd = -1;
  i32 mfd = -1;
  i32 rc = ini_sysinfo_open_file(env, path, mirror, &fd, &mfd);
  if (rc != 0) return push(env, rc, "ini_sysinfo_bp_size_read");
  // The page size is not known yet, so page 0 is read at 32768, the largest size accepted. The
  // first half of the buffer is for the main file and the second for the mirror.
  u8* buf = static_cast<u8*>(os_malloc(2 * 32768));
  if (buf == nullptr) {
    close(fd);
    if (mfd >= 0) close(mfd);
    return push(env, EC_OUT_OF_MEMORY, "ini_sysinfo_bp_size_read");
  }
  std::memset(buf, 0, 2 * 32768);
  i32 ok = 0;
  i32 mok = 0;
  rc = ini_page_read(env, fd, mfd, 32768, 0, buf, buf + 32768, &ok, &mok);
  if (rc == 0) {
    // The main copy is preferred when its flag is 1; otherwise the mirror half is used.
    const u8* p = ok == 1 ? buf : buf + 32768;
    *page_size = get_u32(p + 132);
    std::memcpy(extent, p + 136, 2);
    std::memcpy(log_page, p + 138, 2);
    // The outputs are filled before this test, so on an error return the caller must not rely on
    // them.
    if (!valid_page_size(*page_size)) {
      elog_st_report_cn(EVENT_SYSINFO_INVALID, 0, 2, path, " or its mirror file");
      aq_printf_inner("System information is invalid,please check %s or its mirror file\n", path);
      rc = EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE;
    }
  }
  os_free(buf);
  close(fd);
  if (mfd >= 0) close(mfd);
  return rc == 0 ? 0 : push(env, rc, "ini_sysinfo_bp_size_read");
}

QZ_API i32 ini_sysinfo_bp_magic_read(qzenv* env, const char* path, const char* mirror, u32 page_size, u32* pers_magic,
                                     u32* db_magic, u8* dpc_mode, u8* huge_with_delta, u8* rlog_gen_for_huge,
                                     u8* page_check) {
  // Tested before the files are opened, because the size decides both the buffer and where page 4
  // is looked for.
  if (!valid_page_size(page_size)) return push(env, EC_INVALID_DATA_FILE, "ini_sysinfo_bp_magic_read");
  i32 fd = -1;
  i32 mfd = -1;
  i32 rc = ini_sysinfo_open_file(env, path, mirror, &fd, &mfd);
  if (rc != 0) return push(env, rc, "ini_sysinfo_bp_magic_read");
  u8* buf = static_cast<u8*>(os_malloc(2 * static_cast<size_t>(page_size)));
  if (buf == nullptr) {
    close(fd);
    if (mfd >= 0) close(mfd);
    return push(env, EC_OUT_OF_MEMORY, "ini_sysinfo_bp_magic_read");
  }
  i32 which = 0;
  rc = ini_sysinfo_page_read(env, fd, mfd, page_size, &which, buf, buf + page_size);
  if (rc == 0) {
    // The reader reports which half holds the usable copy: 0 for the main file, otherwise the
    // mirror.
    const u8* p = which == 0 ? buf : buf + page_size;
    *pers_magic = get_u32(p + 977);
    *db_magic = get_u32(p + 47);
    *dpc_mode = p[2389];
    *huge_with_delta = p[2374];
    *rlog_gen_for_huge = p[2375];
    *page_check = p[516];
    // Besides filling the outputs, a successful read changes shared state: the cluster magic, the
    // two rows below and the switch flag.
    ini_set_dpc_magic(get_u32(p + 2390));
    set_int(INI_RAFT_SHADOW, p[2427]);
    set_int(INI_DPC_TENANCY, p[2712]);
    ini_set_dpc_switch_flag(0);
  }
  // Both halves are wiped, since page 4 carries the database keys.
  explicit_bzero(buf, 2 * static_cast<size_t>(page_size));
  os_free(buf);
  close(fd);
  if (mfd >= 0) close(mfd);
  return rc == 0 ? 0 : push(env, rc, "ini_sysinfo_bp_magic_read");
}

// ---- BP nodes and nodes without a system page ------------------------------------------

QZ_API i32 ini_sysinfo_modify_bp_from_mp(qzenv* env, const ini_sysinfo* info, u32 page_size) {
  static const char* const func = "ini_sysinfo_modify_bp_from_mp";
  if (is_dpc_bp() == 0) return 0;
  if (!valid_page_size(page_size)) return push(env, EC_INVALID_DATA_FILE, func);
  char path[257];
  char mirror[257];
  i32 rc = ini_sysinfo_get_system_path(env, nullptr, path, mirror);
  if (rc < 0) return rc;
  i32 fd = -1;
  i32 mfd = -1;
  rc = ini_sysinfo_open_file(env, path, mirror, &fd, &mfd);
  if (rc != 0) return push(env, rc, func);
  u8* buf = static_cast<u8*>(os_malloc(2 * static_cast<size_t>(page_size)));
  if (buf == nullptr) {
    rc = EC_OUT_OF_MEMORY;
  } else {
    i32 which = 0;
    rc = ini_sysinfo_page_read(env, fd, mfd, page_size, &which, buf, buf + page_size);
    if (rc == 0) {
      u8* page = which == 0 ? buf : buf + page_size;
      // The start counts here as it does in the system page reader.
      if (cur(INI_QZX_NODE) < 2 || cur(INI_QZX_MASTER_FLAG) == 1) {
        u32 count = get_u32(page + 3319);
        // Only a setting whose low four bits are 0 adds to the count: 16 does, 17 does not. The
        // global value is set in either case.
        if ((cur(INI_PSEG_RECV) & 0xF) == 0) count++;
        std::memcpy(page + 3319, &count, 4);
        sys_set_global_pseg_recv_times(count);
      }
      rc = ini_sysinfo_modify_para(fd, mfd, page, page_size, info);
    }
    explicit_bzero(buf, 2 * static_cast<size_t>(page_size));
    os_free(buf);
  }
  close(fd);
  if (mfd >= 0) close(mfd);
  return rc == 0 ? 0 : push(env, rc, func);
}

// Runs the two BP readers in order, as the second needs the page size found by the first. On a
// node that is not a BP it returns 0 without touching the outputs.
QZ_API i32 ini_sysinfo_read_for_bp(qzenv* env, u32* page_size, u16* extent, u16* log_page, u32* pers_magic,
                                   u32* db_magic, u8* dpc_mode, u8* huge_with_delta, u8* rlog_gen_for_huge,
                                   u8* page_check, i32 mode) {
  if (is_dpc_bp() == 0) return 0;
  char path[257];
  char mirror[257];
  i32 rc = ini_sysinfo_get_system_path(env, nullptr, path, mirror);
  if (rc < 0) return rc;
  *page_size = 0;
  rc = ini_sysinfo_bp_size_read(env, path, mirror, page_size, extent, log_page);
  // In mode 1 an unreadable size is not an error: the remaining outputs are zeroed and the call
  // succeeds. In other modes the error is returned. A failure while reading page 4 is returned in
  // mode 1 too.
  if (mode == 1 && (rc < 0 || *page_size == 0)) {
    *pers_magic = 0;
    *db_magic = 0;
    *dpc_mode = 0;
    *huge_with_delta = 0;
    *rlog_gen_for_huge = 0;
    *page_check = 0;
    return 0;
  }
  if (rc < 0) return rc;
  return ini_sysinfo_bp_magic_read(env, path, mirror, *page_size, pers_magic, db_magic, dpc_mode, huge_with_delta,
                                   rlog_gen_for_huge, page_check);
}

// Gets cipher material from the external cipher or the key file and has the ctl_svr_key callback
// turn it into the key. On entry key_len is passed through to that callback unchanged.
QZ_API i32 ini_sysinfo_get_svrkey_file_for_sbpc(qzenv* env, u8* key, u32* key_len) {
  static const char* const func = "ini_sysinfo_get_svrkey_file_for_sbpc";
  // With the flag set no key is read: the caller gets success and a length of 0, and has to check
  // the length before using the key.
  if (cur(INI_USBKEY_FLAG) != 0) {
    *key_len = 0;
    return 0;
  }
  constexpr u32 MATERIAL_MAX = 8192;
  u8* material = static_cast<u8*>(os_malloc(MATERIAL_MAX));
  if (material == nullptr) return push(env, EC_OUT_OF_MEMORY, func);
  const bool external = static_cast<const char*>(qzini_alter_array_1[INI_EXTERNAL_CRYPTO_NAME].cur_slot)[0] != '\0';
  // Goes in as the size of the buffer and is passed on afterwards as the length of the material.
  u32 len = MATERIAL_MAX;
  const i32 got = external ? ini_get_dbctrl_svr_key_external_cipher(env, material, &len)
                           : ini_get_dbctrl_svr_key_file_cipher(env, material, &len, nullptr, 0);
  // Starts as failure and is cleared only if the material was read, which is signalled by 1 and
  // not 0, the callback is set, and it returns 0.
  i32 rc = EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE;
  if (got == 1 && g_ini_svc.ctl_svr_key != nullptr && g_ini_svc.ctl_svr_key(env, material, len, key, key_len) == 0)
    rc = 0;
  explicit_bzero(material, MATERIAL_MAX);
  os_free(material);
  if (rc == 0) return 0;
  // The report names the source that was tried, so that the operator knows which file to check.
  elog_st_report_cn(EVENT_SYSINFO_INVALID, 0, 2, external ? "qz_external.config" : "qz_service.prikey", "");
  return push(env, rc, func);
}

// One-value operations on qz.ctl (get, read or change, flush, release),
// the tablespace id allocator, and the registration of the control files
// with the parameter-file code.
#include <strings.h>

#include <cstring>

#include "cfg_dll/ctl/ctl_image.h"
#include "cfg_dll/ctl/ctl_sys.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "cfg_dll/ini_seam.h"
#include "cfg_dll/ini_svc.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"

namespace {

// The caller has to hand the record back through ctl_info_destory. The getters therefore copy the
// value they need first and return the copy after the release.
ctl_info* get(qzenv* ctx) {
  ctl_info* info = nullptr;
  (void)ctl_info_get(ctx, &info);
  return info;
}

void flush_and_release(qzenv* ctx, ctl_info* info) {
  // __FILE__ and __LINE__ expand here, so the place passed on is this helper and not the setter
  // that called it.
  ctl_info_flush_inner(ctx, __FILE__, __LINE__, info);
  ctl_info_destory(info);
}

}  // namespace

QZ_API u32 ctl_get_svr_mode(qzenv* ctx) {
  ctl_info* info = get(ctx);
  const u32 v = info->svr_mode;
  ctl_info_destory(info);
  return v;
}

QZ_API u32 ctl_get_oguid(qzenv* ctx) {
  ctl_info* info = get(ctx);
  const u32 v = info->oguid;
  ctl_info_destory(info);
  return v;
}

QZ_API u32 ctl_get_sguid(qzenv* ctx) {
  ctl_info* info = get(ctx);
  const u32 v = info->sguid;
  ctl_info_destory(info);
  return v;
}

QZ_API u8 ctl_get_n_copy(qzenv* ctx) {
  ctl_info* info = get(ctx);
  const u8 v = info->n_copy;
  ctl_info_destory(info);
  return v;
}

QZ_API i32 ctl_info_get_db_role(qzenv* ctx, u8* out) {
  ctl_info* info = get(ctx);
  *out = info->db_role;
  ctl_info_destory(info);
  return 0;
}

QZ_API u16 ctl_read_next_tsid(qzenv* ctx) {
  ctl_info* info = get(ctx);
  // A stored 32767 is reported as 65535; other values come back as they are. The record itself is
  // not changed.
  const u16 v = info->next_ts_id == 32767 ? 65535 : info->next_ts_id;
  ctl_info_destory(info);
  return v;
}

QZ_API i32 ctl_file_exist(qzenv* ctx, const char* name) {
  ctl_info* info = get(ctx);
  i32 found = 0;
  // The break leaves the inner loop alone, so `found` is tested here to end the outer one. Paths
  // are compared without regard to case, and a null name matches nothing.
  for (ctl_ts* t = info->ts_first; t != nullptr && found == 0; t = t->next)
    for (ctl_fil* f = t->file_first; f != nullptr; f = f->next)
      if (name != nullptr && strcasecmp(f->path, name) == 0) {
        found = 1;
        break;
      }
  ctl_info_destory(info);
  return found;
}

QZ_API i32 temp_ctl_file_exist(const char* name, ctl_info* info) {
  // Searches a record the caller already holds and does not release it, unlike ctl_file_exist,
  // which fetches its own.
  if (info == nullptr || name == nullptr) return 0;
  for (ctl_ts* t = info->ts_first; t != nullptr; t = t->next)
    for (ctl_fil* f = t->file_first; f != nullptr; f = f->next)
      if (strcasecmp(f->path, name) == 0) return 1;
  return 0;
}

QZ_API i32 ctl_set_svr_mode(qzenv* ctx, u32 mode) {
  ctl_info* info = get(ctx);
  info->svr_mode = mode;
  flush_and_release(ctx, info);
  return 0;
}

QZ_API i32 ctl_set_db_role(qzenv* ctx, u8 role) {
  ctl_info* info = get(ctx);
  info->db_role = role;
  flush_and_release(ctx, info);
  return 0;
}

QZ_API i32 ctl_set_oguid(qzenv* ctx, u32 oguid) {
  ctl_info* info = get(ctx);
  info->oguid = oguid;
  flush_and_release(ctx, info);
  return 0;
}

QZ_API i32 ctl_update_ts_state(qzenv* ctx, u16 ts_id, u16 state, const qztime* t_mod) {
  ctl_info* info = get(ctx);
  ctl_ts* t = ctl_find_ts_by_id(info, ts_id);
  if (t == nullptr) {
    // Nothing was changed, so the record is released without a flush.
    ctl_info_destory(info);
    return EC_RESTORE_CONTROL_FILE_ERROR;
  }
  t->state = state;
  t->modify_time = ctl_time_or_now(ctx, t_mod);
  flush_and_release(ctx, info);
  return 0;
}

QZ_API i32 ctl_rename_file_name_low(qzenv* ctx, u16 ts_id, u16 key, u32 file_id, const char* old_path,
                                    const char* new_path, const qztime* t_mod) {
  ctl_info* info = get(ctx);
  ctl_ts* t = ctl_find_ts_by_id_low(info, ts_id, key);
  ctl_fil* f = nullptr;
  if (t != nullptr) {
    // A file_id of 65535 selects the file by old_path; with any other id old_path is ignored.
    f = file_id == 65535 ? ctl_find_file_by_name(info, ts_id, key, old_path) : ctl_ts_find_file_by_id_low(t, file_id);
  }
  // f is also null when no tablespace was found, so t is valid below. The scan stops at 257 bytes:
  // a path of 256 passes, and a longer one is refused rather than cut short by ctl_copy_text.
  if (f == nullptr || new_path == nullptr || strnlen(new_path, 257) > 256) {
    ctl_info_destory(info);
    return EC_INVALID_CONTROL_FILE;
  }
  ctl_copy_text(f->path, new_path, sizeof f->path);
  f->modify_time = ctl_time_or_now(ctx, t_mod);
  // File and tablespace get the same time, taken once, so they cannot differ by a clock tick.
  t->modify_time = f->modify_time;
  flush_and_release(ctx, info);
  return 0;
}

QZ_API i32 ctl_rename_file_name(qzenv* ctx, u16 ts_id, u32 file_id, const char* old_path, const char* new_path,
                                const qztime* t_mod) {
  return ctl_rename_file_name_low(ctx, ts_id, 0, file_id, old_path, new_path, t_mod);
}

QZ_API i32 ctl_info_disable_mirror_file(qzenv* ctx, u16 ts_id, u32 file_id, const qztime* t_mod) {
  ctl_info* info = get(ctx);
  ctl_ts* t = ctl_find_ts_by_id(info, ts_id);
  ctl_fil* f = ctl_find_file_by_id(info, ts_id, file_id);
  if (t == nullptr || f == nullptr) {
    ctl_info_destory(info);
    // An unknown tablespace or file also answers 0, so the caller cannot tell it from a mirror
    // that was removed.
    return 0;
  }
  // Clearing the first byte is enough: the builder takes an empty text as no mirror, leaves the
  // offset at 0 and stores no mirror path.
  f->mirror_path[0] = '\0';
  f->modify_time = ctl_time_or_now(ctx, t_mod);
  t->modify_time = f->modify_time;
  flush_and_release(ctx, info);
  return 0;
}

// ---- Tablespace ids ----------------------------------------------------------------

QZ_API u32 ctl_get_next_tsid_with_check(qzenv* ctx, ctl_info* info) {
  // Finds a gap in the ids, starting at a cursor kept outside the record. The list must be in
  // ascending id order. With ids 0, 1, 5, 6, 9 and the cursor at 5, i moves to 6 and 7, then 9
  // proves that 7 is free; 7 is returned and the cursor becomes 8.
  ctl_sys* s = ctl_sys_rec(0);
  const u32 max = static_cast<u32>(ini_get_value2(ctx, INI_TS_MAX_ID));
  u32 i = s->next_id_cursor;
  for (u32 pass = 0; pass < 2; ++pass) {
    bool inside = false;
    for (const ctl_ts* t = info->ts_first; t != nullptr; t = t->next) {
      if (t->id == i) {
        ++i;
      } else if (t->id > i) {
        inside = true;
        break;
      }
    }
    if (inside || i <= max) {
      s->next_id_cursor = static_cast<u16>(i + 1u);
      return i;
    }
    // The first pass ran past the limit, so the second starts again at 5 to find ids below the
    // cursor that have become free.
    s->next_id_cursor = 5;
    i = 5;
  }
  // One above the limit means that no id is free; ctl_get_next_tsid turns it into EC_INVALID_TSID.
  return max + 1u;
}

QZ_API i32 ctl_get_next_tsid(qzenv* ctx, u16* out) {
  ctl_info* info = nullptr;
  const i32 rc = ctl_info_get_low(ctx, &info, 0);
  if (rc != 0) return rc;
  const u32 max = static_cast<u32>(ini_get_value2(ctx, INI_TS_MAX_ID));
  u32 id = 0;
  // While the stored next id is within the limit it is used and the increment is flushed before
  // the id is returned, so a later call reading the record gets another one. Beyond the limit, ids
  // are reused through the gap search, which leaves next_ts_id alone.
  if (info->next_ts_id <= max) {
    id = info->next_ts_id;
    info->next_ts_id = static_cast<u16>(info->next_ts_id + 1u);
    ctl_info_flush_inner(ctx, __FILE__, __LINE__, info);
  } else {
    id = ctl_get_next_tsid_with_check(ctx, info);
  }
  ctl_info_destory(info);
  if (id < 5 || id > max) return EC_INVALID_TSID;
  *out = static_cast<u16>(id);
  return 0;
}

QZ_API i32 ctl_adjust_next_tsid(qzenv* ctx, u16 tsid) {
  ctl_info* info = nullptr;
  const i32 rc = ctl_info_get_low(ctx, &info, 0);
  if (rc != 0) return rc;
  i32 out = 0;
  // With a next id of 8, tsid 10 moves it to 11. A tsid of 6 changes nothing: it gives an error if
  // that tablespace exists and 0 if the id is free.
  if (tsid >= info->next_ts_id) {
    info->next_ts_id = static_cast<u16>(tsid + 1u);
    ctl_info_flush_inner(ctx, __FILE__, __LINE__, info);
  } else if (ctl_find_ts_by_id(info, tsid) != nullptr) {
    elog_report_ex(EL_WARNING, "ctl_adjust_next_tsid, tsid=%d is already exist, cur_next_id:%d.",
                   static_cast<i32>(tsid), static_cast<i32>(info->next_ts_id));
    out = EC_TABLESPACE_IS_ALREADY_EXIST;
  }
  ctl_info_destory(info);
  return out;
}

// ---- Registration with the parameter-file code -------------------------------------

namespace {

void reg_temp_add(const char* path) { temp_ctl_sys_add_file(path, 1); }

u32 reg_paths(const char** out, u32 max) {
  ctl_sys* s = ctl_sys_get();
  if (s == nullptr) return 0;
  u32 n = 0;
  // Hands out pointers into the shared record, not copies, so they are valid no longer than its
  // paths. At most max entries are written, and the return value is the number written.
  for (; n < s->n_path && n < max; ++n) out[n] = s->paths[n];
  return n;
}

// The header words the start-up adjustment takes (-124 without a
// record); the two host values of
// the record carry the host's control word and upgrade stage.
i32 reg_sys_info(qzenv* env, ini_ctl_sys* out) {
  ctl_info* info = nullptr;
  // No readable control record: the caller's "no system file" answer.
  if (ctl_info_get_low(env, &info, 0) != 0) return EC_FILE_NAMED_SYSTEM_DBF_NOT_EXIST;
  // Cleared first so that has_system stays 0 and both paths stay empty when the lookup of file 0
  // in tablespace 0 finds nothing.
  std::memset(out, 0, sizeof *out);
  out->global_version = info->global_version;
  out->db_version = info->db_version;
  out->pseg_version = info->pseg_version;
  out->n_nodes = info->n_node;
  out->ctl_word = info->host_val1;
  out->upgrade_stage = info->host_val2;
  const ctl_fil* f = ctl_find_file_by_id(info, 0, 0);
  if (f != nullptr) {
    out->has_system = 1;
    ctl_copy_text(out->path, f->path, sizeof out->path);
    ctl_copy_text(out->mirror, f->mirror_path, sizeof out->mirror);
  }
  ctl_info_destory(info);
  return 0;
}

i32 reg_db_version_get(qzenv* env, u32* version) {
  ctl_info* info = nullptr;
  const i32 rc = ctl_info_get_low(env, &info, 0);
  if (rc != 0) return rc;
  *version = info->db_version;
  ctl_info_destory(info);
  return 0;
}

i32 reg_db_version_set(qzenv* env, u32 version) {
  ctl_info* info = nullptr;
  i32 rc = ctl_info_get_low(env, &info, 0);
  if (rc != 0) return rc;
  info->db_version = version;
  // Unlike the setters above, this passes the result of the flush to the caller. The record is
  // released whether or not the flush worked.
  rc = ctl_info_flush_low(env, __FILE__, __LINE__, info);
  ctl_info_destory(info);
  return rc;
}

// Control files: fills their entries of the parameter-file seams when the
// library loads.
struct ctl_registration {
  ctl_registration() {
    g_ini_svc.ctl_add_file = ctl_sys_add_file;
    g_ini_svc.temp_ctl_add_file = reg_temp_add;
    g_ini_svc.ctl_paths = reg_paths;
    g_ini_svc.ctl_sys_info = reg_sys_info;
    g_ini_seam.ctl_db_version_get = reg_db_version_get;
    g_ini_seam.ctl_db_version_set = reg_db_version_set;
  }
};
// Exists for its constructor alone and is not referred to by name; without it these six hooks
// would not be set here.
const ctl_registration CTL_REGISTRATION;

}  // namespace

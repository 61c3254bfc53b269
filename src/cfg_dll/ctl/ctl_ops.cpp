// Lookups in a control record and the changes made to a held record.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "cfg_dll/ctl/ctl_image.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/os.h"

namespace {

// Turns a public tablespace id above CTL_TS_ID_COUNTED_MAX into the node key that the lookup
// compares. The arithmetic is done in i32 and then cut to 16 bits: if 65530 lies above that limit,
// -65530 - 2 is -65532, which becomes key 4. Ids up to the limit get key 0.
u16 public_key(u16 id) {
  return id > CTL_TS_ID_COUNTED_MAX ? static_cast<u16>(-static_cast<i32>(id) - 2) : 0;
}
// Folds the ids above the limit into id 2, the one id for which the lookup also compares node_key.
// It must be used together with public_key, or the records with id 2 cannot be told apart.
u16 public_id(u16 id) {
  return id > CTL_TS_ID_COUNTED_MAX ? 2 : id;
}

// Gives the key used where a caller passes an environment instead of a key. The setting is cut to
// 16 bits, the width of the key parameters.
u16 seqno(qzenv* ctx) {
  return static_cast<u16>(ini_get_value2(ctx, INI_QZX_SEQNO));
}

// Clears the old text, length and bytes first, so a zero ext_len leaves nothing of an earlier
// value behind. The copy into ext_data has no bound of its own, so callers must refuse an ext_len
// above CTL_EXT_MAX beforehand.
void set_ext(ctl_ts* t, const char* ext_text, const u8* ext_data, u32 ext_len) {
  t->ext_text[0] = '\0';
  t->ext_len = 0;
  std::memset(t->ext_data, 0, sizeof t->ext_data);
  if (ext_len == 0) return;
  ctl_copy_text(t->ext_text, ext_text, sizeof t->ext_text);
  if (ext_data != nullptr) std::memcpy(t->ext_data, ext_data, ext_len);
  t->ext_len = ext_len;
}

// Common body of the plain and the ex form of adding a tablespace. The length, the duplicate test
// and the allocation all come before the list is touched, so a failing call leaves info as it was.
// info must not be null.
i32 add_ts(ctl_info* info, u16 id, u16 key, u16 attr3, u16 state, const char* name, const char* text2,
           const char* ext_text, const u8* ext_data, u32 ext_len, const qztime* t_crt, const qztime* t_mod, u16 attr1,
           u32 attr2, u16 attr4, bool ex) {
  if (ext_len > CTL_EXT_MAX) return EC_INVALID_INI_CONFIG_VALUE;
  // For id 2 a duplicate means the same id and the same key, so several records with id 2 can
  // stand side by side. For other ids the id alone decides.
  if (ctl_find_ts_by_id_low(info, id, key) != nullptr) {
    elog_report_ex(EL_WARNING,
                   ex ? "ctl_add_table_space_ex_low ts_name %s [id=%d] is already exist"
                      : "ctl_add_table_space_low ts_name %s [id=%d] is already exist",
                   name == nullptr ? "" : name, static_cast<i32>(id));
    return EC_TABLESPACE_IS_ALREADY_EXIST;
  }
  ctl_ts* t = ctl_ts_new();
  if (t == nullptr) return -503;
  t->id = id;
  // Other ids store key 0 whatever the caller passed, as the lookup ignores their key.
  t->node_key = id == 2 ? key : 0;
  t->attr3 = attr3;
  t->state = state;
  ctl_copy_text(t->name, name, sizeof t->name);
  ctl_copy_text(t->text2, text2, sizeof t->text2);
  set_ext(t, ext_text, ext_data, ext_len);
  t->crt_time = ctl_time_or_now(nullptr, t_crt);
  t->modify_time = ctl_time_or_now(nullptr, t_mod);
  t->attr1 = attr1;
  t->attr2 = attr2;
  t->attr4 = attr4;
  ctl_ts* prev = nullptr;
  ctl_ts* at = info->ts_first;
  // Keeps the list in ascending id order. Because of <=, an equal id goes after those already
  // there: adding another 2 to 1, 2, 5 gives 1, 2, 2, 5, with the new record third.
  while (at != nullptr && at->id <= id) {
    prev = at;
    at = at->next;
  }
  t->next = at;
  if (prev == nullptr) {
    info->ts_first = t;
  } else {
    prev->next = t;
  }
  // No successor means the new record is the tail, which also covers a list that was empty.
  if (at == nullptr) info->ts_last = t;
  ++info->n_ts;
  // The flag ex selects the log message and nothing else here; attr1 and attr2 were stored either
  // way.
  if (ex) {
    elog_st_report(637, 3, "ctl_add_table_space_ex_low", t->name, static_cast<i32>(id));
  } else {
    elog_report_ex(EL_INFO, "ctl_add_table_space_low to lst success, ts_name %s[id=%d]", t->name, static_cast<i32>(id));
  }
  return 0;
}

// Uses lstat, since stat would follow the link and describe its target. A failing lstat, as for a
// path that does not exist yet, answers false, which lets the caller go on to create the
// directory.
bool is_symlink(const char* p) {
  struct stat st;
  return lstat(p, &st) == 0 && S_ISLNK(st.st_mode);
}

// A word a path field must hold: not NULL, at most 256 bytes.
bool path_ok(const char* p) {
  // Scanning stops after 257 bytes, enough to tell an allowed length of 256 from a longer one
  // without reading further.
  return p != nullptr && strnlen(p, 257) <= 256;
}

}  // namespace

// ---- Lookups -------------------------------------------------------------------

QZ_API ctl_ts* ctl_find_ts_by_id_low(ctl_info* info, u16 id, u16 key) {
  // A null record counts as "not found", so callers that go through this lookup report their usual
  // missing-tablespace result.
  if (info == nullptr) return nullptr;
  for (ctl_ts* t = info->ts_first; t != nullptr; t = t->next)
    if (t->id == id && (id != 2 || t->node_key == key)) return t;
  return nullptr;
}

// Accepts a public id and splits it into id and key. The other lookups here take ts_id as stored
// and do no such translation.
QZ_API ctl_ts* ctl_find_ts_by_id(ctl_info* info, u16 id) {
  return ctl_find_ts_by_id_low(info, public_id(id), public_key(id));
}

// Scans from the head, so if an id occurs more than once the file added first is returned.
QZ_API ctl_fil* ctl_ts_find_file_by_id_low(ctl_ts* ts, u32 file_id) {
  if (ts == nullptr) return nullptr;
  for (ctl_fil* f = ts->file_first; f != nullptr; f = f->next)
    if (f->id == file_id) return f;
  return nullptr;
}

// Needs no check between the two lookups, because the inner one's null is answered with null by
// the outer one.
QZ_API ctl_fil* ctl_find_file_by_id_low(ctl_info* info, u16 ts_id, u16 key, u32 file_id) {
  return ctl_ts_find_file_by_id_low(ctl_find_ts_by_id_low(info, ts_id, key), file_id);
}

// Key 0 matters for ts_id 2 alone: there it finds just the record whose node_key is 0.
QZ_API ctl_fil* ctl_find_file_by_id(ctl_info* info, u16 ts_id, u32 file_id) {
  return ctl_find_file_by_id_low(info, ts_id, 0, file_id);
}

// Compares without regard to case, so "/data/A.dbf" finds "/DATA/a.dbf". The mirror path is not
// searched.
QZ_API ctl_fil* ctl_find_file_by_name(ctl_info* info, u16 ts_id, u16 key, const char* name) {
  ctl_ts* t = ctl_find_ts_by_id_low(info, ts_id, key);
  if (t == nullptr || name == nullptr) return nullptr;
  for (ctl_fil* f = t->file_first; f != nullptr; f = f->next)
    if (strcasecmp(f->path, name) == 0) return f;
  return nullptr;
}

// Counts tablespaces, not paths: one with three huge paths and one with none give 1.
QZ_API u32 ctl_calc_ts_with_huge_path(const ctl_info* info) {
  if (info == nullptr) return 0;
  u32 n = 0;
  for (const ctl_ts* t = info->ts_first; t != nullptr; t = t->next)
    if (t->hp_first != nullptr) ++n;
  return n;
}

// ---- Tablespaces -------------------------------------------------------------------

QZ_API i32 ctl_add_table_space_low(ctl_info* info, u16 id, u16 key, u16 attr3, u16 state, const char* name,
                                   const char* text2, const char* ext_text, const u8* ext_data, u32 ext_len,
                                   const qztime* t_crt, const qztime* t_mod, u16 attr4) {
  // The two zeros are attr1 and attr2, which callers of this form cannot set.
  return add_ts(info, id, key, attr3, state, name, text2, ext_text, ext_data, ext_len, t_crt, t_mod, 0, 0, attr4,
                false);
}

QZ_API i32 ctl_add_table_space(qzenv* ctx, ctl_info* info, u16 id, u16 state, const char* name, const char* text2,
                               const char* ext_text, const u8* ext_data, u32 ext_len, u16 attr4) {
  // One clock reading serves as both creation and modification time, so the two do not differ by
  // the time between two calls.
  const qztime now = qztime_now(ctx, 0);
  return ctl_add_table_space_low(info, id, 0, 0, state, name, text2, ext_text, ext_data, ext_len, &now, &now, attr4);
}

QZ_API i32 ctl_add_table_space_ex_low(ctl_info* info, u16 id, u16 key, u16 attr3, u16 state, const char* name,
                                      const char* text2, const char* ext_text, const u8* ext_data, u32 ext_len,
                                      const qztime* t_crt, const qztime* t_mod, u16 attr1, u32 attr2, u16 attr4) {
  return add_ts(info, id, key, attr3, state, name, text2, ext_text, ext_data, ext_len, t_crt, t_mod, attr1, attr2,
                attr4, true);
}

QZ_API i32 ctl_add_table_space_ex(qzenv* ctx, ctl_info* info, u16 id, u16 state, const char* name, const char* text2,
                                  const char* ext_text, const u8* ext_data, u32 ext_len, u16 attr1, u32 attr2,
                                  u16 attr4) {
  const qztime now = qztime_now(ctx, 0);
  // Passes id through unchanged with key 0; the public id translation is not applied when adding.
  return ctl_add_table_space_ex_low(info, id, 0, 0, state, name, text2, ext_text, ext_data, ext_len, &now, &now, attr1,
                                    attr2, attr4);
}

// Overwrites a held record in place. Both checks stand before the first write, so a refused call
// changes nothing. The id, key, creation time, files and huge paths stay as they are, and the
// record keeps its place in the id order.
QZ_API i32 ctl_reset_ts(ctl_ts* ts, u16 attr3, u16 state, const char* name, const char* text2, const char* ext_text,
                        const u8* ext_data, u32 ext_len, const qztime* t_mod, u16 attr4) {
  if (ts == nullptr) return EC_INVALID_TSID;
  if (ext_len > CTL_EXT_MAX) return EC_INVALID_INI_CONFIG_VALUE;
  ts->attr3 = attr3;
  ts->state = state;
  ctl_copy_text(ts->name, name, sizeof ts->name);
  ctl_copy_text(ts->text2, text2, sizeof ts->text2);
  set_ext(ts, ext_text, ext_data, ext_len);
  ts->modify_time = ctl_time_or_now(nullptr, t_mod);
  ts->attr4 = attr4;
  return 0;
}

QZ_API i32 ctl_reset_ts_ex(ctl_ts* ts, u16 attr3, u16 state, const char* name, const char* text2, const char* ext_text,
                           const u8* ext_data, u32 ext_len, u16 attr1, u32 attr2, const qztime* t_mod, u16 attr4) {
  const i32 rc = ctl_reset_ts(ts, attr3, state, name, text2, ext_text, ext_data, ext_len, t_mod, attr4);
  // Stops before the extra attributes, so a refusal by ctl_reset_ts leaves these untouched too.
  if (rc != 0) return rc;
  ts->attr1 = attr1;
  ts->attr2 = attr2;
  ts->huge_size_flag = 0;
  return 0;
}

// The list is ordered by id, so a new name needs no relinking. A missing tablespace gives
// EC_INVALID_CONTROL_FILE here, whereas the file and huge path calls answer EC_INVALID_TSID.
QZ_API i32 ctl_rename_ts_name_low(ctl_info* info, u16 id, u16 key, const char* name, const qztime* t_mod) {
  ctl_ts* t = ctl_find_ts_by_id_low(info, id, key);
  if (t == nullptr) return EC_INVALID_CONTROL_FILE;
  ctl_copy_text(t->name, name, sizeof t->name);
  t->modify_time = ctl_time_or_now(nullptr, t_mod);
  return 0;
}

QZ_API i32 ctl_rename_ts_name(ctl_info* info, u16 id, const char* name, const qztime* t_mod) {
  return ctl_rename_ts_name_low(info, id, 0, name, t_mod);
}

// Walks the list itself instead of calling the lookup, because unlinking needs the predecessor. A
// tablespace that is not found is silently ignored. del_files and del_dirs are handed on to
// ctl_ts_destory.
QZ_API void ctl_del_table_space_low(ctl_info* info, u16 id, u16 key, i32 del_files, i32 del_dirs) {
  if (info == nullptr) return;
  ctl_ts* prev = nullptr;
  for (ctl_ts* t = info->ts_first; t != nullptr; prev = t, t = t->next) {
    // Must stay the same match rule as in ctl_find_ts_by_id_low, key comparison for id 2 included.
    if (t->id != id || (id == 2 && t->node_key != key)) continue;
    if (prev == nullptr) {
      info->ts_first = t->next;
    } else {
      prev->next = t->next;
    }
    // When the tail goes, its predecessor becomes the tail; for a sole record that is null,
    // matching the now null ts_first.
    if (info->ts_last == t) info->ts_last = prev;
    --info->n_ts;
    // Logged before the record is destroyed, because the message reads its name and id.
    elog_report_ex(EL_INFO, "ctl_del_table_space_low %s, %d", t->name, static_cast<i32>(t->id));
    ctl_ts_destory(t, del_files, del_dirs);
    // Leaving at once is required: the loop step would read t->next from the destroyed record.
    return;
  }
}

QZ_API void ctl_del_table_space(ctl_info* info, u16 id) {
  ctl_del_table_space_low(info, public_id(id), public_key(id), 0, 0);
}

// ---- Files -------------------------------------------------------------------------

static i32 add_file(ctl_info* info, u16 ts_id, u16 key, u32 file_id, const char* path, const char* mirror, u32 attr1,
                    u32 attr2, u32 attr3, const qztime* t_crt, const qztime* t_mod, u32 flag, u32 attr4) {
  // Shared body of the file-adding calls: it appends to the tablespace's file list, so files keep
  // the order in which they were added.
  ctl_ts* t = ctl_find_ts_by_id_low(info, ts_id, key);
  if (t == nullptr) return EC_INVALID_TSID;
  // A mirror is optional, but one that is given must meet the same limit as the path. The count
  // may reach 65535; the next file after that is refused.
  if (!path_ok(path) || (mirror != nullptr && !path_ok(mirror)) || t->n_file >= 0xFFFFu)
    return EC_INVALID_INI_CONFIG_VALUE;
  ctl_fil* f = ctl_fil_new();
  if (f == nullptr) return -503;
  f->id = file_id;
  ctl_copy_text(f->path, path, sizeof f->path);
  if (mirror != nullptr) ctl_copy_text(f->mirror_path, mirror, sizeof f->mirror_path);
  f->attr1 = attr1;
  f->attr2 = attr2;
  f->attr3 = attr3;
  f->crt_time = ctl_time_or_now(nullptr, t_crt);
  f->modify_time = ctl_time_or_now(nullptr, t_mod);
  f->flag = flag;
  f->attr4 = attr4;
  f->next = nullptr;
  // A null tail means an empty list, so the head must be set as well; otherwise the old tail gets
  // the link.
  if (t->file_last == nullptr) {
    t->file_first = f;
  } else {
    t->file_last->next = f;
  }
  t->file_last = f;
  ++t->n_file;
  // Adding a file counts as a change to the tablespace, so it takes over the file's modification
  // time.
  t->modify_time = f->modify_time;
  return 0;
}

QZ_API i32 ctl_add_file_low(ctl_info* info, u16 ts_id, u16 key, u32 file_id, const char* path, const char* mirror,
                            u32 attr1, u32 attr2, u32 attr3, const qztime* t_crt, const qztime* t_mod, u32 flag) {
  // The last argument is attr4, fixed at 0 here; temp_ctl_add_file_low is the form that lets the
  // caller set it.
  return add_file(info, ts_id, key, file_id, path, mirror, attr1, attr2, attr3, t_crt, t_mod, flag, 0);
}

QZ_API i32 temp_ctl_add_file_low(ctl_info* info, u16 ts_id, u16 key, u32 file_id, const char* path, const char* mirror,
                                 u32 attr1, u32 attr2, u32 attr3, const qztime* t_crt, const qztime* t_mod, u32 flag,
                                 u32 attr4) {
  return add_file(info, ts_id, key, file_id, path, mirror, attr1, attr2, attr3, t_crt, t_mod, flag, attr4);
}

QZ_API i32 ctl_add_file(qzenv* ctx, ctl_info* info, u16 ts_id, u32 file_id, const char* path, const char* mirror,
                        u32 attr1, u32 attr2, u32 attr3, u32 flag) {
  const qztime now = qztime_now(ctx, 0);
  // The key from seqno has an effect only for ts_id 2, since the lookup ignores it for other ids.
  return ctl_add_file_low(info, ts_id, seqno(ctx), file_id, path, mirror, attr1, attr2, attr3, &now, &now, flag);
}

QZ_API i32 ctl_reset_file(ctl_info* info, u16 ts_id, ctl_fil* fil, const char* path, const char* mirror, u32 attr1,
                          u32 attr2, u32 attr3, const qztime* t_mod) {
  // The tablespace is looked up to receive the new modification time. That fil belongs to it is
  // not tested, so the caller must pass a matching pair.
  ctl_ts* t = ctl_find_ts_by_id_low(info, ts_id, 0);
  if (t == nullptr || fil == nullptr) return EC_INVALID_TSID;
  ctl_copy_text(fil->path, path, sizeof fil->path);
  // A null or empty mirror keeps the present one, so this call can replace a mirror path but
  // cannot remove it.
  if (mirror != nullptr && mirror[0] != '\0') ctl_copy_text(fil->mirror_path, mirror, sizeof fil->mirror_path);
  fil->attr1 = attr1;
  fil->attr2 = attr2;
  fil->attr3 = attr3;
  fil->modify_time = ctl_time_or_now(nullptr, t_mod);
  t->modify_time = fil->modify_time;
  return 0;
}

QZ_API void ctl_del_file_low(ctl_info* info, u16 ts_id, u16 key, u32 file_id, i32 del, const qztime* t_mod) {
  ctl_ts* t = ctl_find_ts_by_id_low(info, ts_id, key);
  if (t == nullptr) return;
  ctl_fil* prev = nullptr;
  for (ctl_fil* f = t->file_first; f != nullptr; prev = f, f = f->next) {
    if (f->id != file_id) continue;
    if (prev == nullptr) {
      t->file_first = f->next;
    } else {
      prev->next = f->next;
    }
    // Keeps the tail valid; if the only file is removed, head and tail both end up null.
    if (t->file_last == f) t->file_last = prev;
    --t->n_file;
    ctl_fil_destory(f, del);
    // Ends the loop before its step would read the destroyed file, yet still reaches the time
    // update below. That update also runs when no file had the given id.
    break;
  }
  if (t_mod != nullptr) t->modify_time = *t_mod;
}

QZ_API void ctl_del_file(ctl_info* info, u16 ts_id, u32 file_id, const qztime* t_mod) {
  ctl_del_file_low(info, ts_id, 0, file_id, 0, t_mod);
}

// ---- Huge paths --------------------------------------------------------------------

QZ_API i32 ctl_ts_add_huge_path_low(ctl_info* info, u16 ts_id, u16 key, const char* path, u32 size_flag,
                                    const qztime* t_crt, const qztime* t_mod) {
  ctl_ts* t = ctl_find_ts_by_id_low(info, ts_id, key);
  if (t == nullptr) return EC_INVALID_TSID;
  // The image counts a tablespace's huge paths in one byte.
  if (!path_ok(path) || t->n_huge_path >= 255) return EC_INVALID_INI_CONFIG_VALUE;
  ctl_huge_path* h = ctl_hp_new();
  if (h == nullptr) return -503;
  ctl_copy_text(h->path, path, sizeof h->path);
  h->crt_time = ctl_time_or_now(nullptr, t_crt);
  h->modify_time = ctl_time_or_now(nullptr, t_mod);
  // Same tail append as for files: hp_first and hp_last are either both null or both set.
  if (t->hp_last == nullptr) {
    t->hp_first = h;
  } else {
    t->hp_last->next = h;
  }
  t->hp_last = h;
  ++t->n_huge_path;
  // The size flag belongs to the tablespace, not to a single path, so each added path replaces the
  // value for all of them.
  t->huge_size_flag = size_flag;
  t->modify_time = h->modify_time;
  return 0;
}

QZ_API i32 ctl_ts_add_huge_path(qzenv* ctx, ctl_info* info, u16 ts_id, const char* path, u32 size_flag) {
  const qztime now = qztime_now(ctx, 0);
  return ctl_ts_add_huge_path_low(info, ts_id, seqno(ctx), path, size_flag, &now, &now);
}

// Replaces the whole list of huge paths. Every path is checked before anything is allocated, and
// the new list is linked in only once complete. A count of 0 empties the list.
QZ_API i32 ctl_ts_reset_huge_path(ctl_ts* ts, const char* const* paths, u32 count, u32 size_flag, const qztime* t) {
  if (ts == nullptr) return EC_INVALID_TSID;
  if (count > 255) return EC_INVALID_INI_CONFIG_VALUE;
  for (u32 i = 0; i < count; ++i)
    if (!path_ok(paths[i])) return EC_INVALID_INI_CONFIG_VALUE;
  // Taken once, so that all new paths and the tablespace carry the same time.
  const qztime when = ctl_time_or_now(nullptr, t);
  // Build the new list first, so that a failure leaves the old one.
  ctl_huge_path* first = nullptr;
  ctl_huge_path* last = nullptr;
  for (u32 i = 0; i < count; ++i) {
    ctl_huge_path* h = ctl_hp_new();
    if (h == nullptr) {
      // Releases the partly built list. The successor is read before the node is freed, as it
      // cannot be read afterwards.
      for (ctl_huge_path* p = first; p != nullptr;) {
        ctl_huge_path* next = p->next;
        ctl_mem_free(p);
        p = next;
      }
      return -503;
    }
    ctl_copy_text(h->path, paths[i], sizeof h->path);
    h->crt_time = when;
    h->modify_time = when;
    if (last == nullptr) {
      first = h;
    } else {
      last->next = h;
    }
    last = h;
  }
  // From here on nothing can fail, so the old list may go.
  for (ctl_huge_path* p = ts->hp_first; p != nullptr;) {
    ctl_huge_path* next = p->next;
    ctl_huge_path_destory(p, 0);
    p = next;
  }
  ts->hp_first = first;
  ts->hp_last = last;
  ts->n_huge_path = count;
  ts->huge_size_flag = size_flag;
  ts->modify_time = when;
  return 0;
}

// Answers 1 both when paths were dropped and when there was no tablespace or path to drop, so the
// result does not tell the cases apart.
QZ_API i32 ctl_drop_ts_huge_path(qzenv* ctx, ctl_info* info, u16 ts_id) {
  ctl_ts* t = ctl_find_ts_by_id_low(info, ts_id, seqno(ctx));
  if (t == nullptr || t->hp_first == nullptr) return 1;
  for (ctl_huge_path* p = t->hp_first; p != nullptr;) {
    ctl_huge_path* next = p->next;
    ctl_huge_path_destory(p, 0);
    p = next;
  }
  // Head, tail and count must be cleared together, or a later append would link to a destroyed
  // node.
  t->hp_first = nullptr;
  t->hp_last = nullptr;
  t->n_huge_path = 0;
  t->huge_size_flag = 0;
  return 1;
}

// Works in two ways: with *flag_io at -1 it fills in the flag, otherwise it checks the given
// value. The result is 1 if the flag was filled in or accepted, and 0 on a mismatch, an unknown
// tablespace or a null flag_io.
QZ_API i32 ctl_check_huge_size_flag(qzenv* ctx, ctl_info* info, u16 ts_id, u16 key, i32* flag_io) {
  ctl_ts* t = ctl_find_ts_by_id_low(info, ts_id, key);
  if (t == nullptr || flag_io == nullptr) return 0;
  if (t->hp_first != nullptr) {
    if (*flag_io == -1) {
      *flag_io = static_cast<i32>(t->huge_size_flag);
      return 1;
    }
    return *flag_io == static_cast<i32>(t->huge_size_flag) ? 1 : 0;
  }
  // Without huge paths there is no stored flag to compare, so a given value is accepted unchanged,
  // and -1 becomes 1 or 0 depending on whether INI_DFS_INI is nonzero.
  if (*flag_io == -1) *flag_io = ini_get_value2(ctx, INI_DFS_INI) != 0 ? 1 : 0;
  return 1;
}

// ---- Huge tablespaces --------------------------------------------------------------

QZ_API i32 ctl_add_huge_table_space_low(ctl_info* info, u16 id, const char* name, const char* path, u32 attr,
                                        const qztime* t_crt, const qztime* t_mod, u16 dfs_attr1, u32 dfs_attr2) {
  if (info == nullptr || (path != nullptr && !path_ok(path))) return EC_INVALID_INI_CONFIG_VALUE;
  // With a path one slot is requested; without one, CTL_HTS_RESERVE slots are requested so that
  // paths can be added later.
  ctl_hts* h = ctl_hts_new(path != nullptr ? 1u : CTL_HTS_RESERVE);
  if (h == nullptr) return -503;
  h->id = id;
  ctl_copy_text(h->name, name, sizeof h->name);
  if (path != nullptr) {
    // 257 is the 256 bytes path_ok allows plus the terminator.
    ctl_copy_text(h->paths[0], path, 257);
    h->n_path = 1;
  }
  h->attr = attr;
  h->crt_time = ctl_time_or_now(nullptr, t_crt);
  h->modify_time = ctl_time_or_now(nullptr, t_mod);
  h->dfs_attr1 = dfs_attr1;
  h->dfs_attr2 = dfs_attr2;
  ctl_hts* prev = nullptr;
  ctl_hts* at = info->hts_first;
  // Same ordering as for tablespaces: ascending by id, equal ids in the order of adding.
  while (at != nullptr && at->id <= id) {
    prev = at;
    at = at->next;
  }
  h->next = at;
  if (prev == nullptr) {
    info->hts_first = h;
  } else {
    prev->next = h;
  }
  if (at == nullptr) info->hts_last = h;
  // Moves the next id past the one just used: with next_hts_id 5, adding id 7 makes it 8, while
  // adding id 3 leaves it at 5.
  if (id >= info->next_hts_id) info->next_hts_id = static_cast<u16>(id + 1u);
  ++info->n_hts;
  return 0;
}

QZ_API i32 ctl_add_hts_path(ctl_info* info, u16 id, const char* path, i32 grow, const qztime* t_mod) {
  if (info == nullptr) return EC_INVALID_TSID;
  ctl_hts* h = info->hts_first;
  while (h != nullptr && h->id != id) h = h->next;
  if (h == nullptr) return EC_INVALID_TSID;
  if (!path_ok(path) || h->n_path == 0xFFFFu) return EC_INVALID_INI_CONFIG_VALUE;
  // A path already present counts as success and changes nothing, not even the modification time.
  // Unlike the file name lookup, this comparison is case-sensitive.
  for (u32 i = 0; i < h->n_path; ++i)
    if (std::strcmp(h->paths[i], path) == 0) return 0;
  // Without a free reserved slot the block grows too.
  if (grow != 0 || h->n_path >= h->n_slot) {
    // Allocates a whole second record just to obtain a larger path block. With three paths held,
    // it asks for four slots.
    ctl_hts* bigger = ctl_hts_new(static_cast<u32>(h->n_path) + 1u);
    if (bigger == nullptr) return -503;
    for (u32 i = 0; i < h->n_path; ++i) std::memcpy(bigger->paths[i], h->paths[i], 257);
    // The old block is freed only after its paths were copied. The record h itself stays in place,
    // so the list links to it remain valid, and only the emptied shell of the second record is
    // freed.
    ctl_mem_free(h->paths);
    h->paths = bigger->paths;
    h->n_slot = bigger->n_slot;
    ctl_mem_free(bigger);
  }
  ctl_copy_text(h->paths[h->n_path], path, 257);
  ++h->n_path;
  if (t_mod != nullptr) h->modify_time = *t_mod;
  return 0;
}

// Returns 1 for success and 0 for refusal, the reverse of the EC_ results used by the add and
// reset calls.
QZ_API i32 ctl_path_create_for_hts(const char* path, const char* base) {
  // The path comes from a statement: an existing directory with contents
  // is refused rather than deleted, and no symbolic link is followed.
  bool ok = path != nullptr && path[0] != '\0';
  // Tested first, so that the directory calls below never see a path that was found to be a link.
  if (ok && is_symlink(path)) ok = false;
  if (ok && os_dir_is_exist(path) == 1 && os_dir_is_empty(path) != 1) ok = false;
  // Creation is tried only for a missing directory; an existing empty one is accepted as it is.
  if (ok && os_dir_is_exist(path) != 1 && os_dir_create(path) != 1) ok = false;
  if (!ok) {
    (void)aq_fprintf_inner(stderr, "HMAIN path %s is invalid.\n", path == nullptr ? "" : path);
    return 0;
  }
  // With a base given, a leftover qzhfsdw.tmp in it is removed. Whether that works does not affect
  // the result.
  if (base != nullptr) {
    char probe[600];
    (void)std::snprintf(probe, sizeof probe, "%s%s%s", base, "/", "qzhfsdw.tmp");
    if (os_file_is_exist(probe) == 1) (void)os_file_delete(probe);
  }
  return 1;
}

// The logical-log file qzllog.ini: the logs, the table entries linked to
// them both ways through the host's hash index, the reader, the whole-file
// writer and the page-aligned write buffer.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/ctl/ctl_image.h"
#include "cfg_dll/ctl/ctl_text.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/dbcfg.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mal.h"

// Alignment and rounding unit of the write buffer. The buffer functions read it on each call and
// take 0 as 1, so a changed value affects only blocks allocated afterwards.
u32 global_llog_page_size = 1024;
// Initial buffer capacity in bytes: 262144 is 256 pages of 1024. llog_sys_buf_create takes it as
// it stands; only growth rounds up to whole pages.
u32 global_llog_buf_size = 262144;

namespace {

// The functions here take no lock around this record, so callers that change it from several
// threads have to serialise those changes themselves.
llog_sys global_llog_sys;

// The scratch record a writer of this thread reads its own text into
// (llog_sys_write_to_file): the reader's steps fill it instead of the
// process record, and no replication master is pointed at its logs.
constinit thread_local llog_sys* t_scratch = nullptr;

// Lookups, additions and removals reach the lists through here, so the same code serves the
// process record and a scratch one. Set-up, tear-down and the building of the text to be written
// name the process record directly.
llog_sys& sys_of() { return t_scratch != nullptr ? *t_scratch : global_llog_sys; }

// Packs the low 16 bits of both ids into one key: schema 2, table 5 gives 0x00020005. Higher bits
// are lost, so table 65541 of the same schema shares that key, and a lookup must compare the full
// ids.
u32 tab_key(i32 sch_id, u32 tab_id) {
  return (static_cast<u32>(sch_id) << 16) | (tab_id & 0xFFFFu);
}

// Insertion, search and unlinking must land in the same cell, so all of them come through here.
// Null means there is no usable index; testing n_cell also keeps the modulo from dividing by zero.
cfg_hash_cell* cell_of(u32 key) {
  cfg_hash_index* ix = sys_of().tab_index;
  if (ix == nullptr || ix->n_cell == 0 || ix->cells == nullptr) return nullptr;
  return &ix->cells[(key ^ 0x62946a4fu) % ix->n_cell];
}

bool llog_path_of(char* out, u32 cap) { return ctl_config_path(nullptr, "qzllog.ini", out, cap); }

// A word of a line: what the line writer puts there must read back.
bool word_ok(const char* s) {
  if (s == nullptr) return false;
  // The scan stops at 128, so a field without a terminator is refused instead of being read past
  // its end. The longest accepted word, 127 bytes, fills a reader's 128-byte word buffer with its
  // terminator.
  const size_t n = strnlen(s, 128);
  if (n == 0 || n > 127) return false;
  for (size_t i = 0; i < n; ++i)
    if (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '#' || s[i] == ';') return false;
  return true;
}

// Any other text, null included, counts as ASYNC, which is why the callers then go on to require a
// timer.
bool is_sync(const char* t) {
  return t != nullptr && strcasecmp(t, "SYNC") == 0;
}

// An id a LLOG_INFO line gives back: an unsigned 32-bit integer or -1.
// The reader, the addition and the writer all ask this.
bool id_ok(i64 id) {
  // The upper bound is 2147483647, because ids are stored and printed as i32. Taking an i64 lets
  // the caller test a parsed number before narrowing it.
  return id >= -1 && id <= INT32_MAX;
}

// The remote words of an addition: an instance, and a timer unless SYNC.
bool remote_words_ok(const char* inst, const char* type, const char* timer) {
  return word_ok(inst) && (is_sync(type) || word_ok(timer));
}

// The MAL site of a remote instance, or -1 when it has none or when an
// ASYNC log's timer does not exist: the reader makes no log then (and
// refuses the file), and the writer checks the same before it writes.
i32 remote_site(const char* inst, bool sync, const char* timer) {
  // An unknown instance and, for ASYNC, an unknown timer both end in -1. The MAL configuration and
  // the timer list must therefore be loaded before a log file that names remote archives.
  const i32 seqno = inst != nullptr ? mal_cfg_get_seqno_by_inst_name(inst) : -1;
  return seqno == -1 || (!sync && ntimer_cfg_find_by_name(timer) == nullptr) ? -1 : seqno;
}

// Whether a log's line reads back as the log: what an addition checks,
// what the reader makes of the numbers (a limit of 0 reads as 1, the flag
// as the remote part, -1 without one) and of the remote type, and whether
// the remote instance and timer are still there (either may have been
// dropped by its own module since the log named it).
bool log_reads_back(const llog_cfg& l) {
  const llog_remote* r = l.remote;
  // A limit of 0 cannot pass: llog_cfg_create would turn it into 1 on reading, and the rebuilt
  // text would differ from the written one.
  if (!id_ok(l.id) || !word_ok(l.llog_path) || l.space_limit == 0 || l.remote_arch_flag != (r != nullptr ? 1 : 0))
    return false;
  if (r == nullptr) return true;
  const bool sync = r->remote_type == LLOG_REMOTE_SYNC;
  // Id -1 with a remote part is refused because llog_cfg_create makes no remote part for that id,
  // so the line would come back as a local log.
  return l.id != -1 && r->remote_type <= LLOG_REMOTE_ASYNC &&
         remote_words_ok(r->remote_inst, sync ? "SYNC" : "ASYNC", r->remote_timer) &&
         remote_site(r->remote_inst, sync, r->remote_timer) != -1;
}

// A replication master names its log by id and points at it while it is
// in the list: a log linked in becomes the pointer of the masters of its
// id, a log unlinked (about to be freed) stops being anyone's pointer.
void point_masters(llog_cfg* log, bool linked) {
  // Scratch logs are freed before the write returns, so a master pointed at one would be left with
  // a dangling pointer.
  if (t_scratch != nullptr) return;
  // Linking matches by id, since the master does not have the pointer yet. Unlinking matches by
  // pointer, so a master that points at a different log keeps it.
  for (rep_master* m = rep2_sys.master_first; m != nullptr; m = m->next)
    if (linked ? m->llog_id == log->id : m->llog == log) m->llog = linked ? log : nullptr;
}

// The index came from the host's allocator and has to go back through the host's hook. The pointer
// is cleared in either case, so a repeated call finds nothing to free.
void destroy_index(qzenv* ctx, cfg_hash_index** ix) {
  if (*ix != nullptr && global_cfg_hook.mem_free != nullptr) global_cfg_hook.mem_free(ctx, *ix);
  *ix = nullptr;
}

// Turns one LLOG_INFO line into a log of the current record. The words start out empty, so a
// column the decoder leaves untouched is an empty string and not stack contents.
i32 decode_info(qzenv* env, const char* line) {
  char w[7][128];
  char* words[7];
  for (int i = 0; i < 7; ++i) {
    w[i][0] = '\0';
    words[i] = w[i];
  }
  i32 rc = ini_decode_line_to_str_array(env, line, 7, words);
  if (rc != 0) return rc;
  if (std::strcmp(w[0], "-1") != 0 && ini_is_integer(w[0]) != 1) return EC_INVALID_INI_CONFIG_VALUE;
  // When INI_LLOG_INI is 2, the four remote columns of a -1 log are blanked before they are
  // parsed, so whatever the line holds there has no effect.
  const bool local_minus = ini_get_value2(env, INI_LLOG_INI) == 2 && std::strcmp(w[0], "-1") == 0;
  if (local_minus)
    for (int i = 3; i < 7; ++i) w[i][0] = '\0';
  i64 id = 0;
  i64 space = 0;
  i64 flag = 0;
  // The space limit may be negative here because the writer prints it as a signed number: a limit
  // of 4294967295 is written as -1, and the cast to u32 below restores it.
  if (!ctl_num_word(w[0], INT32_MIN, INT32_MAX, &id) || !id_ok(id) ||
      !ctl_num_word(w[2], INT32_MIN, UINT32_MAX, &space) || !ctl_num_word(w[3], INT32_MIN, INT32_MAX, &flag))
    return EC_INVALID_INI_CONFIG_VALUE;
  return llog_sys_add_llog_low(static_cast<i32>(id), w[1], static_cast<u32>(space), static_cast<i32>(flag), w[4],
                               w[5], w[6], nullptr);
}

// The log must already exist, as the addition looks it up by id. An LLOG_TAB_MAP line is therefore
// refused unless the LLOG_INFO line of its log came earlier.
i32 decode_map(qzenv* env, const char* line) {
  char w[3][128];
  char* words[3] = {w[0], w[1], w[2]};
  i32 rc = ini_decode_line_to_str_array(env, line, 3, words);
  if (rc != 0) return rc;
  i64 v[3];
  // The table id is printed signed as well, so its range reaches from INT32_MIN to UINT32_MAX: -1
  // in the file becomes table id 0xFFFFFFFF.
  if (!ctl_num_word(w[0], INT32_MIN, INT32_MAX, &v[0]) || !ctl_num_word(w[1], INT32_MIN, INT32_MAX, &v[1]) ||
      !ctl_num_word(w[2], INT32_MIN, UINT32_MAX, &v[2]))
    return EC_INVALID_INI_CONFIG_VALUE;
  return llog_sys_add_tab_info_low(static_cast<i32>(v[0]), static_cast<i32>(v[1]), static_cast<u32>(v[2]));
}

}  // namespace

QZ_API llog_sys* llog_sys_get(void) {
  return &global_llog_sys;
}

// Prepares an empty record and the two default log paths; the logs themselves come from
// llog_sys_load_info. The record is zeroed without freeing anything, so logs of an earlier use
// must be unloaded first.
QZ_API i32 llog_sys_cfg_init(qzenv* ctx) {
  std::memset(&global_llog_sys, 0, sizeof global_llog_sys);
  if (global_cfg_hook.mem_alloc == nullptr) return EC_OUT_OF_MEMORY;
  global_llog_sys.tab_index = static_cast<cfg_hash_index*>(global_cfg_hook.mem_alloc(ctx, 1000, __FILE__, __LINE__));
  global_llog_sys.index2 = static_cast<cfg_hash_index*>(global_cfg_hook.mem_alloc(ctx, 1000, __FILE__, __LINE__));
  if (global_llog_sys.tab_index == nullptr || global_llog_sys.index2 == nullptr) {
    // One of the two allocations may have succeeded. The memset left the other pointer null, so
    // the tear-down releases just what exists.
    llog_sys_cfg_deinit(ctx);
    return EC_OUT_OF_MEMORY;
  }
  const char* sys = ini_get_str_value(ctx, INI_SYSTEM_PATH);
  if (sys == nullptr) sys = "";
  // A system path of /data gives /data/llog_01.log, and a missing one gives /llog_01.log. Longer
  // text is cut to the buffer.
  char text[600];
  (void)std::snprintf(text, sizeof text, "%s%sllog_01.log", sys, "/");
  ctl_copy_text(global_llog_sys.llog_file1, text, sizeof global_llog_sys.llog_file1);
  (void)std::snprintf(text, sizeof text, "%s%sllog_02.log", sys, "/");
  ctl_copy_text(global_llog_sys.llog_file2, text, sizeof global_llog_sys.llog_file2);
  return 0;
}

// Releases the indexes but not the logs. Without an index a table lookup finds nothing and no
// entry can be created, yet entries can still be freed, because llog_tab_info_destroy skips the
// missing cell.
QZ_API void llog_sys_cfg_deinit(qzenv* ctx) {
  destroy_index(ctx, &global_llog_sys.tab_index);
  destroy_index(ctx, &global_llog_sys.index2);
}

// ---- Logs ------------------------------------------------------------------------

QZ_API llog_cfg* llog_cfg_create(i32 id, const char* path, u32 space_limit, i32 remote_flag, const char* remote_inst,
                                 const char* remote_type, const char* remote_timer) {
  // Builds a log that is in no list yet and belongs to the caller. Null stands both for lack of
  // memory and for a remote instance or timer that cannot be found.
  auto* log = static_cast<llog_cfg*>(calloc(1, sizeof(llog_cfg)));
  if (log == nullptr) return nullptr;
  log->id = id;
  ctl_copy_text(log->llog_path, path, sizeof log->llog_path);
  log->space_limit = space_limit == 0 ? 1 : space_limit;
  // A remote part needs the flag and an id other than -1; in the remaining cases the remote
  // arguments are ignored and remote_arch_flag stays 0.
  if (remote_flag != 0 && id != -1) {
    auto* r = static_cast<llog_remote*>(calloc(1, sizeof(llog_remote)));
    const bool sync = is_sync(remote_type);
    const i32 seqno = remote_site(remote_inst, sync, remote_timer);
    if (r == nullptr || seqno == -1) {
      free(r);
      free(log);
      return nullptr;
    }
    r->remote_type = sync ? LLOG_REMOTE_SYNC : LLOG_REMOTE_ASYNC;
    ctl_copy_text(r->remote_inst, remote_inst, sizeof r->remote_inst);
    r->remote_seqno = static_cast<u16>(seqno);
    if (!sync) ctl_copy_text(r->remote_timer, remote_timer, sizeof r->remote_timer);
    log->remote = r;
    log->remote_arch_flag = 1;
  }
  return log;
}

// Expects a log already unlinked from the record, since neither the list nor the masters are
// touched here. Each pass drops both halves of one link, and a table entry that loses its last log
// is freed with it.
QZ_API void llog_cfg_destroy(llog_cfg* log) {
  if (log == nullptr) return;
  free(log->remote);
  log->remote = nullptr;
  while (log->tab_first != nullptr) {
    llog_tab_node* node = log->tab_first;
    // The entry has to be taken out of the node first, because the next call frees the node.
    llog_tab_info* tab = node->tab;
    llog_remove_free_tab_info_node(log, node);
    llog_tab_info_remove_llog(tab, log);
  }
  free(log);
}

QZ_API llog_cfg* llog_sys_find_llog(i32 id) {
  for (llog_cfg* l = sys_of().first; l != nullptr; l = l->next)
    if (l->id == id) return l;
  return nullptr;
}

QZ_API i32 llog_sys_add_llog_low(i32 id, const char* path, u32 space_limit, i32 remote_flag, const char* remote_inst,
                                 const char* remote_type, const char* remote_timer, llog_cfg** out) {
  if (!id_ok(id) || !word_ok(path)) return EC_INVALID_INI_CONFIG_VALUE;
  if (remote_flag != 0 && id != -1 && !remote_words_ok(remote_inst, remote_type, remote_timer))
    return EC_INVALID_INI_CONFIG_VALUE;
  llog_sys& sys = sys_of();
  // Ids must be unique, and so must paths without regard to case: /a/L1 and /a/l1 count as the
  // same log.
  for (llog_cfg* l = sys.first; l != nullptr; l = l->next)
    if (l->id == id || strcasecmp(l->llog_path, path) == 0) return EC_INVALID_INI_CONFIG_VALUE;
  llog_cfg* log = llog_cfg_create(id, path, space_limit, remote_flag, remote_inst, remote_type, remote_timer);
  if (log == nullptr) return EC_OUT_OF_MEMORY;
  log->next = nullptr;
  // Appending at the tail keeps the order of the file's lines. The read-back depends on that, as
  // it compares the rebuilt text with the written one.
  if (sys.last == nullptr) {
    sys.first = log;
  } else {
    sys.last->next = log;
  }
  sys.last = log;
  ++sys.n_llog;
  point_masters(log, true);
  if (out != nullptr) *out = log;
  return 0;
}

// With write set, a failed write leaves the log in memory and *out filled in, so an error code
// does not by itself mean that nothing was added.
QZ_API i32 llog_sys_add_llog(i32 id, const char* path, u32 space_limit, i32 remote_flag, const char* remote_inst,
                             const char* remote_type, const char* remote_timer, i32 write, llog_cfg** out) {
  const i32 rc = llog_sys_add_llog_low(id, path, space_limit, remote_flag, remote_inst, remote_type, remote_timer, out);
  return rc == 0 && write != 0 ? llog_sys_write_to_file() : rc;
}

// Takes a log out of the list without freeing it. A log that is not in the list changes nothing.
static void unlink_log(llog_cfg* log) {
  llog_sys& sys = sys_of();
  llog_cfg* prev = nullptr;
  for (llog_cfg* l = sys.first; l != nullptr; prev = l, l = l->next) {
    if (l != log) continue;
    if (prev == nullptr) {
      sys.first = l->next;
    } else {
      prev->next = l->next;
    }
    // When the only log goes, prev is null and both ends of the list become null, which is what
    // the next addition tests for.
    if (sys.last == l) sys.last = prev;
    --sys.n_llog;
    point_masters(log, false);
    return;
  }
}

// Unlike llog_sys_del_llog, this takes the log's table links along and leaves the file alone.
QZ_API void llog_sys_remove_llog(i32 id) {
  llog_cfg* log = llog_sys_find_llog(id);
  if (log == nullptr) return;
  unlink_log(log);
  llog_cfg_destroy(log);
}

QZ_API i32 llog_sys_del_llog(llog_cfg* log, i32 write) {
  if (log == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  // Freeing a log that tables still refer to would leave their entries
  // pointing at freed memory.
  if (log->tab_first != nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  unlink_log(log);
  free(log->remote);
  free(log);
  return write != 0 ? llog_sys_write_to_file() : 0;
}

// Removal by id takes the head each time, because the search returns the first match and ids are
// unique. Table entries disappear with their last log. With a scratch record set, it is that
// record which is emptied.
QZ_API void llog_sys_unload_info(void) {
  llog_sys& sys = sys_of();
  while (sys.first != nullptr) llog_sys_remove_llog(sys.first->id);
}

// ---- Table entries --------------------------------------------------------------

QZ_API llog_tab_info* llog_sys_find_tab_info_by_tabid(i32 sch_id, u32 tab_id) {
  // An entry lives only as long as some log refers to it, so an empty log list means there is
  // nothing to find.
  if (sys_of().first == nullptr) return nullptr;
  cfg_hash_cell* c = cell_of(tab_key(sch_id, tab_id));
  if (c == nullptr) return nullptr;
  for (auto* e = static_cast<llog_tab_info*>(c->first); e != nullptr; e = e->hash_next)
    if (e->sch_id == sch_id && e->tab_id == tab_id) return e;
  return nullptr;
}

QZ_API llog_tab_info* llog_tab_info_create(i32 sch_id, u32 tab_id) {
  // Puts a new entry at the head of its chain without looking for a duplicate, so the caller
  // searches first. It has no log yet and must be given one or be destroyed.
  cfg_hash_cell* c = cell_of(tab_key(sch_id, tab_id));
  if (c == nullptr) return nullptr;
  auto* e = static_cast<llog_tab_info*>(calloc(1, sizeof(llog_tab_info)));
  if (e == nullptr) return nullptr;
  e->sch_id = sch_id;
  e->tab_id = tab_id;
  e->hash_next = static_cast<llog_tab_info*>(c->first);
  c->first = e;
  return e;
}

// Frees the entry and its references, but not the nodes by which logs point at it; those must
// already be gone.
QZ_API void llog_tab_info_destroy(llog_tab_info* entry) {
  if (entry == nullptr) return;
  cfg_hash_cell* c = cell_of(tab_key(entry->sch_id, entry->tab_id));
  if (c != nullptr) {
    // Walking the address of each link lets the head of the chain and a later entry be unlinked by
    // the same assignment.
    for (auto** pp = reinterpret_cast<llog_tab_info**>(&c->first); *pp != nullptr; pp = &(*pp)->hash_next) {
      if (*pp == entry) {
        *pp = entry->hash_next;
        break;
      }
    }
  }
  while (entry->ref_first != nullptr) {
    llog_ref_node* n = entry->ref_first;
    entry->ref_first = n->next;
    free(n);
  }
  free(entry);
}

QZ_API i32 llog_tab_info_add_llog_ref(llog_tab_info* entry, llog_cfg* log) {
  // A link exists twice, as a reference on the entry and as a node on the log. Both sides are
  // searched, so a repeated pair is refused before anything is allocated.
  for (llog_ref_node* r = entry->ref_first; r != nullptr; r = r->next)
    if (r->llog == log) return EC_INVALID_INI_CONFIG_VALUE;
  for (llog_tab_node* t = log->tab_first; t != nullptr; t = t->next)
    if (t->tab == entry) return EC_INVALID_INI_CONFIG_VALUE;
  // Both halves are allocated before either is linked in, so running out of memory leaves the two
  // lists as they were.
  auto* ref = static_cast<llog_ref_node*>(calloc(1, sizeof(llog_ref_node)));
  auto* node = static_cast<llog_tab_node*>(calloc(1, sizeof(llog_tab_node)));
  if (ref == nullptr || node == nullptr) {
    free(ref);
    free(node);
    return EC_OUT_OF_MEMORY;
  }
  ref->llog = log;
  if (entry->ref_last == nullptr) {
    entry->ref_first = ref;
  } else {
    entry->ref_last->next = ref;
  }
  entry->ref_last = ref;
  ++entry->n_ref;
  node->tab = entry;
  if (log->tab_last == nullptr) {
    log->tab_first = node;
  } else {
    log->tab_last->next = node;
  }
  log->tab_last = node;
  ++log->n_tab;
  // An entry whose schema is -1 or whose table id is 0xFFFFFFFF, written as -1 in the file, sets
  // the flag.
  if (entry->sch_id == -1 || entry->tab_id == 0xFFFFFFFFu) log->all_tab_flag = 1;
  return 0;
}

QZ_API void llog_tab_info_remove_llog(llog_tab_info* entry, llog_cfg* log) {
  llog_ref_node* prev = nullptr;
  for (llog_ref_node* r = entry->ref_first; r != nullptr; prev = r, r = r->next) {
    if (r->llog != log) continue;
    if (prev == nullptr) {
      entry->ref_first = r->next;
    } else {
      prev->next = r->next;
    }
    if (entry->ref_last == r) entry->ref_last = prev;
    --entry->n_ref;
    free(r);
    break;
  }
  // The last reference takes the entry with it, so the caller must not use the entry after this
  // call.
  if (entry->n_ref == 0) llog_tab_info_destroy(entry);
}

// Removes only the log's half of a link. The caller follows with llog_tab_info_remove_llog for the
// other half.
QZ_API void llog_remove_free_tab_info_node(llog_cfg* log, llog_tab_node* node) {
  llog_tab_node* prev = nullptr;
  for (llog_tab_node* t = log->tab_first; t != nullptr; prev = t, t = t->next) {
    if (t != node) continue;
    if (prev == nullptr) {
      log->tab_first = t->next;
    } else {
      prev->next = t->next;
    }
    if (log->tab_last == t) log->tab_last = prev;
    --log->n_tab;
    free(t);
    return;
  }
}

QZ_API i32 llog_sys_add_tab_info_low(i32 llog_id, i32 sch_id, u32 tab_id) {
  llog_cfg* log = llog_sys_find_llog(llog_id);
  if (log == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  llog_tab_info* e = llog_sys_find_tab_info_by_tabid(sch_id, tab_id);
  // A table mapped to logs 1 and 2 has one entry with two references, and each of the logs holds a
  // node for it.
  if (e != nullptr) return llog_tab_info_add_llog_ref(e, log);
  e = llog_tab_info_create(sch_id, tab_id);
  if (e == nullptr) return EC_OUT_OF_MEMORY;
  const i32 rc = llog_tab_info_add_llog_ref(e, log);
  // A new entry that got no log would otherwise stay in the index with nothing to remove it later.
  if (rc != 0) llog_tab_info_destroy(e);
  return rc;
}

QZ_API i32 llog_sys_add_tab_info(i32 llog_id, i32 sch_id, u32 tab_id, i32 write) {
  const i32 rc = llog_sys_add_tab_info_low(llog_id, sch_id, tab_id);
  return rc == 0 && write != 0 ? llog_sys_write_to_file() : rc;
}

QZ_API i32 llog_sys_remove_tab_info(i32 llog_id, i32 sch_id, u32 tab_id, i32 write) {
  llog_cfg* log = llog_sys_find_llog(llog_id);
  llog_tab_info* e = llog_sys_find_tab_info_by_tabid(sch_id, tab_id);
  if (log == nullptr || e == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  // Finding the node proves that this log and this table are linked, before either side is
  // changed.
  llog_tab_node* node = log->tab_first;
  while (node != nullptr && node->tab != e) node = node->next;
  if (node == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  llog_remove_free_tab_info_node(log, node);
  llog_tab_info_remove_llog(e, log);
  return write != 0 ? llog_sys_write_to_file() : 0;
}

// ---- File ---------------------------------------------------------------------------

namespace {

// The whole text of the file for `sys`: -803 for a log its line would not
// give back (one changed in place).
i32 build_text(const llog_sys& sys, ctl_text* out) {
  // The logs are checked before any text is produced, so one unreadable log stops the whole file.
  for (const llog_cfg* l = sys.first; l != nullptr; l = l->next)
    if (!log_reads_back(*l)) return EC_INVALID_INI_CONFIG_VALUE;
  ctl_text& t = *out;
  i32 rc = ctl_text_add(&t, "#VelDor Database LLOG Configuration file\n#this is comments\n\n");
  if (rc == 0) rc = ctl_text_addf(&t, "\n[%s]\n", "LLOG_INFO");
  if (rc == 0)
    rc = ctl_text_add(&t,
                      "\t#ID\tLLOG_PATH\tLOCAL_ARCH_SPACE_LIMIT(G)\tREMOTE_ARCH_FLAG\tREMOTE_ARCH_INSTNAME\t"
                      "REMOTE_ARCH_TYPE\tREMOTE_ARCH_TIMER\n");
  for (const llog_cfg* l = sys.first; l != nullptr && rc == 0; l = l->next) {
    const llog_remote* r = l->remote;
    const char* inst = r == nullptr ? "NULL" : r->remote_inst;
    const char* type = r == nullptr ? "NULL" : r->remote_type == LLOG_REMOTE_SYNC ? "SYNC" : "ASYNC";
    // Columns without a value are filled with NULL to keep the column count. The reader ignores
    // these words, as the flag is 0 or the type is SYNC.
    const char* timer = r == nullptr || r->remote_type == LLOG_REMOTE_SYNC ? "NULL" : r->remote_timer;
    rc = ctl_text_addf(&t, "\t%d\t%s\t%d\t%d\t\t%s\t\t%s\t\t%s\n", l->id, l->llog_path,
                       static_cast<i32>(l->space_limit), static_cast<i32>(l->remote_arch_flag), inst, type, timer);
  }
  if (rc == 0) rc = ctl_text_addf(&t, "\n[%s]\n", "LLOG_TAB_MAP");
  if (rc == 0) rc = ctl_text_add(&t, "\t#LLOG_ID\tSCH_ID\tTAB_ID\n");
  // Rows are grouped by log in link order. Reading them appends nodes in that same order, so the
  // rebuilt rows match.
  for (const llog_cfg* l = sys.first; l != nullptr && rc == 0; l = l->next)
    for (const llog_tab_node* n = l->tab_first; n != nullptr && rc == 0; n = n->next)
      rc = ctl_text_addf(&t, "\t%d\t%d\t%d\n", l->id, n->tab->sch_id, static_cast<i32>(n->tab->tab_id));
  return rc;
}

// The reader's walk of a file's text into the current record (sys_of).
i32 walk_text(const ctl_text& img) {
  // Data lines before the first section are skipped, while an unknown section name refuses the
  // file.
  enum { NONE, INFO, MAP } section = NONE;
  return ctl_text_walk(
      img, "qzllog.ini",
      [&](const char* name) {
        if (strcasecmp(name, "LLOG_INFO") == 0)
          section = INFO;
        else if (strcasecmp(name, "LLOG_TAB_MAP") == 0)
          section = MAP;
        else
          return EC_INVALID_INI_CONFIG_VALUE;
        return 0;
      },
      [&](const char* line) {
        return section == INFO ? decode_info(nullptr, line) : section == MAP ? decode_map(nullptr, line) : 0;
      });
}

// The read-back of the file's new text: the reader's walk into a scratch
// record with its own table index, whose text must be the very one.
constexpr u32 SCRATCH_CELLS = 61;

// The scratch record's tab_index points at the index in this same object, so the object must stay
// where it is. The built text is only borrowed.
struct llog_readback {
  const ctl_text* built;
  llog_sys scratch;
  cfg_hash_index index;
};

i32 rb_read(const void* data, u32 len, void* arg) {
  auto* c = static_cast<llog_readback*>(arg);
  // Zeroed cells are empty chains. The scratch record needs them because table entries cannot be
  // created without an index.
  c->index.cells = static_cast<cfg_hash_cell*>(calloc(SCRATCH_CELLS, sizeof(cfg_hash_cell)));
  if (c->index.cells == nullptr) return EC_OUT_OF_MEMORY;
  c->index.n_cell = SCRATCH_CELLS;
  c->scratch.tab_index = &c->index;
  const ctl_text img{const_cast<char*>(static_cast<const char*>(data)), len, len};
  // Set only around the walk, so that later work of this thread reaches the process record again.
  t_scratch = &c->scratch;
  const i32 rc = walk_text(img);
  t_scratch = nullptr;
  return rc;
}

i32 rb_same(void* arg) {
  auto* c = static_cast<llog_readback*>(arg);
  return ctl_text_rebuilds_same(*c->built, [c](ctl_text* out) { return build_text(c->scratch, out); });
}

// The scratch logs go before the cells, because freeing a table entry still walks its chain. After
// a failed allocation there are no logs and the cells are null, so both steps do nothing.
void rb_drop(void* arg) {
  auto* c = static_cast<llog_readback*>(arg);
  t_scratch = &c->scratch;
  llog_sys_unload_info();
  t_scratch = nullptr;
  free(c->index.cells);
  c->index = cfg_hash_index{};
}

}  // namespace

// The text is built before the path is looked up, so a log that cannot be written leaves the file
// untouched.
QZ_API i32 llog_sys_write_to_file(void) {
  ctl_text t{nullptr, 0, 0};
  i32 rc = build_text(global_llog_sys, &t);
  if (rc == 0) {
    char path[600];
    if (llog_path_of(path, sizeof path)) {
      llog_readback c{&t, llog_sys{}, cfg_hash_index{}};
      const cfg_readback rb{"llog_sys_write_to_file", rb_read, rb_same, rb_drop, &c};
      rc = cfg_verified_replace(path, t.data == nullptr ? "" : t.data, t.len, rb, ctl_text_store, nullptr);
    } else {
      rc = EC_FILE_PATH_NAME_TOO_LONG;
    }
  }
  // The read-back holds a pointer to this text, so it is freed only after the replacement has
  // finished.
  ctl_text_free(&t);
  return rc;
}

QZ_API i32 llog_sys_load_info(void) {
  char path[600];
  if (!llog_path_of(path, sizeof path)) return EC_CAN_NOT_ACCESS_INI_FILE;
  ctl_text img{nullptr, 0, 0};
  i32 rc = ctl_text_load(path, &img);
  if (rc != 0) return rc;
  // If logs were there before, a failed read leaves them in place together with what was read so
  // far, since unloading would drop the earlier ones too.
  const bool was_empty = global_llog_sys.first == nullptr;
  rc = walk_text(img);
  ctl_text_free(&img);
  // A half-read file is not a configuration: what it gave goes again.
  if (rc != 0 && was_empty) llog_sys_unload_info();
  return rc;
}

// ---- Write buffer ------------------------------------------------------------------

QZ_API llog_sys_buf* llog_sys_buf_create(void) {
  auto* b = static_cast<llog_sys_buf*>(calloc(1, sizeof(llog_sys_buf)));
  if (b == nullptr) return nullptr;
  const u32 page = global_llog_page_size == 0 ? 1 : global_llog_page_size;
  // The extra page leaves room to move the start up to a page boundary; the 64-bit sum cannot
  // wrap.
  b->block = static_cast<u8*>(malloc(static_cast<u64>(global_llog_buf_size) + page));
  if (b->block == nullptr) {
    free(b);
    return nullptr;
  }
  const uintptr_t p = reinterpret_cast<uintptr_t>(b->block);
  // With 1024-byte pages and a block 16 bytes past a boundary, data starts 1008 bytes in. The
  // outer modulo turns a full page of padding into 0 when the block is already aligned.
  b->data = b->block + (page - p % page) % page;
  b->cap = global_llog_buf_size;
  return b;
}

// Makes room for n bytes. Growing discards the contents and resets used to 0, so data still needed
// must be written out first; a buffer that is large enough is left as it is.
QZ_API i32 llog_sys_buf_append_if_necessary(llog_sys_buf* buf, u32 n) {
  if (buf->cap >= n) return 0;
  const u64 page = global_llog_page_size == 0 ? 1 : global_llog_page_size;
  // Rounds up to whole pages: 262145 bytes with 1024-byte pages become 263168. The next test keeps
  // that capacity within the u32 field.
  const u64 cap = (static_cast<u64>(n) + page - 1) / page * page;
  if (cap + page > UINT32_MAX) return EC_OUT_OF_MEMORY;
  // The new block is obtained before the old one is freed, so a failure leaves the buffer as it
  // was.
  u8* block = static_cast<u8*>(malloc(cap + page));
  if (block == nullptr) return EC_OUT_OF_MEMORY;
  free(buf->block);
  buf->block = block;
  const uintptr_t p = reinterpret_cast<uintptr_t>(block);
  buf->data = block + (page - p % page) % page;
  buf->cap = static_cast<u32>(cap);
  buf->used = 0;
  return 0;
}

QZ_API void llog_sys_buf_free(llog_sys_buf* buf) {
  if (buf == nullptr) return;
  // The block is what malloc returned; data may lie inside it and cannot be freed.
  free(buf->block);
  free(buf);
}

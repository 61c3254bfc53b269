// The replication file qzrep.ini: masters over logical logs, slaves with
// their table maps (in two host hash indexes) and column descriptions,
// the reader, the whole-file writer, the read-only test and the REP_INI
// switch.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/ctl/ctl_image.h"
#include "cfg_dll/ctl/ctl_text.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/dbcfg.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mal.h"

// Keeps one process-wide record of masters and slaves as linked lists; each slave owns its table
// maps and each map its columns, while both hash indexes thread through the same map objects. Text
// comes in through walk_text, which hands each line to the decoder of its section, and the
// decoders use the same "_low" additions as direct callers. Those additions, the removals and most
// lookups reach the record through sys_of(), so the writer can replay its own text into a scratch
// record before the file is replaced. rep_sys_cfg_init has to run first, since no map can be added
// without the indexes. Changes, loading and writing do not take the record's mutex themselves.
rep_sys_t rep2_sys;

namespace {

// The scratch record a writer of this thread reads its own text into
// (rep_sys_write_to_file): the reader's steps fill it instead of rep2_sys.
constinit thread_local rep_sys_t* t_scratch = nullptr;

// Code that names rep2_sys directly, such as the read-only test, sees the live record even while
// this thread has a scratch one set.
rep_sys_t& sys_of() { return t_scratch != nullptr ? *t_scratch : rep2_sys; }

// Gives null for a missing or empty index, which also keeps the modulo from dividing by zero, so
// callers must test the result. Different keys can share a cell, so whoever walks the chain has to
// compare the ids as well. With 61 cells, key 0 lands in cell 40.
cfg_hash_cell* cell(cfg_hash_index* ix, u32 key) {
  if (ix == nullptr || ix->n_cell == 0 || ix->cells == nullptr) return nullptr;
  return &ix->cells[(key ^ 0x62946a4fu) % ix->n_cell];
}

bool rep_path_of(char* out, u32 cap) { return ctl_config_path(nullptr, "qzrep.ini", out, cap); }

// A null pointer counts as an empty word. The limit of 127 bytes matches the 128-byte word buffers
// of the line decoders, and strnlen stops at 128 so that an overlong or unterminated text is not
// read further.
bool word_ok(const char* s, bool may_be_empty) {
  if (s == nullptr) return may_be_empty;
  const size_t n = strnlen(s, 128);
  if (n > 127 || (n == 0 && !may_be_empty)) return false;
  for (size_t i = 0; i < n; ++i)
    if (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '#' || s[i] == ';') return false;
  return true;
}

// An instance name a line gives back as it is: a word, upper case (the
// reader upper-cases it).
bool inst_word_ok(const char* s) {
  if (!word_ok(s, false)) return false;
  for (; *s != '\0'; ++s)
    if (std::toupper(static_cast<unsigned char>(*s)) != static_cast<unsigned char>(*s)) return false;
  return true;
}

// The service instance name is a line's only word, upper-cased by the
// reader: empty, or at most 127 bytes of upper case without a blank, tab
// or line end that the reader takes neither for a comment nor for a
// section line.
bool rps_name_ok(const char* s) {
  if (s[0] == '\0') return true;
  const size_t n = strnlen(s, 128);
  if (n > 127 || s[0] == '#' || s[0] == ';') return false;
  for (size_t i = 0; i < n; ++i) {
    // toupper is defined only for unsigned char values and EOF, so a byte above 127 must be cast
    // before the call.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || std::toupper(c) != c) return false;
  }
  char section[256];
  return ini_decode_subname(s, section) == 0;
}

// The id of a master line and the column id of a column line: unsigned
// integers that fit an i32, as their readers take them.
bool id_ok(i64 id) {
  // The parameter is wider than both callers' types so that neither wraps: an llog_id of -1 stays
  // negative, and a u32 column id of 2147483648 stays above INT32_MAX; both are refused.
  return id >= 0 && id <= INT32_MAX;
}

// A map's schema name: a word or empty.  The writer puts "-1" for an empty
// name (a six-word line splits as seven when LLOG_INI is 2), so "-1" itself
// would come back empty.
bool sch_name_ok(const char* s) {
  return word_ok(s, true) && std::strcmp(s, "-1") != 0;
}

// An optionally signed decimal.
bool is_signed_num(const char* s) {
  // A sign alone is refused, as nothing is left after it: "-1" passes, "-" does not. The size of
  // the number is not looked at here, so the decoders pair this test with the range check of
  // ctl_num_word.
  if (*s == '-' || *s == '+') ++s;
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// n may be at most 9, the size of the pointer array, and w must have at least n rows. Each buffer
// is emptied first, so a second split into the same rows, as the map decoder does, starts without
// words from the first.
i32 split(qzenv* env, const char* line, u32 n, char (*w)[128]) {
  char* words[9];
  for (u32 i = 0; i < n; ++i) {
    w[i][0] = '\0';
    words[i] = w[i];
  }
  return ini_decode_line_to_str_array(env, line, n, words);
}

// Each removal moves map_first on to the next map, which is what ends the loop. It has to go
// through the removal function, because the maps also hang in the two index chains.
void free_slave_maps(rep_slave* s) {
  while (s->map_first != nullptr) rep_sys_remove_tab_map_low(s->map_first, s);
}

}  // namespace

QZ_API rep_sys_t* rep_sys_get(void) {
  return &rep2_sys;
}
QZ_API rep_sys_t* rep_sys_get_sys(void) {
  return &rep2_sys;
}
// The functions of this file that change or read the lists do not lock, so a caller that needs a
// steady view holds this mutex around the whole of its work.
QZ_API void rep_sys_enter(void) {
  os_mutex2_enter(&rep2_sys.mutex);
}
QZ_API void rep_sys_exit(void) {
  os_mutex2_exit(&rep2_sys.mutex);
}
// Only the service instance name decides; masters and slaves without it still give 0.
QZ_API i32 rep_sys_validate(void) {
  return rep2_sys.rps_inst_name[0] != '\0' ? 1 : 0;
}
QZ_API i32 rep_sys_is_open(void) {
  return 1;
}
QZ_API rep_master* rep_sys_get_master_by_id(void) {
  return nullptr;
}
QZ_API void rep_debug_record_open_file(void) {}
QZ_API void rep_debug_record_close_file(void) {}
QZ_API void rep_debug_record_msg(const char*) {}

QZ_API i32 rep_sys_cfg_init(qzenv* ctx) {
  // This clears the list and index pointers without freeing what they point to, so a record that
  // still holds anything must be unloaded and deinitialised first.
  std::memset(&rep2_sys, 0, sizeof rep2_sys);
  (void)os_mutex2_create(&rep2_sys.mutex);
  if (global_cfg_hook.mem_alloc != nullptr) {
    rep2_sys.src_index = static_cast<cfg_hash_index*>(global_cfg_hook.mem_alloc(ctx, 1000, __FILE__, __LINE__));
    rep2_sys.dst_index = static_cast<cfg_hash_index*>(global_cfg_hook.mem_alloc(ctx, 1000, __FILE__, __LINE__));
  }
  // Without an allocation hook both pointers are still null from the memset, and that too ends
  // here. The deinit call gives back whichever index was obtained, and the mutex with it.
  if (rep2_sys.src_index == nullptr || rep2_sys.dst_index == nullptr) {
    rep_sys_cfg_deinit(ctx);
    return EC_OUT_OF_MEMORY;
  }
  return 0;
}

// Masters and slaves are not freed here; that is the work of rep_sys_unload_info. With the index
// pointers null, cell() returns null, so later lookups by index find nothing and adding a map
// fails.
QZ_API void rep_sys_cfg_deinit(qzenv* ctx) {
  for (cfg_hash_index** ix : {&rep2_sys.src_index, &rep2_sys.dst_index}) {
    if (*ix != nullptr && global_cfg_hook.mem_free != nullptr) global_cfg_hook.mem_free(ctx, *ix);
    *ix = nullptr;
  }
  (void)os_mutex2_free(&rep2_sys.mutex);
}

// ---- Masters ------------------------------------------------------------------------

QZ_API rep_master* rep_sys_find_master_replication(i32 llog_id) {
  // Ids are unique because rep_sys_add_master_low refuses a duplicate, so the first match is the
  // only one.
  for (rep_master* m = sys_of().master_first; m != nullptr; m = m->next)
    if (m->llog_id == llog_id) return m;
  return nullptr;
}

// An id out of range and an id already present give the same error code, and in both cases the
// list is unchanged.
QZ_API i32 rep_sys_add_master_low(i32 llog_id) {
  if (!id_ok(llog_id) || rep_sys_find_master_replication(llog_id) != nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  auto* m = static_cast<rep_master*>(calloc(1, sizeof(rep_master)));
  if (m == nullptr) return EC_OUT_OF_MEMORY;
  m->llog_id = llog_id;
  // The result is stored without a test, so the master is added whatever the lookup gives; the
  // writer uses only the id.
  m->llog = llog_sys_find_llog(llog_id);
  // Appending at the tail keeps the order of the file's lines. The writer prints in list order, so
  // its read-back yields the same text only if this order holds.
  if (sys_of().master_last == nullptr) {
    sys_of().master_first = m;
  } else {
    sys_of().master_last->next = m;
  }
  sys_of().master_last = m;
  ++sys_of().n_master;
  return 0;
}

// The record changes before the file does: when the write fails, its code is returned and the new
// master stays in memory.
QZ_API i32 rep_sys_add_master(i32 llog_id, i32 write) {
  const i32 rc = rep_sys_add_master_low(llog_id);
  return rc == 0 && write != 0 ? rep_sys_write_to_file() : rc;
}

// The master is matched by address. A null pointer returns 0 at once, without writing even if
// write is set, while a pointer that is not in the list removes nothing but still lets the file be
// written.
QZ_API i32 rep_sys_remove_master(rep_master* master, i32 write) {
  if (master == nullptr) return 0;
  rep_master* prev = nullptr;
  for (rep_master* m = sys_of().master_first; m != nullptr; prev = m, m = m->next) {
    if (m != master) continue;
    if (prev == nullptr) {
      sys_of().master_first = m->next;
    } else {
      prev->next = m->next;
    }
    // If the last node goes, its predecessor becomes the tail. For a list of one that is null,
    // which the addition takes as the sign of an empty list.
    if (sys_of().master_last == m) sys_of().master_last = prev;
    --sys_of().n_master;
    free(m);
    // The loop must end here, as its step would read next from the freed node.
    break;
  }
  return write != 0 ? rep_sys_write_to_file() : 0;
}

// ---- Slaves -------------------------------------------------------------------------

QZ_API rep_slave* rep_sys_get_slave_by_id(u32 rep_id) {
  for (rep_slave* s = sys_of().slave_first; s != nullptr; s = s->next)
    if (s->rep_id == rep_id) return s;
  return nullptr;
}

QZ_API rep_slave* rep_sys_find_slave_replication(u32 rep_id) {
  return rep_sys_get_slave_by_id(rep_id);
}

// The name is upper-cased in the caller's own buffer, so it must be writable. That happens only
// after the checks and the allocation, so a failed call leaves the buffer as it was.
QZ_API i32 rep_sys_add_slave_low(u32 rep_id, char* inst_name, u32 add_tick) {
  if (!word_ok(inst_name, false)) return EC_INVALID_INI_CONFIG_VALUE;
  if (rep_sys_get_slave_by_id(rep_id) != nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  // calloc leaves next, the map list and its count at zero, which the list code relies on.
  auto* s = static_cast<rep_slave*>(calloc(1, sizeof(rep_slave)));
  if (s == nullptr) return EC_OUT_OF_MEMORY;
  for (char* p = inst_name; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  s->rep_id = rep_id;
  ctl_copy_text(s->inst_name, inst_name, sizeof s->inst_name);
  // The lookup uses the stored upper-case name, so the spelling in the file or from the caller
  // does not matter.
  s->seqno = static_cast<u16>(mal_cfg_get_seqno_by_inst_name(s->inst_name));
  s->add_tick = add_tick;
  if (sys_of().slave_last == nullptr) {
    sys_of().slave_first = s;
  } else {
    sys_of().slave_last->next = s;
  }
  sys_of().slave_last = s;
  ++sys_of().n_slave;
  return 0;
}

// A slave added this way gets the current tick; one read from the file keeps the tick of its line.
QZ_API i32 rep_sys_add_slave(u32 rep_id, char* inst_name, i32 write) {
  const i32 rc = rep_sys_add_slave_low(rep_id, inst_name, qz_get_tick_count());
  return rc == 0 && write != 0 ? rep_sys_write_to_file() : rc;
}

QZ_API i32 rep_sys_remove_slave(rep_slave* slave, i32 write) {
  if (slave == nullptr) return 0;
  rep_slave* prev = nullptr;
  for (rep_slave* s = sys_of().slave_first; s != nullptr; prev = s, s = s->next) {
    if (s != slave) continue;
    if (prev == nullptr) {
      sys_of().slave_first = s->next;
    } else {
      prev->next = s->next;
    }
    if (sys_of().slave_last == s) sys_of().slave_last = prev;
    --sys_of().n_slave;
    // The maps go before the slave, because each removal still updates the slave's list and count.
    // It also takes the map out of both index chains, which would otherwise keep pointers to freed
    // memory.
    free_slave_maps(s);
    free(s);
    break;
  }
  return write != 0 ? rep_sys_write_to_file() : 0;
}

// Passes 0 for write so that the file is not rewritten from a half-emptied record. The service
// instance name and the two indexes stay; rep_sys_load_info clears the name itself.
QZ_API void rep_sys_unload_info(void) {
  while (sys_of().master_first != nullptr) (void)rep_sys_remove_master(sys_of().master_first, 0);
  while (sys_of().slave_first != nullptr) (void)rep_sys_remove_slave(sys_of().slave_first, 0);
}

// ---- Table maps -----------------------------------------------------------------------

QZ_API u32 rep_tab_map_get_fold(const rep_s_tab_map* m) {
  // The casts come before the arithmetic so that ids of -1 and large products wrap as unsigned
  // values. Table 1000, schema 2 and rep_id 3 give 1000 + 131072 + 12 = 132084. The destination
  // ids are not part of the key, so maps of one source to several targets share a chain.
  return static_cast<u32>(m->src_tab_id) + static_cast<u32>(m->src_sch_id) * 65536u + static_cast<u32>(m->rep_id) * 4u;
}

// The new map is in no list or index and belongs to the caller until rep_sys_add_tab_map_low
// accepts it. A schema name of "-1" is stored as empty, the reverse of what build_text writes.
QZ_API rep_s_tab_map* rep_s_tab_map_create(i32 rep_id, i32 src_sch_id, const char* src_sch_name, i32 src_tab_id,
                                           i32 dst_sch_id, i32 dst_tab_id, i32 readonly_mode) {
  auto* m = static_cast<rep_s_tab_map*>(calloc(1, sizeof(rep_s_tab_map)));
  if (m == nullptr) return nullptr;
  m->rep_id = rep_id;
  m->src_sch_id = src_sch_id;
  m->src_tab_id = src_tab_id;
  m->dst_sch_id = dst_sch_id;
  m->dst_tab_id = dst_tab_id;
  m->readonly_mode = readonly_mode;
  if (src_sch_name != nullptr && strcasecmp(src_sch_name, "-1") != 0)
    ctl_copy_text(m->src_sch_name, src_sch_name, sizeof m->src_sch_name);
  return m;
}

// Frees the map and its columns but unlinks nothing, so the map must already be out of the slave's
// list and both index chains, or never have been in them.
QZ_API void rep_s_tab_map_destroy(rep_s_tab_map* map) {
  if (map == nullptr) return;
  for (rep_col_info* c = map->col_first; c != nullptr;) {
    rep_col_info* next = c->next;
    free(c);
    c = next;
  }
  free(map);
}

QZ_API rep_s_tab_map* rep_sys_get_s_tab_map_by_id(i32 rep_id, i32 src_sch_id, i32 src_tab_id, i32 dst_sch_id,
                                                  i32 dst_tab_id) {
  // Only the three fields that the fold reads are filled in. The destination ids are compared in
  // the chain walk below.
  rep_s_tab_map key{};
  key.rep_id = rep_id;
  key.src_sch_id = src_sch_id;
  key.src_tab_id = src_tab_id;
  cfg_hash_cell* c = cell(sys_of().src_index, rep_tab_map_get_fold(&key));
  if (c == nullptr) return nullptr;
  for (auto* m = static_cast<rep_s_tab_map*>(c->first); m != nullptr; m = m->src_next)
    if (m->rep_id == rep_id && m->src_sch_id == src_sch_id && m->src_tab_id == src_tab_id &&
        m->dst_sch_id == dst_sch_id && m->dst_tab_id == dst_tab_id)
      return m;
  return nullptr;
}

// Takes over the map only when it returns 0; after any error nothing is linked and the caller
// still has to destroy it. The slave must exist already, which is why slave lines have to come
// before map lines in the file.
QZ_API i32 rep_sys_add_tab_map_low(rep_s_tab_map* map) {
  rep_slave* s = rep_sys_get_slave_by_id(static_cast<u32>(map->rep_id));
  if (s == nullptr || !sch_name_ok(map->src_sch_name)) return EC_INVALID_INI_CONFIG_VALUE;
  // Two maps are duplicates when all five ids agree. A different schema name or read-only mode
  // does not make a second map acceptable.
  for (rep_s_tab_map* m = s->map_first; m != nullptr; m = m->next)
    if (m->rep_id == map->rep_id && m->src_sch_id == map->src_sch_id && m->dst_sch_id == map->dst_sch_id &&
        m->src_tab_id == map->src_tab_id && m->dst_tab_id == map->dst_tab_id)
      return EC_INVALID_INI_CONFIG_VALUE;
  // Both cells are found before the first link is made, so a missing index cannot leave the map in
  // the slave's list but out of a chain.
  cfg_hash_cell* sc = cell(sys_of().src_index, rep_tab_map_get_fold(map));
  cfg_hash_cell* dc = cell(sys_of().dst_index, static_cast<u32>(map->dst_tab_id));
  if (sc == nullptr || dc == nullptr) return EC_OUT_OF_MEMORY;
  map->next = nullptr;
  if (s->map_last == nullptr) {
    s->map_first = map;
  } else {
    s->map_last->next = map;
  }
  s->map_last = map;
  ++s->n_tab_map;
  // New maps go to the head of the index chains. Only the slave's own list keeps the order of
  // addition, and that is the one the writer follows.
  map->src_next = static_cast<rep_s_tab_map*>(sc->first);
  sc->first = map;
  map->dst_next = static_cast<rep_s_tab_map*>(dc->first);
  dc->first = map;
  return 0;
}

// The cells are computed again from the map's ids, so these must not have changed since the map
// was added, or the wrong chains are searched. The map is freed at the end, and the caller's
// pointer is dead afterwards.
QZ_API void rep_sys_remove_tab_map_low(rep_s_tab_map* map, rep_slave* slave) {
  rep_s_tab_map* prev = nullptr;
  for (rep_s_tab_map* m = slave->map_first; m != nullptr; prev = m, m = m->next) {
    if (m != map) continue;
    if (prev == nullptr) {
      slave->map_first = m->next;
    } else {
      prev->next = m->next;
    }
    if (slave->map_last == m) slave->map_last = prev;
    --slave->n_tab_map;
    break;
  }
  // The walk holds the address of the link and not of the node, so the head of the chain and a
  // later node are unlinked by the same assignment.
  if (cfg_hash_cell* sc = cell(sys_of().src_index, rep_tab_map_get_fold(map)); sc != nullptr)
    for (auto** pp = reinterpret_cast<rep_s_tab_map**>(&sc->first); *pp != nullptr; pp = &(*pp)->src_next)
      if (*pp == map) {
        *pp = map->src_next;
        break;
      }
  if (cfg_hash_cell* dc = cell(sys_of().dst_index, static_cast<u32>(map->dst_tab_id)); dc != nullptr)
    for (auto** pp = reinterpret_cast<rep_s_tab_map**>(&dc->first); *pp != nullptr; pp = &(*pp)->dst_next)
      if (*pp == map) {
        *pp = map->dst_next;
        break;
      }
  rep_s_tab_map_destroy(map);
}

QZ_API i32 rep_sys_remove_tab_map(i32 rep_id, i32 src_sch_id, i32 src_tab_id, i32 dst_sch_id, i32 dst_tab_id,
                                  i32 write) {
  rep_slave* s = rep_sys_get_slave_by_id(static_cast<u32>(rep_id));
  rep_s_tab_map* m = rep_sys_get_s_tab_map_by_id(rep_id, src_sch_id, src_tab_id, dst_sch_id, dst_tab_id);
  // An unknown slave or map is not an error: nothing is removed, and the file is still written if
  // asked for.
  if (s != nullptr && m != nullptr) rep_sys_remove_tab_map_low(m, s);
  return write != 0 ? rep_sys_write_to_file() : 0;
}

// Column ids are unique within one map. The map is not looked up here, so the caller must pass a
// live one; the decoder finds it by its five ids.
QZ_API i32 rep_sys_add_col_info_low(rep_s_tab_map* map, u32 col_id, u16 sql_pl_type, u16 len, u16 prec) {
  if (!id_ok(col_id)) return EC_INVALID_INI_CONFIG_VALUE;
  for (rep_col_info* c = map->col_first; c != nullptr; c = c->next)
    if (c->col_id == col_id) return EC_INVALID_INI_CONFIG_VALUE;
  auto* c = static_cast<rep_col_info*>(calloc(1, sizeof(rep_col_info)));
  if (c == nullptr) return EC_OUT_OF_MEMORY;
  c->col_id = col_id;
  c->sql_pl_type = sql_pl_type;
  c->len = len;
  c->prec = prec;
  if (map->col_last == nullptr) {
    map->col_first = c;
  } else {
    map->col_last->next = c;
  }
  map->col_last = c;
  ++map->n_col;
  return 0;
}

// Tells whether an earlier map of the same slave has the same source table id; the schema ids are
// not compared. With two maps of table 1000, the first gets 0 and the second 1.
QZ_API i32 rep_s_tab_col_info_appare_before(const rep_s_tab_map* map) {
  rep_slave* s = rep_sys_get_slave_by_id(static_cast<u32>(map->rep_id));
  if (s == nullptr) return 0;
  for (const rep_s_tab_map* m = s->map_first; m != nullptr && m != map; m = m->next)
    if (m->src_tab_id == map->src_tab_id) return 1;
  return 0;
}

// Only maps that name this very table count. One with destination table -1, which
// rep_sys_tab_is_readonly applies to whole schemas, does not make a table a destination here.
QZ_API i32 rep_sys_is_rep_dst_tab(i32 tab_id) {
  cfg_hash_cell* c = cell(rep2_sys.dst_index, static_cast<u32>(tab_id));
  if (c == nullptr) return 0;
  for (auto* m = static_cast<rep_s_tab_map*>(c->first); m != nullptr; m = m->dst_next)
    if (m->dst_tab_id == tab_id) return 1;
  return 0;
}

QZ_API i32 rep_sys_tab_is_readonly(i32 tab_id, i32 sch_id) {
  // With the check switched off, or for table ids up to 998, no map is consulted.
  if (rep2_sys.readonly_check == 0 || tab_id <= 998) return 0;
  if (cfg_hash_cell* c = cell(rep2_sys.dst_index, static_cast<u32>(tab_id)); c != nullptr)
    for (auto* m = static_cast<rep_s_tab_map*>(c->first); m != nullptr; m = m->dst_next)
      if (m->dst_tab_id == tab_id && m->readonly_mode == 1) return 1;
  // 0xFFFFFFFF is -1 as u32, the key under which a map with destination table -1 was indexed. Such
  // a map with destination schema 5 and mode 1 makes the tables of schema 5 above id 998
  // read-only; with schema -1 it does so for every schema. An exact map with mode 0 does not
  // exempt its table, since this pass still runs.
  if (cfg_hash_cell* c = cell(rep2_sys.dst_index, 0xFFFFFFFFu); c != nullptr)
    for (auto* m = static_cast<rep_s_tab_map*>(c->first); m != nullptr; m = m->dst_next)
      if (m->dst_tab_id == -1 && (m->dst_sch_id == -1 || m->dst_sch_id == sch_id) && m->readonly_mode == 1) return 1;
  return 0;
}

// Brings REP_INI in line with the record: on with neither masters nor slaves turns it off, off
// with either of them turns it on. The service instance name alone does not count as
// configuration.
QZ_API i32 rep_sys_open_or_close_if_necessary(qzenv* ctx) {
  const bool on = ini_get_value2(ctx, INI_REP_INI) != 0;
  const bool any = rep2_sys.n_master != 0 || rep2_sys.n_slave != 0;
  if (on && !any) {
    // ini_set_para_value comes first and may fail; the return then leaves the value read by
    // ini_get_value2 unchanged and the hook uncalled.
    const i32 rc = ini_set_para_value(ctx, 2, "REP_INI", 0);
    if (rc != 0) return rc;
    ini_set_value(INI_REP_INI, 0);
    auto off = reinterpret_cast<void (*)(qzenv*)>(global_cfg_hook.rep_off);
    if (off != nullptr) off(ctx);
  } else if (!on && any) {
    const i32 rc = ini_set_para_value(ctx, 2, "REP_INI", 1);
    if (rc != 0) return rc;
    ini_set_value(INI_REP_INI, 1);
  }
  return 0;
}

// ---- Lines ----------------------------------------------------------------------------

QZ_API i32 rep_rps_inst_name_decode_line(qzenv* ctx, const char* line) {
  char w[1][128];
  const i32 rc = split(ctx, line, 1, w);
  if (rc != 0) return rc;
  for (char* p = w[0]; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  // A later line in the section replaces the name of an earlier one, unlike the other sections,
  // where lines add up.
  ctl_copy_text(sys_of().rps_inst_name, w[0], sizeof sys_of().rps_inst_name);
  return 0;
}

QZ_API i32 rep_master_info_decode_line(qzenv* ctx, const char* line) {
  char w[1][128];
  const i32 rc = split(ctx, line, 1, w);
  if (rc != 0) return rc;
  i64 id = 0;
  if (ini_is_integer(w[0]) != 1 || !ctl_num_word(w[0], INT32_MIN, INT32_MAX, &id) || !id_ok(id))
    return EC_INVALID_INI_CONFIG_VALUE;
  return rep_sys_add_master_low(static_cast<i32>(id));
}

QZ_API i32 rep_slave_info_decode_line(qzenv* ctx, const char* line) {
  char w[3][128];
  const i32 rc = split(ctx, line, 3, w);
  if (rc != 0) return rc;
  i64 id = 0;
  i64 mode = 0;
  // The tick is accepted as signed or unsigned because the writer prints it with %d: 3000000000 is
  // written as -1294967296, and the cast to u32 below restores 3000000000. The replication id is
  // written unsigned, so negatives are refused for it.
  if (ini_is_integer(w[0]) != 1 || !ctl_num_word(w[0], 0, UINT32_MAX, &id) ||
      !ctl_num_word(w[2], INT32_MIN, UINT32_MAX, &mode))
    return EC_INVALID_INI_CONFIG_VALUE;
  return rep_sys_add_slave_low(static_cast<u32>(id), w[1], static_cast<u32>(mode));
}

QZ_API i32 rep_tab_map_decode_line(qzenv* ctx, const char* line) {
  char w[7][128];
  const char* name = "";
  i32 num[6];
  i64 n = 0;
  // Seven words are tried first, the third being the schema name; if that split fails, the line is
  // taken as six numbers without a name. Thus "3 1 SALES 1000 2 2000 0" and "3 1 1000 2 2000 0"
  // give the same ids, and only the first gives a name.
  if (split(ctx, line, 7, w) == 0) {
    name = w[2];
    // Word 2 is the name and is left out, so num has the same layout for both forms of the line.
    const int idx[6] = {0, 1, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) {
      if (!is_signed_num(w[idx[i]]) || !ctl_num_word(w[idx[i]], INT32_MIN, INT32_MAX, &n))
        return EC_INVALID_INI_CONFIG_VALUE;
      num[i] = static_cast<i32>(n);
    }
  } else {
    if (split(ctx, line, 6, w) != 0) return EC_INVALID_INI_CONFIG_VALUE;
    for (int i = 0; i < 6; ++i) {
      if (!is_signed_num(w[i]) || !ctl_num_word(w[i], INT32_MIN, INT32_MAX, &n)) return EC_INVALID_INI_CONFIG_VALUE;
      num[i] = static_cast<i32>(n);
    }
  }
  // A slave id above INT32_MAX appears in map lines as a negative number: slave 4294967295 is -1
  // here, and the addition casts it back to u32 to find the slave.
  rep_s_tab_map* m = rep_s_tab_map_create(num[0], num[1], name, num[2], num[3], num[4], num[5]);
  if (m == nullptr) return EC_OUT_OF_MEMORY;
  const i32 rc = rep_sys_add_tab_map_low(m);
  // A refused map was linked nowhere, so it is still owned here.
  if (rc != 0) rep_s_tab_map_destroy(m);
  return rc;
}

QZ_API i32 rep_src_col_info_decode_line(qzenv* ctx, const char* line) {
  char w[9][128];
  i32 rc = split(ctx, line, 9, w);
  if (rc != 0) return rc;
  i32 v[9];
  for (int i = 0; i < 9; ++i) {
    // The map's ids may be -1 as the writer writes them.
    i64 n = 0;
    // Words 0 to 4 are the ids of the map, word 5 is the column id, and words 6 to 8 are the type,
    // length and precision. The last three are held to 0..65535 so that the casts to u16 lose
    // nothing.
    if (i < 5 ? !is_signed_num(w[i]) : ini_is_integer(w[i]) != 1) return EC_INVALID_INI_CONFIG_VALUE;
    if (!ctl_num_word(w[i], i < 6 ? INT32_MIN : 0, i < 6 ? INT32_MAX : UINT16_MAX, &n) || (i == 5 && !id_ok(n)))
      return EC_INVALID_INI_CONFIG_VALUE;
    v[i] = static_cast<i32>(n);
  }
  // The map must have been read already, so the map section has to stand before the column
  // section; a column line for an unknown map is an error.
  rep_s_tab_map* m = rep_sys_get_s_tab_map_by_id(v[0], v[1], v[2], v[3], v[4]);
  if (m == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  return rep_sys_add_col_info_low(m, static_cast<u32>(v[5]), static_cast<u16>(v[6]), static_cast<u16>(v[7]),
                                  static_cast<u16>(v[8]));
}

// ---- File -----------------------------------------------------------------------------

namespace {

// Whether every line of the record reads back as written: the checks of
// the additions and of the line readers, for what a host may also have
// set in place (the service name above all).
bool rep_reads_back(const rep_sys_t& r) {
  if (!rps_name_ok(r.rps_inst_name)) return false;
  for (const rep_master* m = r.master_first; m != nullptr; m = m->next)
    if (!id_ok(m->llog_id)) return false;
  for (const rep_slave* s = r.slave_first; s != nullptr; s = s->next) {
    if (!inst_word_ok(s->inst_name)) return false;
    // A map's numbers need no test: they are printed with %d, and the map decoder takes the full
    // i32 range.
    for (const rep_s_tab_map* m = s->map_first; m != nullptr; m = m->next) {
      if (!sch_name_ok(m->src_sch_name)) return false;
      for (const rep_col_info* c = m->col_first; c != nullptr; c = c->next)
        if (!id_ok(c->col_id)) return false;
    }
  }
  return true;
}

// The whole text of the file for `r`: -803 for what its lines would not
// give back.
i32 build_text(const rep_sys_t& r, ctl_text* out) {
  if (!rep_reads_back(r)) return EC_INVALID_INI_CONFIG_VALUE;
  ctl_text& t = *out;
  // From here on each step runs only while rc is 0, so the first failure is the one returned. What
  // the text holds by then is left for the caller to free.
  i32 rc = ctl_text_add(&t, "#VelDor Database REP Configuration file\n#this is comments\n\n");
  if (rc == 0) rc = ctl_text_addf(&t, "[%s]\n\t%s\n", "REP_RPS_INST_NAME", r.rps_inst_name);
  if (rc == 0) rc = ctl_text_addf(&t, "\n[%s]\n\t#REP_ID\n", "REP_MASTER_INFO");
  // The master's own id: its log may have gone since (the pointer with it).
  for (const rep_master* m = r.master_first; m != nullptr && rc == 0; m = m->next)
    rc = ctl_text_addf(&t, "\t%d\n", m->llog_id);
  // Slaves, then maps, then columns is a required order: the reader looks up the slave for each
  // map line and the map for each column line as it goes.
  if (rc == 0) rc = ctl_text_addf(&t, "\n[%s]\n\t#REP_ID\tMASTER_INSTNAME\tADD_TICK\n", "REP_SLAVE_INFO");
  // The slave line's reader takes any unsigned 32-bit id, and only that.
  for (const rep_slave* s = r.slave_first; s != nullptr && rc == 0; s = s->next)
    rc = ctl_text_addf(&t, "\t%u\t%s\t%d\n", s->rep_id, s->inst_name, static_cast<i32>(s->add_tick));
  if (rc == 0)
    rc = ctl_text_addf(
        &t, "\n[%s]\n\t#REP_ID\tSRC_SCH_ID\tSRC_SCH_NAME\tSRC_TAB_ID\tDST_SRC_ID\tDST_TAB_ID\tREADONLY_MODE\n",
        "REP_SLAVE_TAB_MAP");
  // An empty schema name goes as "-1", which reads back empty in every
  // reading mode (a six-word line does not when LLOG_INI is 2).
  for (const rep_slave* s = r.slave_first; s != nullptr && rc == 0; s = s->next)
    for (const rep_s_tab_map* m = s->map_first; m != nullptr && rc == 0; m = m->next)
      rc = ctl_text_addf(&t, "\t%d\t%d\t%s\t%d\t%d\t%d\t%d\n", m->rep_id, m->src_sch_id,
                         m->src_sch_name[0] == '\0' ? "-1" : m->src_sch_name, m->src_tab_id, m->dst_sch_id,
                         m->dst_tab_id, m->readonly_mode);
  if (rc == 0)
    rc = ctl_text_addf(&t, "\n[%s]\n\t#REP_ID\tSRC_TAB_ID\tCOL_ID\tSQL_PL_TYPE\tLEN\tPREC\n", "REP_SLAVE_SRC_COL_INFO");
  // Every map's own columns, each line naming its map: a later map of the
  // same source table holds none once read from a file, and one given
  // columns of its own gets them back.
  for (const rep_slave* s = r.slave_first; s != nullptr && rc == 0; s = s->next)
    for (const rep_s_tab_map* m = s->map_first; m != nullptr && rc == 0; m = m->next)
      for (const rep_col_info* c = m->col_first; c != nullptr && rc == 0; c = c->next)
        rc = ctl_text_addf(&t, "\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", static_cast<i32>(s->rep_id), m->src_sch_id,
                           m->src_tab_id, m->dst_sch_id, m->dst_tab_id, static_cast<i32>(c->col_id), c->sql_pl_type,
                           c->len, c->prec);
  return rc;
}

i32 walk_text(const ctl_text& img);

// The read-back of the file's new text: the reader's walk into a scratch
// record with its own map indexes, whose text must be the very one.
constexpr u32 SCRATCH_CELLS = 61;

// Once rb_read has run, scratch points at src and dst in this same object, so the struct must not
// be copied or moved while in use.
struct rep_readback {
  const ctl_text* built;
  rep_sys_t scratch;
  cfg_hash_index src;
  cfg_hash_index dst;
};

// If an allocation fails, the remaining pointers are still null from the initialisation in
// rep_sys_write_to_file, so rb_drop can run on the half-built state.
i32 rb_read(const void* data, u32 len, void* arg) {
  auto* c = static_cast<rep_readback*>(arg);
  for (cfg_hash_index* ix : {&c->src, &c->dst}) {
    ix->cells = static_cast<cfg_hash_cell*>(calloc(SCRATCH_CELLS, sizeof(cfg_hash_cell)));
    if (ix->cells == nullptr) return EC_OUT_OF_MEMORY;
    ix->n_cell = SCRATCH_CELLS;
  }
  c->scratch.src_index = &c->src;
  c->scratch.dst_index = &c->dst;
  // Only a view of the caller's bytes: it is not freed, and the const_cast is there because the
  // field of ctl_text is not const.
  const ctl_text img{const_cast<char*>(static_cast<const char*>(data)), len, len};
  // Set just for the walk and reset whatever its result; left in place, it would send this
  // thread's later additions and removals into the scratch record.
  t_scratch = &c->scratch;
  const i32 rc = walk_text(img);
  t_scratch = nullptr;
  return rc;
}

i32 rb_same(void* arg) {
  auto* c = static_cast<rep_readback*>(arg);
  return ctl_text_rebuilds_same(*c->built, [c](ctl_text* out) { return build_text(c->scratch, out); });
}

void rb_drop(void* arg) {
  auto* c = static_cast<rep_readback*>(arg);
  // The scratch record must be current again here, because rep_sys_unload_info empties whatever
  // sys_of() returns and would otherwise clear the live configuration.
  t_scratch = &c->scratch;
  rep_sys_unload_info();
  t_scratch = nullptr;
  // The cells are freed after the maps, since removing a map walks their chains.
  free(c->src.cells);
  free(c->dst.cells);
}

}  // namespace

QZ_API i32 rep_sys_write_to_file(void) {
  ctl_text t{nullptr, 0, 0};
  // Always the live record, even when called through a function that works on sys_of(). The
  // decoders use only the "_low" additions, so the read-back never starts another write.
  i32 rc = build_text(rep2_sys, &t);
  if (rc == 0) {
    char path[600];
    if (rep_path_of(path, sizeof path)) {
      // The readback keeps a pointer to t, so t is freed only after the replacement is over. The
      // empty initialisers give the scratch record empty lists and no name.
      rep_readback c{&t, rep_sys_t{}, cfg_hash_index{}, cfg_hash_index{}};
      const cfg_readback rb{"rep_sys_write_to_file", rb_read, rb_same, rb_drop, &c};
      rc = cfg_verified_replace(path, t.data == nullptr ? "" : t.data, t.len, rb, ctl_text_store, nullptr);
    } else {
      rc = EC_FILE_PATH_NAME_TOO_LONG;
    }
  }
  ctl_text_free(&t);
  return rc;
}

QZ_API i32 rep_sys_load_info(void) {
  char path[600];
  if (!rep_path_of(path, sizeof path)) return EC_CAN_NOT_ACCESS_INI_FILE;
  ctl_text img{nullptr, 0, 0};
  i32 rc = ctl_text_load(path, &img);
  if (rc != 0) return rc;
  // Taken before the walk, because lines are added to whatever the record already holds. Only a
  // record that began empty can be rolled back by unloading everything; otherwise that would also
  // drop the earlier entries, so they stay together with the lines read before the error.
  const bool was_empty =
      rep2_sys.rps_inst_name[0] == '\0' && rep2_sys.master_first == nullptr && rep2_sys.slave_first == nullptr;
  // Lines of an unknown section are refused; the section line itself is not.
  rc = walk_text(img);
  ctl_text_free(&img);
  // A half-read file is not a configuration: what it gave goes again.
  if (rc != 0 && was_empty) {
    // rep_sys_unload_info leaves the service name alone, so it is cleared separately.
    rep_sys_unload_info();
    rep2_sys.rps_inst_name[0] = '\0';
  }
  return rc;
}

namespace {

// The reader's walk of a file's text into the current record (sys_of).
i32 walk_text(const ctl_text& img) {
  // The current section lives across calls of the two lambdas. Lines before the first section line
  // are ignored, while lines under an unrecognised section end in an error; names are matched
  // without regard to case.
  enum { NONE, NAME, MASTER, SLAVE, MAP, COL, OTHER } section = NONE;
  return ctl_text_walk(
      img, "qzrep.ini",
      [&](const char* name) {
        section = strcasecmp(name, "REP_RPS_INST_NAME") == 0        ? NAME
                  : strcasecmp(name, "REP_MASTER_INFO") == 0        ? MASTER
                  : strcasecmp(name, "REP_SLAVE_INFO") == 0         ? SLAVE
                  : strcasecmp(name, "REP_SLAVE_TAB_MAP") == 0      ? MAP
                  : strcasecmp(name, "REP_SLAVE_SRC_COL_INFO") == 0 ? COL
                                                                    : OTHER;
        return 0;
      },
      [&](const char* line) {
        switch (section) {
          case NONE:
            return 0;
          case NAME:
            return rep_rps_inst_name_decode_line(nullptr, line);
          case MASTER:
            return rep_master_info_decode_line(nullptr, line);
          case SLAVE:
            return rep_slave_info_decode_line(nullptr, line);
          case MAP:
            return rep_tab_map_decode_line(nullptr, line);
          case COL:
            return rep_src_col_info_decode_line(nullptr, line);
          default:
            // The cast gives this return the same type as the others, which the deduced return
            // type of the lambda requires.
            return static_cast<i32>(EC_INVALID_INI_CONFIG_VALUE);
        }
      });
}

}  // namespace

// The registry initialisation file "qzdcr_cfg.ini": the section and key
// handlers that build the model, the slot-list codec, copies, destroys
// and look-ups.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/dcr/dcr_cfg_rec.h"
#include "cfg_dll/ini_svc.h"
#include "qz/dcrcfg.h"
#include "qz/ini.h"

// Keeps one process-wide tree in dcr_cfg_sys: a header, a doubly linked list of groups and, under
// each group, a doubly linked list of endpoints. Loading resets the tree and runs the ini reader,
// whose handlers pass section names to dcr_obj_create, which appends a record, and keys to
// dcr_cfg_add_value, which checks a value and stores it in the header or the current record. Order
// matters: a group needs its name and endpoint count before its endpoint sections are accepted.
// Those two functions hold the tree's mutex while they change it; the look-ups take no lock and
// return pointers into the live tree.
dcr_cfg dcr_cfg_sys = {};

namespace {

constexpr u32 GRP_TAG = 0x47524550;  // "PERG"
constexpr u32 EP_TAG = 0x45504550;   // "PEPE"
constexpr size_t TEXT_MAX = 128;
constexpr size_t PATH_MAX_LEN = 256;
constexpr u32 FILE_KIND = 20;
constexpr u8 MAX_SLOTS = 16;

// Says which record a key needs as its target. ANY keys go to the model header whatever the
// current record is; for the other two, dcr_cfg_add_value checks the record's tag first.
enum class key_place { ANY, GROUP, ENDPOINT };

// The values index KEYS, so a new id must go in at the same position in both lists. K_COUNT must
// stay last, since it sizes the table and ends the search in key_of.
enum key_id : int {
  K_VER, K_SIG, K_CHECKSUM, K_VTD_PATH, K_DISK_LOAD_PATH, K_N_GRP, K_OGUID, K_MODE,
  K_GRP_TYPE, K_GRP_NAME, K_GRP_DSKCHK_CNT, K_GRP_N_EP, K_GRP_EP_ARR, K_GRP_N_ERR_EP, K_GRP_ERR_EP_ARR,
  K_EP_NAME, K_EP_SEQNO, K_EP_HOST, K_EP_PORT, K_EP_SHM_KEY, K_EP_SHM_SIZE, K_EP_ASM_LOAD_PATH,
  K_EP_CRS_BAK_PATH, K_VIP, K_CHECK_PORT, K_VIP_NETMASK, K_COUNT
};

struct key_row {
  const char* name;
  key_place place;
};

const key_row KEYS[K_COUNT] = {
    {"DCR_VER", key_place::ANY},           {"DCR_SIG", key_place::ANY},
    {"DCR_CHECKSUM", key_place::ANY},      {"DCR_VTD_PATH", key_place::ANY},
    {"DCR_DISK_LOAD_PATH", key_place::ANY}, {"DCR_N_GRP", key_place::ANY},
    {"DCR_OGUID", key_place::ANY},         {"DCR_MODE", key_place::ANY},
    {"DCR_GRP_TYPE", key_place::GROUP},    {"DCR_GRP_NAME", key_place::GROUP},
    {"DCR_GRP_DSKCHK_CNT", key_place::GROUP}, {"DCR_GRP_N_EP", key_place::GROUP},
    {"DCR_GRP_EP_ARR", key_place::GROUP},  {"DCR_GRP_N_ERR_EP", key_place::GROUP},
    {"DCR_GRP_ERR_EP_ARR", key_place::GROUP}, {"DCR_EP_NAME", key_place::ENDPOINT},
    {"DCR_EP_SEQNO", key_place::ENDPOINT}, {"DCR_EP_HOST", key_place::ENDPOINT},
    {"DCR_EP_PORT", key_place::ENDPOINT},  {"DCR_EP_SHM_KEY", key_place::ENDPOINT},
    {"DCR_EP_SHM_SIZE", key_place::ENDPOINT}, {"DCR_EP_ASM_LOAD_PATH", key_place::ENDPOINT},
    {"DCR_EP_CRS_BAK_PATH", key_place::ENDPOINT}, {"DCR_VIP", key_place::ENDPOINT},
    {"DCR_CHECK_PORT", key_place::ENDPOINT}, {"DCR_VIP_NETMASK", key_place::ENDPOINT},
};

int key_of(const char* name) {
  for (int i = 0; i < K_COUNT; ++i)
    if (strcasecmp(KEYS[i].name, name) == 0) return i;
  return -1;
}

// These keys may pass the 128-character limit in dcr_cfg_add_value. The store functions then hold
// them to PATH_MAX_LEN: 200 characters are accepted, 257 give -4552.
bool long_value_allowed(int k) { return k == K_VTD_PATH || k == K_DISK_LOAD_PATH || k == K_EP_ASM_LOAD_PATH; }

// Cuts src silently to room - 1 characters and always terminates dst, so a room of 129 keeps 128
// characters. room must be at least 1, because 0 would wrap the limit round to the largest size_t.
void copy_text(char* dst, size_t room, const char* src) {
  const size_t n = strnlen(src, room - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Tells the two record kinds apart by reading the first four bytes behind an untyped pointer, so
// rec_tag has to stay the first member of both. A null pointer or an endpoint gives nullptr, which
// dcr_cfg_add_value reports as -13215.
dcr_cfg_grp* as_grp(void* cur) {
  return cur != nullptr && *static_cast<u32*>(cur) == GRP_TAG ? static_cast<dcr_cfg_grp*>(cur) : nullptr;
}
dcr_cfg_ep* as_ep(void* cur) {
  return cur != nullptr && *static_cast<u32*>(cur) == EP_TAG ? static_cast<dcr_cfg_ep*>(cur) : nullptr;
}

// Ignores letter case and returns the first match in list order. A group that has no name yet
// holds an empty string, which the non-empty labels taken by dcr_obj_create cannot match.
dcr_cfg_grp* find_grp_name(const dcr_cfg* m, const char* name) {
  for (dcr_cfg_grp* g = m->grp_first; g != nullptr; g = g->next)
    if (strcasecmp(g->name, name) == 0) return g;
  return nullptr;
}

// Accepts 1024 to 65534, both included. On refusal *out keeps its old value.
i32 port_value(i64 v, u16* out) {
  if (v < 1024 || v > 65534) return -2129;
  *out = static_cast<u16>(v);
  return 0;
}

// Runs under the lock taken by dcr_cfg_add_value, which has already refused empty values and those
// over 128 characters. The counts must be stored before the lists, because a list is parsed
// against the count the group holds at that moment.
i32 store_group(dcr_cfg* m, dcr_cfg_grp* g, int k, const char* value, i64 v) {
  switch (k) {
    case K_GRP_TYPE: {
      const u16 t = dcr_cfg_type_by_label(value);
      if (t == 0xFFFF) return -13213;
      g->type = t;
      return 0;
    }
    case K_GRP_NAME:
      // A section called GRP means "new group" to dcr_obj_create, so a group with that name could
      // never be given endpoints.
      if (strcasecmp(value, "GRP") == 0) return -2174;
      // The search covers g itself, so giving a group the name it already has is refused as a
      // duplicate too.
      if (find_grp_name(m, value) != nullptr) return -2176;
      copy_text(g->name, sizeof g->name, value);
      return 0;
    case K_GRP_DSKCHK_CNT: g->dskchk_cnt = static_cast<u32>(v); return 0;
    case K_GRP_N_EP:
      // A count above 16 would let the lists and the slot table run past
      // their 16 entries.
      if (v < 0 || v > MAX_SLOTS) return -803;
      g->n_ep = static_cast<u8>(v);
      // Sets a default list of the first n_ep slots: a count of 3 gives 0, 1, 2 and then zeros. It
      // also overwrites a list stored earlier, so DCR_GRP_EP_ARR has to follow DCR_GRP_N_EP.
      for (u8 i = 0; i < MAX_SLOTS; ++i) g->ep_arr[i] = i < g->n_ep ? i : 0;
      return 0;
    case K_GRP_N_ERR_EP:
      if (v < 0 || v > MAX_SLOTS) return -803;
      g->n_err_ep = static_cast<u8>(v);
      return 0;
    case K_GRP_EP_ARR:
    case K_GRP_ERR_EP_ARR: {
      // The codec edits its text in place and may fail after writing some slots. Working on local
      // copies leaves value untouched and changes the group's list only on success.
      char text[TEXT_MAX + 1];
      copy_text(text, sizeof text, value);
      u8 slots[MAX_SLOTS] = {};  // the entries past the count stay 0, as the image holds them
      const u8 count = k == K_GRP_EP_ARR ? g->n_ep : g->n_err_ep;
      const i32 rc = dcr_cfg_encode_to_byte_array(count, slots, text);
      if (rc != 0) return rc;
      std::memcpy(k == K_GRP_EP_ARR ? g->ep_arr : g->err_ep_arr, slots, MAX_SLOTS);
      return 0;
    }
    default: return -802;
  }
}

i32 store_endpoint(dcr_cfg_ep* e, int k, const char* value, i64 v) {
  switch (k) {
    case K_EP_NAME:
      // Names must be unique within one group only, ignoring case. Skipping e itself lets an
      // endpoint be given its own name again.
      for (const dcr_cfg_ep* o = e->grp->ep_first; o != nullptr; o = o->next)
        if (o != e && strcasecmp(o->name, value) == 0) return -904;
      copy_text(e->name, sizeof e->name, value);
      return 0;
    case K_EP_SEQNO:
      // Type 4 is the "DB" label. The group's type must therefore be stored before this key; a
      // group with no type yet holds 0 and is refused.
      if (e->grp->type != 4) return -902;
      // The validation indexes the 16-entry slot table by it.
      if (v < 0 || v >= MAX_SLOTS) return -803;
      e->seqno = static_cast<u16>(v);
      return 0;
    case K_EP_HOST: copy_text(e->host, sizeof e->host, value); return 0;
    case K_EP_PORT: return port_value(v, &e->port);
    case K_EP_SHM_KEY: e->shm_key = static_cast<u32>(v); return 0;
    case K_EP_SHM_SIZE: e->shm_size = static_cast<u32>(v); return 0;
    case K_EP_ASM_LOAD_PATH:
      if (std::strlen(value) > PATH_MAX_LEN) return -4552;
      copy_text(e->asm_load_path, sizeof e->asm_load_path, value);
      return 0;
    case K_EP_CRS_BAK_PATH: copy_text(e->crs_bak_path, sizeof e->crs_bak_path, value); return 0;
    case K_VIP: copy_text(e->vip, sizeof e->vip, value); return 0;
    case K_CHECK_PORT: return port_value(v, &e->check_port);
    case K_VIP_NETMASK: copy_text(e->vip_netmask, sizeof e->vip_netmask, value); return 0;
    default: return -802;
  }
}

i32 store_header(dcr_cfg* m, int k, const char* value, i64 v) {
  switch (k) {
    case K_VER: m->ver = static_cast<u16>(v); return 0;
    case K_SIG: m->sig = static_cast<u32>(v); return 0;
    case K_CHECKSUM: m->checksum = static_cast<u32>(v); return 0;
    // Both keys fill the same vtd_path, so the one stored later wins.
    case K_VTD_PATH:
    case K_DISK_LOAD_PATH:
      if (std::strlen(value) > PATH_MAX_LEN) return -4552;
      copy_text(m->vtd_path, sizeof m->vtd_path, value);
      return 0;
    case K_N_GRP: m->n_grp = static_cast<u16>(v); return 0;
    case K_OGUID: m->oguid = v; return 0;
    case K_MODE: m->mode = static_cast<u16>(v); return 0;
    default: return -802;
  }
}

i32 svc_section(qzenv*, void*, const char* name, void** out, const char*) { return dcr_obj_create(name, out); }
i32 svc_key(qzenv*, void*, void* cur, const char* key, const char* value, const char*) {
  return dcr_cfg_add_value(cur, key, value);
}

// Runs when the program or library is loaded, before main, so the handlers are in place for the
// first read. The slot is the same FILE_KIND that the two init functions hand to the reader.
__attribute__((constructor)) void register_dcr_cfg(void) { g_ini_svc.other[FILE_KIND] = {svc_section, svc_key}; }

// Reads each next pointer before freeing the group that holds it. The header values and the mutex
// stay; only the list ends and the record count are cleared, so a second call finds nothing to
// free.
void free_model(dcr_cfg* m) {
  dcr_cfg_grp* g = m->grp_first;
  while (g != nullptr) {
    dcr_cfg_grp* next = g->next;
    dcr_cfg_lst_free(g);
    os_free(g);
    g = next;
  }
  m->grp_first = m->grp_last = nullptr;
  m->n_grp_rec = 0;
}

// The destroy must come before the memset, which would otherwise wipe the only pointers to the old
// records and the state of the old mutex. lock_made is set last, since dcr_cfg_sys_enter uses the
// mutex only once it is non-zero.
void reset_model() {
  dcr_cfg_sys_destroy();
  std::memset(&dcr_cfg_sys, 0, sizeof dcr_cfg_sys);
  os_mutex2_create(&dcr_cfg_sys.lock);
  dcr_cfg_sys.lock_made = 1;
}

}  // namespace

// Links a zeroed group at the tail of any model without taking a lock. Unlike dcr_obj_create it
// leaves index and dskchk_cnt at 0 and checks no record limit, so those are up to the caller.
// Returns nullptr, with the model unchanged, when memory runs out.
dcr_cfg_grp* dcr_cfg_grp_append(dcr_cfg* model) {
  auto* g = static_cast<dcr_cfg_grp*>(os_malloc(sizeof(dcr_cfg_grp)));
  if (g == nullptr) return nullptr;
  std::memset(g, 0, sizeof *g);
  g->rec_tag = GRP_TAG;
  g->prev = model->grp_last;
  if (model->grp_last != nullptr) model->grp_last->next = g;
  else model->grp_first = g;
  model->grp_last = g;
  model->n_grp_rec++;
  return g;
}

// Sets only the tag, the parent and the links. kind, slot and seqno stay 0, and the record count
// is not compared with n_ep as dcr_obj_create does.
dcr_cfg_ep* dcr_cfg_ep_append(dcr_cfg_grp* grp) {
  auto* e = static_cast<dcr_cfg_ep*>(os_malloc(sizeof(dcr_cfg_ep)));
  if (e == nullptr) return nullptr;
  std::memset(e, 0, sizeof *e);
  e->rec_tag = EP_TAG;
  e->grp = grp;
  e->prev = grp->ep_last;
  if (grp->ep_last != nullptr) grp->ep_last->next = e;
  else grp->ep_first = e;
  grp->ep_last = e;
  grp->n_ep_rec++;
  return e;
}

// Undoes the latest append: unlinks the tail group, then frees its endpoints and the group itself.
// An empty model is left as it is.
void dcr_cfg_grp_drop_last(dcr_cfg* model) {
  dcr_cfg_grp* g = model->grp_last;
  if (g == nullptr) return;
  model->grp_last = g->prev;
  if (g->prev != nullptr) g->prev->next = nullptr;
  else model->grp_first = nullptr;
  model->n_grp_rec--;
  dcr_cfg_lst_free(g);
  os_free(g);
}

// Handles one section name. "GRP" in any letter case appends a group; any other label must name an
// existing group and appends an endpoint to it. *out is cleared first and set only on success, so
// a failure never leaves a stale record there.
i32 dcr_obj_create(const char* label, void** out) {
  if (out != nullptr) *out = nullptr;
  if (label == nullptr || label[0] == '\0' || std::strlen(label) > TEXT_MAX) return -840;
  dcr_cfg* m = &dcr_cfg_sys;
  dcr_cfg_sys_enter();
  i32 rc = 0;
  void* made = nullptr;
  if (strcasecmp(label, "GRP") == 0) {
    if (m->n_grp_rec >= DCR_CFG_MAX_GRP_REC) {
      rc = -1;
    } else {
      auto* g = static_cast<dcr_cfg_grp*>(os_malloc(sizeof(dcr_cfg_grp)));
      if (g == nullptr) {
        rc = -503;
      } else {
        std::memset(g, 0, sizeof *g);
        g->rec_tag = GRP_TAG;
        g->dskchk_cnt = DCR_CFG_DSKCHK_DEFAULT;
        g->prev = m->grp_last;
        if (m->grp_last != nullptr) m->grp_last->next = g;
        else m->grp_first = g;
        m->grp_last = g;
        m->n_grp_rec++;
        // Taken after the increment, so indexes start at 1: the first group gets 1, the second 2.
        g->index = static_cast<u16>(m->n_grp_rec);
        made = g;
      }
    }
  } else {
    dcr_cfg_grp* g = find_grp_name(m, label);
    if (g == nullptr) {
      aq_fprintf_inner(stderr, "Invalid grp label:[%s] or grp:[%s] is not existed\n", label, label);
      // n_ep is 0 until DCR_GRP_N_EP is stored, so endpoint sections placed before it are refused.
      // With a count of 2, the third endpoint section fails.
      rc = -1;
    } else if (g->n_ep_rec >= g->n_ep) {
      rc = -1;
    } else {
      auto* e = static_cast<dcr_cfg_ep*>(os_malloc(sizeof(dcr_cfg_ep)));
      if (e == nullptr) {
        rc = -503;
      } else {
        std::memset(e, 0, sizeof *e);
        e->rec_tag = EP_TAG;
        e->kind = DCR_CFG_EP_KIND;
        // Taken before the increment, so slots start at 0. DCR_EP_SEQNO can later change seqno,
        // while slot keeps the creation position.
        e->slot = e->seqno = static_cast<u16>(g->n_ep_rec);
        e->grp = g;
        e->prev = g->ep_last;
        if (g->ep_last != nullptr) g->ep_last->next = e;
        else g->ep_first = e;
        g->ep_last = e;
        g->n_ep_rec++;
        made = e;
      }
    }
  }
  dcr_cfg_sys_exit();
  if (rc == 0 && out != nullptr) *out = made;
  return rc;
}

// Checks and stores one key. The name must be known to the ini descriptor table, which decides
// whether the value is a number, and to KEYS, which decides where it goes. cur has to be null or
// point to a readable tagged record, because its first word is read for group and endpoint keys.
i32 dcr_cfg_add_value(void* cur, const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return -803;
  const i32 row = ini_get_other_ini_array_index(name);
  if (row < 0) {
    aq_fprintf_inner(stderr, "Invalid para:[%s]\n", name);
    return -802;
  }
  const int k = key_of(name);
  const size_t len = std::strlen(value);
  if (len == 0 || (len > TEXT_MAX && !(k >= 0 && long_value_allowed(k)))) return -803;
  dcr_cfg* m = &dcr_cfg_sys;
  dcr_cfg_sys_enter();
  i32 rc = 0;
  i64 v = 0;
  const other_ini_desc* d = ini_get_other_ini_info_by_index(static_cast<u32>(row));
  if (d->type == 0) {
    char num[TEXT_MAX + 1];
    copy_text(num, sizeof num, value);
    // num holds at most 128 characters, so the length test stops a longer value from being parsed
    // in its cut form.
    if (len > TEXT_MAX || ini_is_integer(num) == 0) rc = -803;
    else v = k == K_OGUID ? static_cast<i64>(std::strtoll(num, nullptr, 10)) : static_cast<i64>(std::strtol(num, nullptr, 10));
  }
  // A name can be in the descriptor table yet have no row in KEYS. This has to be caught before k
  // is used as an index below.
  if (rc == 0 && k < 0) rc = -802;
  if (rc == 0) {
    switch (KEYS[k].place) {
      case key_place::ANY: rc = store_header(m, k, value, v); break;
      case key_place::GROUP: {
        dcr_cfg_grp* g = as_grp(cur);
        rc = g == nullptr ? -13215 : store_group(m, g, k, value, v);
        break;
      }
      case key_place::ENDPOINT: {
        dcr_cfg_ep* e = as_ep(cur);
        rc = e == nullptr ? -13214 : store_endpoint(e, k, value, v);
        break;
      }
    }
  }
  dcr_cfg_sys_exit();
  return rc;
}

// Replaces the shared tree with the file's contents and, if copy is given, also fills that with a
// separate deep copy. A failed read destroys the partly built tree; a failed copy leaves the
// shared tree loaded. Unlike dcr_cfg_sys_init_from_ctl it runs no validation.
i32 dcr_cfg_init_from_ctl(qzenv* env, const char* path, dcr_cfg* copy) {
  reset_model();
  const i32 rc = ini_read_other_info_for_posix_low(env, path, FILE_KIND, nullptr);
  if (rc != 0) {
    dcr_cfg_sys_destroy();
    return rc;
  }
  return copy != nullptr ? dcr_cfg_copy(copy, &dcr_cfg_sys) : 0;
}

i32 dcr_cfg_sys_init_from_ctl(qzenv* env, const char* path, u32 version) {
  reset_model();
  const i32 rc = ini_read_other_info_for_posix_low(env, path, FILE_KIND, nullptr);
  if (rc != 0) {
    dcr_cfg_sys_destroy();
    return rc;
  }
  i32 flag = 0;
  // The validation reports success as 1, not 0. flag matters only after a failure, where 1 selects
  // -1502 instead of -802.
  if (dcr_cfg_sys_validate(nullptr, version, &flag) == 1) {
    if (dcr_cfg_sys.mode == 0) return 0;
    aq_fprintf_inner(stderr, "asmdisk init, DCR_MODE [%d] is invalid\n", dcr_cfg_sys.mode);
    dcr_cfg_sys_destroy();
    return -802;
  }
  dcr_cfg_sys_destroy();
  return flag == 1 ? -1502 : -802;
}

// Copies field by field so that no link in out points into model. out is zeroed without being
// freed, so it must not own records on entry. Its lock_made stays 0, so the copy has no mutex of
// its own. The source is read without taking the lock.
i32 dcr_cfg_copy(dcr_cfg* out, const dcr_cfg* model) {
  if (out == nullptr || model == nullptr) return -503;
  std::memset(out, 0, sizeof *out);
  out->n_grp = model->n_grp;
  copy_text(out->vtd_path, sizeof out->vtd_path, model->vtd_path);
  out->sig = model->sig;
  out->ver = model->ver;
  out->checksum = model->checksum;
  out->oguid = model->oguid;
  out->mode = model->mode;
  for (const dcr_cfg_grp* g = model->grp_first; g != nullptr; g = g->next) {
    auto* c = static_cast<dcr_cfg_grp*>(os_malloc(sizeof(dcr_cfg_grp)));
    if (c == nullptr) {
      free_model(out);
      return -503;
    }
    std::memset(c, 0, sizeof *c);
    c->rec_tag = GRP_TAG;
    copy_text(c->name, TEXT_MAX + 1, g->name);
    c->index = g->index;
    c->type = g->type;
    c->n_ep = g->n_ep;
    c->n_err_ep = g->n_err_ep;
    // Copies just the counted entries, capped at the array size; the rest stay 0 from the memset.
    std::memcpy(c->ep_arr, g->ep_arr, g->n_ep <= MAX_SLOTS ? g->n_ep : MAX_SLOTS);
    std::memcpy(c->err_ep_arr, g->err_ep_arr, g->n_err_ep <= MAX_SLOTS ? g->n_err_ep : MAX_SLOTS);
    c->dskchk_cnt = g->dskchk_cnt;
    c->prev = out->grp_last;
    if (out->grp_last != nullptr) out->grp_last->next = c;
    else out->grp_first = c;
    out->grp_last = c;
    out->n_grp_rec++;
    for (const dcr_cfg_ep* e = g->ep_first; e != nullptr; e = e->next) {
      auto* d = static_cast<dcr_cfg_ep*>(os_malloc(sizeof(dcr_cfg_ep)));
      if (d == nullptr) {
        // The new group was linked into out before its endpoints were copied, so this frees it
        // together with everything copied so far.
        free_model(out);
        return -503;
      }
      std::memset(d, 0, sizeof *d);
      d->rec_tag = EP_TAG;
      copy_text(d->name, TEXT_MAX + 1, e->name);
      copy_text(d->host, TEXT_MAX + 1, e->host);
      copy_text(d->vip, TEXT_MAX + 1, e->vip);
      copy_text(d->vip_netmask, TEXT_MAX + 1, e->vip_netmask);
      copy_text(d->asm_load_path, TEXT_MAX + 1, e->asm_load_path);
      copy_text(d->crs_bak_path, TEXT_MAX + 1, e->crs_bak_path);
      d->kind = e->kind;
      d->slot = e->slot;
      d->seqno = e->seqno;
      d->port = e->port;
      d->check_port = e->check_port;
      d->shm_key = e->shm_key;
      d->shm_size = e->shm_size;
      // The parent must be the copied group, not e->grp, or the copy would point back into the
      // source tree.
      d->grp = c;
      d->prev = c->ep_last;
      if (c->ep_last != nullptr) c->ep_last->next = d;
      else c->ep_first = d;
      c->ep_last = d;
      c->n_ep_rec++;
    }
  }
  return 0;
}

// Frees the endpoints but not the group, and resets the list so that it can be filled again. The
// declared count n_ep is kept.
void dcr_cfg_lst_free(dcr_cfg_grp* grp) {
  if (grp == nullptr) return;
  dcr_cfg_ep* e = grp->ep_first;
  while (e != nullptr) {
    dcr_cfg_ep* next = e->next;
    os_free(e);
    e = next;
  }
  grp->ep_first = grp->ep_last = nullptr;
  grp->n_ep_rec = 0;
}

// Can be called repeatedly: the lists are emptied and lock_made is cleared, so a second call frees
// nothing. The header values remain readable afterwards.
void dcr_cfg_sys_destroy_low(dcr_cfg* model) {
  if (model == nullptr) return;
  free_model(model);
  if (model->lock_made != 0) os_mutex2_free(&model->lock);
  model->lock_made = 0;
}

void dcr_cfg_sys_destroy(void) { dcr_cfg_sys_destroy_low(&dcr_cfg_sys); }

// Does nothing before the first reset_model or after a destroy, when there is no mutex to enter.
void dcr_cfg_sys_enter(void) {
  if (dcr_cfg_sys.lock_made != 0) os_mutex2_enter(&dcr_cfg_sys.lock);
}
void dcr_cfg_sys_exit(void) {
  if (dcr_cfg_sys.lock_made != 0) os_mutex2_exit(&dcr_cfg_sys.lock);
}
dcr_cfg* dcr_cfg_sys_get(void) { return &dcr_cfg_sys; }

// Parses a list such as "{1, 3}" into slots and requires exactly count elements. With count 2 that
// text becomes "{1,3}" and gives slots 1 and 3. A count of 0 clears all 16 slots without reading
// the text, and null text gives 0, 1, 2 and so on. The text is modified in place, and on an error
// some slots may already be written.
i32 dcr_cfg_encode_to_byte_array(u8 count, u8* slots, char* text) {
  if (slots == nullptr) return -803;
  if (count > MAX_SLOTS) return -803;
  if (count == 0) {
    std::memset(slots, 0, MAX_SLOTS);
    return 0;
  }
  if (text == nullptr) {
    for (u8 i = 0; i < count; ++i) slots[i] = i;
    return 0;
  }
  size_t w = 0;
  // Blanks are dropped everywhere, even between digits, so "{1 2}" is read as the single slot 12.
  for (size_t r = 0; text[r] != '\0'; ++r)
    if (text[r] != ' ' && text[r] != '\t') text[w++] = text[r];
  text[w] = '\0';
  if (w < 2 || text[0] != '{' || text[w - 1] != '}') return -803;
  text[w - 1] = '\0';  // the closing brace
  bool seen[MAX_SLOTS] = {};
  u8 n = 0;
  const char* p = text + 1;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    const size_t len = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
    // This lets "{0,1,}" pass as two elements. An empty element before a comma, as in "{,1}",
    // fails the next test.
    if (comma == nullptr && len == 0) break;  // an empty last element does not count
    // An element is one or two decimal digits naming a slot not seen yet.
    if (len == 0 || len > 2) return -902;
    u32 v = 0;
    for (size_t i = 0; i < len; ++i) {
      if (p[i] < '0' || p[i] > '9') return -902;
      v = v * 10 + static_cast<u32>(p[i] - '0');
    }
    if (v >= MAX_SLOTS || seen[v]) return -902;
    seen[v] = true;
    if (n < MAX_SLOTS) slots[n] = static_cast<u8>(v);
    ++n;
    if (comma == nullptr) break;
    p = comma + 1;
  }
  // "{}" also ends here, with n at 0 against a non-zero count, and is refused.
  return n == count ? 0 : -803;
}

// Writes the slots as "0,1,2", without the braces that the encoder requires. text must have room
// for 64 bytes.
void dcr_cfg_decode_from_byte_array(char* text, void* reserved, u8 count, const u8* slots) {
  (void)reserved;
  if (text == nullptr) return;
  text[0] = '\0';
  if (slots == nullptr) return;
  size_t at = 0;
  // The 64 bytes are enough for the worst case: 16 values of three digits plus 15 commas make 63
  // characters and the terminator, so 64 - at never wraps.
  for (u8 i = 0; i < count && i < MAX_SLOTS; ++i)
    at += static_cast<size_t>(std::snprintf(text + at, 64 - at, i == 0 ? "%u" : ",%u", static_cast<unsigned>(slots[i])));
}

// Ignores letter case. 0xFFFF means no match, null included, and a message has then already been
// printed.
u16 dcr_cfg_type_by_label(const char* label) {
  if (label != nullptr) {
    if (strcasecmp(label, "CSS") == 0) return 2;
    if (strcasecmp(label, "ASM") == 0) return 3;
    if (strcasecmp(label, "DB") == 0) return 4;
  }
  aq_fprintf_inner(stderr, "[GRP] assigned group type %s invalid.\n", label != nullptr ? label : "");
  return 0xFFFF;
}

const char* dcr_get_type_str_by_id(u16 type) {
  switch (type) {
    case 2: return "CSS";
    case 3: return "ASM";
    case 4: return "DB";
    default: return "UNKNOWN";
  }
}

dcr_cfg_grp* dcr_grp_find_by_name(const char* name) {
  return name != nullptr ? find_grp_name(&dcr_cfg_sys, name) : nullptr;
}

// Returns the first group of the type in list order; later groups of the same type are not
// reached.
dcr_cfg_grp* dcr_grp_find_by_type_low(const dcr_cfg* model, u16 type) {
  if (model == nullptr) return nullptr;
  for (dcr_cfg_grp* g = model->grp_first; g != nullptr; g = g->next)
    if (g->type == type) return g;
  return nullptr;
}

dcr_cfg_grp* dcr_grp_find_by_type(u16 type) { return dcr_grp_find_by_type_low(&dcr_cfg_sys, type); }

// Matches the index set by dcr_obj_create, which starts at 1. Groups made by dcr_cfg_grp_append
// hold 0 unless the caller fills it in.
dcr_cfg_grp* dcr_grp_find_by_seqno(u16 index) {
  for (dcr_cfg_grp* g = dcr_cfg_sys.grp_first; g != nullptr; g = g->next)
    if (g->index == index) return g;
  return nullptr;
}

dcr_cfg_ep* dcr_cfg_find_by_inst_name(const dcr_cfg_grp* grp, const char* name) {
  if (grp == nullptr || name == nullptr) return nullptr;
  for (dcr_cfg_ep* e = grp->ep_first; e != nullptr; e = e->next)
    if (strcasecmp(e->name, name) == 0) return e;
  return nullptr;
}

// Compares slot, the position at creation, and not the seqno that DCR_EP_SEQNO may have changed.
dcr_cfg_ep* dcr_cfg_find_by_dcr_seqno(const dcr_cfg_grp* grp, u16 slot) {
  if (grp == nullptr) return nullptr;
  for (dcr_cfg_ep* e = grp->ep_first; e != nullptr; e = e->next)
    if (e->slot == slot) return e;
  return nullptr;
}

// Adds up the declared counts of all groups of the type, not the endpoint records present: two
// groups declaring 2 and 3 give 5 even before any endpoint section is read.
u32 dcr_cfg_get_n_ep(u16 type) {
  u32 n = 0;
  for (const dcr_cfg_grp* g = dcr_cfg_sys.grp_first; g != nullptr; g = g->next)
    if (g->type == type) n += g->n_ep;
  return n;
}

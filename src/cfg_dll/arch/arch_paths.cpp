// Archive paths across a shared-storage cluster: the encoded list of a
// node's LOCAL and REMOTE paths (with instance names or not), its bounded
// decoding and check against the own configuration, the path lists and
// the growing path arrays handed to the host's archive readers.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "cfg_dll/arch/arch_cfg.h"
#include "cfg_dll/cluster/cl_util.h"
#include "os/qz_rd.h"
#include "qz/elog.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"

namespace {

using arch::sys;

bool on_list(const arch_dest_cfg* d) { return d->arch_type == ARCH_TYPE_LOCAL || d->arch_type == ARCH_TYPE_REMOTE; }
// A LOCAL path is listed under the own instance name and a REMOTE path under the instance it
// belongs to. Two nodes thus describe the same path with the same pair, which check_with_names
// relies on.
const char* entry_name(const arch_dest_cfg* d) {
  return d->arch_type == ARCH_TYPE_LOCAL ? ini_get_instance_name() : d->timer_name;
}

// Low byte first: 300 is stored as 0x2C, 0x01.
void put16(u8* p, size_t n) {
  p[0] = static_cast<u8>(n);
  p[1] = static_cast<u8>(n >> 8);
}

// Appends a node; false without memory.
bool push(qzenv* env, arch_path_lst* l, const char* path, const char* name) {
  auto* n = static_cast<arch_path_node*>(mem_malloc_ex(env, sizeof(arch_path_node), __FILE__, __LINE__));
  if (n == nullptr) return false;
  // Zeroing leaves name empty when none is given, and next null for the new end of the list.
  std::memset(static_cast<void*>(n), 0, sizeof *n);
  cl::copy(n->path, path, ARCH_DEST_MAX);
  if (name != nullptr) cl::copy(n->name, name, ARCH_PATH_NAME_MAX);
  n->prev = l->last;
  if (l->last != nullptr)
    l->last->next = n;
  else
    l->first = n;
  l->last = n;
  l->count++;
  return true;
}

// Paths must agree in case, instance names need not.
bool same_entry(const arch_path_node* a, const arch_path_node* b) {
  return std::strcmp(a->path, b->path) == 0 && strcasecmp(a->name, b->name) == 0;
}

// The received entries into l: 0, -974 (an entry past the body or a text
// over its node's size) or -503.
i32 decode(qzenv* env, const u8* body, u32 len, bool names, arch_path_lst* l) {
  qz_rd r = qz_rd_make(body, len);
  while (!qz_rd_at_end(&r)) {
    char path[ARCH_DEST_MAX + 1];
    char name[ARCH_PATH_NAME_MAX + 1] = "";
    u16 n = 0;
    const u8* p = nullptr;
    // The length is checked against the local buffer before the bytes are viewed and copied, which
    // leaves room for the terminator. The view then fails when the body holds fewer than n bytes.
    if (!qz_rd_u16(&r, &n) || n > ARCH_DEST_MAX || !qz_rd_view(&r, n, &p)) return EC_REMOTE_LOCAL_ARCHIVE_PATH_IS_NOT_EQUAL;
    std::memcpy(path, p, n);
    path[n] = '\0';
    if (names) {
      if (!qz_rd_u16(&r, &n) || n > ARCH_PATH_NAME_MAX || !qz_rd_view(&r, n, &p))
        return EC_REMOTE_LOCAL_ARCHIVE_PATH_IS_NOT_EQUAL;
      std::memcpy(name, p, n);
      name[n] = '\0';
    }
    // Entries already appended stay in l after a failure; arch_cfg_info_decode_and_check frees
    // them on every outcome.
    if (!push(env, l, path, names ? name : nullptr)) return EC_OUT_OF_MEMORY;
  }
  return 0;
}

// Applies to a list without names, which is accepted just when INI_QZX_NODE is at most 1. Here a
// shared path is the error: no received path may equal one of the own LOCAL or REMOTE paths.
i32 check_without_names(qzenv* env, const arch_path_lst& got) {
  if (cl::para_int(nullptr, INI_QZX_NODE) > 1) return EC_REMOTE_LOCAL_ARCHIVE_PATH_IS_NOT_EQUAL;
  arch_path_lst own = {};
  i32 rc = arch_cfg_get_all_local_and_remote_dest(env, &own, 0, 0);
  for (const arch_path_node* o = own.first; rc == 0 && o != nullptr; o = o->next)
    for (const arch_path_node* g = got.first; rc == 0 && g != nullptr; g = g->next)
      if (std::strcmp(o->path, g->path) == 0) rc = EC_THE_SAME_ARCHIVE_PATH_IS_NOT_ALLOWED;
  arch_path_lst_free(env, &own);
  return rc;
}

// The opposite of check_without_names: the own entries must reappear in the received list. Every
// REMOTE entry needs a match, while for LOCAL one match is enough, since a node may have several
// LOCAL paths. Without REMOTE destinations there is nothing to compare and the list is accepted.
i32 check_with_names(qzenv* env, const arch_path_lst& got, u32 node) {
  const u32 n = static_cast<u32>(cl::para_int(nullptr, INI_QZX_NODE)) & 0xFF;
  if (arch_cfg_get_remote_cnt() == 0) return 0;
  arch_path_lst own = {};
  i32 rc = arch_cfg_get_all_local_and_remote_dest(env, &own, 1, 0);
  // A full configuration has one REMOTE entry per other node plus the LOCAL ones: with
  // INI_QZX_NODE 3 and one LOCAL that is 3 - 1 + 1 = 3. The count is enforced when n is greater
  // than the node passed in.
  if (rc == 0 && own.count != n - 1 + arch_cfg_get_local_cnt() && n > node) rc = EC_REMOTE_LOCAL_ARCHIVE_PATH_IS_NOT_EQUAL;
  bool local_matched = false;
  for (const arch_path_node* o = own.first; rc == 0 && o != nullptr; o = o->next) {
    bool matched = false;
    for (const arch_path_node* g = got.first; !matched && g != nullptr; g = g->next) matched = same_entry(o, g);
    // Entries are told apart by name, as the list nodes carry no type; entry_name gave the LOCAL
    // ones the own instance name.
    const bool local = strcasecmp(o->name, ini_get_instance_name()) == 0;
    if (!local && !matched) rc = EC_REMOTE_LOCAL_ARCHIVE_PATH_IS_NOT_EQUAL;
    if (local && matched) local_matched = true;
  }
  if (rc == 0 && !local_matched) rc = EC_REMOTE_LOCAL_ARCHIVE_PATH_IS_NOT_EQUAL;
  arch_path_lst_free(env, &own);
  return rc;
}

}  // namespace

// Frees the nodes but not the list structure, which is left empty and reusable. The functions that
// fill a list call this first, so a list passed to them must be zeroed or validly filled, never
// uninitialised.
QZ_API void arch_path_lst_free(struct qzenv* env, arch_path_lst* list) {
  if (list == nullptr) return;
  for (arch_path_node* n = list->first; n != nullptr;) {
    arch_path_node* next = n->next;
    mem_free(env, n);
    n = next;
  }
  list->first = list->last = nullptr;
  list->count = 0;
}

// Must stay in step with arch_cfg_info_encode, since it sizes that buffer. LOCAL "/arch" under the
// name "DW1" takes 4 + (2 + 5) + (2 + 3) = 16 bytes. Neither call locks, so the list must not
// change between them.
QZ_API u32 arch_cfg_info_len_calc(i32 with_names) {
  u64 len = 4;
  for (const arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next) {
    if (!on_list(d)) continue;
    len += 2 + strnlen(d->dest, ARCH_DEST_MAX);
    if (with_names != 0) len += 2 + strnlen(entry_name(d), ARCH_PATH_NAME_MAX);
  }
  return static_cast<u32>(len);
}

// Writes from buffer + offset on, with the texts unterminated behind their two-byte lengths. The
// return value counts the four-byte prefix, the stored length does not.
QZ_API u32 arch_cfg_info_encode(u8* buffer, u32 offset, i32 with_names) {
  u8* const start = buffer + offset;
  u8* p = start + 4;
  for (const arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next) {
    if (!on_list(d)) continue;
    const size_t l = strnlen(d->dest, ARCH_DEST_MAX);
    put16(p, l);
    std::memcpy(p + 2, d->dest, l);
    p += 2 + l;
    if (with_names != 0) {
      const char* name = entry_name(d);
      const size_t m = strnlen(name, ARCH_PATH_NAME_MAX);
      put16(p, m);
      std::memcpy(p + 2, name, m);
      p += 2 + m;
    }
  }
  // The body length is known only after the walk, so the four bytes skipped at the start are
  // filled last, low byte first. For a 16-byte result they hold 12.
  const u32 body = static_cast<u32>(p - start - 4);
  for (int i = 0; i < 4; i++) start[i] = static_cast<u8>(body >> (8 * i));
  return body + 4;
}

// body starts at the first entry, behind the four-byte length that the encoder puts in front.
// with_names must be what the sender encoded with, because the bytes do not tell whether names
// follow the paths.
QZ_API i32 arch_cfg_info_decode_and_check(struct qzenv* env, const u8* body, u32 len, u32 node, i32 with_names) {
  if (body == nullptr && len != 0) return EC_REMOTE_LOCAL_ARCHIVE_PATH_IS_NOT_EQUAL;
  arch_path_lst got = {};
  i32 rc = decode(env, body, len, with_names != 0, &got);
  if (rc == 0) rc = with_names != 0 ? check_with_names(env, got, node) : check_without_names(env, got);
  arch_path_lst_free(env, &got);
  return rc;
}

// Whatever the list held before is freed. After a failure it is empty rather than partly filled;
// without REMOTE destinations it is empty with result 0.
QZ_API i32 arch_cfg_get_all_remote_dest(struct qzenv* env, arch_path_lst* list) {
  if (list == nullptr) return EC_OUT_OF_MEMORY;
  arch_path_lst_free(env, list);
  for (const arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next) {
    if (d->arch_type != ARCH_TYPE_REMOTE) continue;
    if (!push(env, list, d->dest, d->timer_name)) {
      arch_path_lst_free(env, list);
      return EC_OUT_OF_MEMORY;
    }
  }
  return 0;
}

QZ_API i32 arch_cfg_get_all_local_and_remote_dest(struct qzenv* env, arch_path_lst* list, i32 with_names,
                                                  i32 first_local_only) {
  if (list == nullptr) return EC_OUT_OF_MEMORY;
  arch_path_lst_free(env, list);
  bool had_local = false;
  for (const arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next) {
    if (!on_list(d)) continue;
    if (d->arch_type == ARCH_TYPE_LOCAL) {
      // With first_local_only 1 the later LOCAL paths are dropped, while REMOTE ones are all kept.
      if (had_local && first_local_only == 1) continue;
      had_local = true;
    }
    if (!push(env, list, d->dest, with_names != 0 ? entry_name(d) : nullptr)) {
      arch_path_lst_free(env, list);
      return EC_OUT_OF_MEMORY;
    }
  }
  return 0;
}

QZ_API i32 rarch_cfg_arch_path_arr_fill(struct qzenv* env, u32* capacity, u32* count, char** array, const char* path) {
  if (capacity == nullptr || count == nullptr || array == nullptr || path == nullptr) return EC_OUT_OF_MEMORY;
  if (*count >= *capacity) {
    // Worked out in 64 bits, because the allocation size is passed as 32 bits and a product that
    // wrapped would give a block too small for the copy below.
    const u64 cap = static_cast<u64>(*capacity) + ARCH_PATH_ARR_STEP;
    if (cap * ARCH_PATH_ENTRY_SIZE > 0xFFFFFFFFu) return EC_OUT_OF_MEMORY;
    auto* grown = static_cast<char*>(mem_malloc_ex(env, static_cast<u32>(cap * ARCH_PATH_ENTRY_SIZE), __FILE__, __LINE__));
    // The old array, count and capacity are still untouched here, so after this failure the caller
    // keeps its entries.
    if (grown == nullptr) return EC_OUT_OF_MEMORY;
    if (*array != nullptr) {
      std::memcpy(grown, *array, static_cast<size_t>(*count) * ARCH_PATH_ENTRY_SIZE);
      mem_free(env, *array);
    }
    *array = grown;
    *capacity = static_cast<u32>(cap);
  }
  cl::copy(*array + static_cast<size_t>(*count) * ARCH_PATH_ENTRY_SIZE, path, ARCH_DEST_MAX);
  (*count)++;
  return 0;
}

// Collects the first LOCAL path and every REMOTE one. The array belongs to the caller, also after
// an error part way, when it holds the *count paths stored so far.
QZ_API i32 rarch_cfg_arch_path_get(struct qzenv* env, u32* count, char** array) {
  if (count == nullptr || array == nullptr) return EC_OUT_OF_MEMORY;
  *count = 0;
  *array = nullptr;
  u32 cap = 0;
  bool had_local = false;
  for (const arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next) {
    if (d->arch_type == ARCH_TYPE_LOCAL) {
      if (had_local) continue;
      had_local = true;
    } else if (d->arch_type != ARCH_TYPE_REMOTE) {
      continue;
    }
    const i32 rc = rarch_cfg_arch_path_arr_fill(env, &cap, count, array, d->dest);
    if (rc < 0) return rc;
  }
  // An empty result is an error here, unlike in arch_cfg_sys_get_path_by_type, which returns 0
  // with count 0.
  if (*count == 0) {
    elog_report_ex(EL_ERROR, "rarch_cfg_arch_path_get arr_size=0");
    return EC_ARCHIVE_LOG_NOT_EXIST;
  }
  return 0;
}

// Resets the count but not the array or capacity, so a caller can reuse its array; on a first call
// they must be null and 0.
QZ_API i32 arch_cfg_sys_get_path_by_type(struct qzenv* env, u32 type, u32* capacity, u32* count, char** array) {
  if (capacity == nullptr || count == nullptr || array == nullptr) return EC_OUT_OF_MEMORY;
  *count = 0;
  const arch_cfg_sys_t* r = arch_cfg_sys_get();
  i32 rc = 0;
  // A failure ends the loop through rc instead of returning, so that arch_cfg_sys_release below
  // always follows arch_cfg_sys_get.
  for (const arch_dest_cfg* d = r->dest_first; rc == 0 && d != nullptr; d = d->next)
    if (d->arch_type == type && d->dest[0] != '\0') rc = rarch_cfg_arch_path_arr_fill(env, capacity, count, array, d->dest);
  arch_cfg_sys_release();
  return rc;
}

namespace {

// The nodes of one list of the group whose instances need a REMOTE
// destination: 0, -8219 naming the first node without one, or a hook's code.
i32 check_nodes(cfg_dcr_nodes_fn list, void* group, i32 own, i32* bad_node) {
  const cfg_hook& h = global_cfg_hook;
  void* nodes[CFG_DCR_NODES_MAX] = {};
  alignas(8) u8 work[CFG_DCR_WORK_SIZE] = {};
  // Goes in as the capacity of nodes and comes back as the number found; the cap below keeps the
  // loop inside the array.
  u32 count = CFG_DCR_NODES_MAX;
  i32 rc = list(group, &count, nodes, work);
  if (rc < 0) return rc;
  if (count > CFG_DCR_NODES_MAX) count = CFG_DCR_NODES_MAX;
  for (u32 i = 0; i < count; i++) {
    std::memset(work, 0, sizeof work);
    const i32 node = h.dcr_ep_group(nodes[i], work);
    if (node < 0) return node;
    // The own node needs no REMOTE destination to itself.
    if (node == own) continue;
    alignas(8) u8 rec[CFG_DCR_INST_REC_SIZE] = {};
    rc = h.dcr_ep_read(4, node, rec);
    if (rc < 0) return rc;
    char inst[ARCH_PATH_NAME_MAX + 1];
    // The instance name is read from byte 4 of the record.
    cl::copy(inst, reinterpret_cast<const char*>(rec + 4), ARCH_PATH_NAME_MAX);
    if (arch_cfg_find_remote_by_inst_name(inst) == nullptr) {
      *bad_node = node;
      return EC_REMOTE_ARCHIVE_DOES_NOT_CONFIG_FROM_QZX;
    }
  }
  return 0;
}

}  // namespace

// Applies when INI_QZX_NODE is at least 2 and INI_DFS_INI is not 1; otherwise nothing is checked.
// The nodes come through the host's hooks, all five of which must be set. The group's second list
// is checked when the first one passes.
QZ_API i32 arch_cfg_remote_all_other_ep_check(qzenv*, i32 lang, u32* len, char* buf) {
  if (len != nullptr) *len = 0;
  if (buf != nullptr) buf[0] = '\0';
  if (cl::para_int(nullptr, INI_QZX_NODE) < 2 || cl::para_int(nullptr, INI_DFS_INI) == 1) return 0;
  const cfg_hook& h = global_cfg_hook;
  i32 rc = 0;
  i32 bad_node = -1;
  if (h.dcr_find_group == nullptr || h.dcr_groups == nullptr || h.dcr_group_eps == nullptr ||
      h.dcr_ep_group == nullptr || h.dcr_ep_read == nullptr) {
    rc = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  } else {
    i32 own = -1;
    void* group = nullptr;
    rc = h.dcr_find_group(4, ini_get_instance_name(), nullptr, &own, &group);
    if (rc >= 0) rc = check_nodes(h.dcr_groups, group, own, &bad_node);
    if (rc >= 0) rc = check_nodes(h.dcr_group_eps, group, own, &bad_node);
    if (rc > 0) rc = 0;
  }
  // The text names bad_node, which stays -1 when the failure was something other than a missing
  // REMOTE destination.
  if (rc < 0 && buf != nullptr) {
    char node_text[16];
    (void)std::snprintf(node_text, sizeof node_text, "%d", bad_node);
    (void)qzerr_get_err_desc_with_langage(rc, lang, len, buf, 1, node_text);
  }
  return rc;
}

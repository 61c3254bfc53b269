// Look-ups and counts of the archive configuration.  The has_, the
// find_by_dest_low, find_subscribe, array, collect, info and center-id
// calls take the mutex; the others read without it (their callers hold it
// or accept an unlocked read).
#include <strings.h>

#include <cstring>

#include "cfg_dll/arch/arch_cfg.h"
#include "cfg_dll/cluster/cl_util.h"
#include "qz/ini.h"
#include "qz/mal.h"

namespace {

using arch::sys;

// Stops at ARCH_INST_MAX even when inst_count is larger, so the walk stays inside the first
// ARCH_INST_MAX names.
bool has_inst(const arch_dest_cfg* d, const char* text) {
  for (u32 i = 0; i < d->inst_count && i < ARCH_INST_MAX; i++)
    if (strcasecmp(d->inst_names[i], text) == 0) return true;
  return false;
}

// Takes no mutex itself: arch_cfg_find_subscribe adds the lock, and the _without_enter form leaves
// it to the caller. With several SUBSCRIBE destinations the earliest in list order is returned.
arch_dest_cfg* first_subscribe() {
  for (arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next)
    if (d->arch_type == ARCH_TYPE_SUBSCRIBE) return d;
  return nullptr;
}

}  // namespace

QZ_API u32 arch_cfg_get_cnt_by_type(u32 type) {
  u32 n = 0;
  for (const arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next)
    if (d->arch_type == type) n++;
  return n;
}

QZ_API u32 arch_cfg_get_local_cnt(void) { return arch_cfg_get_cnt_by_type(ARCH_TYPE_LOCAL); }
QZ_API u32 arch_cfg_get_remote_cnt(void) { return arch_cfg_get_cnt_by_type(ARCH_TYPE_REMOTE); }
QZ_API u32 arch_cfg_get_sync_cnt(void) { return arch_cfg_get_cnt_by_type(ARCH_TYPE_SYNC); }
QZ_API u32 arch_cfg_get_async_cnt(void) { return arch_cfg_get_cnt_by_type(ARCH_TYPE_ASYNC); }
QZ_API u32 arch_cfg_get_timely_cnt(void) { return arch_cfg_get_cnt_by_type(ARCH_TYPE_TIMELY); }
QZ_API u32 arch_cfg_get_realtime_cnt(void) { return arch_cfg_get_cnt_by_type(ARCH_TYPE_REALTIME); }
// Reads the stored counter rather than the list, so it can differ from the number of RAFT
// destinations until arch_cfg_set_raft_cnt recounts. The acquire load pairs with the release store
// in arch_raft.cpp.
QZ_API u32 arch_cfg_get_raft_cnt(void) { return __atomic_load_n(&sys().raft_cnt, __ATOMIC_ACQUIRE); }

QZ_API i32 arch_cfg_has_local_or_sync(void) {
  arch::lock lk;
  for (const arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next)
    if (d->arch_type == ARCH_TYPE_LOCAL || d->arch_type == ARCH_TYPE_SYNC) return 1;
  return 0;
}

// SYNC is not among the types tested, and one instance name is not enough: an ASYNC destination
// with inst_count 1 does not count, with 2 it does.
QZ_API i32 arch_cfg_has_qzx_arch_dest(void) {
  if (arch_cfg_sys_get_hasinit() != 1) return 0;
  for (const arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next)
    if ((d->arch_type == ARCH_TYPE_REALTIME || d->arch_type == ARCH_TYPE_ASYNC || d->arch_type == ARCH_TYPE_TIMELY) &&
        d->inst_count > 1)
      return 1;
  return 0;
}

QZ_API u32 arch_cfg_get_wait_apply(void) { return sys().wait_apply; }
QZ_API u32 arch_cfg_get_send_policy(void) { return sys().send_policy; }

// Until the configuration is loaded both outputs get all-ones values in place of the stored ones.
QZ_API void arch_cfg_get_asm_mirror_striping(u8* mirror, u16* striping) {
  const bool loaded = sys().loaded != 0;
  *mirror = loaded ? sys().asm_mirror : static_cast<u8>(255);
  *striping = loaded ? sys().asm_striping : static_cast<u16>(0xFFFF);
}

QZ_API u32 arch_cfg_check_self_is_learner(void) { return __atomic_load_n(&sys().raft_learner, __ATOMIC_ACQUIRE); }

// The field compared depends on the type: dest, timer_name or the instance names. The first match
// in list order wins. The locking variant passes null for cfg and leaves the choice of record to
// arch::rec.
QZ_API arch_dest_cfg* arch_cfg_find_by_dest_low_without_enter(arch_cfg_sys_t* cfg, const char* text) {
  if (text == nullptr) return nullptr;
  for (arch_dest_cfg* d = arch::rec(cfg).dest_first; d != nullptr; d = d->next) {
    switch (d->arch_type) {
      case ARCH_TYPE_LOCAL: case ARCH_TYPE_RAFT: case ARCH_TYPE_LEARNER:
        if (strcasecmp(d->dest, text) == 0) return d;
        break;
      case ARCH_TYPE_REMOTE:
        if (strcasecmp(d->timer_name, text) == 0) return d;
        break;
      case ARCH_TYPE_REALTIME: case ARCH_TYPE_SYNC: case ARCH_TYPE_ASYNC: case ARCH_TYPE_TIMELY:
        if (has_inst(d, text)) return d;
        break;
      // Types without a case, SUBSCRIBE among them, are not found by text; SUBSCRIBE has its own
      // look-up by type.
      default:
        break;
    }
  }
  return nullptr;
}

// The mutex covers the search but not the use of the result, which points at the list's own
// record. Code that goes on to change the record holds the mutex itself and calls the
// _without_enter form, as arch_cfg_change_learner_to_raft does.
QZ_API arch_dest_cfg* arch_cfg_find_by_dest_low(const char* text) {
  arch::lock lk;
  return arch_cfg_find_by_dest_low_without_enter(nullptr, text);
}

// With subscribe 1 the text is ignored. Otherwise the whole text is tried first, because a LOCAL
// path may itself contain '/'; it is split into names when that finds nothing.
QZ_API arch_dest_cfg* arch_cfg_find_by_dest(const char* text, i32 subscribe) {
  if (subscribe == 1) return arch_cfg_find_subscribe();
  arch_dest_cfg* d = arch_cfg_find_by_dest_low(text);
  if (d != nullptr || text == nullptr || std::strchr(text, '/') == nullptr) return d;
  // A list of 2..16 names that all find one destination.
  arch_dest_cfg* same = nullptr;
  u32 n = 0;
  const char* p = text;
  // "DW1/DW2" takes two passes: the first copies 3 bytes and moves p past the slash, the second
  // finds no slash, takes the rest and leaves n at 2.
  for (;;) {
    const char* end = std::strchr(p, '/');
    const size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    char name[129];
    if (len > 128 || ++n > ARCH_INST_MAX) return nullptr;
    std::memcpy(name, p, len);
    name[len] = '\0';
    arch_dest_cfg* e = arch_cfg_find_by_dest_low(name);
    // One unknown name, or two names that lead to different destinations, fails the whole list. A
    // repeated name is allowed and counts twice.
    if (e == nullptr || (same != nullptr && e != same)) return nullptr;
    same = e;
    if (end == nullptr) break;
    p = end + 1;
  }
  return n >= 2 ? same : nullptr;
}

QZ_API arch_dest_cfg* arch_cfg_find_subscribe(void) {
  arch::lock lk;
  return first_subscribe();
}

QZ_API arch_dest_cfg* arch_cfg_find_subscribe_without_enter(void) { return first_subscribe(); }

QZ_API arch_dest_cfg* arch_cfg_find_remote_by_inst_name(const char* name) {
  if (name == nullptr) return nullptr;
  for (arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next)
    if (d->arch_type == ARCH_TYPE_REMOTE && strcasecmp(d->timer_name, name) == 0) return d;
  return nullptr;
}

// Works in two steps, from site number to instance name and from there to the REMOTE destination;
// a null at either step is the result.
QZ_API arch_dest_cfg* arch_cfg_find_remote_by_mal_seqno(u32 seqno) {
  if (arch_cfg_sys_get_hasinit() != 1) return nullptr;
  const char* name = mal_cfg_get_inst_name_by_site(seqno);
  return name != nullptr ? arch_cfg_find_remote_by_inst_name(name) : nullptr;
}

// 0xFFFF means no id. clear_own_settings leaves raft_self_id at that same value, so the own
// instance name also gives 0xFFFF after the Raft settings are cleared.
QZ_API u16 arch_cfg_find_dest_id_by_name(const char* name) {
  if (name == nullptr) return 0xFFFF;
  if (strcasecmp(name, ini_get_instance_name()) == 0) return static_cast<u16>(sys().raft_self_id);
  for (const arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next)
    if ((d->arch_type == ARCH_TYPE_RAFT || d->arch_type == ARCH_TYPE_LEARNER) && strcasecmp(d->dest, name) == 0)
      return d->dest_id;
  return 0xFFFF;
}

// Not found is 0xFFFFFFFF here, not the 0xFFFF of arch_cfg_find_dest_id_by_name. Addresses are
// compared as text, so another spelling of the same IP does not match, and the own address is not
// looked at.
QZ_API u32 arch_cfg_get_dest_id_by_ip_port(struct qzenv* env, const char* ip, u16 port) {
  (void)env;
  if (cl::para_int(nullptr, INI_ARCH_INI) == 0 || (arch_cfg_get_raft_cnt() & 0xFFFFu) == 0 || ip == nullptr)
    return 0xFFFFFFFFu;
  arch::lock lk;
  for (const arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next)
    if (strcasecmp(d->dest_ip, ip) == 0 && d->dest_port == port) return d->dest_id;
  return 0xFFFFFFFFu;
}

QZ_API u16 arch_cfg_get_self_center_id(void) {
  arch::lock lk;
  return sys().self_center_id;
}

// The low byte alone decides: 0x102 gives "ASYNC_SEND". The results are string literals, so
// callers must not free them.
QZ_API const char* arch_cfg_get_stat_str(u32 state) {
  switch (state & 0xFFu) {
    case 0: return "VALID";
    case 1: return "INVALID";
    case 2: return "ASYNC_SEND";
    default: return "UNKNOWN";
  }
}

QZ_API const char* arch_get_name_by_status(u32 state) { return arch_cfg_get_stat_str(state); }

// Returns 1 for equal and 0 for different, the reverse of strcmp. Names are compared with case,
// unlike in the look-ups.
QZ_API i32 arch_cfg_cmp(const arch_dest_cfg* a, const arch_dest_cfg* b) {
  return std::strcmp(a->name, b->name) == 0 && a->arch_type == b->arch_type && a->inst_count == b->inst_count &&
                 std::strcmp(a->dest, b->dest) == 0 && a->space_limit == b->space_limit &&
                 a->hang_flag == b->hang_flag && std::strcmp(a->timer_name, b->timer_name) == 0 &&
                 a->ep_seqno == b->ep_seqno && a->send_delay == b->send_delay
             ? 1
             : 0;
}

QZ_API void arch_cfg_set_dest(arch_dest_cfg* dest, const char* text) { cl::copy(dest->dest, text, ARCH_DEST_MAX); }

// Entries lie ARCH_ARR_ENTRY_SIZE (129) bytes apart, so the third starts at byte 258. No capacity
// is passed in: the caller's buffer must hold all destinations of the type.
QZ_API void arch_cfg_get_arch_arr_by_type(u32 type, char* out, u32* count) {
  arch::lock lk;
  u32 n = 0;
  for (const arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next)
    if (d->arch_type == type) cl::copy(out + static_cast<size_t>(n++) * ARCH_ARR_ENTRY_SIZE, d->dest, 128);
  *count = n;
}

// Appends from *pos on and advances it by one per destination taken, so the caller must set *pos
// first. A group is a two-byte name count followed by the names; a destination without instance
// names still takes a group, with count 0.
QZ_API void arch_cfg_collect_inst_name(u8* groups, u32* pos) {
  arch::lock lk;
  for (const arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next) {
    if (d->arch_type == ARCH_TYPE_LOCAL) continue;
    u8* g = groups + static_cast<size_t>(*pos) * ARCH_GROUP_SIZE;
    char* names = reinterpret_cast<char*>(g + 2);
    u16 n = 0;
    if (d->arch_type == ARCH_TYPE_REMOTE) {
      cl::copy(names, d->timer_name, 128);
      n = 1;
    } else {
      for (; n < d->inst_count && n < ARCH_INST_MAX; n++)
        cl::copy(names + static_cast<size_t>(n) * ARCH_ARR_ENTRY_SIZE, d->inst_names[n], 128);
    }
    std::memcpy(g, &n, 2);
    ++*pos;
  }
}

QZ_API void arch_cfg_sys_get_info(u32* inited, u16* dest_count, u32* wait_apply, u16* cfg_changing,
                                  u8* raft_self_id, char* xmal_ip, u16* xmal_port, u32* xmal_hb_interval,
                                  u32* raft_hb_interval, u32* raft_vote_interval, u16* raft_cnt, u32* reserve_time,
                                  u32* local_share, u32* local_share_check, u32* raft_learner, u8* asm_mirror,
                                  u16* asm_striping, u16* self_center_id, u32* self_district_id,
                                  u32* self_vote_priority, u32* self_center_commit) {
  arch::lock lk;
  const arch_cfg_sys_t& r = sys();
  // Before initialisation *inited is the one output written; the others keep what the caller had
  // in them, so *inited must be tested first.
  if (arch_cfg_sys_get_hasinit() == 0) {
    *inited = 0;
    return;
  }
  *inited = 1;
  *dest_count = static_cast<u16>(r.dest_count);
  *wait_apply = r.wait_apply;
  *cfg_changing = r.cfg_changing;
  *raft_self_id = static_cast<u8>(r.raft_self_id);
  // Copies the full ARCH_IP_MAX + 1 bytes whatever the address's length, so the caller's buffer
  // must be that large.
  std::memcpy(xmal_ip, r.xmal_ip, ARCH_IP_MAX + 1);
  *xmal_port = r.xmal_port;
  *xmal_hb_interval = r.xmal_hb_interval;
  *raft_hb_interval = r.raft_hb_interval;
  *raft_vote_interval = r.raft_vote_interval;
  *raft_cnt = static_cast<u16>(r.raft_cnt);
  *reserve_time = r.reserve_time;
  *local_share = r.local_share;
  *local_share_check = r.local_share_check;
  *raft_learner = r.raft_learner;
  *asm_mirror = r.asm_mirror;
  *asm_striping = r.asm_striping;
  *self_center_id = r.self_center_id;
  *self_district_id = r.self_district_id;
  *self_vote_priority = r.self_vote_priority;
  *self_center_commit = r.self_center_commit;
}

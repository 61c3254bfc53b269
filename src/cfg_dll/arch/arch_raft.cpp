// Raft and learner membership in the archive configuration: adding,
// promoting and removing members, a new membership, the own Raft
// settings, member addresses and data-center settings.  Membership
// changes hand the new file text back in a caller buffer of
// ARCH_TEXT_MAX bytes for the host to distribute.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "cfg_dll/arch/arch_cfg.h"
#include "cfg_dll/cluster/cl_util.h"
#include "os/os_mem.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/util.h"

namespace {

using arch::sys;

constexpr size_t NAME_MAX_LEN = ARCH_ARR_ENTRY_SIZE - 1;  // 128

bool is_member(const arch_dest_cfg* d) { return d->arch_type == ARCH_TYPE_RAFT || d->arch_type == ARCH_TYPE_LEARNER; }

// The release store lets arch_cfg_get_raft_cnt read the count without the mutex.
void store_raft_cnt(u32 n) { __atomic_store_n(&sys().raft_cnt, n, __ATOMIC_RELEASE); }

// Unlinks before freeing, so the list does not point at freed memory. d is invalid afterwards: a
// loop must save d->next beforehand or stop after the call.
void remove(arch_dest_cfg* d) {
  arch::unlink(sys(), d);
  arch::free_dest(d);
}

// The whole text into the caller's buffer (when given): 0 or -6124.
i32 text_into(char* buffer) { return buffer == nullptr ? 0 : arch_cfg_sys_write_to_rec(buffer); }

// Called at the start of the membership changes, so that an early error return leaves an empty
// text and not an old one.
void clear(char* buffer) {
  if (buffer != nullptr) buffer[0] = '\0';
}

void same_addr_msg(const char* inst, const char* ip, u32 port) {
  elog_report_ex(EL_ERROR, "Add learner[%s] failed, has same ARCH_DEST_IP(%s) and ARCH_DEST_PORT(%d) in qzarch.ini\n",
                 inst, ip, static_cast<i32>(port));
}
void same_id_msg(const char* inst, u32 id) {
  elog_report_ex(EL_ERROR, "Add learner[%s] failed, has same ARCH_DEST_ID(%d) in qzarch.ini\n", inst,
                 static_cast<i32>(id));
}

// The callers hold the mutex. The all-ones values mean "not set"; arch_cfg_update_raft_center_info
// takes the same values as "leave unchanged".
void clear_own_settings(arch_cfg_sys_t& r) {
  store_raft_cnt(0);
  std::memset(r.xmal_ip, 0, sizeof r.xmal_ip);
  r.xmal_port = 0;
  r.self_center_id = 0xFFFF;
  r.xmal_hb_interval = 0xFFFFFFFFu;
  r.raft_hb_interval = 0;
  __atomic_store_n(&r.raft_vote_interval, 0u, __ATOMIC_RELEASE);
  r.raft_self_id = 0xFFFF;
  r.self_district_id = 0xFFFFFFFFu;
  r.self_vote_priority = 0xFFFFFFFFu;
  r.self_center_commit = 0xFFFFFFFFu;
  r.raft_pkg_interval = 0;
}

}  // namespace

// Checks a new member first against the own instance, address and id, then against each
// destination. It takes no mutex; arch_cfg_add_learner_or_raft holds it from here until the member
// is linked, so no duplicate can slip in between.
QZ_API i32 arch_cfg_validate_raft_info(const char* name, const char* inst, const char* ip, u16 port, u16 dest_id) {
  if (name == nullptr || inst == nullptr) return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  if (ip == nullptr) ip = "";
  const arch_cfg_sys_t& r = sys();
  if (std::strlen(inst) > NAME_MAX_LEN) {
    elog_report_ex(EL_ERROR, "Add learner failed, arch_dest[%s] is too long.\n", inst);
    return EC_THE_LENGTH_OF_ARCHIVE_DESTINATION_IS_TOO;
  }
  if (strcasecmp(inst, ini_get_instance_name()) == 0) {
    elog_report_ex(EL_ERROR, "Add learner failed, arch_dest[%s] can not be self instance.\n", inst);
    return EC_ARCHIVE_DESTINATION_CANNOT_BE_THE;
  }
  // A null ip counts as an empty one. After clear_own_settings the own address is empty with port
  // 0, so a member without address and port is refused here as a duplicate.
  if (strcasecmp(ip, r.xmal_ip) == 0 && port == r.xmal_port) {
    same_addr_msg(inst, ip, port);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  if (dest_id == r.raft_self_id) {
    same_id_msg(inst, dest_id);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  for (const arch_dest_cfg* d = r.dest_first; d != nullptr; d = d->next) {
    // Tested before LOCAL destinations are skipped, because section names must be unique across
    // all types.
    if (strcasecmp(d->name, name) == 0) {
      elog_report_ex(EL_ERROR, "Add learner[%s] failed, has same subname(%s) in qzarch.ini\n", inst, name);
      return EC_DUPLICATE_CONFIGURATION_NAME;
    }
    if (d->arch_type == ARCH_TYPE_LOCAL) continue;
    // Members may share the configuration with LOCAL destinations and other members. Any further
    // type, such as REALTIME or REMOTE, stops the addition.
    if (!is_member(d)) return EC_INVALID_INI_CONFIG_VALUE;
    if (std::strcmp(d->dest, inst) == 0) {
      elog_report_ex(EL_ERROR, "Add learner[%s] failed, has same ARCH_DEST(%s) in qzarch.ini\n", inst, inst);
      return EC_DUPLICATE_ARCHIVE_DESTINATION;
    }
    if (strcasecmp(d->dest_ip, ip) == 0 && d->dest_port == port) {
      same_addr_msg(inst, ip, port);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    if (d->dest_id == dest_id) {
      same_id_msg(inst, dest_id);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
  }
  return 0;
}

// Adds one member in memory and returns the new file text; it does not write the file. The checks
// and the building of the record come before linking, so a failure there leaves the list as it
// was. raft_cnt is not stored here; arch_cfg_set_raft_cnt recounts it. text may be null when no
// text is wanted.
QZ_API i32 arch_cfg_add_learner_or_raft(struct qzenv* env, const char* inst, const char* ip, u16 port, u16 dest_id,
                                        u16 center_id, u32 district_id, u32 center_commit, u32 vote_priority,
                                        u32 type, arch_dest_cfg** out, char* text) {
  if (out != nullptr) *out = nullptr;
  clear(text);
  if (inst == nullptr || utl_is_valid_db_or_ins_name(inst) != 1) {
    elog_st_report(632, 1, inst == nullptr ? "" : inst);
    return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  }
  if (type != ARCH_TYPE_RAFT && type != ARCH_TYPE_LEARNER) return EC_INVALID_ARCHIVE_CONFIG_TYPE;
  if (ip == nullptr) ip = "";
  // Taken before counting and held to the end, so the limits still hold when the destination is
  // linked.
  arch::lock lk;
  const u32 n = arch_cfg_get_cnt_by_type(type);
  const bool self_learner = __atomic_load_n(&sys().raft_learner, __ATOMIC_ACQUIRE) == 1;
  // Both limits allow nine nodes of a kind, and the own node, which has no destination in the
  // list, uses up one. A learner can have 8 other learners and 9 RAFT nodes; a node that is no
  // learner can have 9 learners and 8 other RAFT nodes.
  const u32 learner_max = self_learner ? 8 : 9;
  const u32 raft_max = self_learner ? 9 : 8;
  if (type == ARCH_TYPE_LEARNER && n >= learner_max) {
    elog_report_ex(EL_ERROR,
                   "Add learner failed, the number of Learner archive is over %d, please check qzarch.ini configuration!",
                   static_cast<i32>(learner_max));
    return EC_THE_NUMBER_OF_LEARNER_ARCHIVE;
  }
  if (type == ARCH_TYPE_RAFT && n >= raft_max) {
    elog_report_ex(EL_ERROR,
                   "Add RAFT failed, the number of raft archive is over %d, please check qzarch.ini configuration!",
                   static_cast<i32>(raft_max));
    return EC_THE_NUMBER_OF_RAFT_ARCHIVE;
  }
  // Room for the 8 characters of "ARCHIVE_", 128 of the instance name and the terminator.
  char name[8 + NAME_MAX_LEN + 1];
  (void)std::snprintf(name, sizeof name, "ARCHIVE_%.128s", inst);
  // The cut comes before the duplicate check, which therefore compares names in their stored form.
  // Two long instance names that differ only behind the cut give the same section name, and the
  // second is refused.
  name[ARCH_NAME_MAX] = '\0';  // as a section name is kept
  i32 rc = arch_cfg_validate_raft_info(name, inst, ip, port, dest_id);
  if (rc < 0) return rc;
  auto* d = static_cast<arch_dest_cfg*>(os_malloc(sizeof(arch_dest_cfg)));
  if (d == nullptr) {
    elog_report_ex(EL_ERROR, "Add learner failed, out of memory!");
    return EC_OUT_OF_MEMORY;
  }
  // Must precede the strcpy into dest_ip below, which has no bound of its own. d is not
  // initialised yet, hence os_free here and arch::free_dest after arch_init.
  if (std::strlen(ip) > ARCH_IP_MAX) {
    os_free(d);
    elog_report_ex(EL_ERROR, "IP length invalid!");
    return EC_CAN_T_USE_SPECIAL_IP_ADDRESS;
  }
  arch_init(d, name);
  d->arch_type = static_cast<u16>(type);
  cl::copy(d->dest, inst, NAME_MAX_LEN);
  std::strcpy(d->dest_ip, ip);
  d->dest_port = port;
  d->dest_id = dest_id;
  d->center_id = center_id;
  d->district_id = district_id;
  d->center_commit = center_commit;
  d->vote_priority = vote_priority;
  rc = arch_cfg_validate(env, d, 0, 0);
  if (rc < 0) {
    arch::free_dest(d);
    return rc;
  }
  d->prev = sys().dest_last;
  if (sys().dest_last != nullptr)
    sys().dest_last->next = d;
  else
    sys().dest_first = d;
  sys().dest_last = d;
  sys().dest_count++;
  // The text is built after linking because it has to contain the new destination; that is why a
  // failure must take the destination out again.
  rc = text_into(text);
  if (rc < 0) {  // the text the host would distribute cannot be built: no change
    remove(d);
    clear(text);
    return rc;
  }
  // Hands out the list's own record, not a copy: the caller must not free it, and it ends when the
  // member is removed.
  if (out != nullptr) *out = d;
  return 0;
}

// Checks that inst is a node of the wanted type; type 0 accepts RAFT and LEARNER alike.
QZ_API i32 arch_cfg_check_raft_dest_validate(const char* inst, u32 type) {
  if (inst == nullptr || std::strlen(inst) > NAME_MAX_LEN) {
    elog_report_ex(EL_ERROR, "arch_cfg_check_raft_dest_validate, check dest[%s] too long, code:%d!",
                   inst == nullptr ? "" : inst, EC_THE_NAME_OF_RAFT_NODE_IS_TOO_LONG);
    return EC_THE_NAME_OF_RAFT_NODE_IS_TOO_LONG;
  }
  const char* mismatch = "arch_cfg_check_raft_dest_validate, arch[%s]'s type[%s] mismatch, code:%d!";
  // The own instance is handled before the look-up because it has no destination of its own. It
  // passes for any type but LEARNER.
  if (strcasecmp(inst, ini_get_instance_name()) == 0) {
    if (type != ARCH_TYPE_LEARNER) return 0;
    elog_report_ex(EL_ERROR, mismatch, inst, "LEARNER", EC_ARCHIVE_TYPE_IS_INVALID_ARCHIVE_TYPE_3874);
    return EC_ARCHIVE_TYPE_IS_INVALID_ARCHIVE_TYPE_3874;
  }
  const arch_dest_cfg* d = arch_cfg_find_by_dest_low(inst);
  if (d == nullptr) {
    elog_report_ex(EL_ERROR, "arch_cfg_check_raft_dest_validate, arch_dest[%s] not exist, code:%d!", inst,
                   EC_THE_ARCHIVE_DESTINATION_IS_NOT_EXIST);
    return EC_THE_ARCHIVE_DESTINATION_IS_NOT_EXIST;
  }
  const u32 t = d->arch_type;
  if (type == 0) {
    if (t == ARCH_TYPE_RAFT || t == ARCH_TYPE_LEARNER) return 0;
    elog_report_ex(EL_ERROR, "arch_cfg_check_raft_dest_validate, arch[%s]'s arch_type[%s] is invalid, code:%d!", inst,
                   arch_cfg_get_arch_name_by_type(t), EC_ARCHIVE_TYPE_IS_INVALID_ARCHIVE_TYPE_3875);
    return EC_ARCHIVE_TYPE_IS_INVALID_ARCHIVE_TYPE_3875;
  }
  if (t == type) return 0;
  // The code tells which type was wanted: 3874 when RAFT was expected, 3873 otherwise.
  const i32 code =
      type == ARCH_TYPE_RAFT ? EC_ARCHIVE_TYPE_IS_INVALID_ARCHIVE_TYPE_3874 : EC_ARCHIVE_TYPE_IS_INVALID_ARCHIVE_TYPE_3873;
  elog_report_ex(EL_ERROR, mismatch, inst, arch_cfg_get_arch_name_by_type(t), code);
  return code;
}

// names holds count entries of ARCH_ARR_ENTRY_SIZE bytes. out_ids receives the ids of the
// destinations that really changed, so it needs room for up to count of them; the own instance and
// nodes that are already RAFT add none.
QZ_API i32 arch_cfg_change_learner_to_raft(u32 count, const char* names, char* text, u32* out_count, u16* out_ids) {
  clear(text);
  if (out_count != nullptr) *out_count = 0;
  arch::lock lk;
  for (u32 i = 0; names != nullptr && i < count; i++) {
    char name[ARCH_ARR_ENTRY_SIZE];
    cl::copy(name, names + static_cast<size_t>(i) * ARCH_ARR_ENTRY_SIZE, NAME_MAX_LEN);
    if (strcasecmp(name, ini_get_instance_name()) == 0) {
      u32 one = 1;
      // The exchange succeeds only from 1 to 0, so the message appears just when the flag really
      // changes.
      if (__atomic_compare_exchange_n(&sys().raft_learner, &one, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        elog_report_ex(EL_INFO, "arch_cfg_change_learner_to_raft, set raft_learner to FALSE.");
      continue;
    }
    // The mutex is already held, so the form without locking is used.
    arch_dest_cfg* d = arch_cfg_find_by_dest_low_without_enter(&sys(), name);
    if (d == nullptr) {
      elog_report_ex(EL_ERROR, "arch_cfg_change_learner_to_raft, new node[%s] not found in arch cfg sys.", name);
      return EC_THE_ARCHIVE_DESTINATION_IS_NOT_EXIST;
    }
    // Skipping other types makes a repeated name harmless: the second time the destination is
    // already RAFT and its id is not reported again.
    if (d->arch_type != ARCH_TYPE_LEARNER) continue;
    d->arch_type = ARCH_TYPE_RAFT;
    elog_report_ex(EL_INFO, "arch_cfg_change_learner_to_raft, set dest[%s]'s arch_type from LEARNER to RAFT.", name);
    if (out_count != nullptr && out_ids != nullptr) out_ids[(*out_count)++] = d->dest_id;
  }
  return text_into(text);
}

// Removes the RAFT destinations that are not among names; LOCAL and LEARNER ones stay. Names
// without a destination are not added. A null names or count 0 removes all RAFT destinations.
QZ_API i32 arch_cfg_change_to_new(u32 count, const char* names, char* text) {
  clear(text);
  arch::lock lk;
  for (arch_dest_cfg* d = sys().dest_first; d != nullptr;) {
    // Read before remove can free d.
    arch_dest_cfg* next = d->next;
    if (d->arch_type == ARCH_TYPE_RAFT) {
      bool kept = false;
      for (u32 i = 0; names != nullptr && i < count && !kept; i++) {
        char name[ARCH_ARR_ENTRY_SIZE];
        cl::copy(name, names + static_cast<size_t>(i) * ARCH_ARR_ENTRY_SIZE, NAME_MAX_LEN);
        kept = strcasecmp(d->dest, name) == 0;
      }
      if (!kept) {
        elog_report_ex(EL_INFO, "arch_cfg_change_to_new, delete arch dest[%s]", d->dest);
        remove(d);
      }
    }
    d = next;
  }
  const i32 rc = text_into(text);
  // The names include the own node, which has no destination, so three names give a count of 2.
  // Without the test, count 0 would wrap to the largest u32.
  store_raft_cnt(count > 0 ? count - 1 : 0);
  return rc;
}

// A name that matches no learner is not an error: the text is then built from the unchanged list.
QZ_API i32 arch_cfg_delete_learner(const char* inst, char* text) {
  clear(text);
  arch::lock lk;
  for (arch_dest_cfg* d = sys().dest_first; inst != nullptr && d != nullptr; d = d->next) {
    if (d->arch_type != ARCH_TYPE_LEARNER || strcasecmp(d->dest, inst) != 0) continue;
    elog_report_ex(EL_INFO, "arch_cfg_delete_learner, delete arch dest[%s]", d->dest);
    remove(d);
    // Needed because the loop step would read d->next from freed memory.
    break;
  }
  return text_into(text);
}

// Changes the list in memory and returns 0 whether or not a destination matched; unlike
// arch_cfg_delete_learner it produces no text.
QZ_API i32 arch_cfg_delete_raft(const char* inst) {
  arch::lock lk;
  for (arch_dest_cfg* d = sys().dest_first; inst != nullptr && d != nullptr; d = d->next) {
    if (d->arch_type != ARCH_TYPE_RAFT || strcasecmp(d->dest, inst) != 0) continue;
    elog_report_ex(EL_INFO, "arch_cfg_delete_raft, delete arch dest[%s]", d->dest);
    remove(d);
    break;
  }
  return 0;
}

// Resets the own settings in memory. Member destinations and the file stay as they are;
// arch_delete_raft_info covers those too.
QZ_API i32 arch_cfg_sys_delete_raft_info(void) {
  arch::lock lk;
  clear_own_settings(sys());
  return 0;
}

QZ_API i32 arch_delete_raft_info(void) {
  arch::lock lk;
  // Set to 0 before the members go, so that arch_cfg_get_dest_id_by_ip_port, which tests the count
  // before locking, already answers "not found".
  store_raft_cnt(0);
  for (arch_dest_cfg* d = sys().dest_first; d != nullptr;) {
    arch_dest_cfg* next = d->next;
    if (is_member(d)) remove(d);
    d = next;
  }
  clear_own_settings(sys());
  return arch_cfg_sys_write_to_file();
}

// Counts RAFT destinations, so neither the own node nor learners are included.
QZ_API void arch_cfg_set_raft_cnt(void) {
  arch::lock lk;
  store_raft_cnt(arch_cfg_get_cnt_by_type(ARCH_TYPE_RAFT));
}

QZ_API i32 arch_cfg_sys_update_raft_info(struct qzenv* env, u32 raft_hb_interval, u32 raft_vote_interval,
                                         u32 xmal_hb_interval, const char* xmal_ip, u16 xmal_port, u32 raft_self_id,
                                         u16 self_center_id) {
  // XMAL_IP is read back, and handed out, as at most 64 characters.
  if (xmal_ip != nullptr && strnlen(xmal_ip, ARCH_IP_MAX + 1) > ARCH_IP_MAX) {
    elog_report_ex(EL_ERROR, "IP length invalid!");
    return EC_CAN_T_USE_SPECIAL_IP_ADDRESS;
  }
  {
    // The block ends the lock before validation, because arch_cfg_sys_delete_raft_info takes the
    // mutex itself.
    arch::lock lk;
    arch_cfg_sys_t& r = sys();
    __atomic_store_n(&r.raft_vote_interval, raft_vote_interval, __ATOMIC_RELEASE);
    r.xmal_hb_interval = xmal_hb_interval;
    r.raft_hb_interval = raft_hb_interval;
    cl::copy(r.xmal_ip, xmal_ip, ARCH_IP_MAX);
    r.xmal_port = xmal_port;
    r.self_center_id = self_center_id;
    r.raft_self_id = raft_self_id;
  }
  const i32 rc = arch_cfg_sys_validate(env, 0, 0);
  // A failed validation does not bring the earlier settings back: all own Raft settings are
  // cleared.
  if (rc < 0) arch_cfg_sys_delete_raft_info();
  return rc;
}

QZ_API void arch_cfg_sys_set_raft_vote_interval(u32 value) {
  arch::lock lk;
  __atomic_store_n(&sys().raft_vote_interval, value, __ATOMIC_RELEASE);
}

// Changes the address in memory and does not write the file. The own instance is kept in xmal_ip
// and xmal_port, other members in their destination. An unknown instance gives 0 like a successful
// change.
QZ_API i32 arch_cfg_update_raft_info(const char* inst, const char* ip, u16 port) {
  if (inst == nullptr || ip == nullptr) return 0;
  // Under the archive mutex, which every locking reader of the addresses holds.
  arch::lock lk;
  arch_cfg_sys_t& r = sys();
  if (strcasecmp(inst, ini_get_instance_name()) == 0) {
    cl::copy(r.xmal_ip, ip, ARCH_IP_MAX);
    r.xmal_port = port;
    return 0;
  }
  for (arch_dest_cfg* d = r.dest_first; d != nullptr; d = d->next) {
    if (!is_member(d) || strcasecmp(d->dest, inst) != 0) continue;
    // The tick is set just for a real change, so reporting the same address again does not look
    // like a move.
    if (std::strcmp(d->dest_ip, ip) != 0 || d->dest_port != port) {
      cl::copy(d->dest_ip, ip, ARCH_IP_MAX);
      d->dest_port = port;
      d->addr_change_tick = qz_get_tick_count();
    }
    break;
  }
  return 0;
}

// centers is indexed by Raft id and needs ARCH_RAFT_ID_COUNT slots. A node appears when its
// center_commit is 1 and its center id is set. Other slots are not written, so the caller must
// fill the array beforehand.
QZ_API void arch_cfg_get_raft_center_arr(u16* centers) {
  if (centers == nullptr) return;
  arch::lock lk;
  const arch_cfg_sys_t& r = sys();
  if (r.self_center_commit == 1 && r.self_center_id != 0xFFFF && r.raft_self_id < ARCH_RAFT_ID_COUNT)
    centers[r.raft_self_id] = r.self_center_id;
  for (const arch_dest_cfg* d = r.dest_first; d != nullptr; d = d->next)
    if (d->arch_type == ARCH_TYPE_RAFT && d->center_commit == 1 && d->center_id != 0xFFFF &&
        d->dest_id < ARCH_RAFT_ID_COUNT)
      centers[d->dest_id] = d->center_id;
}

// An all-ones argument leaves its setting alone: center_id 0xFFFF with district_id 7 changes the
// district and keeps the center. The file is rewritten after each successful look-up, even when no
// value differs.
QZ_API i32 arch_cfg_update_raft_center_info(struct qzenv* env, const char* inst, u16 center_id, u32 district_id,
                                            u32 center_commit, u32 vote_priority) {
  (void)env;
  if (inst == nullptr) return EC_INSTANCE_ARCHIVE_CONFIG_ITEM_NOT_FOUND;
  {
    arch::lock lk;
    arch_cfg_sys_t& r = sys();
    if (strcasecmp(inst, ini_get_instance_name()) == 0) {
      if (center_id != 0xFFFF) r.self_center_id = center_id;
      if (district_id != 0xFFFFFFFFu) r.self_district_id = district_id;
      if (center_commit != 0xFFFFFFFFu) r.self_center_commit = center_commit;
      if (vote_priority != 0xFFFFFFFFu) r.self_vote_priority = vote_priority;
    } else {
      arch_dest_cfg* d = r.dest_first;
      while (d != nullptr && strcasecmp(d->dest, inst) != 0) d = d->next;
      // Leaves before the file is written; nothing has changed at this point.
      if (d == nullptr) return EC_INSTANCE_ARCHIVE_CONFIG_ITEM_NOT_FOUND;
      if (center_id != 0xFFFF) d->center_id = center_id;
      if (district_id != 0xFFFFFFFFu) d->district_id = district_id;
      if (center_commit != 0xFFFFFFFFu) d->center_commit = center_commit;
      if (vote_priority != 0xFFFFFFFFu) d->vote_priority = vote_priority;
    }
  }
  // The change and the write are two separate holds of the mutex, so the file receives the
  // settings as they stand when the second one begins.
  arch::lock lk;
  return arch_cfg_sys_write_to_file();
}

// Sets the commit flag of a whole data center: the own node and every RAFT or LEARNER destination
// with that center id. If the center is known and all its nodes already have this value, the
// result is 0 and the file is not rewritten.
QZ_API i32 arch_cfg_update_raft_center_commit(u16 center_id, u32 commit) {
  bool found = false;
  bool changed = false;
  {
    arch::lock lk;
    arch_cfg_sys_t& r = sys();
    if (center_id == r.self_center_id) {
      found = true;
      // Compared before the assignment below, which would make the values equal. The loop keeps an
      // earlier true, so one differing node is enough to cause the write.
      changed = r.self_center_commit != commit;
      r.self_center_commit = commit;
    }
    for (arch_dest_cfg* d = r.dest_first; d != nullptr; d = d->next) {
      if (!is_member(d) || d->center_id != center_id) continue;
      found = true;
      changed = changed || d->center_commit != commit;
      d->center_commit = commit;
    }
  }
  if (!found) return EC_DATA_CENTER_NOT_FOUND;
  if (!changed) return 0;
  arch::lock lk;
  return arch_cfg_sys_write_to_file();
}

// Validation of the archive configuration: each destination by the rules
// of its type (paths, sizes, timers, instances against the MAL file or the
// network server, Raft member values), then the mix of destinations, the
// Raft settings and the pairs of members.  Fills the wait-apply and
// failover defaults the mix decides.
#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cfg_dll/arch/arch_cfg.h"
#include "cfg_dll/cluster/cl_util.h"
#include "qz/dbcfg.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mal.h"
#include "qz/netsvr.h"
#include "qz/time.h"

namespace {

using arch::sys;

// All bits set marks a 32-bit setting as not configured, which leaves 0 free as a real value. The
// same role is played by 0xFFFF for center ids and raft_self_id, and by 255 for wait_apply and
// failover, so each range check has to exempt the marker that fits its field.
constexpr u32 NOT_SET32 = 0xFFFFFFFFu;

// A message on the console and in the event log (level 4).
void report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The text is formatted once into a local buffer, where anything past 1023 characters is cut off.
// Both outputs then take it through "%s", so a percent sign inside a configured name is printed
// and not read as a format.
void report(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  aq_fprintf_inner(stderr, "%s", buf);
  elog_report_ex(EL_ERROR, "%s", buf);
}

i32 para(u32 index) { return cl::para_int(nullptr, index); }
// A nonzero key makes the network server, not the MAL file, the place where instance names are
// looked up. It also lifts the address requirements of RAFT.
bool shm_key() { return para(INI_NETSVR_SHM_KEY) != 0; }
bool bp_mode() { return is_dpc_bp_or_mp_or_bs() == 1; }

// The name of a sample archive file in dir: "dir/name_0x%X_EP0_<time>.<postfix>".
void sample_name(const arch_dest_cfg* d, char* out, size_t size) {
  // The name is built only to be measured and tested. 0xFFFFFFFE takes the full eight hex digits,
  // so no 32-bit number in that position could give a longer name.
  const qztime now = qztime_now(nullptr, 0);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d", static_cast<i32>(now.year),
                static_cast<i32>(now.month), static_cast<i32>(now.day), static_cast<i32>(now.hour),
                static_cast<i32>(now.minute), static_cast<i32>(now.second));
  // Around dest, name and postfix this adds 37 characters when the year has four digits: 1 for the
  // slash, 11 for the number, 4 for _EP0, 20 for the stamp with its underscore and 1 for the dot.
  std::snprintf(out, size, "%s%s%s_0x%X_EP%d_%s.%s", d->dest, "/", d->name, 0xFFFFFFFEu, 0, stamp,
                cl::para_text(nullptr, INI_LOG_FILE_POSTFIX_NAME));
}

// The first broken limit decides the code returned. hang is true for LOCAL only, so a REMOTE
// destination may hold any hang_flag.
i32 size_rules(const arch_dest_cfg* d, bool hang) {
  // Zero skips the range test, so 0 and 1024 pass while 1 to 1023 are refused.
  if (d->space_limit != 0 && (d->space_limit < 1024 || d->space_limit > 2147483647u)) {
    report("Local archive [%s] ARCH_SPACE_LIMIT invalid, out of scope(0,1024~2147483647)\n", d->name);
    return EC_THE_ARCHIVE_CONFIG_VALUE_OF_SPACE_LIMIT;
  }
  if (d->flush_buf_size != 0 && d->flush_buf_size > 128) {
    report("Local archive [%s] ARCH_FLUSH_BUF_SIZE invalid, out of scope(0,128)\n", d->name);
    return EC_THE_ARCHIVE_CONFIG_VALUE_OF_FLUSH_BUFFER;
  }
  // Unlike the two limits above, zero has no special meaning here: 0 is below 64 and is refused.
  if (d->file_size < 64 || d->file_size > 2048) {
    report("Local archive [%s] ARCH_FILE_SIZE invalid, out of scope(64~2048)\n", d->name);
    return EC_THE_ARCHIVE_CONFIG_VALUE_OF_FILE_SIZE_IS;
  }
  if (hang && d->hang_flag > 2) {
    report("Local archive [%s] ARCH_HANG_FLAG invalid, out of scope(0,2)\n", d->name);
    return EC_THE_ARCHIVE_CONFIG_VALUE_OF_HANG_FLAG_IS;
  }
  return 0;
}

// Shared by LOCAL and REMOTE. dest is the directory, while sample is the full name of a file in it
// as built by sample_name. The checks that touch the disk come before the plain size limits.
i32 check_local(qzenv* env, const arch_dest_cfg* d, const char* sample, i32 asm_as_dir) {
  if (std::strlen(d->dest) > ARCH_DEST_MAX) {
    report("ARCH_DEST name %s too long(max %d)\n", d->dest, 256);
    return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  }
  const bool remote = d->arch_type == ARCH_TYPE_REMOTE;
  // file_size is in units of 1048576 bytes, so 64 asks for 67108864. The cast comes before the
  // multiplication because 2048 units make 2147483648, one more than a signed 32-bit integer
  // holds.
  if (os_file_check_overflow(sample, 0, static_cast<i64>(d->file_size) * 1048576) != 0) {
    if (remote)
      report("ARCH_DEST name %s will be out of space.\n", d->dest);
    else
      report("ARCH_DEST[%s] will be out of space.\n", d->dest);
    return EC_FAILED_TO_WRITE_PARAMETER_FILE;  // -523: out of space
  }
  // This is more than a test: it may create the directory, and it writes and deletes a probe file
  // there.
  if (arch_cfg_local_dest_check(env, d->dest, asm_as_dir) != 1) {
    if (remote)
      report("ARCH_INCOMING_PATH %s invalid or has not directory privilege.\n", d->dest);
    else
      report("ARCH_DEST[%s] invalid, check dest directory privilege.\n", d->dest);
    return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  }
  // For a REMOTE destination timer_name carries the name of an instance, not of a timer, and it is
  // resolved against the MAL configuration. With ARCH_INI off, the MAL tests are skipped but the
  // name must still be present and short enough.
  if (remote) {
    if (para(INI_ARCH_INI) != 0 && para(INI_MAL_INI) == 0) {
      report("Mal sys not configured, please check MAL_INI in qz.ini\n");
      return EC_MAL_SYSTEM_IS_NOT_CONFIGURED;
    }
    if (d->timer_name[0] == '\0') {
      report("ARCH_DEST instance name is not configured\n");
      return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
    }
    if (std::strlen(d->timer_name) > ARCH_INST_NAME_MAX) {
      report("ARCH_DEST name %s too long(max %d)\n", d->timer_name, 16);
      return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
    }
    if (para(INI_ARCH_INI) != 0 && mal_cfg_get_by_inst_name(d->timer_name) == nullptr) {
      report("Instance %s cannot find in qzmal.ini\n", d->timer_name);
      return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
    }
  }
  return size_rules(d, !remote);
}

// Only the MAL variant is given the type, because TIMELY asks more of a MAL site than that its
// name exists.
i32 inst_check(qzenv* env, arch_dest_cfg* d) {
  return shm_key() ? arch_cfg_inst_check_in_netsvr(env, d) : arch_cfg_inst_check_in_mal(env, d, d->arch_type);
}

// These four settings are optional: a field that holds its marker passes, any other value must lie
// within the range. For example, center_id 18 and 0xFFFF pass, 19 does not.
i32 member_rules(const arch_dest_cfg* d) {
  const bool raft = d->arch_type == ARCH_TYPE_RAFT;
  if (d->center_id != 0xFFFF && d->center_id > 18) {
    report(raft ? "ARCH_CENTER_ID value is invalid in [%s], must between %d and %d.\n"
                : "ARCH_CENTER_ID not value is invalid in [%s], must between %d and %d.\n",
           d->name, 0, 18);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  if (d->vote_priority != NOT_SET32 && d->vote_priority > 18) {
    report("ARCH_VOTE_PRIORITY value is invalid in [%s], must between %d and %d.\n", d->name, 0, 18);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  if (d->district_id != NOT_SET32 && d->district_id > 18) {
    report("ARCH_DISTRICT_ID value is invalid in [%s], must between %d and %d.\n", d->name, 0, 18);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  if (d->center_commit != NOT_SET32 && d->center_commit > 1) {
    report("ARCH_CENTER_COMMIT value is invalid in [%s], must between %d and %d.\n", d->name, 0, 1);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  return 0;
}

// Checks one RAFT or LEARNER entry by itself. Clashes between members are left to member_pairs,
// which needs the whole list.
i32 check_member(const arch_dest_cfg* d) {
  const bool raft = d->arch_type == ARCH_TYPE_RAFT;
  if (d->dest[0] == '\0' || std::strlen(d->dest) > ARCH_DEST_MAX) {
    report("ARCH_DEST name %s is empty or too long(max %d)\n", d->dest, 256);
    return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  }
  // Outside BP mode a member needs both an address and a port. The shared memory key waives this
  // for RAFT only, so a LEARNER still has to give them.
  if (!bp_mode() && (d->dest_ip[0] == '\0' || d->dest_port == 0) && !(raft && shm_key())) {
    report("Current database is not in BP mode, need config ARCH_DEST_IP and ARCH_DEST_PORT in qzarch.ini, "
           "ARCH_NAME is %s\n",
           d->name);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  // The id is mandatory for RAFT, but for a LEARNER only once it has a center_id. An id left at a
  // marker above 31 fails the same comparison as one out of range.
  if ((raft || d->center_id != 0xFFFF) && d->dest_id > 31) {
    report("ARCH_DEST_ID not config or value is invalid in [%s], must between %d and %d.\n", d->name, 0, 31);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  return member_rules(d);
}

// Common part of ASYNC and SUBSCRIBE; kind only fills the messages. A timer name is required in
// either case, while check_timers decides whether that timer must also exist.
i32 check_timer_dest(const arch_dest_cfg* d, i32 check_timers, const char* kind) {
  if (d->timer_name[0] == '\0') {
    report("Archive [%s] is %s type, but not configured timer ARCH_TIMER_NAME in qzarch.ini.\n", d->name, kind);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  if (check_timers == 1 && ntimer_cfg_find_by_name(d->timer_name) == nullptr) {
    report("Archive [%s] is %s type, but timer %s not found, please check qztimer.ini configuration and TIMER_INI in "
           "qz.ini.\n",
           d->name, kind, d->timer_name);
    return EC_TIMER_NOT_EXIST;
  }
  // The limit is inclusive: 1440 passes and 1441 is refused.
  if (d->send_delay > 1440) {
    report("Archive [%s] is %s type, but ARCH_SEND_DELAY is not valid value in qzarch.ini.\n", d->name, kind);
    return EC_ARCH_SEND_DELAY_IS_INVALID;
  }
  return 0;
}

// Runs after the common checks of arch_cfg_validate and relies on them for the type range and for
// a filled sample. It may write to d, since the REALTIME and TIMELY branch replaces unset values.
i32 by_type(qzenv* env, arch_dest_cfg* d, const char* sample, i32 check_timers, i32 asm_as_dir) {
  switch (d->arch_type) {
    case ARCH_TYPE_LOCAL:
    case ARCH_TYPE_REMOTE:
      return check_local(env, d, sample, asm_as_dir);
    case ARCH_TYPE_SYNC:
      // A SYNC destination names an instance, so it gets the short instance limit and not the path
      // limit.
      if (std::strlen(d->dest) > ARCH_INST_NAME_MAX) {
        report("ARCH_DEST name %s too long(max %d)\n", d->dest, 16);
        return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
      }
      if (para(INI_ARCH_INI) != 0 && para(INI_MAL_INI) == 0 && !shm_key()) {
        report("Mal sys or Npi sys not configured, MAL_INI not configured in qz.ini or NETSVR_SHM_KEY not "
               "configured in qz.ini\n");
        return EC_MAL_SYSTEM_IS_NOT_CONFIGURED;
      }
      return inst_check(env, d);
    case ARCH_TYPE_ASYNC: {
      // Failure codes are negative, so a result below zero ends the check before the instances are
      // looked up.
      const i32 rc = check_timer_dest(d, check_timers, "ASYNC");
      return rc < 0 ? rc : inst_check(env, d);
    }
    case ARCH_TYPE_REALTIME:
    case ARCH_TYPE_TIMELY: {
      const bool timely = d->arch_type == ARCH_TYPE_TIMELY;
      // The destination's own value wins, then the global one, then the default of the type: 1 for
      // TIMELY, 0 for REALTIME. In a full validation mix_rules has already filled the global
      // value, so the type default matters only when arch_cfg_validate is called directly.
      if (d->wait_apply == 255) d->wait_apply = sys().wait_apply != 255 ? sys().wait_apply : (timely ? 1u : 0u);
      // Has to follow the line that fills wait_apply, so that a 1 inherited from the global
      // setting is refused just like one set on the destination.
      if (!timely && d->inst_count > 1 && d->wait_apply == 1) {
        report("Archive [%s] is REALTIME type, and archive dest is QZX cluster, not allowed to set ARCH_WAIT_APPLY "
               "or WAIT_APPLY to 1.\n",
               d->name);
        return EC_INVALID_INI_CONFIG_VALUE;
      }
      // Filled for these two types only. Others must keep 255, because arch_cfg_validate refuses
      // them with any other value, and a second validation would then fail.
      if (d->failover == 255) d->failover = 0;
      return inst_check(env, d);
    }
    case ARCH_TYPE_RAFT:
    case ARCH_TYPE_LEARNER:
      return check_member(d);
    case ARCH_TYPE_SUBSCRIBE: {
      if (d->dest[0] == '\0' || std::strlen(d->dest) > ARCH_DEST_MAX) {
        // The text holds a password: never shown.
        report("ARCH_DEST name %s is empty or too long(max %d)\n", "******", 256);
        return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
      }
      const i32 rc = check_timer_dest(d, check_timers, "SUBSCRIBE");
      if (rc < 0) return rc;
      // Only modes 1 and 3 are accepted; 2 lies between them but is refused.
      if (d->subscribe_mode != 1 && d->subscribe_mode != 3) {
        report("Archive [%s] is SUBSCRIBE type, but ARCH_SUBSCRIBE_MODE is not valid value in qzarch.ini.\n",
               d->name);
        return EC_INVALID_INI_CONFIG_VALUE;
      }
      if (d->threshold_per_second > 1024) {
        report("Archive [%s] is SUBSCRIBE type, but ARCH_THRESHOLD_PER_SECOND is not valid value in qzarch.ini.\n",
               d->name);
        return EC_INVALID_INI_CONFIG_VALUE;
      }
      return 0;
    }
    default:
      return 0;
  }
}

bool is_type(const arch_dest_cfg* d, std::initializer_list<u32> types) {
  for (u32 t : types)
    if (d->arch_type == t) return true;
  return false;
}

// Number of destinations for each type, indexed by the type number itself. A new type must stay
// below 10 or the array has to grow.
struct counts {
  u32 n[10] = {};
  u32 operator[](u32 t) const { return n[t]; }
};

// Judges the configuration by the counts and the global settings alone, without looking at a
// destination. The order of the rules decides which code is returned when several are broken.
// Apart from SYNC with RAFT, whose test comes early, the combinations are refused inside the
// branch of one of the types involved.
i32 mix_rules(arch_cfg_sys_t& r, const counts& c) {
  const bool no_local = c[ARCH_TYPE_LOCAL] == 0;
  // Eight are allowed; the ninth is refused.
  if (c[ARCH_TYPE_SYNC] > 8) return EC_THE_NUMBER_OF_SYNC_ARCHIVE;
  if (c[ARCH_TYPE_SYNC] > 0 && c[ARCH_TYPE_RAFT] > 0) {
    report("SYNC archive cannot exist with RAFT\n");
    return EC_SYNC_ARCHIVE_CANNOT_COEXIST_WITH_RAFT_OR;
  }
  if (r.send_policy == 1 && c[ARCH_TYPE_REMOTE] > 0) {
    report("Cannot configure ARCH_SEND_POLICY as 1 when in QZX\n");
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  if (c[ARCH_TYPE_LOCAL] > 8) return EC_THE_NUMBER_OF_LOCAL_ARCHIVE;
  // Archiving to another place builds on a local archive: the types checked in this function are
  // each refused when no LOCAL destination exists.
  if (c[ARCH_TYPE_SYNC] > 0 && no_local) return EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST;
  if (c[ARCH_TYPE_ASYNC] > 8) return EC_THE_NUMBER_OF_ASYNC_ARCHIVE;
  if (c[ARCH_TYPE_ASYNC] > 0 && no_local) return EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST;
  if (c[ARCH_TYPE_REALTIME] > 0) {
    if (c[ARCH_TYPE_REALTIME] > 8) return EC_THE_NUMBER_OF_REALTIME_ARCHIVE;
    if (no_local) return EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST;
    // Set here, ahead of the checks of single destinations, so that by_type finds a decided global
    // value to hand down.
    if (r.wait_apply == 255) r.wait_apply = 0;
    if (c[ARCH_TYPE_RAFT] > 0) {
      report("Can not configure realtime and raft arch at the same time\n");
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    // REALTIME and TIMELY exclude each other, which is why the TIMELY rules can sit in the else
    // branch: they are reached only when there is no REALTIME destination.
    if (c[ARCH_TYPE_TIMELY] > 0) return EC_CAN_NOT_CONFIG_REALTIME_ARCH_AND_TIMELY;
  } else if (c[ARCH_TYPE_TIMELY] > 0) {
    if (c[ARCH_TYPE_TIMELY] > 8) return EC_THE_NUMBER_OF_TIMELY_ARCHIVE;
    if (no_local) return EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST;
    if (r.wait_apply == 255) r.wait_apply = 1;
    if (c[ARCH_TYPE_RAFT] > 0) {
      report("Can not configure timely and raft arch at the same time\n");
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    if (r.send_policy == 1) {
      report("Can not configure ARCH_SEND_POLICY as 1 for timely archive\n");
      return EC_INVALID_INI_CONFIG_VALUE;
    }
  }
  if (c[ARCH_TYPE_REMOTE] > 0) {
    if (c[ARCH_TYPE_REMOTE] > 7) return EC_THE_NUMBER_OF_REMOTE_ARCHIVE;
    if (no_local) return EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST;
    if (c[ARCH_TYPE_RAFT] > 0) {
      report("Can not configure remote and raft arch at the same time\n");
      return EC_INVALID_INI_CONFIG_VALUE;
    }
  }
  if (c[ARCH_TYPE_RAFT] > 0) {
    if (no_local) return EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST;
    // This is the node's own address, needed under the same conditions as the address of a RAFT
    // member in check_member.
    if (!bp_mode() && (r.xmal_ip[0] == '\0' || r.xmal_port == 0) && !shm_key()) {
      report("Current database is not in BP mode, need config XMAL_IP and XMAL_PORT in qzarch.ini!\n");
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    if (r.xmal_hb_interval == NOT_SET32) {
      report("Please check XMAL_HB_INTERVAL[%d] value, must be configured between %d and %d!\n",
             static_cast<i32>(r.xmal_hb_interval), 0, 600);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    if (r.raft_hb_interval == 0) {
      report("Please check RAFT_HB_INTERVAL[%d] value, must be configured between %d and %d!\n",
             static_cast<i32>(r.raft_hb_interval), 5, 1800);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    // Loaded once into a local, so the tests and the messages below all speak of the same value
    // even if another thread stores a new one meanwhile.
    const u32 vote = __atomic_load_n(&r.raft_vote_interval, __ATOMIC_ACQUIRE);
    if (vote == NOT_SET32) {
      report("Please check RAFT_VOTE_INTERVAL value, must be configured between %d and %d and must be at least twice "
             "as large as the RAFT_HB_INTERVAL value!\n",
             10, 3600000);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    // Zero is exempt. The product is taken in 64 bits, since doubling a large interval could wrap
    // in 32 bits and let a short vote interval pass. With a heartbeat of 100, a vote interval of
    // 199 is refused and 200 passes.
    if (vote != 0 && static_cast<u64>(vote) < 2ull * r.raft_hb_interval) {
      aq_fprintf_inner(stderr,
                       "Please check RAFT_VOTE_INTERVAL[%d] and RAFT_HB_INTERVAL[%d] value, the RAFT_VOTE_INTERVAL "
                       "value must be at least twice as large as the RAFT_HB_INTERVAL value!\n",
                       static_cast<i32>(vote), static_cast<i32>(r.raft_hb_interval));
      // Written as two calls instead of through report because the log text has no line break at
      // its end.
      elog_report_ex(EL_ERROR,
                     "Please check RAFT_VOTE_INTERVAL[%d] and RAFT_HB_INTERVAL[%d] value, the RAFT_VOTE_INTERVAL "
                     "value must be at least twice as large as the RAFT_HB_INTERVAL value!",
                     static_cast<i32>(vote), static_cast<i32>(r.raft_hb_interval));
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    if (r.raft_self_id == 0xFFFF) {
      report("Please check RAFT_SELF_ID[%d] value, must be configured between %d and %d!\n",
             static_cast<i32>(r.raft_self_id), 0, 31);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
  }
  if (c[ARCH_TYPE_LEARNER] > 0) {
    if (c[ARCH_TYPE_LEARNER] > 9) {
      aq_fprintf_inner(stderr, "The number of LEARNER archive configurations cannot be more than 9.\n");
      elog_report_ex(EL_ERROR, "The number of LEARNER archive configurations cannot be more than 9\n");
      return EC_THE_NUMBER_OF_LEARNER_ARCHIVE;
    }
    if (no_local) return EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST;
  }
  if (c[ARCH_TYPE_SUBSCRIBE] > 0) {
    // The loop covers the types numbered from REALTIME to LEARNER, so the rule depends on the
    // order of the type constants. A type added within that range is excluded from SUBSCRIBE
    // without further change.
    for (u32 t = ARCH_TYPE_REALTIME; t <= ARCH_TYPE_LEARNER; t++)
      if (c[t] > 0) return EC_SUBSCRIBE_ARCHIVE_CAN_ONLY_COEXIST_WITH;
    if (no_local) return EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST;
    if (c[ARCH_TYPE_SUBSCRIBE] > 1) return EC_THE_NUMBER_OF_SUBSCRIBE_ARCHIVE;
  }
  return 0;
}

// Takes the RAFT and LEARNER destinations in list order. Each pair is compared once, since j
// starts after i, and every member is then compared with the node itself.
i32 member_pairs(arch_cfg_sys_t& r, arch_dest_cfg* const* m, u32 n) {
  // Where addresses are not required they may be left empty. Comparing them would then make two
  // members without an address look like duplicates.
  const bool addr_rule = !bp_mode() && !shm_key();
  for (u32 i = 0; i < n; i++) {
    for (u32 j = i + 1; j < n; j++) {
      if (strcasecmp(m[i]->dest, m[j]->dest) == 0) {
        report("Config error,has same ARCH_DEST name %s\n", m[i]->dest);
        return EC_INVALID_INI_CONFIG_VALUE;
      }
      // Only the combination counts: two members may share an IP as long as their ports differ.
      if (addr_rule && strcasecmp(m[i]->dest_ip, m[j]->dest_ip) == 0 && m[i]->dest_port == m[j]->dest_port) {
        report("Config error, has same ARCH_DEST_IP(%s) and ARCH_DEST_PORT(%d)\n", m[i]->dest_ip, m[i]->dest_port);
        return EC_INVALID_INI_CONFIG_VALUE;
      }
      if (m[i]->dest_id == m[j]->dest_id) {
        report("Config error, has same ARCH_DEST_ID(%d)\n", m[i]->dest_id);
        return EC_INVALID_INI_CONFIG_VALUE;
      }
    }
    if (addr_rule && strcasecmp(r.xmal_ip, m[i]->dest_ip) == 0 && r.xmal_port == m[i]->dest_port) {
      report("Config error, has same XMAL_IP(%s)/XMAL_PORT(%d) with ARCH_DEST_IP(%s)/ARCH_DEST_PORT(%d)\n", r.xmal_ip,
             r.xmal_port, m[i]->dest_ip, m[i]->dest_port);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    // Ids must be unique across the group with this node included, so the node's own id is tested
    // against each member too.
    if (r.raft_self_id == m[i]->dest_id) {
      report("Config error, has same ARCH_DEST_ID(%d)\n", static_cast<i32>(r.raft_self_id));
      return EC_INVALID_INI_CONFIG_VALUE;
    }
  }
  return 0;
}

// The caller must hold the archive lock, because the list is walked several times and defaults are
// written into it. The mix comes first since it settles the global wait_apply, then each
// destination, then the pairs, which need all members collected.
i32 validate_low(qzenv* env, arch_cfg_sys_t& r, i32 check_timers, i32 asm_as_dir) {
  counts c;
  // A type number above the last known one is not counted, which keeps the index inside the array.
  // arch_cfg_validate refuses such an entry later.
  for (const arch_dest_cfg* d = r.dest_first; d != nullptr; d = d->next)
    if (d->arch_type <= ARCH_TYPE_SUBSCRIBE) c.n[d->arch_type]++;
  i32 rc = mix_rules(r, c);
  if (rc < 0) return rc;
  arch_dest_cfg* members[64];
  u32 n_members = 0;
  bool non_local = false;
  bool first_local_seen = false;
  const bool dpc = is_dpc_sys() == 1;
  for (arch_dest_cfg* d = r.dest_first; d != nullptr; d = d->next) {
    rc = arch_cfg_validate(env, d, check_timers, asm_as_dir);
    if (rc < 0) return rc;
    // The test for an empty dest is needed because a destination with more than one instance may
    // leave it empty.
    if (d->dest[0] != '\0' && strcasecmp(d->dest, ini_get_instance_name()) == 0) {
      report("Config error in [%s], ARCH_DEST cannot be self instance.\n", d->name);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
    // The range takes in the types that involve other instances. Finding one turns on the
    // comparison with the MAL sites at the end.
    if (d->arch_type >= ARCH_TYPE_REALTIME && d->arch_type <= ARCH_TYPE_LEARNER) {
      if (para(INI_MPP_INI) == 1 && is_type(d, {ARCH_TYPE_TIMELY, ARCH_TYPE_REMOTE}))
        return EC_CAN_NOT_CONFIGURE_TIMELY_OR_REMOTE;
      non_local = true;
    }
    if (is_type(d, {ARCH_TYPE_LOCAL, ARCH_TYPE_REMOTE})) {
      // Only later entries are scanned, so each pair is compared once. Paths are compared with
      // case and across LOCAL and REMOTE, as two archives must not share a directory. Instance
      // names are compared without case, and only between two REMOTE entries.
      for (const arch_dest_cfg* e = d->next; e != nullptr; e = e->next) {
        if (!is_type(e, {ARCH_TYPE_LOCAL, ARCH_TYPE_REMOTE})) continue;
        if (std::strcmp(d->dest, e->dest) == 0 ||
            (d->arch_type == ARCH_TYPE_REMOTE && e->arch_type == ARCH_TYPE_REMOTE &&
             strcasecmp(d->timer_name, e->timer_name) == 0))
          return EC_DUPLICATE_ARCHIVE_DESTINATION;
      }
    }
    if (is_type(d, {ARCH_TYPE_RAFT, ARCH_TYPE_LEARNER})) {
      // The bound loses no conflict. At most 9 of the first 64 members can be LEARNER, so at least
      // 55 are RAFT with ids from 0 to 31, and member_pairs is certain to find a repeated id.
      if (n_members < 64) members[n_members++] = d;
      if (dpc && (d->center_id != 0xFFFF || d->district_id != NOT_SET32 || d->vote_priority != NOT_SET32 ||
                  d->center_commit != NOT_SET32)) {
        aq_fprintf_inner(stderr, "Config error, cannot configure "
                                 "ARCH_DISTRICT_ID/ARCH_CENTER_ID/ARCH_CENTER_COMMIT/ARCH_VOTE_PRIORITY in DPC.\n");
        return EC_INVALID_INI_CONFIG_VALUE;
      }
    }
    // Only the first LOCAL destination in the list is looked at, and a hang_flag other than 1 is
    // reported without failing the validation.
    if (d->arch_type == ARCH_TYPE_LOCAL && !first_local_seen) {
      first_local_seen = true;
      if (d->hang_flag != 1) elog_st_report(140, 2, d->name, static_cast<i32>(d->hang_flag));
    }
    // Relies on arch_cfg_validate having replaced 255 above, so wait_apply is the effective value
    // here, inherited or not.
    if (c[ARCH_TYPE_REMOTE] > 0 && d->arch_type == ARCH_TYPE_REALTIME && d->wait_apply == 1) {
      report("Archive [%s] is REALTIME type, and self is QZX cluster, not allowed to set ARCH_WAIT_APPLY or "
             "WAIT_APPLY to 1.\n",
             d->name);
      return EC_INVALID_INI_CONFIG_VALUE;
    }
  }
  rc = member_pairs(r, members, n_members);
  if (rc < 0) return rc;
  // The result is dropped on purpose of the flow: this step only logs, and nothing it finds stops
  // the configuration from being accepted.
  if (non_local && (arch_cfg_get_raft_cnt() & 0xFFFFu) == 0 && !shm_key()) mal_cfg_inst_check_in_arch(env);
  if (dpc && (r.self_center_id != 0xFFFF || r.self_district_id != NOT_SET32 || r.self_vote_priority != NOT_SET32 ||
              r.self_center_commit != NOT_SET32)) {
    aq_fprintf_inner(stderr, "Config error, cannot configure "
                             "SELF_DISTRICT_ID/SELF_CENTER_ID/SELF_CENTER_COMMIT/SELF_VOTE_PRIORITY in DPC.\n");
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  // Reached with 255 only when there is no REALTIME or TIMELY destination. After a successful
  // validation the global value is therefore always decided.
  if (r.wait_apply == 255) r.wait_apply = 0;
  return 0;
}

}  // namespace

// Applies the rules that hold across types, then hands over to by_type. A null destination counts
// as valid. No lock is taken here, although by_type reads the shared global settings and may write
// to d.
QZ_API i32 arch_cfg_validate(struct qzenv* env, arch_dest_cfg* d, i32 check_timers, i32 asm_as_dir) {
  if (d == nullptr) return 0;
  const u32 type = d->arch_type;
  // With two or more instances the targets come from inst_names, so dest may be empty; otherwise
  // it is the only target and must be set.
  if (d->dest[0] == '\0' && d->inst_count <= 1) {
    const char* what = type == ARCH_TYPE_REMOTE ? "ARCH_INCOMING_PATH" : "ARCH_DEST";
    aq_fprintf_inner(stderr, "%s not configured in archive %s.\n", what, d->name);
    elog_report_ex(EL_ERROR, "%s not configured in archive %s", what, d->name);
    return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  }
  // Stays empty for types that do not write to a path; by_type passes it on only for LOCAL and
  // REMOTE.
  char sample[1024] = "";
  if (type == ARCH_TYPE_LOCAL || type == ARCH_TYPE_REMOTE) {
    sample_name(d, sample, sizeof sample);
    // The limit applies to the complete file name, not just the directory, so a dest that fits by
    // itself can still fail here once the name and stamp are added.
    if (std::strlen(sample) > ARCH_DEST_MAX) {
      report("ARCH_DEST name %s too long(max %d)\n", d->dest, 256);
      return EC_THE_LENGTH_OF_ARCHIVE_DESTINATION_IS_TOO;
    }
    if (is_valid_pathname(sample, 1) != 1) {
      report("ARCH_DEST name %s too long(max %d)\n", d->dest, 256);
      return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
    }
    if (os_file_path_is_dfs(d->dest) == 1) {
      report("DFS path is not supported for ARCH_DEST(%s)\n", d->dest);
      return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
    }
  }
  // For this field 0 means not set, while failover below uses 255, since 0 is a real choice there.
  if (type != ARCH_TYPE_ASYNC && type != ARCH_TYPE_SUBSCRIBE && d->send_delay != 0) {
    report("ARCH_SEND_DELAY is only supported for async archive type\n");
    return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  }
  if (type != ARCH_TYPE_REALTIME && type != ARCH_TYPE_TIMELY && d->failover != 255) {
    report("Only realtime or timely archive can configure ARCH_FAILOVER\n");
    return EC_INVALID_INI_CONFIG_PARAMETER;
  }
  if (!is_type(d, {ARCH_TYPE_REALTIME, ARCH_TYPE_TIMELY, ARCH_TYPE_SYNC, ARCH_TYPE_ASYNC, ARCH_TYPE_RAFT}) &&
      d->standby_apply != 0) {
    report("Only realtime/timely/sync/async/raft archive can configure ARCH_STANDBY_APPLY\n");
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  if (type < 1 || type > ARCH_TYPE_SUBSCRIBE) {
    report("Invalid ARCH_TYPE in archive %s ", d->name);
    return EC_INVALID_ARCHIVE_CONFIG_TYPE;
  }
  return by_type(env, d, sample, check_timers, asm_as_dir);
}

// With ARCH_INI off there is nothing to check and the call succeeds. Otherwise the first instance
// that fails ends the check.
QZ_API i32 arch_cfg_inst_check_in_mal(struct qzenv* env, arch_dest_cfg* d, u32 type) {
  (void)env;
  if (para(INI_ARCH_INI) == 0) return 0;
  if (para(INI_MAL_INI) == 0) {
    report("Mal sys not configured, please check MAL_INI in qz.ini\n");
    return EC_MAL_SYSTEM_IS_NOT_CONFIGURED;
  }
  // The second bound keeps the index within inst_names even if inst_count is larger than the
  // array.
  for (u32 i = 0; i < d->inst_count && i < ARCH_INST_MAX; i++) {
    const mal_cfg* site = mal_cfg_get_by_inst_name(d->inst_names[i]);
    if (site == nullptr) {
      report("Instance %s cannot find in qzmal.ini\n", d->inst_names[i]);
      return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
    }
    // For a TIMELY destination a known name is not enough: the site must also give the host and
    // port of the instance.
    if (type == ARCH_TYPE_TIMELY && (site->mal_inst_host[0] == '\0' || site->mal_inst_port == 0)) {
      report("Timely arch %s has not configured MAL_INST_HOST or MAL_INST_PORT in qzmal.ini\n", d->inst_names[i]);
      return EC_MAL_SYSTEM_IS_NOT_CONFIGURED;
    }
  }
  return 0;
}

QZ_API i32 arch_cfg_inst_check_in_netsvr(struct qzenv* env, arch_dest_cfg* d) {
  (void)env;
  if (para(INI_ARCH_INI) == 0) return 0;
  // Checked before the loop so that an uninitialized network configuration gets its own code and
  // is not mistaken for an unknown instance.
  if (netsvr_cfg_sys_inited() != 1) {
    report("Netsvr cfg sys not inited\n");
    return EC_NETWORK_CONFIG_NOT_INITIALIZED;
  }
  for (u32 i = 0; i < d->inst_count && i < ARCH_INST_MAX; i++) {
    if (netusr_cfg_find_id_by_name(d->inst_names[i], nullptr) == NETSVR_ID_NONE) {
      report("Instance %s cannot find on netsvr\n", d->inst_names[i]);
      return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
    }
  }
  return 0;
}

// Returns 1 for a usable path and 0 otherwise, unlike the validators, where 0 is success. A
// missing directory is created, so a successful call can change the disk.
QZ_API i32 arch_cfg_check_local_path_validate(const char* path, i32 asm_as_dir) {
  if (path == nullptr || std::strlen(path) > ARCH_DEST_MAX) return 0;
  // With asm_as_dir 0, a path that begins with a plus sign is accepted as it is, before the tests
  // that treat it as an ordinary directory.
  if (asm_as_dir == 0 && path[0] == '+') return 1;
  if (ini_path_is_os_tmpdir(path, 0) == 1) {
    aq_fprintf_inner(stderr, "arch_cfg_check_local_path_validate is tmp directory[%s]\n", path);
    return 0;
  }
  if (os_dir_is_exist(path) == 1) return 1;
  return os_dir_create(path) == 1 ? 1 : 0;
}

// Proves that the directory can be written by creating a small file in it, since existence says
// nothing about privilege. Returns 1 or 0 like the path check it calls first.
QZ_API i32 arch_cfg_local_dest_check(struct qzenv* env, const char* path, i32 asm_as_dir) {
  if (path == nullptr || path[0] == '\0') return 0;
  if (arch_cfg_check_local_path_validate(path, asm_as_dir) != 1) return 0;
  if (path[0] == '+' && asm_as_dir == 0) return 1;
  // The probe's number: fixed for the process.
  static const u32 probe_id = static_cast<u32>(getpid());
  // Up to 31 tries with a pause before each one but the first, so a passing failure does not
  // condemn the directory. A lasting one costs all 30 pauses.
  for (u32 attempt = 0; attempt < 31; attempt++) {
    if (attempt > 0) os_thread_sleep_low(100);
    // The path has at most ARCH_DEST_MAX characters by now. The rest needs at most 34 more plus
    // the terminator, which fits in the extra 64.
    char probe[ARCH_DEST_MAX + 64];
    // The process number keeps processes that probe the same directory apart, and the tick count
    // varies the name between tries.
    std::snprintf(probe, sizeof probe, "%s%s.ARCHIVE_%x_%d.DAT", path, "/", probe_id,
                  static_cast<i32>(qz_get_tick_count()));
    const os_handle h = os_file_create_with_init(env, probe, 4096, 0, 0);
    if (h == OS_HANDLE_INVALID) continue;
    os_file_close(h);
    os_file_delete(probe);
    return 1;
  }
  return 0;
}

// Looks from the MAL side: each site other than this instance should appear as an archive
// destination. A site that does not is only logged as a warning, and the result is still 0.
QZ_API i32 mal_cfg_inst_check_in_arch(struct qzenv* env) {
  (void)env;
  if (para(INI_ARCH_INI) == 0) return 0;
  if (para(INI_MAL_INI) == 0) {
    report("Mal sys not configured, please check MAL_INI in qz.ini\n");
    return EC_MAL_SYSTEM_IS_NOT_CONFIGURED;
  }
  // The MAL configuration stays entered for the whole walk. The loop must not return early, or the
  // matching exit below would be skipped.
  mal_cfg_sys_enter();
  const mal_cfg_sys_t* m = mal_cfg_sys_get();
  for (u32 i = 0; m != nullptr && i < m->n_site; i++) {
    const char* inst = m->sites[i].mal_inst_name;
    if (strcasecmp(inst, ini_get_instance_name()) == 0) continue;
    // When this runs from arch_cfg_sys_validate, the archive lock is already held by that caller.
    if (arch_cfg_find_by_dest_low_without_enter(nullptr, inst) != nullptr) continue;
    elog_report_ex(EL_WARNING,
                   "Instance(%s) not configured in local qzarch.ini, if it is not in data watch system, you can "
                   "ignore this warning info!",
                   inst);
  }
  mal_cfg_sys_exit();
  return 0;
}

// SYNC is refused in mode 2 unless a REALTIME or TIMELY destination exists beside it. With one, or
// in another mode, the check passes.
QZ_API i32 arch_cfg_sys_check_low(i32 db_mode) {
  const bool sync = arch_cfg_get_sync_cnt() > 0;
  const bool rt = arch_cfg_get_realtime_cnt() > 0 || arch_cfg_get_timely_cnt() > 0;
  if (sync && !rt && db_mode == 2) {
    report("Can not configure sync arch on SYNC or ASYNC standby database\n");
    return EC_INVALID_ARCHIVE_CONFIG_TYPE;
  }
  return 0;
}

// Returns 1 or 0. Without a destination whose standby_apply is 1 the answer is 0 whatever the
// flag.
QZ_API i32 arch_cfg_check_standby_wait(i32 flag) {
  arch::lock lk;
  bool any = false;
  for (const arch_dest_cfg* d = sys().dest_first; d != nullptr && !any; d = d->next) any = d->standby_apply == 1;
  if (!any) return 0;
  if (flag == 1) return 1;
  // With a flag other than 1 the answer is 1 only if ASYNC destinations exist and neither REALTIME
  // nor TIMELY does. One REALTIME beside two ASYNC gives 0.
  return arch_cfg_get_realtime_cnt() == 0 && arch_cfg_get_timely_cnt() == 0 && arch_cfg_get_async_cnt() > 0 ? 1 : 0;
}

// Holds the lock over the whole validation, so the list stays the same between the counting, the
// checks and the defaults written back.
QZ_API i32 arch_cfg_sys_validate(struct qzenv* env, i32 check_timers, i32 asm_as_dir) {
  arch::lock lk;
  return validate_low(env, sys(), check_timers, asm_as_dir);
}

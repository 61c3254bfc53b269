// Run-time changes of the archive configuration: the statement text of
// KEY=value items parsed into a destination record, the check of a record
// that replaces a destination, the additions of each type with the limits
// of the whole configuration, removal, and the change-in-progress flags.
// Every addition and removal rewrites qzarch.ini under the mutex.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/arch/arch_cfg.h"
#include "cfg_dll/cluster/cl_util.h"
#include "os/os_mem.h"
#include "qz/dbcfg.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mal.h"

namespace {

using arch::sys;

// With 8 destinations of a type listed, 8 > 7 refuses a ninth. The remote type is tested against
// MAX_EACH - 1, so it stops one earlier, at 7.
constexpr u32 MAX_EACH = 7;  // a count above this is one too many to add another

u32 count(u32 type) { return arch_cfg_get_cnt_by_type(type); }
// The range test works on the numeric type codes, so the result depends on the order in which the
// ARCH_TYPE_ constants are numbered. A new type placed between two existing ones changes what a
// caller's range covers.
bool has_type(u32 lo, u32 hi) {
  for (const arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next)
    if (d->arch_type >= lo && d->arch_type <= hi) return true;
  return false;
}
i32 para(u32 index) { return cl::para_int(nullptr, index); }

// Moves the caller's pointer past the leading blanks and writes NULs over the trailing ones, so
// the buffer must be writable and the caller must go on with the moved pointer. Tabs are not
// blanks here. A text of blanks alone ends up empty.
void trim_blanks(char*& begin) {
  while (*begin == ' ') begin++;
  size_t n = std::strlen(begin);
  while (n > 0 && begin[n - 1] == ' ') begin[--n] = '\0';
}

// A number of a statement item.  With the '+' rule a leading '+' is
// skipped and a '-' refused; without it either sign makes no number.  A
// number past 64 bits is kept as the largest value, which every caller
// refuses as out of range.
bool number(char* value, bool plus_rule, u64* out) {
  // One '+' is skipped at most: "+5" gives 5, while "++5" still starts with a sign at the next
  // test and is refused.
  if (plus_rule && value[0] == '+') value++;
  if (value[0] == '+' || value[0] == '-' || ini_is_integer(value) != 1) return false;
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would be taken for an overflow of this one.
  errno = 0;
  // Base 0 makes strtoull read a 0x prefix as hexadecimal and a leading 0 as octal, as far as
  // ini_is_integer lets such a text through.
  const unsigned long long v = std::strtoull(value, nullptr, 0);
  *out = errno == ERANGE ? ~0ull : v;
  return true;
}

// The caller's output places, passed together and owned by the caller. The key bits are OR-ed in
// item by item, so they tell later which items the statement held, even where the value given was
// 0.
struct parse_out {
  arch_dest_cfg* rec;
  char* dest;
  u16* keys;
  u32* vote;
};

// One KEY=value item: 0 or a code.
i32 parse_item(parse_out& o, const char* key, char* value) {
  arch_dest_cfg* r = o.rec;
  u64 v = 0;
  // Leaves its result in v, which the range check further down reads. The sign rule comes from the
  // row of the key.
  const auto num = [&](bool plus_rule) { return number(value, plus_rule, &v); };
  // A TYPE item replaces a type that an earlier subscribe key put in by default, so the explicit
  // type wins wherever it stands in the text. It sets no key bit.
  if (strcasecmp(key, "TYPE") == 0) {
    static const struct {
      const char* text;
      u16 type;
    } TYPES[] = {{"REALTIME", ARCH_TYPE_REALTIME}, {"ASYNC", ARCH_TYPE_ASYNC}, {"SYNC", ARCH_TYPE_SYNC},
                 {"LOCAL", ARCH_TYPE_LOCAL},       {"TIMELY", ARCH_TYPE_TIMELY}, {"REMOTE", ARCH_TYPE_REMOTE},
                 {"RAFT", ARCH_TYPE_RAFT},         {"LEARNER", ARCH_TYPE_LEARNER}, {"SUBSCRIBE", ARCH_TYPE_SUBSCRIBE}};
    for (const auto& t : TYPES)
      if (strcasecmp(value, t.text) == 0) {
        r->arch_type = t.type;
        return 0;
      }
    return EC_INVALID_ARCHIVE_CONFIG_TYPE;
  }
  // Shares the timer_name field with ARCH_TIMER_NAME, because in a parsed record a remote
  // destination keeps its incoming path there. If a text has both items, the later one stays.
  if (strcasecmp(key, "INCOMING_PATH") == 0) {
    if (std::strlen(value) > ARCH_DEST_MAX) return EC_THE_LENGTH_OF_ARCHIVE_DESTINATION_IS_TOO;
    std::strcpy(r->timer_name, value);
    *o.keys |= 0x0100;
    return 0;
  }
  if (strcasecmp(key, "ARCH_TIMER_NAME") == 0) {
    if (std::strlen(value) > 127) return EC_TIMER_NAME_SPECIFIED_IS_TOO_LONG;
    std::strcpy(r->timer_name, value);
    *o.keys |= 0x0100;
    return 0;
  }
  if (strcasecmp(key, "HANG_FLAG") == 0) {
    // Takes one digit after an optional '+': "+1" gives 1, while "10" fails because a second
    // character follows the digit.
    const char* p = value[0] == '+' ? value + 1 : value;
    if (p[0] < '0' || p[0] > '9' || p[1] != '\0') return EC_THE_ARCHIVE_CONFIG_VALUE_OF_HANG_FLAG_IS;
    r->hang_flag = static_cast<u16>(p[0] - '0');
    *o.keys |= 0x0100;
    return 0;
  }
  if (strcasecmp(key, "ARCH_DEST_IP") == 0) {
    if (std::strlen(value) > ARCH_IP_MAX) return EC_THE_IP_FOR_XMAL_OF_THE_ARCHIVE_DEST_IS;
    std::strcpy(r->dest_ip, value);
    return 0;
  }
  // Numbers stored into a field: each must fit it, never narrowed.
  struct num_key {
    // One row per numeric key. lo and hi are both inclusive, range_code is returned for a number
    // outside them, and bit is OR-ed into the key bits, 0 for a key that leaves no trace there.
    const char* key;
    bool plus_rule;
    u64 lo, hi;
    i32 range_code;
    u16 bit;
  };
  // The position of a row is its case number in the switch below, so a row put in the middle means
  // renumbering the cases after it. The last row, 15, is handled by the default case.
  static const num_key NUM_KEYS[] = {
      {"FILE_SIZE", true, 0, 0xFFFF, EC_INVALID_ARGUMENT_VALUE, 0x0001},
      {"SPACE_LIMIT", true, 0, 0xFFFFFFFFu, EC_INVALID_ARGUMENT_VALUE, 0x0002},
      {"ARCH_RECOVER_TIME", true, 1, 86400, EC_INVALID_ARGUMENT_VALUE, 0x0008},
      {"ARCH_FLUSH_BUF_SIZE", true, 0, 0xFFFFFFFFu, EC_INVALID_ARGUMENT_VALUE, 0x0100},
      {"ARCH_SEND_DELAY", true, 0, 0xFFFF, EC_INVALID_ARGUMENT_VALUE, 0x0080},
      {"RAFT_VOTE_INTERVAL", false, 0, 3600000, EC_INVALID_ARGUMENT_VALUE, 0x0004},
      {"WAIT_APPLY", false, 0, 1, EC_INVALID_ARGUMENT_VALUE, 0x0100},
      {"ARCH_FAILOVER", false, 0, 1, EC_INVALID_ARGUMENT_VALUE, 0x0010},
      {"ARCH_SUBSCRIBE_MODE", true, 0, 0xFFFF, EC_INVALID_ARGUMENT_VALUE, 0x0020},
      {"ARCH_THRESHOLD_PER_SECOND", true, 0, 0xFFFF, EC_INVALID_ARGUMENT_VALUE, 0x0040},
      {"ARCH_DEST_PORT", false, 0, 65534, EC_INVALID_PORT, 0},
      {"ARCH_DEST_ID", false, 0, 31, EC_INVALID_ARGUMENT_VALUE, 0},
      {"ARCH_DISTRICT_ID", false, 0, 18, EC_INVALID_ARGUMENT_VALUE, 0},
      {"ARCH_CENTER_ID", false, 0, 18, EC_INVALID_ARGUMENT_VALUE, 0},
      {"ARCH_CENTER_COMMIT", false, 0, 1, EC_INVALID_ARGUMENT_VALUE, 0},
      {"ARCH_VOTE_PRIORITY", false, 0, 18, EC_INVALID_ARGUMENT_VALUE, 0},
  };
  const num_key* k = nullptr;
  for (const auto& row : NUM_KEYS)
    if (strcasecmp(key, row.key) == 0) k = &row;
  if (k == nullptr) return EC_INVALID_ATTRIBUTE_OF_ARCHIVE_CONFIG;
  // A text that makes no number gets the attribute value code, and a number outside the range gets
  // the code of its row. ARCH_DEST_PORT=abc and ARCH_DEST_PORT=70000 therefore fail with different
  // codes.
  if (!num(k->plus_rule)) return EC_INVALID_ATTRIBUTE_VALUE_OF_ARCHIVE;
  if (v < k->lo || v > k->hi) return k->range_code;
  // No hi in the table is above 0xFFFFFFFF, so the cast loses nothing after the range check. The
  // casts to u16 below rely in the same way on the hi of their rows.
  const u32 u = static_cast<u32>(v);
  switch (k - NUM_KEYS) {
    case 0: r->file_size = u; break;
    case 1: r->space_limit = u; break;
    case 2: r->recover_time_cfg = r->recover_time = u; break;
    case 3: r->flush_buf_size = u; break;
    case 4: r->send_delay = u; break;
    case 5:
      // 0 passes as it is. Other values must be at least 10 and at least twice the heartbeat
      // interval: with a heartbeat of 500, 999 is refused and 1000 accepted. The product is made
      // in 64 bits so that a large interval cannot wrap. The value goes to the caller's vote place
      // and not into the record.
      if (u != 0 && (u < 10 || u < 2 * static_cast<u64>(arch_cfg_sys_get_raft_hb_interval())))
        return EC_INVALID_ARGUMENT_VALUE;
      *o.vote = u;
      break;
    case 6: r->wait_apply = u; break;
    case 7: r->failover = u; break;
    case 8:
    case 9:
      if (k - NUM_KEYS == 8)
        r->subscribe_mode = u;
      else
        r->threshold_per_second = u;
      // Either subscribe key implies the type when none has been given so far. A type already set
      // by an earlier item is kept.
      if (r->arch_type == ARCH_TYPE_NONE) r->arch_type = ARCH_TYPE_SUBSCRIBE;
      break;
    case 10: r->dest_port = static_cast<u16>(u); break;
    case 11: r->dest_id = static_cast<u16>(u); break;
    case 12: r->district_id = u; break;
    case 13: r->center_id = static_cast<u16>(u); break;
    case 14: r->center_commit = u; break;
    default: r->vote_priority = u; break;
  }
  *o.keys |= k->bit;
  return 0;
}

// The items of a text: 0, a code, or the DEST code that ends the parse at
// once (*early set).
i32 parse_items(parse_out& o, char* text, bool* early) {
  // Cuts the text in place, writing NULs over separators and trailing blanks, so the text cannot
  // be parsed a second time. Items stored before a failing one stay in the record, and a caller
  // that gets a code must not use the record as complete.
  char* p = text;
  for (;;) {
    char* comma = std::strchr(p, ',');
    char* eq = std::strchr(p, '=');
    // An '=' behind the next comma belongs to a later item, so the current one has none. The same
    // test refuses a trailing comma: after "TYPE=LOCAL," the rest is empty and has no '='. The
    // first '=' splits the item, so "DEST=a=b" gives the value "a=b", but a value cannot hold a
    // comma.
    if (eq == nullptr || (comma != nullptr && eq > comma)) return EC_INVALID_ARCHIVE_CONFIG_INFORMATION;
    *eq = '\0';
    if (comma != nullptr) *comma = '\0';
    char* key = p;
    char* value = eq + 1;
    trim_blanks(key);
    trim_blanks(value);
    if (key[0] == '\0' || value[0] == '\0') return EC_INVALID_ARCHIVE_CONFIG_INFORMATION;
    if (strcasecmp(key, "DEST") == 0) {
      const size_t n = std::strlen(value);
      // The bound is checked before the copy because the caller's buffer must take
      // ARCH_SQL_DEST_MAX characters and the NUL. DEST goes to that buffer and not to rec->dest,
      // since the statement limit differs from the record's.
      if (n > ARCH_SQL_DEST_MAX) {
        *early = true;
        return EC_THE_LENGTH_OF_ARCHIVE_DESTINATION_IS_TOO;
      }
      std::memcpy(o.dest, value, n + 1);
    } else {
      const i32 rc = parse_item(o, key, value);
      if (rc < 0) return rc;
    }
    if (comma == nullptr) return 0;
    p = comma + 1;
  }
}

// The format is used twice, for stderr and for the log, and must take exactly one string.
void say(const char* fmt, const char* name) {
  aq_fprintf_inner(stderr, fmt, name);
  elog_report_ex(EL_ERROR, fmt, name);
}

// A remote instance must be a MAL site of a started MAL system.
i32 remote_in_mal(const arch_dest_cfg* e) {
  // A listed remote destination holds the instance name in timer_name and the incoming path in
  // dest, as arch_cfg_add_remote stores them. For the other types the instance is in dest.
  const char* inst = e->arch_type == ARCH_TYPE_REMOTE ? e->timer_name : e->dest;
  if (para(INI_MAL_INI) == 0 || mal_cfg_get_seqno_by_inst_name(inst) < 0) return EC_MAL_SYSTEM_IS_NOT_CONFIGURED;
  return 0;
}

// A space limit of 0 passes without a check; otherwise 1024 to 2147483647 is accepted, both ends
// included. A file size of 0 has no such exception and must be 64 to 2048.
i32 size_rules(const arch_dest_cfg* n) {
  if (n->space_limit != 0 && (n->space_limit < 1024 || n->space_limit > 2147483647u))
    return EC_THE_ARCHIVE_CONFIG_VALUE_OF_SPACE_LIMIT;
  if (n->file_size < 64 || n->file_size > 2048) return EC_THE_ARCHIVE_CONFIG_VALUE_OF_FILE_SIZE_IS;
  return 0;
}

// Checks the instances of the existing destination e, not of the new record, since a change leaves
// them as they are. With INI_ARCH_INI at 0 nothing is checked. With a shared memory key set,
// netsvr_first sends the check to the netsvr and skip_on_shm drops it; with neither flag the MAL
// check is made regardless of the key.
i32 instance_rules(qzenv* env, arch_dest_cfg* e, u32 type, bool netsvr_first, bool skip_on_shm) {
  if (para(INI_ARCH_INI) == 0) return 0;
  if (e->arch_type == ARCH_TYPE_REMOTE) return remote_in_mal(e);
  const bool shm = para(INI_NETSVR_SHM_KEY) != 0;
  if (netsvr_first && shm) return arch_cfg_inst_check_in_netsvr(env, e);
  if (skip_on_shm && shm) return 0;
  const i32 rc = arch_cfg_inst_check_in_mal(env, e, type);
  // A positive result of the MAL check is turned into 0, so callers see 0 or a negative code from
  // this path.
  return rc < 0 ? rc : 0;
}

i32 timer_rule(arch_dest_cfg* n, const arch_dest_cfg* e) {
  if (n->timer_name[0] == '\0') {
    // Without a timer in the statement the old one is kept. That is not possible when e is remote,
    // because its timer_name holds an instance name, which would then be looked up as a timer.
    if (e->arch_type != ARCH_TYPE_REMOTE) cl::copy(n->timer_name, e->timer_name, ARCH_DEST_MAX);
    if (e->arch_type == ARCH_TYPE_REMOTE || n->timer_name[0] == '\0') {
      aq_fprintf_inner(stderr, "Archive type is ASYNC, but not configured timer.\n");
      return EC_NOT_SPECIFIED_TIMER_NAME;
    }
  }
  return ntimer_cfg_find_by_name(n->timer_name) == nullptr ? EC_TIMER_NOT_EXIST : 0;
}

i32 realtime_timely_rules(qzenv* env, arch_dest_cfg* n, arch_dest_cfg* e, u32 own, u32 other, i32 too_many) {
  const u32 others = count(other);
  // The destination being replaced must not count against itself. Turning the one TIMELY
  // destination into REALTIME finds others == 1 and passes; with two TIMELY it fails, as one would
  // remain beside the new REALTIME.
  if (e->arch_type == other ? others > 1 : others > 0) return EC_CAN_NOT_CONFIG_REALTIME_ARCH_AND_TIMELY;
  // Without a change of type, e is already in the count and nothing is added, so the limit is not
  // tested.
  if (e->arch_type != n->arch_type && count(own) > MAX_EACH) return too_many;
  return instance_rules(env, e, own, false, own == ARCH_TYPE_REALTIME);
}

i32 subscribe_rules(qzenv* env, arch_dest_cfg* n, arch_dest_cfg* e, u16 keys, const char* text) {
  if (e->arch_type != n->arch_type && count(ARCH_TYPE_SUBSCRIBE) > 1) return EC_THE_NUMBER_OF_SUBSCRIBE_ARCHIVE;
  if (e->subscribe_free == 0) return EC_SYSTEM_IS_ALREADY_SUBSCRIBING_TO_THE;
  char t[ARCH_SQL_DEST_MAX + 1];
  // trim_blanks writes into its buffer and the caller's text is const, so the trimming is done on
  // a local copy. A NULL or blank text leads to a check of the destination e already has.
  cl::copy(t, text != nullptr ? text : "", ARCH_SQL_DEST_MAX);
  char* tt = t;
  trim_blanks(tt);
  i32 rc = arch_cfg_check_subscb_dest(env, tt[0] != '\0' ? tt : e->dest);
  std::memset(t, 0, sizeof t);  // a connect string holds a password
  if (rc < 0) return rc;
  if (n->timer_name[0] == '\0') cl::copy(n->timer_name, e->timer_name, ARCH_DEST_MAX);
  if (ntimer_cfg_find_by_name(n->timer_name) == nullptr) return EC_TIMER_NOT_EXIST;
  // The key bits separate "given as 0" from "not given". ARCH_SEND_DELAY=0 sets 0x0080 and keeps
  // the 0; without the item the old delay is taken over. This must come before the range checks,
  // which then test the values that will take effect.
  if ((keys & 0x0080) == 0) n->send_delay = e->send_delay;
  if ((keys & 0x0020) == 0) n->subscribe_mode = e->subscribe_mode;
  if ((keys & 0x0040) == 0) n->threshold_per_second = e->threshold_per_second;
  if (n->send_delay > 1440) {
    say("Archive [%s] is SUBSCRIBE type, but ARCH_SEND_DELAY is not valid value.\n", e->name);
    return EC_ARCH_SEND_DELAY_IS_INVALID;
  }
  // 1 and 3 are accepted and 2 is not, so this is no range test.
  if (n->subscribe_mode != 1 && n->subscribe_mode != 3) {
    say("Archive [%s] is SUBSCRIBE type, but ARCH_SUBSCRIBE_MODE is not valid value.\n", e->name);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  if (n->threshold_per_second > 1024) {
    say("Archive [%s] is SUBSCRIBE type, but ARCH_THRESHOLD_PER_SECOND is not valid value.\n", e->name);
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  return 0;
}

// ---- additions ----

arch_dest_cfg* new_dest() {
  // The memory comes raw from os_malloc, so arch_init must run before a field is read. The caller
  // owns the result until append lists it, and frees it with arch::free_dest before that.
  auto* d = static_cast<arch_dest_cfg*>(os_malloc(sizeof(arch_dest_cfg)));
  if (d != nullptr) arch_init(d, "");
  return d;
}

// Puts d at the end and hands it over to the process record. The callers here hold arch::lock,
// because the links, the end pointer and the count change in separate steps.
void append(arch_dest_cfg* d) {
  arch_cfg_sys_t& r = sys();
  d->prev = r.dest_last;
  d->next = nullptr;
  if (r.dest_last != nullptr)
    r.dest_last->next = d;
  else
    r.dest_first = d;
  r.dest_last = d;
  r.dest_count++;
}

// Cuts one separator at most: "/arch/" becomes "/arch", and "/arch//" becomes "/arch/".
void cut_end_sep(char* path) {
  const size_t n = std::strlen(path);
  if (n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\')) path[n - 1] = '\0';
}

// Checks a new destination, lists it and rewrites the file: the writer's
// code (the destination stays listed when only the rewrite failed).
i32 commit(qzenv* env, arch_dest_cfg* d, arch_dest_cfg** out) {
  // Takes over d: a failed check frees it, so the caller must not touch it after a code. The check
  // comes before append so that a refused destination is never listed.
  const i32 rc = arch_cfg_validate(env, d, 1, 1);
  if (rc < 0) {
    arch::free_dest(d);
    return rc;
  }
  append(d);
  if (out != nullptr) *out = d;
  return arch_cfg_sys_write_to_file();
}

// A record-based addition: the caller's record gets the name and is
// checked; a copy of it is listed.
i32 add_record(qzenv* env, arch_dest_cfg* rec, u32 type, arch_dest_cfg** out) {
  // The type and name are written into the caller's record before the check, so they stay changed
  // there even when the addition fails.
  rec->arch_type = static_cast<u16>(type);
  arch_cfg_get_name(type, rec->name);
  const i32 rc = arch_cfg_validate(env, rec, 1, 1);
  if (rc < 0) return rc;
  auto* d = static_cast<arch_dest_cfg*>(os_malloc(sizeof(arch_dest_cfg)));
  if (d == nullptr) return EC_OUT_OF_MEMORY;
  // The whole record is copied, its list links included; append then sets both links anew.
  std::memcpy(static_cast<void*>(d), rec, sizeof *d);
  if (type >= ARCH_TYPE_REALTIME && type <= ARCH_TYPE_TIMELY) {
    // With exactly one instance, dest repeats its name. With several, dest is emptied so that it
    // does not keep a single name or an old text, and the names stay in inst_names. The range test
    // depends on the numbering of the type codes.
    if (d->inst_count == 1)
      cl::copy(d->dest, d->inst_names[0], ARCH_INST_NAME_MAX);
    else
      d->dest[0] = '\0';
  }
  append(d);
  if (out != nullptr) *out = d;
  return arch_cfg_sys_write_to_file();
}

// The preconditions shared by REALTIME and TIMELY: a local archive exists, the opposite type of
// the two is absent, and nothing is subscribed. The order of the tests decides which code is
// returned when several fail.
i32 start_rules(u32 type) {
  if (count(ARCH_TYPE_LOCAL) == 0) return EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST;
  if (type == ARCH_TYPE_REALTIME && count(ARCH_TYPE_TIMELY) > 0) return EC_CAN_NOT_CONFIG_REALTIME_ARCH_AND_TIMELY;
  if (type == ARCH_TYPE_TIMELY && count(ARCH_TYPE_REALTIME) > 0) return EC_CAN_NOT_CONFIG_REALTIME_ARCH_AND_TIMELY;
  if (count(ARCH_TYPE_SUBSCRIBE) > 0) return EC_SUBSCRIBE_ARCHIVE_CAN_ONLY_COEXIST_WITH;
  return 0;
}

}  // namespace

QZ_API i32 arch_cfg_parse_sql(char* text, arch_dest_cfg* rec, char* dest, u16* keys, u32* vote_interval) {
  // 0xFFFFFFFF stands for "no RAFT_VOTE_INTERVAL item". It cannot be mistaken for a given value,
  // since the parser accepts 3600000 at most. It is set before the argument check, so it holds
  // after that refusal too.
  if (vote_interval != nullptr) *vote_interval = 0xFFFFFFFFu;
  if (rec == nullptr || dest == nullptr || keys == nullptr || vote_interval == nullptr)
    return EC_INVALID_ARCHIVE_CONFIG_INFORMATION;
  // Only the record is reset here. The dest buffer is written when a DEST item comes and the key
  // bits are only added to, so the caller sets both to their starting values before the call.
  arch_init(rec, "");
  if (text == nullptr || text[0] == '\0') return EC_INVALID_ARCHIVE_CONFIG_INFORMATION;
  parse_out o = {rec, dest, keys, vote_interval};
  bool early = false;
  const i32 rc = parse_items(o, text, &early);
  // Done after the whole text because TYPE may follow the delay.
  // "ARCH_SEND_DELAY=5,TYPE=SUBSCRIBE" adds just 0x0080, while TYPE=ASYNC in its place adds
  // 0x0180. An overlong DEST skips this step; other failures do not.
  if (!early && (*keys & 0x0080) != 0 && rec->arch_type != ARCH_TYPE_SUBSCRIBE) *keys |= 0x0100;
  return rc;
}

// Besides checking, this fills items missing from n with those of e, such as the timer name or the
// subscribe settings. The caller must therefore use n after the call and not a copy made before
// it.
QZ_API i32 arch_cfg_validate_for_modify(struct qzenv* env, arch_dest_cfg* n, arch_dest_cfg* e, u16 keys,
                                        const char* dest_text) {
  if (n == nullptr) return 0;
  if (e == nullptr) return EC_THE_ARCHIVE_DESTINATION_IS_NOT_EXIST;
  // Failover is judged by the new type when the high byte of the key bits is 0x01, else by the old
  // one: 0x0110 looks at n and 0x0010 at e.
  const u32 rule_type = (keys >> 8) == 0x01 ? n->arch_type : e->arch_type;
  if ((keys & 0x0010) != 0 && rule_type != ARCH_TYPE_REALTIME && rule_type != ARCH_TYPE_TIMELY)
    return EC_INVALID_INI_CONFIG_PARAMETER;
  const bool change = e->arch_type != n->arch_type;
  switch (n->arch_type) {
    case ARCH_TYPE_LOCAL:
      if (change && count(ARCH_TYPE_LOCAL) > MAX_EACH) return EC_THE_NUMBER_OF_LOCAL_ARCHIVE;
      if (e->inst_count > 1) return EC_TOO_MANY_VALUES_SPECIFIED_IN_ARCH_DEST;
      return size_rules(n);
    case ARCH_TYPE_REMOTE: {
      if (change && count(ARCH_TYPE_REMOTE) > MAX_EACH - 1) return EC_THE_NUMBER_OF_REMOTE_ARCHIVE;
      if (e->inst_count > 1) return EC_TOO_MANY_VALUES_SPECIFIED_IN_ARCH_DEST;
      // In the parsed record the incoming path is in timer_name, in the listed one it is in dest,
      // hence the copy across the two fields. It is made only when e is already remote, as the
      // dest of another type is not an incoming path of a remote.
      if (n->timer_name[0] == '\0' && e->arch_type == ARCH_TYPE_REMOTE) cl::copy(n->timer_name, e->dest, ARCH_DEST_MAX);
      if (n->timer_name[0] == '\0') return EC_DOES_NOT_SPECIFIED_INCOMING_PATH;
      if (para(INI_ARCH_INI) != 0) {
        const i32 rc = remote_in_mal(e);
        if (rc < 0) return rc;
      }
      // With local_share at 1, a given incoming path must match the present one exactly, letter
      // case included.
      if (sys().local_share == 1 && std::strcmp(n->timer_name, e->dest) != 0)
        return EC_CANNOT_CHANGE_INCOMING_PATH_WHEN_ARCH;
      return size_rules(n);
    }
    case ARCH_TYPE_ASYNC: {
      if (change && count(ARCH_TYPE_ASYNC) > MAX_EACH) return EC_THE_NUMBER_OF_ASYNC_ARCHIVE;
      const i32 rc = instance_rules(env, e, ARCH_TYPE_ASYNC, true, false);
      if (rc < 0) return rc;
      return timer_rule(n, e);
    }
    case ARCH_TYPE_SYNC:
      if (change && count(ARCH_TYPE_SYNC) > MAX_EACH) return EC_THE_NUMBER_OF_SYNC_ARCHIVE;
      return instance_rules(env, e, ARCH_TYPE_SYNC, false, false);
    case ARCH_TYPE_REALTIME:
      return realtime_timely_rules(env, n, e, ARCH_TYPE_REALTIME, ARCH_TYPE_TIMELY, EC_THE_NUMBER_OF_REALTIME_ARCHIVE);
    case ARCH_TYPE_TIMELY:
      return realtime_timely_rules(env, n, e, ARCH_TYPE_TIMELY, ARCH_TYPE_REALTIME, EC_THE_NUMBER_OF_TIMELY_ARCHIVE);
    case ARCH_TYPE_SUBSCRIBE:
      return subscribe_rules(env, n, e, keys, dest_text);
    default:
      return EC_INVALID_ARCHIVE_CONFIG_TYPE;
  }
}

QZ_API i32 arch_cfg_add_local(struct qzenv* env, const char* path, u32 space_limit, u32 file_size, u16 hang_flag,
                              u32 flush_buf_size, arch_dest_cfg** out) {
  // Cleared first so that a refused addition leaves the caller with NULL instead of an old
  // pointer.
  if (out != nullptr) *out = nullptr;
  if (path == nullptr) return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  if (file_size > 0xFFFF) return EC_INVALID_ARGUMENT_VALUE;
  // Held until the return, across the checks, the listing and the rewrite of the file. The
  // destructor releases it on the early returns as well.
  arch::lock lk;
  i32 rc = arch::check_dest(sys(), path, ARCH_TYPE_LOCAL);
  if (rc < 0) return rc;
  if (arch_cfg_check_local_path_validate(path, 1) != 1) return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  if (count(ARCH_TYPE_LOCAL) > MAX_EACH) return EC_THE_NUMBER_OF_LOCAL_ARCHIVE;
  arch_dest_cfg* d = new_dest();
  if (d == nullptr) return EC_OUT_OF_MEMORY;
  arch_cfg_get_name(ARCH_TYPE_LOCAL, d->name);
  d->arch_type = ARCH_TYPE_LOCAL;
  cl::copy(d->dest, path, ARCH_DEST_MAX);
  cut_end_sep(d->dest);
  d->hang_flag = hang_flag;
  d->space_limit = space_limit;
  d->file_size = file_size;
  d->flush_buf_size = flush_buf_size;
  // Taken before append, after which the count would include the new destination and never be 0.
  const bool first = count(ARCH_TYPE_LOCAL) == 0;
  rc = arch_cfg_validate(env, d, 1, 1);
  if (rc < 0) {
    arch::free_dest(d);
    return rc;
  }
  // Sits between the check and the listing, so nothing is reported for a refused destination. That
  // is why this addition repeats the steps of commit instead of calling it.
  if (first && d->hang_flag != 1) elog_st_report(140, 2, d->name, static_cast<i32>(d->hang_flag));
  append(d);
  if (out != nullptr) *out = d;
  return arch_cfg_sys_write_to_file();
}

QZ_API i32 arch_cfg_add_remote(struct qzenv* env, const char* incoming_path, const char* remote_inst, u32 space_limit,
                               u32 file_size, u16 hang_flag, u32 flush_buf_size, arch_dest_cfg** out) {
  (void)hang_flag;  // a remote destination always hangs
  if (out != nullptr) *out = nullptr;
  if (incoming_path == nullptr || remote_inst == nullptr) return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  if (file_size > 0xFFFF) return EC_INVALID_ARGUMENT_VALUE;
  arch::lock lk;
  if (count(ARCH_TYPE_LOCAL) == 0) return EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST;
  if (count(ARCH_TYPE_REMOTE) > MAX_EACH - 1) return EC_THE_NUMBER_OF_REMOTE_ARCHIVE;
  if (count(ARCH_TYPE_SUBSCRIBE) > 0) return EC_SUBSCRIBE_ARCHIVE_CAN_ONLY_COEXIST_WITH;
  if (strcasecmp(remote_inst, ini_get_instance_name()) == 0) {
    aq_fprintf_inner(stderr, "archive_dest can not be self instance!\n");
    return EC_ARCHIVE_DESTINATION_CANNOT_BE_THE;
  }
  const i32 rc = arch::check_dest(sys(), remote_inst, ARCH_TYPE_REMOTE);
  if (rc < 0) return rc;
  // LOCAL and REMOTE are the types whose dest is a path, so the others are left out of the
  // comparison.
  for (const arch_dest_cfg* e = sys().dest_first; e != nullptr; e = e->next)
    if ((e->arch_type == ARCH_TYPE_LOCAL || e->arch_type == ARCH_TYPE_REMOTE) && strcasecmp(e->dest, incoming_path) == 0)
      return EC_THE_PATH_EXISTS_SPECIFIED_BY_INCOMING;
  if (arch_cfg_check_local_path_validate(incoming_path, 1) != 1) return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  arch_dest_cfg* d = new_dest();
  if (d == nullptr) return EC_OUT_OF_MEMORY;
  arch_cfg_get_name(ARCH_TYPE_REMOTE, d->name);
  d->arch_type = ARCH_TYPE_REMOTE;
  d->hang_flag = 1;
  cl::copy(d->dest, incoming_path, ARCH_DEST_MAX);
  cut_end_sep(d->dest);
  // The instance name goes into timer_name because dest is taken by the incoming path.
  // remote_in_mal depends on this layout.
  cl::copy_upper(d->timer_name, remote_inst, ARCH_DEST_MAX);
  d->space_limit = space_limit;
  d->file_size = file_size;
  d->flush_buf_size = flush_buf_size;
  return commit(env, d, out);
}

QZ_API i32 arch_cfg_add_march(struct qzenv* env, arch_dest_cfg* rec, arch_dest_cfg** out) {
  if (out != nullptr) *out = nullptr;
  if (rec == nullptr) return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  arch::lock lk;
  i32 rc = start_rules(ARCH_TYPE_REALTIME);
  // The limit is tested only after the shared rules pass, so an earlier code is not overwritten.
  if (rc == 0 && count(ARCH_TYPE_REALTIME) > MAX_EACH) rc = EC_THE_NUMBER_OF_REALTIME_ARCHIVE;
  return rc < 0 ? rc : add_record(env, rec, ARCH_TYPE_REALTIME, out);
}

QZ_API i32 arch_cfg_add_timely(struct qzenv* env, arch_dest_cfg* rec, arch_dest_cfg** out) {
  if (out != nullptr) *out = nullptr;
  if (rec == nullptr) return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  arch::lock lk;
  i32 rc = start_rules(ARCH_TYPE_TIMELY);
  if (rc == 0 && count(ARCH_TYPE_TIMELY) > MAX_EACH) rc = EC_THE_NUMBER_OF_TIMELY_ARCHIVE;
  return rc < 0 ? rc : add_record(env, rec, ARCH_TYPE_TIMELY, out);
}

QZ_API i32 arch_cfg_add_sync(struct qzenv* env, arch_dest_cfg* rec, i32 db_mode, arch_dest_cfg** out) {
  if (out != nullptr) *out = nullptr;
  if (rec == nullptr) return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  arch::lock lk;
  // One pass looks for both excluded types, so if both are listed, the first in list order decides
  // the code.
  for (const arch_dest_cfg* d = sys().dest_first; d != nullptr; d = d->next) {
    if (d->arch_type == ARCH_TYPE_SUBSCRIBE) return EC_SUBSCRIBE_ARCHIVE_CAN_ONLY_COEXIST_WITH;
    if (d->arch_type == ARCH_TYPE_RAFT) return EC_SYNC_ARCHIVE_CANNOT_COEXIST_WITH_RAFT_OR;
  }
  // In mode 2 a sync archive is refused only when there is neither a REALTIME nor a TIMELY
  // destination.
  if (count(ARCH_TYPE_REALTIME) == 0 && count(ARCH_TYPE_TIMELY) == 0 && db_mode == 2) {
    aq_fprintf_inner(stderr, "Can not configure sync arch on SYNC or ASYNC standby database\n");
    elog_report_ex(EL_ERROR, "Can not configure sync arch on SYNC or ASYNC standby database\n");
    return EC_INVALID_ARCHIVE_CONFIG_TYPE;
  }
  if (count(ARCH_TYPE_LOCAL) == 0) return EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST;
  if (count(ARCH_TYPE_SYNC) > MAX_EACH) return EC_THE_NUMBER_OF_SYNC_ARCHIVE;
  return add_record(env, rec, ARCH_TYPE_SYNC, out);
}

QZ_API i32 arch_cfg_add_timer(struct qzenv* env, arch_dest_cfg* rec, arch_dest_cfg** out) {
  if (out != nullptr) *out = nullptr;
  if (rec == nullptr) return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  arch::lock lk;
  if (count(ARCH_TYPE_LOCAL) == 0) return EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST;
  if (count(ARCH_TYPE_SUBSCRIBE) > 0) return EC_SUBSCRIBE_ARCHIVE_CAN_ONLY_COEXIST_WITH;
  if (ntimer_cfg_find_by_name(rec->timer_name) == nullptr) return EC_TIMER_NOT_EXIST;
  if (count(ARCH_TYPE_ASYNC) > MAX_EACH) return EC_THE_NUMBER_OF_ASYNC_ARCHIVE;
  return add_record(env, rec, ARCH_TYPE_ASYNC, out);
}

QZ_API i32 arch_cfg_add_subscribe(struct qzenv* env, arch_dest_cfg* rec, const char* connect, arch_dest_cfg** out) {
  if (rec == nullptr || connect == nullptr) return EC_INVALID_ARCHIVE_CONFIG_DESTINATION;
  arch::lock lk;
  if (count(ARCH_TYPE_LOCAL) == 0) return EC_LOCAL_ARCHIVE_CONFIG_NOT_EXIST;
  if (has_type(ARCH_TYPE_REALTIME, ARCH_TYPE_LEARNER)) return EC_SUBSCRIBE_ARCHIVE_CAN_ONLY_COEXIST_WITH;
  if (count(ARCH_TYPE_SUBSCRIBE) > 0) return EC_THE_NUMBER_OF_SUBSCRIBE_ARCHIVE;
  char t[ARCH_SQL_DEST_MAX + 1];
  cl::copy(t, connect, ARCH_SQL_DEST_MAX);
  char* tt = t;
  trim_blanks(tt);
  // The length is measured after trimming, so outer blanks do not count towards ARCH_DEST_MAX.
  // This bounds the strcpy into rec->dest below.
  i32 rc = std::strlen(tt) > ARCH_DEST_MAX ? EC_THE_LENGTH_OF_ARCHIVE_DESTINATION_IS_TOO
                                          : arch_cfg_check_subscb_dest(env, tt);
  if (rc == 0) std::strcpy(rec->dest, tt);
  std::memset(t, 0, sizeof t);  // a connect string holds a password
  return rc < 0 ? rc : add_record(env, rec, ARCH_TYPE_SUBSCRIBE, out);
}

QZ_API i32 arch_cfg_drop(const char* text) {
  arch_dest_cfg* d = arch_cfg_find_by_dest(text, 0);
  return d == nullptr ? EC_THE_ARCHIVE_DESTINATION_IS_NOT_EXIST : arch_cfg_drop_low(d);
}

QZ_API i32 arch_cfg_drop_low(arch_dest_cfg* dest) {
  arch::lock lk;
  // The pointer is looked up again by address under the mutex. One that is no longer listed gives
  // the "not exist" code, and its memory is not read.
  arch_dest_cfg* d = sys().dest_first;
  while (d != nullptr && d != dest) d = d->next;
  if (d == nullptr) return EC_THE_ARCHIVE_DESTINATION_IS_NOT_EXIST;
  // Unlinking comes first, since free_dest zeroes the links that the neighbours are joined
  // through. The destination stays removed even if the rewrite of the file then fails.
  arch::unlink(sys(), d);
  arch::free_dest(d);
  return arch_cfg_sys_write_to_file();
}

// The low eight bits of cfg_changing are one per node 0 to 7, and 0x100 marks a change in
// progress. Node 255 asks for the whole configuration. From 0, node 2 gives 0x104 and node 5 then
// 0x124.
QZ_API i32 arch_set_cfg_changing(u32 node) {
  if (node != 255 && node > 7) return EC_INVALID_ARGUMENT_VALUE;
  arch::lock lk;
  u16& f = sys().cfg_changing;
  const bool running = (f & 0x100) != 0;
  // 255 needs the flags idle. A node is refused only when 0x100 stands without node bits, which
  // means 255 holds it; beside other nodes it may join, and the same node may set its bit again.
  const bool fail = node == 255 ? running : running && (f & 0xFF) == 0;
  if (fail) {
    elog_report_ex(EL_INFO, "arch_set_cfg_changing failed, qzx_seqno:%d, arch_cfg_changing:%d", static_cast<i32>(node),
                   static_cast<i32>(f));
    return EC_SYSTEM_IN_STATUS_CHANGING;
  }
  f = static_cast<u16>(f | 0x100 | (node == 255 ? 0 : 1u << node));
  return 0;
}

QZ_API void arch_reset_cfg_changing(u32 node) {
  if (node != 255 && node > 7) return;
  arch::lock lk;
  u16& f = sys().cfg_changing;
  if (node != 255) f = static_cast<u16>(f & ~(1u << node));
  // The last node to leave also drops 0x100: from 0x124, resetting node 2 leaves 0x120, and
  // resetting node 5 leaves 0x100, whose low byte is 0, so the word becomes 0. A reset with 255
  // clears the bits of the nodes too.
  if (node == 255 || (f & 0xFF) == 0) f = 0;
}

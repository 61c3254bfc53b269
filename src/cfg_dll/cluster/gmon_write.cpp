// The group monitor's configuration written back as the text of its file,
// and groups added from one line of KEY = value pairs, or dropped, while
// the group monitor runs.
#include <strings.h>

#include <cstdio>
#include <cstddef>
#include <cstring>

#include "cfg_dll/cluster/cl_util.h"
#include "os/os_mem.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/watch.h"

namespace {

// Turns the in-memory monitor record into configuration text and changes its list of groups. For
// writing, write_all walks the global values, then the groups, then the instances, and each put_
// function first tries its value on the scratch records, then adds the line to a text_buf. Trouble
// is only flagged in that buffer, so the two exported writers look at the flags before they copy a
// byte out. For adding, a line is cut into pairs one at a time, a group is filled from them, and
// it joins the shared list only after validation.
constexpr i32 BAD_VALUE = EC_INVALID_INI_CONFIG_VALUE;  // -803
constexpr u32 PAIR_VALUE_MAX = 512;

const other_ini_desc* row(const char* key) {
  // A negative index means the key has no descriptor. The put_ functions then add no line, since
  // the line format comes from that descriptor.
  const i32 r = ini_get_other_ini_array_index(key);
  return r < 0 ? nullptr : &other_ini_alter_array[r];
}

// Scratch records that the reader's own key functions take each written
// value into: a value they refuse marks the text unwritable.
struct scratch {
  gmon_cfg_sys sys;
  gmon_grp grp;  // the group being written (its lines as read so far)
  gmon_inst inst;
};

// Whether the reader takes `value` for `key` in the part being written:
// global keys before any group, group keys into the scratch group, the
// instance keys into the scratch instance.
bool reader_takes(scratch* s, const char* key, const char* value) {
  if (std::strcmp(key, "MON_HOST") == 0 || std::strcmp(key, "MON_INST_ID") == 0 ||
      std::strcmp(key, "MON_VOTE_PRIORITY") == 0 || std::strcmp(key, "GMON_INST_PORT") == 0)
    return gmon_cfg_inst_add_value(&s->sys, &s->inst, key, value) == 0;
  return gmon_cfg_grp_add_value(&s->sys, &s->grp, key, value, nullptr, 0) == 0;
}

// Writes one numeric line. The value comes in as u64 so that a field of any width can be
// range-checked before it is narrowed to the int that the line format takes.
void put_int(cl::text_buf& t, const char* key, u64 v, scratch* s) {
  const other_ini_desc* d = row(key);
  if (d == nullptr) return;
  char text[24];
  (void)std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
  // 2147483647 is the largest value that survives the cast to int below; 2147483648 marks the text
  // unwritable. The line is added even so, because the exported writers drop the whole text once
  // the flag is set.
  if (v > 0x7FFFFFFFu || !reader_takes(s, key, text)) t.unwritable = true;
  t.add(d->line_fmt, static_cast<int>(v));
}

// A text key's line, quoted where the line decoder would change it.
void put_text(cl::text_buf& t, const char* key, const char* v, scratch* s) {
  const other_ini_desc* d = row(key);
  if (d == nullptr) return;
  // The check gets the plain value, without the quotes that put_quoted may add to the line.
  if (!reader_takes(s, key, v)) t.unwritable = true;
  cl::put_quoted(t, d->line_fmt, v);
}

// Joins the numbers with colons, so 5, 7 and 9 become "5:7:9", and writes them as one text value.
// Callers pass n above 0, so there is text to hand on.
void put_list(cl::text_buf& t, const char* key, u32 n, const u32* v, scratch* s) {
  cl::text_buf items;
  for (u32 i = 0; i < n; ++i) items.add(i == 0 ? "%u" : ":%u", v[i]);
  // A failure in the local buffer has to be carried over to t, or the list would vanish from a
  // text that looks complete.
  if (items.failed) {
    t.failed = true;
    return;
  }
  put_text(t, key, items.data, s);
}

// Builds one value from a group of addresses: priority 1 with hosts a and b on ports 100 and 200
// gives "(1,a:100/b:200)". A priority of 8 or more means none is written, and the brackets go with
// it. An IPv6 host is put in square brackets to keep its own colons apart from the one before the
// port.
void put_dw(cl::text_buf& t, const gmon_dw& e, scratch* s) {
  cl::text_buf v;
  if (e.priority < 8) v.add("(%u,", e.priority);
  for (u32 i = 0; i < e.count && i < GMON_DW_ADDR_MAX; ++i)
    v.add(e.ipv6[i] != 0 ? "%s[%s]:%d" : "%s%s:%d", i == 0 ? "" : "/", e.host[i], static_cast<int>(e.port[i]));
  if (e.priority < 8) v.add(")");
  // With no priority and no address there is nothing to write, and the line is left out without
  // setting the failure flag.
  if (v.failed || v.data == nullptr) {
    t.failed = t.failed || v.failed;
    return;
  }
  put_text(t, "MON_DW_IP", v.data, s);
}

// Most values are left out when they equal the number or empty string they are compared with, such
// as 64 for the log file size or 60 for the restart interval. MON_DW_CONFIRM, MON_NAME and each
// group's MON_INST_OGUID are written whatever they hold.
void write_all(cl::text_buf& t, const gmon_cfg_sys* s, scratch* k) {
  t.add("#grpmon configuration file\n\n");
  put_int(t, "MON_DW_CONFIRM", s->confirm, k);
  if (s->log_interval != 1) put_int(t, "MON_LOG_INTERVAL", s->log_interval, k);
  if (s->log_file_size != 64) put_int(t, "MON_LOG_FILE_SIZE", s->log_file_size, k);
  if (s->log_space_limit != 0) put_int(t, "MON_LOG_SPACE_LIMIT", s->log_space_limit, k);
  if (s->log_flag != 0) put_int(t, "MON_LOG_FLAG", s->log_flag, k);
  if (s->inst_num != 0) put_int(t, "MON_INST_NUM", s->inst_num, k);
  if (s->hb_interval != 0) put_int(t, "MON_HB_INTERVAL", s->hb_interval, k);
  if (s->bro_interval != 0) put_int(t, "MON_BRO_INTERVAL", s->bro_interval, k);
  if (s->vote_interval != 0) put_int(t, "MON_VOTE_INTERVAL", s->vote_interval, k);
  if (s->self_id != 0) put_int(t, "MON_ID", s->self_id, k);
  put_text(t, "MON_NAME", s->mon_name, k);
  if (s->takeover_shutdown != 0) put_int(t, "MON_TAKEOVER_SHUTDOWN", s->takeover_shutdown, k);
  if (s->message_check != 0) put_int(t, "MON_MESSAGE_CHECK", s->message_check, k);
  if (s->wallet_location[0] != '\0') put_text(t, "MON_WALLET_LOCATION", s->wallet_location, k);
  if (s->port != 0) put_int(t, "GMON_PORT", s->port, k);
  if (s->gmon_log_path[0] != '\0') put_text(t, "GMON_LOG_PATH", s->gmon_log_path, k);
  if (s->startup_cmd[0] != '\0') put_text(t, "GMON_STARTUP_CMD", s->startup_cmd, k);
  if (s->restart_interval != 60) put_int(t, "GMON_RESTART_INTERVAL", s->restart_interval, k);
  if (s->gmon_log_flag != 0) put_int(t, "GMON_LOG_FLAG", s->gmon_log_flag, k);
  for (const gmon_grp* g = s->grp_first; g != nullptr; g = g->next) {
    cl::put_section(t, g->name);
    // The key function gathers a group's lines in the scratch group, so it is emptied here;
    // otherwise this group's values would be judged together with those of the group before.
    std::memset(static_cast<void*>(&k->grp), 0, sizeof k->grp);
    if (g->log_path[0] != '\0') put_text(t, "MON_LOG_PATH", g->log_path, k);
    if (g->mid != 0) put_int(t, "MON_MID", g->mid, k);
    put_int(t, "MON_INST_OGUID", g->oguid, k);
    for (u32 i = 0; i < g->n_dw && i < DWMON_DW_MAX; ++i) put_dw(t, g->dw[i], k);
    // The count is capped before use, which keeps the copy inside ports; the copy gives put_list
    // the u32 array it takes.
    const u32 np = g->n_raft_port > GMON_RAFT_MAX ? GMON_RAFT_MAX : g->n_raft_port;
    if (np > 0) {
      u32 ports[GMON_RAFT_MAX];
      for (u32 i = 0; i < np; ++i) ports[i] = g->raft_port[i];
      put_list(t, "MON_RAFT_PORT", np, ports, k);
    }
    const u32 nq = g->n_raft_prio > GMON_RAFT_MAX ? GMON_RAFT_MAX : g->n_raft_prio;
    if (nq > 0) put_list(t, "MON_RAFT_PRIORITY", nq, g->raft_prio, k);
    if (g->startup_cmd[0] != '\0') put_text(t, "MON_STARTUP_CMD", g->startup_cmd, k);
  }
  for (const gmon_inst* in = s->inst_first; in != nullptr; in = in->next) {
    cl::put_section(t, in->name);
    if (in->host[0] != '\0') put_text(t, "MON_HOST", in->host, k);
    if (in->id != 0) put_int(t, "MON_INST_ID", in->id, k);
    if (in->vote_priority != 1) put_int(t, "MON_VOTE_PRIORITY", in->vote_priority, k);
    if (in->port != 0) put_int(t, "GMON_INST_PORT", in->port, k);
  }
}

// The text of the process record, every value checked by the reader's key
// functions on scratch records: -503 or the text in `t`.
i32 write_checked(cl::text_buf& t) {
  auto* k = static_cast<scratch*>(os_malloc(sizeof(scratch)));
  if (k == nullptr) return EC_OUT_OF_MEMORY;
  std::memset(static_cast<void*>(k), 0, sizeof *k);
  write_all(t, gmon_cfg_sys_get(), k);
  os_free(k);
  return 0;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Copies only a complete, accepted text, so the caller's buffer stays untouched on every error.
// The size must cover the terminator too: a text of 99 characters needs 100 bytes.
QZ_API i32 gmon_cfg_sys_write_to_rec_safe(char* text, u32 size) {
  cl::text_buf t;
  if (write_checked(t) != 0 || t.failed) return EC_OUT_OF_MEMORY;
  if (t.unwritable) return BAD_VALUE;
  if (t.data == nullptr || t.len + 1 > size) return EC_TOO_LONG_STRING;
  std::memcpy(text, t.data, t.len + 1);
  return 0;
}

// No size is passed, so the caller must provide room for the whole text and its terminator.
QZ_API i32 gmon_cfg_sys_write_to_rec(char* text) {
  cl::text_buf t;
  if (write_checked(t) != 0 || t.failed || t.data == nullptr) return EC_OUT_OF_MEMORY;
  if (t.unwritable) return BAD_VALUE;
  std::memcpy(text, t.data, t.len + 1);
  return 0;
}

// Takes the first pair off text and points rest at the next one, or at null when none follows. It
// trims trailing blanks in text itself, so the argument must be writable; key needs 129 bytes and
// value 513. Null or empty text gives -1.
QZ_API i32 gmon_cfg_parse_key_value_str(char* text, char* key, char* value, char** rest) {
  key[0] = '\0';
  value[0] = '\0';
  *rest = nullptr;
  if (text == nullptr || text[0] == '\0') return -1;
  char* p = text;
  while (blank(*p)) ++p;
  size_t l = std::strlen(p);
  while (l > 0 && blank(p[l - 1])) p[--l] = '\0';
  char* eq = std::strchr(p, '=');
  if (eq == nullptr) return EC_INVALID_CONFIGURATION_SECTION_NAME;
  char* k = p;
  char* kend = eq;
  while (kend > k && blank(kend[-1])) --kend;
  while (k < kend && blank(*k)) ++k;
  // An empty key, as in "=5", is refused, and 128 characters plus the terminator just fill the key
  // buffer.
  if (kend == k || kend - k > 128) return EC_INVALID_CONFIGURATION_SECTION_NAME;
  std::memcpy(key, k, static_cast<size_t>(kend - k));
  key[kend - k] = '\0';
  char* v = eq + 1;
  while (blank(*v)) ++v;
  if (*v == '\0') {
    key[0] = '\0';
    return BAD_VALUE;
  }
  // Any later '=' is taken as belonging to a next pair, so a value cannot contain one: "K=a=b" has
  // no blank to split at and is refused.
  char* next_eq = std::strchr(v, '=');
  if (next_eq == nullptr) {
    const size_t vl = std::strlen(v);
    if (vl > PAIR_VALUE_MAX) {
      key[0] = '\0';
      return BAD_VALUE;
    }
    std::memcpy(value, v, vl + 1);
    return 0;
  }
  // "value NEXTKEY =": the last blank before the next '=' (blanks trimmed)
  // ends the value.
  const size_t seg = static_cast<size_t>(next_eq - v);
  char* segend = next_eq;
  while (segend > v && blank(segend[-1])) --segend;
  char* split = nullptr;
  // For "GROUP_NAME = G1 MON_MID = 45" the scan runs back from the D of MON_MID to the blank
  // before it, giving the value "G1" and the rest "MON_MID = 45". Since the last blank wins, a
  // value may have blanks inside.
  for (char* q = segend - 1; q > v; --q)
    if (blank(*q)) {
      split = q;
      break;
    }
  if (seg <= 3 || split == nullptr) {
    key[0] = '\0';
    return BAD_VALUE;
  }
  char* vend = split;
  while (vend > v && blank(vend[-1])) --vend;
  // The value's own length, not its length with the next key's.
  if (vend == v || vend - v > static_cast<ptrdiff_t>(PAIR_VALUE_MAX)) {
    key[0] = '\0';
    return BAD_VALUE;
  }
  std::memcpy(value, v, static_cast<size_t>(vend - v));
  value[vend - v] = '\0';
  *rest = split + 1;
  while (blank(**rest)) ++*rest;
  return 0;
}

// Returns the new group in out, or null there with an error code. The name is filled as soon as
// the first pair parses, so it can be set even when a later step fails.
QZ_API i32 gmon_cfg_add_grp(gmon_grp** out, const char* text, const char* file, char* err, char* name) {
  *out = nullptr;
  if (name != nullptr) name[0] = '\0';
  if (err != nullptr) err[0] = '\0';
  const size_t tl = text == nullptr ? 0 : std::strlen(text);
  // One block holds a writable copy of the line, which the parser trims in place, then the
  // 129-byte key, then the value. rest points into that copy, so the block must live until the
  // loop ends.
  auto* buf = static_cast<char*>(os_malloc(tl + 1 + size_t{2} * (PAIR_VALUE_MAX + 1) + 129));
  if (buf == nullptr) return EC_OUT_OF_MEMORY;
  char* line = buf;
  char* key = buf + tl + 1;
  char* value = key + 129;
  if (tl > 0) std::memcpy(line, text, tl);
  line[tl] = '\0';
  // Shared exit for errors: releases the block and a group not yet linked. A null msg leaves err
  // as the called function left it.
  auto fail = [&](i32 code, const char* msg, gmon_grp* g) {
    if (msg != nullptr && err != nullptr) cl::copy(err, msg, GMON_ERR_SIZE - 1);
    if (g != nullptr) os_free(g);
    os_free(buf);
    return code;
  };
  char* rest = nullptr;
  i32 rc = gmon_cfg_parse_key_value_str(line, key, value, &rest);
  if (rc == 0 && name != nullptr) {
    if (std::strlen(value) <= DWMON_NAME_MAX)
      cl::copy(name, value, DWMON_NAME_MAX);
    else
      (void)std::snprintf(name, DWMON_NAME_MAX + 1, "%.13s...", value);
  }
  // A lone GROUP_NAME pair is refused too, since a group needs at least one more item after its
  // name.
  if (rc != 0 || rest == nullptr || *rest == '\0')
    return fail(BAD_VALUE, "Invalid configuration format.\n", nullptr);
  if (strcasecmp(key, "GROUP_NAME") != 0)
    return fail(BAD_VALUE, "The first configuration item should be GROUP_NAME!\n", nullptr);
  gmon_cfg_sys* s = gmon_cfg_sys_get();
  gmon_grp* g = nullptr;
  if ((rc = gmon_cfg_grp_create(s, value, &g, file, err, 1)) != 0) return fail(rc, nullptr, nullptr);
  while (rest != nullptr && *rest != '\0') {
    char* next = nullptr;
    if ((rc = gmon_cfg_parse_key_value_str(rest, key, value, &next)) != 0)
      return fail(rc, "Invalid configuration format.\n", g);
    if ((rc = gmon_cfg_grp_add_value(s, g, key, value, err, 1)) != 0) return fail(rc, nullptr, g);
    rest = next;
  }
  if ((rc = gmon_cfg_sys_validate(s, g, 1, err)) != 0) return fail(rc, nullptr, g);
  // Linking comes last. Up to here the group is in no list, so a failure can simply free it; from
  // here on it is reachable through the shared record.
  g->prev = s->grp_last;
  g->next = nullptr;
  if (s->grp_last != nullptr)
    s->grp_last->next = g;
  else
    s->grp_first = g;
  s->grp_last = g;
  ++s->n_grp;
  *out = g;
  os_free(buf);
  return 0;
}

QZ_API i32 gmon_cfg_grp_free(gmon_grp* g) {
  if (g == nullptr) return 0;
  gmon_cfg_sys* s = gmon_cfg_sys_get();
  bool linked = false;
  // Looks for the pointer itself in the list. A group that was never linked is then just freed,
  // and neither the neighbours nor n_grp are touched.
  for (const gmon_grp* p = s->grp_first; p != nullptr && !linked; p = p->next) linked = p == g;
  if (linked) {
    if (g->prev != nullptr)
      g->prev->next = g->next;
    else
      s->grp_first = g->next;
    if (g->next != nullptr)
      g->next->prev = g->prev;
    else
      s->grp_last = g->prev;
    --s->n_grp;
  }
  os_free(g);
  return 0;
}

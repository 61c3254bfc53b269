// The distributed file-system client's configuration ("qzdfs.ini", kind
// 23 of the sectioned reader): up to three remote service nodes and the
// client settings, with a packed form sent to other processes.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ini_svc.h"
#include "qz/dbcfg.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/os.h"

// Holds the client settings in one process-wide record, filled from the file by dfs_cfg_sys_init
// or from packed bytes by the unpack functions. While the file is read, a section line opens a
// node through dfs_node_create, and DFS_HOST and DFS_PORT then apply to the last node opened.
// dfs_cfg_sys_pack and dfs_cfg_sys_unpack_safe must agree on the byte layout, so a change in one
// needs the same change in the other.
dfs_cfg_sys_t dfs_cfg_sys = {};

namespace {

constexpr i32 BAD_KEY = EC_INVALID_INI_CONFIG_PARAMETER;  // -802
constexpr i32 BAD_VALUE = EC_INVALID_INI_CONFIG_VALUE;    // -803
constexpr u32 VALUE_MAX = 128;

bool key_is(const char* key, const char* name) { return strcasecmp(key, name) == 0; }

// A key must be on this list as well as in the shared key table. A new one also needs its own
// branch in dfs_cfg_add_value, since the last branch there takes whatever is left as
// DFS_READ_COPY_NUM.
const char* const K_DFS[] = {"DFS_HOST",         "DFS_PORT",         "DFS_COPY_NUM",        "DFS_TRACE",
                             "DFS_HB_INTERVAL", "DFS_SWITCH_TIMES", "DFS_SWITCH_INTERVAL", "DFS_READ_COPY_NUM"};

bool is_dfs_key(const char* key) {
  for (const char* k : K_DFS)
    if (key != nullptr && key_is(key, k)) return true;
  return false;
}

i32 refuse(const char* msg) {
  aq_fprintf_inner(stderr, "%s", msg);
  return BAD_VALUE;
}

// The packed fields are not aligned, so they are moved with memcpy. They keep the machine's byte
// order, which both ends must share.
void put16(u8* p, u16 v) { std::memcpy(p, &v, 2); }
void put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
u16 get16(const u8* p) {
  u16 v;
  std::memcpy(&v, p, 2);
  return v;
}
u32 get32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// The current-section pointer is the record itself; the open node is known from n_node, so svc_key
// ignores its third argument.
i32 svc_section(qzenv*, void* target, const char* name, void** out, const char*) {
  *out = target;
  return dfs_node_create(static_cast<dfs_cfg_sys_t*>(target), name);
}
i32 svc_key(qzenv*, void* target, void*, const char* key, const char* value, const char*) {
  return dfs_cfg_add_value(static_cast<dfs_cfg_sys_t*>(target), key, value);
}

__attribute__((constructor)) void register_dfs(void) { g_ini_svc.other[23] = {svc_section, svc_key}; }

}  // namespace

QZ_API dfs_cfg_sys_t* dfs_cfg_sys_get(void) { return &dfs_cfg_sys; }
// A node count of zero also makes dfs_cfg_sys_pack return 0.
QZ_API void dfs_cfg_sys_deinit(void) { std::memset(&dfs_cfg_sys, 0, sizeof dfs_cfg_sys); }

// The section name is checked for length but not stored. The new slot is cleared, so a section
// without DFS_HOST or DFS_PORT has an empty host and port 0.
QZ_API i32 dfs_node_create(dfs_cfg_sys_t* rec, const char* name) {
  const size_t l = name == nullptr ? 0 : strnlen(name, 129);
  if (l == 0 || l > 128) {
    aq_fprintf_inner(stderr, "Invalid [drs_name], empty or length more than 128!\n");
    elog_report_ex(EL_ERROR, "Invalid [drs_name], empty or length more than 128!\n");
    return BAD_VALUE;
  }
  if (rec->n_node >= DFS_NODE_MAX) {
    aq_fprintf_inner(stderr, "Too many RS configured, should not be more than %d\n", static_cast<int>(DFS_NODE_MAX));
    elog_report_ex(EL_ERROR, "Too many RS configured, should not be more than %d\n", static_cast<int>(DFS_NODE_MAX));
    return BAD_VALUE;
  }
  ++rec->n_node;
  rec->hosts[rec->n_node - 1][0] = '\0';
  rec->ports[rec->n_node - 1] = 0;
  return 0;
}

QZ_API i32 dfs_cfg_add_value(dfs_cfg_sys_t* rec, const char* key, const char* value) {
  // With no record the result is the same for any key; the message appears for names outside the
  // list.
  if (rec == nullptr) {
    if (!is_dfs_key(key)) aq_fprintf_inner(stderr, "Invalid [cfg_name] or the file contains unrecognized characters!\n");
    return EC_INVALID_INI_FILE;
  }
  const char* v = value == nullptr ? "" : value;
  const size_t l = strnlen(v, VALUE_MAX + 1);
  if (l == 0 || l > VALUE_MAX) return BAD_VALUE;
  const i32 r = ini_get_other_ini_array_index(key);
  if (r < 0) {
    aq_fprintf_inner(stderr, "Invalid para:[%s]\n", key == nullptr ? "" : key);
    return BAD_KEY;
  }
  if (!is_dfs_key(key)) return BAD_KEY;
  // The row found by name also carries the key's limits, which the range test below uses.
  const other_ini_desc& d = other_ini_alter_array[r];
  if (key_is(key, "DFS_HOST")) {
    if (l > 64) return refuse("Invalid DFS_HOST value!\n");
    // A host or port that comes before any section line opens the first node itself, so a file
    // without sections describes one node.
    if (rec->n_node == 0) rec->n_node = 1;
    cl::copy(rec->hosts[rec->n_node - 1], v, 64);
    return 0;
  }
  char t[VALUE_MAX + 1];
  cl::copy(t, v, VALUE_MAX);
  if (ini_is_integer(t) != 1) return BAD_VALUE;
  // Base 0 follows the prefix: "0x10" is 16 and "010" is 8.
  const u64 n = std::strtoull(t, nullptr, 0);
  const bool in = n >= d.min && n <= d.max;
  if (key_is(key, "DFS_PORT")) {
    if (!in) return refuse("Invalid DFS_PORT value!\n");
    if (rec->n_node == 0) rec->n_node = 1;
    rec->ports[rec->n_node - 1] = static_cast<u16>(n);
  } else if (key_is(key, "DFS_COPY_NUM")) {
    if (!in) return refuse("Invalid DFS_COPY_NUM value!\n");
    rec->copy_num = static_cast<u16>(n);
  } else if (key_is(key, "DFS_TRACE")) {
    if (!in) return refuse("Invalid DFS_TRACE value!\n");
    rec->trace = static_cast<u32>(n);
  } else if (key_is(key, "DFS_HB_INTERVAL")) {
    if (!in) return refuse("Invalid DFS_HB_INTERVAL value!\n");
    rec->hb_interval = static_cast<u32>(n);
  } else if (key_is(key, "DFS_SWITCH_TIMES")) {
    if (!in) return refuse("Invalid DFS_SWITCH_TIMES value!\n");
    rec->switch_times = static_cast<u32>(n);
  } else if (key_is(key, "DFS_SWITCH_INTERVAL")) {
    if (!in) return refuse("Invalid DFS_SWITCH_INTERVAL value!\n");
    rec->switch_interval = static_cast<u32>(n);
  } else {
    // This key is not refused when out of range; it falls back to 10.
    rec->read_copy_num = in ? static_cast<u32>(n) : 10u;
  }
  return 0;
}

QZ_API i32 dfs_cfg_sys_init(const char* path) {
  dfs_cfg_sys_t* r = &dfs_cfg_sys;
  // Set before the read so that the file's keys win.
  r->hb_interval = 60;
  r->switch_times = 5;
  r->copy_num = 3;
  r->switch_interval = 2000;
  r->read_copy_num = 1;
  char file[300];
  if (path != nullptr && path[0] != '\0')
    cl::copy(file, path, 256);
  else if (!cl::join_path(file, sizeof file, cl::para_text(nullptr, INI_CONFIG_PATH), "qzdfs.ini"))
    return EC_CAN_NOT_ACCESS_INI_FILE;
  const i32 rc = ini_read_other_info_for_posix_low(nullptr, file, 23, r);
  if (rc < 0) {
    // A failed read clears the whole record, the defaults above included.
    dfs_cfg_sys_deinit();
    return rc;
  }
  // A file that names no node stands for one local node at port 3333.
  if (r->n_node == 0) {
    r->n_node = 1;
    cl::copy(r->hosts[0], "LOCALHOST", 64);
    r->ports[0] = 3333;
  }
  return 0;
}

// The header takes 22 bytes, then each node its host, a zero and a two-byte port. One node
// LOCALHOST takes 9 + 1 + 2, so the result is 34. buf must have room for 67 bytes a node after the
// header. Returns the length, or 0 without nodes.
QZ_API u32 dfs_cfg_sys_pack(u8* buf) {
  const dfs_cfg_sys_t* r = &dfs_cfg_sys;
  if (r->n_node == 0) return 0;
  put16(buf, r->copy_num);
  put32(buf + 2, r->trace);
  put32(buf + 6, r->hb_interval);
  put32(buf + 10, r->switch_times);
  put32(buf + 14, r->switch_interval);
  // The count written is the count looped over, held to the size of the arrays.
  const u16 n = r->n_node > DFS_NODE_MAX ? static_cast<u16>(DFS_NODE_MAX) : r->n_node;
  put16(buf + 18, n);
  put16(buf + 20, static_cast<u16>(r->read_copy_num));
  u32 pos = 22;
  for (u32 i = 0; i < n; ++i) {
    const size_t l = strnlen(r->hosts[i], 64);
    std::memcpy(buf + pos, r->hosts[i], l);
    buf[pos + l] = 0;
    pos += static_cast<u32>(l) + 1;
    put16(buf + pos, r->ports[i]);
    pos += 2;
  }
  return pos;
}

// Decodes into a local record, so dfs_cfg_sys stays as it was when the bytes are refused part way.
QZ_API i32 dfs_cfg_sys_unpack_safe(const u8* buf, u32 avail) {
  if (buf == nullptr || avail < 22) return BAD_VALUE;
  dfs_cfg_sys_t t;
  std::memset(&t, 0, sizeof t);
  t.copy_num = get16(buf);
  t.trace = get32(buf + 2);
  t.hb_interval = get32(buf + 6);
  t.switch_times = get32(buf + 10);
  t.switch_interval = get32(buf + 14);
  t.n_node = get16(buf + 18);
  t.read_copy_num = get16(buf + 20);
  // Must come before the loop, which uses the count to index hosts and ports.
  if (t.n_node > DFS_NODE_MAX) return BAD_VALUE;
  u32 pos = 22;
  for (u32 i = 0; i < t.n_node; ++i) {
    u32 l = 0;  // the host text, read byte by byte up to its zero
    while (pos + l < avail && l <= 64 && buf[pos + l] != 0) ++l;
    // The first two tests make sure the zero lies inside the buffer, so the subtraction cannot
    // wrap. The third asks for the two port bytes: avail 34, pos 22 and l 9 leave exactly 2.
    if (l > 64 || pos + l >= avail || avail - pos - l - 1 < 2) return BAD_VALUE;
    std::memcpy(t.hosts[i], buf + pos, l);
    t.hosts[i][l] = '\0';
    pos += l + 1;
    t.ports[i] = get16(buf + pos);
    pos += 2;
  }
  dfs_cfg_sys = t;
  return 0;
}

// The caller gives no length, so buf must be readable as far as its packed content goes, taken to
// be at most DFS_PACK_MAX.
QZ_API i32 dfs_cfg_sys_unpack(const u8* buf) { return dfs_cfg_sys_unpack_safe(buf, DFS_PACK_MAX); }

// The MP nodes of the distributed mode ("mp.ini", kind 24 of the
// sectioned reader): up to nine nodes by name, host and port and the
// reconnect time-out; replaced at run time with the file rewritten, copied
// out under the parameter lock and encoded for other nodes.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ini_other.h"
#include "cfg_dll/ini_svc.h"
#include "qz/comm.h"
#include "qz/dbcfg.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/os.h"

// Keeps the node record and moves it between three forms: the ini text, the struct and a byte
// encoding. On reading, the callbacks pass sections to mp_cfg_inst_create and keys to
// mp_cfg_add_value, which store through rec_of into the process record or a thread's scratch
// record. mp_cfg_sys_refresh goes the other way: it builds the text, has it read back into the
// scratch record and compared, and replaces the process record only when the file has been
// written. mp_cfg_sys_encode and mp_cfg_sys_decode_safe must agree on the byte layout.
mp_cfg_sys_t mp_cfg_sys = {};

namespace {

constexpr i32 BAD_KEY = EC_INVALID_INI_CONFIG_PARAMETER;  // -802
constexpr i32 BAD_VALUE = EC_INVALID_INI_CONFIG_VALUE;    // -803
constexpr u32 VALUE_MAX = 256;
// The rows of the shared key table that belong to this file, both ends included. They are
// positions, so rows inserted before them in the table mean changing these numbers.
constexpr u32 ROW_FIRST = 297, ROW_LAST = 300;

bool key_is(const char* key, const char* name) { return strcasecmp(key, name) == 0; }

// The scratch record a writer of this thread reads its own text into
// (mp_cfg_sys_refresh): the reader's callbacks fill it instead of the
// process record.
constinit thread_local mp_cfg_sys_t* t_scratch = nullptr;

// Chooses where the reader's callbacks store. The pointer is set only during rb_read's walk, so
// any other read on the thread fills the process record.
mp_cfg_sys_t& rec_of() { return t_scratch != nullptr ? *t_scratch : mp_cfg_sys; }

// Copied bytewise because a name of odd length leaves the next field at an odd address. The bytes
// keep the machine's own order, so encoder and decoder must share it.
void put16(u8* p, u16 v) { std::memcpy(p, &v, 2); }
u16 get16(const u8* p) {
  u16 v;
  std::memcpy(&v, p, 2);
  return v;
}

// Gives the reader no current object; mp_cfg_add_value finds the node through mp_cfg_get_curr_inst
// instead.
i32 svc_section(qzenv*, void*, const char* name, void** out, const char* path) {
  *out = nullptr;
  return mp_cfg_inst_create(name, path);
}
i32 svc_key(qzenv*, void*, void*, const char* key, const char* value, const char*) {
  return mp_cfg_add_value(key, value);
}
// The parameter file's start-up road reads the MP file when DPC_MODE is
// not 0.
i32 svc_init(qzenv*) { return mp_cfg_sys_init(nullptr, nullptr); }

// Runs at module load. Slot 24 must equal the kind passed to the reader in mp_cfg_sys_init and
// rb_read.
__attribute__((constructor)) void register_mp(void) {
  g_ini_svc.other[24] = {svc_section, svc_key};
  g_ini_svc.mp_init = svc_init;
}

// Reports on standard error and in the log. `text` is a format with exactly one %s, for the path.
void both(i32 level, const char* text, const char* path) {
  aq_fprintf_inner(stderr, text, path);
  aq_fprintf_inner(stderr, "\n");
  elog_report_ex(level, text, path);
}

}  // namespace

QZ_API mp_cfg_sys_t* mp_cfg_sys_get(void) { return &mp_cfg_sys; }
QZ_API u32 mp_cfg_get_reconn_timeout(void) { return mp_cfg_sys.reconn_timeout; }
// Points into the live record, which mp_cfg_sys_refresh overwrites in place; mp_cfg_sys_get2 gives
// a copy that stays unchanged. An index past the last node gives NULL.
QZ_API mp_cfg* mp_cfg_get(u32 i) { return i < mp_cfg_sys.n_node ? &mp_cfg_sys.nodes[i] : nullptr; }

QZ_API i32 mp_cfg_sys_get2(void* first, mp_cfg_sys_t* dst) {
  (void)first;
  // The same lock is held while mp_cfg_sys_refresh assigns the record, so the copy cannot mix old
  // and new nodes.
  ini_enter();
  *dst = mp_cfg_sys;
  ini_leave();
  return 0;
}

QZ_API void mp_cfg_inst_init(mp_cfg* node) { std::memset(node, 0, sizeof *node); }

// The node that keys go to is the last one created. When there is none, an unnamed node 0 is made,
// so an MP_HOST line ahead of any section still has a place.
QZ_API mp_cfg* mp_cfg_get_curr_inst(void) {
  mp_cfg_sys_t& rec = rec_of();
  if (rec.n_node == 0) {
    mp_cfg_inst_init(&rec.nodes[0]);
    rec.n_node = 1;
  }
  return &rec.nodes[rec.n_node - 1];
}

// Finds a node without regard to case. With `flag` set, an unnamed node matches whatever name is
// asked for: if node 0 is unnamed, a search for "MP1" returns it. The count is clamped so that a
// caller's record cannot lead past the array.
QZ_API mp_cfg* mp_cfg_find_by_name_ex(const mp_cfg_sys_t* rec, const char* name, i32 flag) {
  const u32 n = rec->n_node > MP_NODE_MAX ? MP_NODE_MAX : rec->n_node;
  for (u32 i = 0; i < n; ++i) {
    mp_cfg* node = const_cast<mp_cfg*>(&rec->nodes[i]);
    if (node->name[0] == '\0') {
      if (flag != 0) return node;
      continue;
    }
    if (name != nullptr && strcasecmp(node->name, name) == 0) return node;
  }
  return nullptr;
}

QZ_API mp_cfg* mp_cfg_find_by_name(const char* name) { return mp_cfg_find_by_name_ex(&rec_of(), name, 1); }

// Opens a node for a section and makes it the current one. The name needs 1 to MP_NAME_MAX
// characters and is kept as written. A full record is reported before a duplicate, so a section
// beyond the limit gets the "too many" error even if its name is known.
QZ_API i32 mp_cfg_inst_create(const char* name, const char* path) {
  const char* f = path == nullptr ? "" : path;
  const size_t l = name == nullptr ? 0 : strnlen(name, MP_NAME_MAX + 1);
  if (l == 0 || l > MP_NAME_MAX) {
    both(EL_ERROR, "[subname] is error in %s.", f);
    return EC_INVALID_CONFIGURATION_SECTION_NAME;
  }
  mp_cfg_sys_t& rec = rec_of();
  if (rec.n_node >= MP_NODE_MAX) {
    both(EL_ERROR, "Too many mp config in %s.", f);
    return EC_INVALID_PARAMETER_VALUE_2206;
  }
  if (mp_cfg_find_by_name(name) != nullptr) {
    aq_fprintf_inner(stderr, "[%s] is duplicated in %s.\n", name, f);
    elog_report_ex(EL_ERROR, "[%s] is duplicated in %s", name, f);
    return EC_DUPLICATE_CONFIGURATION_NAME;
  }
  mp_cfg* node = &rec.nodes[rec.n_node];
  mp_cfg_inst_init(node);
  cl::copy(node->name, name, MP_NAME_MAX);
  // Counted only once the node is filled; from here on mp_cfg_get_curr_inst returns it.
  ++rec.n_node;
  return 0;
}

// Copies `src` to `dst`, dropping the brackets around a valid IPv6 address, and returns 1 only if
// it did. "[::1]" with length 5 gives "::1" and 1; "[abc]" is copied with its brackets and gives
// 0. A text too long for `size` is cut, so the caller must check the length.
QZ_API i32 mp_cfg_ipv6_format(const char* src, u32 len, char* dst, u32 size) {
  if (size == 0) return 0;
  char v6[MP_HOST_MAX + 1];
  // The length test comes first: `len` is unsigned, and len - 2 would wrap for 0 or 1.
  if (len >= 3 && len - 2 <= MP_HOST_MAX && src[0] == '[' && src[len - 1] == ']') {
    std::memcpy(v6, src + 1, len - 2);
    v6[len - 2] = '\0';
    if (ipv6_validate(v6) == 1) {
      cl::copy(dst, v6, size - 1);
      return 1;
    }
  }
  const u32 n = len < size - 1 ? len : size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  return 0;
}

// Stores one key in the current node, or the time-out in the record itself. Keys outside this
// file's table rows give -802.
QZ_API i32 mp_cfg_add_value(const char* key, const char* value) {
  const char* v = value == nullptr ? "" : value;
  const size_t l = strnlen(v, VALUE_MAX + 1);
  if (l > VALUE_MAX) return BAD_VALUE;
  const i32 r = ini_get_other_ini_array_index(key);
  if (r < 0 || static_cast<u32>(r) < ROW_FIRST || static_cast<u32>(r) > ROW_LAST) return BAD_KEY;
  if (key_is(key, "MP_HOST")) {
    // A host longer than the field holds is refused, never cut (an
    // address in brackets loses them first).
    char host[MP_HOST_MAX + 3];
    // Two characters more than the field holds are let through for the brackets; the next line
    // refuses them if no brackets were removed.
    if (l > MP_HOST_MAX + 2) return BAD_VALUE;
    if (mp_cfg_ipv6_format(v, static_cast<u32>(l), host, sizeof host) == 0 && l > MP_HOST_MAX) return BAD_VALUE;
    cl::copy(mp_cfg_get_curr_inst()->host, host, MP_HOST_MAX);
    return 0;
  }
  if (key_is(key, "MP_NAME")) {
    if (l > MP_NAME_MAX) return BAD_VALUE;
    cl::copy_upper(mp_cfg_get_curr_inst()->name, v, MP_NAME_MAX);
    return 0;
  }
  char t[VALUE_MAX + 1];
  cl::copy(t, v, VALUE_MAX);
  if (ini_is_integer(t) != 1) return BAD_VALUE;
  // An overflowing number gives the largest u64, and "-1" wraps to the same value, so both fail
  // the upper limits below.
  const u64 n = std::strtoull(t, nullptr, 0);
  if (key_is(key, "MP_PORT")) {
    // Both ends are allowed, and the limit keeps the cast to u16 exact.
    if (n < 1024 || n > 65534) return EC_INVALID_PORT;
    mp_cfg_get_curr_inst()->port = static_cast<u16>(n);
    return 0;
  }
  // MP_RECONN_TIMEOUT
  if (n > 0xFFFFFFFEull) return BAD_VALUE;
  // A time-out of 0 is stored as 1, which is why mp_text will not write a 0: it would not read
  // back the same.
  rec_of().reconn_timeout = n == 0 ? 1u : static_cast<u32>(n);
  return 0;
}

// Resets the process record and reads the given file, or mp.ini in the configured directory when
// `path` is NULL or empty. It does not take the parameter lock itself. A failed read returns its
// negative code and leaves whatever was stored up to then.
QZ_API i32 mp_cfg_sys_init(ini_info* ini, const char* path) {
  std::memset(&mp_cfg_sys, 0, sizeof mp_cfg_sys);
  mp_cfg_sys.reconn_timeout = MP_RECONN_UNSET;
  char file[300];
  if (path != nullptr && path[0] != '\0')
    cl::copy(file, path, 256);
  else if (!cl::join_path(file, sizeof file, cl::para_text(ini, INI_CONFIG_PATH), "mp.ini"))
    return EC_CAN_NOT_ACCESS_INI_FILE;
  const i32 rc = ini_read_other_info_for_posix_low(nullptr, file, 24, &mp_cfg_sys);
  return rc < 0 ? rc : 0;
}

// Appends a node to a caller's record. Ports and duplicate names are not tested here; mp_text
// refuses them when the record is to be written.
QZ_API i32 mp_cfg_inst_create2(mp_cfg_sys_t* rec, const char* name, const char* host, u16 port) {
  if (rec->n_node >= MP_NODE_MAX) return EC_INVALID_PARAMETER_VALUE_2206;
  if (name == nullptr || host == nullptr || std::strlen(name) > MP_NAME_MAX || std::strlen(host) > MP_HOST_MAX)
    return BAD_VALUE;
  mp_cfg* node = &rec->nodes[rec->n_node];
  std::memset(node, 0, sizeof *node);
  cl::copy(node->name, name, MP_NAME_MAX);
  cl::copy(node->host, host, MP_HOST_MAX);
  node->port = port;
  ++rec->n_node;
  return 0;
}

namespace {

// The text of mp.ini for `rec`; marks it unwritable when the reader would
// refuse it or read something else back: a name that is not a section
// name (only node 0 may be unnamed: its keys come before any section), a
// name twice (any case), a host the reader would change or that leaves
// its line, a port the reader refuses (0 is left out and reads back as
// 0), a time-out of 0 (read as 1).  An unnamed node reads back only alone
// and with a host or port: the reader takes any section after it for a
// duplicate.
void mp_text(cl::text_buf& t, const mp_cfg_sys_t& rec) {
  if (rec.reconn_timeout == 0) t.unwritable = true;
  // An unset time-out gets no line, and the reader starts from MP_RECONN_UNSET, so it comes back
  // as unset.
  if (rec.reconn_timeout < MP_RECONN_UNSET) t.add("MP_RECONN_TIMEOUT       = %u\n", rec.reconn_timeout);
  const u32 n = rec.n_node < MP_NODE_MAX ? rec.n_node : MP_NODE_MAX;
  for (u32 i = 0; i < n; ++i) {
    const mp_cfg& node = rec.nodes[i];
    if (node.name[0] != '\0' || i != 0)
      cl::put_section(t, node.name);
    else if (n != 1 || (node.host[0] == '\0' && node.port == 0))
      t.unwritable = true;
    for (u32 j = 0; j < i; ++j)
      if (cl::same(rec.nodes[j].name, node.name)) t.unwritable = true;
    char as_read[MP_HOST_MAX + 1];
    // Bounded, so a host that fills its field without a terminator is still measured correctly.
    const u32 hl = static_cast<u32>(strnlen(node.host, MP_HOST_MAX));
    // A host held as "[::1]" would be read back as "::1", so the record cannot be written
    // faithfully.
    if (mp_cfg_ipv6_format(node.host, hl, as_read, sizeof as_read) == 1) t.unwritable = true;
    if (node.host[0] != '\0') cl::put_quoted(t, "MP_HOST                 = %s\n", node.host);
    if (node.port != 0 && (node.port < 1024 || node.port > 65534)) t.unwritable = true;
    if (node.port != 0) t.add("MP_PORT                 = %d\n", static_cast<int>(node.port));
  }
}

}  // namespace

namespace {

// The read-back of mp.ini's new text: the reader's walk into a scratch
// record, which must be the record asked for.
struct mp_readback {
  const char* path;
  // Borrowed from the caller of mp_cfg_sys_refresh and not changed.
  const mp_cfg_sys_t* asked;
  mp_cfg_sys_t scratch;
};

// Starts the scratch record just as mp_cfg_sys_init starts the process record; otherwise keys left
// out of the text would not compare equal.
i32 rb_read(const void* data, u32 len, void* arg) {
  auto* c = static_cast<mp_readback*>(arg);
  std::memset(&c->scratch, 0, sizeof c->scratch);
  c->scratch.reconn_timeout = MP_RECONN_UNSET;
  t_scratch = &c->scratch;
  const i32 rc = ini_other_walk(nullptr, c->path, static_cast<const char*>(data), len, 24, &c->scratch);
  // Must be cleared before returning: the scratch record lives on the stack of mp_cfg_sys_refresh,
  // and later reads on this thread would still go there.
  t_scratch = nullptr;
  return rc < 0 ? rc : 0;
}

// Compares time-out and count before the nodes, so the loop stays within both records. Names and
// hosts must match in case too, since the text is meant to keep them exactly.
i32 rb_same(void* arg) {
  const auto* c = static_cast<const mp_readback*>(arg);
  const mp_cfg_sys_t& a = *c->asked;
  const mp_cfg_sys_t& b = c->scratch;
  if (a.reconn_timeout != b.reconn_timeout || a.n_node != b.n_node) return BAD_VALUE;
  for (u32 i = 0; i < b.n_node; ++i) {
    const mp_cfg& x = a.nodes[i];
    const mp_cfg& y = b.nodes[i];
    if (std::strncmp(x.name, y.name, MP_NAME_MAX) != 0 || std::strncmp(x.host, y.host, MP_HOST_MAX) != 0 ||
        x.port != y.port)
      return BAD_VALUE;
  }
  return 0;
}

i32 store_text(const char* path, const void* data, u32 len, void*) {
  return cl::write_file(path, static_cast<const char*>(data), len, false, EC_CREATE_FILE_FAILED,
                        EC_CREATE_FILE_FAILED);
}

}  // namespace

// Replaces the process record, and with `write` set the file as well. The text is built before the
// lock is taken, so a record that cannot be written fails with file and memory unchanged. The
// messages at the top announce the attempt, not its success.
QZ_API i32 mp_cfg_sys_refresh(void* first, const mp_cfg_sys_t* rec, i32 write) {
  (void)first;
  aq_fprintf_inner(stdout, "mp_cfg_sys_refresh refresh mp.ini\n");
  elog_report_ex(EL_INFO, "mp_cfg_sys_refresh refresh mp.ini");
  cl::text_buf t;
  if (write != 0) {
    mp_text(t, *rec);
    if (t.failed) return EC_OUT_OF_MEMORY;
    if (t.unwritable) return BAD_VALUE;
  }
  char file[300];
  if (write != 0 && !cl::join_path(file, sizeof file, cl::para_text(nullptr, INI_CONFIG_PATH), "mp.ini"))
    return EC_CREATE_FILE_FAILED;
  // Held over both the file and the assignment, so another holder of the lock sees the two in
  // step.
  ini_enter();
  i32 rc = 0;
  if (write != 0) {
    mp_readback c{file, rec, {}};
    const cfg_readback rb{"mp_cfg_sys_refresh", rb_read, rb_same, nullptr, &c};
    // A record with no nodes and an unset time-out produces no text; an empty string then stands
    // in for a NULL buffer.
    rc = cfg_verified_replace(file, t.data == nullptr ? "" : t.data, t.len, rb, store_text, nullptr);
  }
  // Memory follows the file: if the replacement fails, the old record stays in use.
  if (rc == 0) mp_cfg_sys = *rec;
  ini_leave();
  return rc;
}

QZ_API u32 mp_cfg_sys_encode(const mp_cfg_sys_t* rec, u8* buf) {
  std::memcpy(buf, &rec->reconn_timeout, 4);
  const u16 n = rec->n_node > MP_NODE_MAX ? static_cast<u16>(MP_NODE_MAX) : rec->n_node;
  put16(buf + 4, n);
  u32 pos = 6;
  for (u32 i = 0; i < n; ++i) {
    const mp_cfg& node = rec->nodes[i];
    const u16 nl = static_cast<u16>(strnlen(node.name, MP_NAME_MAX));
    put16(buf + pos, nl);
    std::memcpy(buf + pos + 2, node.name, nl);
    pos += 2u + nl;
    const u16 hl = static_cast<u16>(strnlen(node.host, MP_HOST_MAX));
    put16(buf + pos, hl);
    std::memcpy(buf + pos + 2, node.host, hl);
    pos += 2u + hl;
    put16(buf + pos, node.port);
    pos += 2;
  }
  return pos;
}

// Reads the layout of mp_cfg_sys_encode, checking each length against both its field and the bytes
// left. It works on a local record, so `rec` is unchanged on failure. Bytes after the last node
// are ignored.
QZ_API i32 mp_cfg_sys_decode_safe(mp_cfg_sys_t* rec, const u8* buf, u32 avail) {
  if (buf == nullptr || avail < 6) return BAD_VALUE;
  mp_cfg_sys_t t;
  std::memset(&t, 0, sizeof t);
  std::memcpy(&t.reconn_timeout, buf, 4);
  // The same rule as in mp_cfg_add_value, so a 0 does not enter by this road either.
  if (t.reconn_timeout == 0) t.reconn_timeout = 1;
  t.n_node = get16(buf + 4);
  if (t.n_node > MP_NODE_MAX) return BAD_VALUE;
  u32 pos = 6;
  for (u32 i = 0; i < t.n_node; ++i) {
    mp_cfg& node = t.nodes[i];
    // `pos` never passes `avail`, because every advance was checked first; the unsigned
    // subtraction therefore cannot wrap.
    if (avail - pos < 2) return BAD_VALUE;
    const u16 nl = get16(buf + pos);
    if (nl > MP_NAME_MAX || avail - pos - 2 < nl) return BAD_VALUE;
    std::memcpy(node.name, buf + pos + 2, nl);
    pos += 2u + nl;
    if (avail - pos < 2) return BAD_VALUE;
    const u16 hl = get16(buf + pos);
    if (hl > MP_HOST_MAX || avail - pos - 2 < hl) return BAD_VALUE;
    std::memcpy(node.host, buf + pos + 2, hl);
    pos += 2u + hl;
    if (avail - pos < 2) return BAD_VALUE;
    node.port = get16(buf + pos);
    pos += 2;
  }
  *rec = t;
  return 0;
}

// With no length given, the checks run against MP_ENCODE_MAX, so `buf` must hold a complete
// encoding or that many readable bytes.
QZ_API i32 mp_cfg_sys_decode(mp_cfg_sys_t* rec, const u8* buf) { return mp_cfg_sys_decode_safe(rec, buf, MP_ENCODE_MAX); }

// The cluster-services monitor's configuration ("qzcssm.ini", kind 22 of
// the sectioned reader): the cluster's oguid, up to 16 endpoints of the
// cluster-synchronisation services and the monitor's own log settings.
// No sections; the record is the caller's and holds no allocations.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/ini_svc.h"
#include "qz/comm.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/os.h"
#include "qz/watch.h"

namespace {

// Turns the monitor's key lines into a cssm_cfg_sys. A constructor puts the two handlers in slot
// 22 of g_ini_svc, and svc_key passes a key and its value to cssm_cfg_sys_add_value, which checks
// and stores one value at a time. What needs the whole list, the endpoint count and duplicates,
// waits for cssm_cfg_sys_validate. cssm_cfg_sys_init runs the read and then the validation on a
// local record, and copies it to the caller when both succeed.
constexpr i32 BAD_KEY = EC_INVALID_INI_CONFIG_PARAMETER;  // -802
constexpr i32 BAD_VALUE = EC_INVALID_INI_CONFIG_VALUE;    // -803
constexpr u32 VALUE_MAX = 128;

bool key_is(const char* key, const char* name) { return strcasecmp(key, name) == 0; }

// Prints and yields the code in one step, so a failed rule can end with a single return.
i32 refuse(const char* msg) {
  aq_fprintf_inner(stderr, "%s", msg);
  return BAD_VALUE;
}

// A section line is an error for this kind, whatever its name.
i32 svc_section(qzenv*, void*, const char*, void**, const char*) { return BAD_VALUE; }
i32 svc_key(qzenv*, void* target, void*, const char* key, const char* value, const char*) {
  return cssm_cfg_sys_add_value(static_cast<cssm_cfg_sys*>(target), key, value);
}

__attribute__((constructor)) void register_cssm(void) { g_ini_svc.other[22] = {svc_section, svc_key}; }

}  // namespace

QZ_API i32 cssm_cfg_split_ip_port(const char* text, char* host, u16* port) {
  host[0] = '\0';
  *port = 0;
  if (text == nullptr) return BAD_VALUE;
  const char* colon = std::strrchr(text, ':');
  if (colon == nullptr || colon == text) return BAD_VALUE;
  size_t hl = static_cast<size_t>(colon - text);
  const char* h = text;
  char v6[DWMON_ITEM_SIZE];
  if (text[0] == '[') {
    // At least one character must stand between the brackets, and v6 must keep a byte for the
    // ending zero.
    if (hl < 3 || text[hl - 1] != ']' || hl - 2 >= sizeof v6) return BAD_VALUE;
    std::memcpy(v6, text + 1, hl - 2);
    v6[hl - 2] = '\0';
    if (ipv6_validate(v6) != 1) return BAD_VALUE;
    h = v6;
    hl -= 2;
  }
  if (hl > 64) return BAD_VALUE;  // the field holds 64 characters: refused, never cut
  // The decimal digits after the ':' kept to 16 bits; no digits give 0.
  u32 n = 0;
  // The mask keeps n below 2^20, so n * 10 + 9 cannot overflow 32 bits, while the low 16 bits stay
  // right.
  for (const char* q = colon + 1; *q >= '0' && *q <= '9'; ++q) n = (n * 10 + static_cast<u32>(*q - '0')) & 0xFFFFFu;
  const u16 p = static_cast<u16>(n);
  if (p == 0xFFFF) return BAD_VALUE;
  std::memcpy(host, h, hl);
  host[hl] = '\0';
  *port = p;
  return 0;
}

// A refused value leaves the record as it was, because each store comes after its checks.
QZ_API i32 cssm_cfg_sys_add_value(cssm_cfg_sys* s, const char* key, const char* value) {
  const char* v = value == nullptr ? "" : value;
  if (strnlen(v, VALUE_MAX + 1) > VALUE_MAX) return BAD_VALUE;
  if (ini_get_other_ini_array_index(key) < 0) {
    aq_fprintf_inner(stderr, "Invalid para_name:[%s] or the file contains unrecognized characters!\n",
                     key == nullptr ? "" : key);
    return BAD_KEY;
  }
  if (key_is(key, "CSSM_CSS_IP")) {
    if (s->n_css >= CSSM_CSS_MAX) {
      aq_fprintf_inner(stdout, "the number of CSSM_IP must between 1 and 16 in qzcssm.ini!\n");
      return BAD_VALUE;
    }
    char host[65];
    u16 port = 0;
    // The split writes to locals, and n_css grows last, so a bad endpoint takes no slot.
    const i32 rc = cssm_cfg_split_ip_port(v, host, &port);
    if (rc != 0) return rc;
    std::memcpy(s->css_host[s->n_css], host, sizeof host);
    s->css_port[s->n_css] = port;
    ++s->n_css;
    return 0;
  }
  if (key_is(key, "CSSM_LOG_PATH")) {
    char t[VALUE_MAX + 1];
    cl::copy(t, v, VALUE_MAX);
    if (t[0] == '\0' || is_valid_pathname(t, 0) != 1) return refuse("CSSM_LOG_PATH is invalid!\n");
    cut_path_end_dir(t);
    cl::copy(s->log_path, t, 256);
    return 0;
  }
  const bool known = key_is(key, "CSSM_OGUID") || key_is(key, "CSSM_LOG_INTERVAL") ||
                     key_is(key, "CSSM_LOG_FILE_SIZE") || key_is(key, "CSSM_LOG_SPACE_LIMIT") ||
                     key_is(key, "CSSM_MESSAGE_CHECK");
  // The key table is shared with other kinds, so a key can be found there and still not belong
  // here.
  if (!known) return BAD_KEY;
  char t[VALUE_MAX + 1];
  cl::copy(t, v, VALUE_MAX);
  if (ini_is_integer(t) != 1) return BAD_VALUE;
  // The base is chosen by the prefix alone: "0x10" is 16, while "010" is decimal 10 and not octal.
  const bool hex = t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  // strtoull sets errno on overflow but does not clear it on success.
  errno = 0;
  const u64 n = std::strtoull(hex ? t + 2 : t, nullptr, hex ? 16 : 10);
  const bool overflow = errno == ERANGE;
  if (key_is(key, "CSSM_OGUID")) {
    // The limit is the largest i64, so the cast below cannot turn the oguid negative.
    if (overflow || n > 9223372036854775807ull) return refuse("Invalid CSSM_OGUID value!\n");
    s->oguid = static_cast<i64>(n);
    return 0;
  }
  // A number too big for 32 bits becomes 0xFFFFFFFF, which the range checks below refuse. A plain
  // cast would turn 4294967297 into a valid 1.
  const u32 u = overflow || n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(n);
  if (key_is(key, "CSSM_LOG_INTERVAL")) {
    if (!(u <= 1 || (u >= 5 && u <= 3600)))
      return refuse("CSSM_LOG_INTERVAL value is invalid(must be 0 or 1 or 5~3600)!\n");
    s->log_interval = u;
  } else if (key_is(key, "CSSM_LOG_FILE_SIZE")) {
    if (u < 16 || u > 2048) return refuse("CSSM_LOG_FILE_SIZE value is invalid(must between 16~2048)!\n");
    s->log_file_size = u;
  } else if (key_is(key, "CSSM_LOG_SPACE_LIMIT")) {
    if (!(u == 0 || (u >= 256 && u <= 4096)))
      return refuse("CSSM_LOG_SPACE_LIMIT value is invalid(must be 0 or 256~4096)!\n");
    s->log_space_limit = u;
  } else {
    if (u > 1) return refuse("CSSM_MESSAGE_CHECK value is invalid(must be 0 or 1)!\n");
    s->message_check = u;
  }
  return 0;
}

QZ_API i32 cssm_cfg_sys_validate(cssm_cfg_sys* s) {
  if (s->n_css == 0 || s->n_css > CSSM_CSS_MAX) {
    aq_fprintf_inner(stdout, "the number of CSSM_IP must between 1 and 16 in qzcssm.ini!\n");
    return BAD_VALUE;
  }
  // Endpoints clash when port and host both match, letter case ignored; one host on two ports is
  // accepted.
  for (u32 i = 0; i < s->n_css; ++i)
    for (u32 j = i + 1; j < s->n_css; ++j)
      if (s->css_port[i] == s->css_port[j] && strcasecmp(s->css_host[i], s->css_host[j]) == 0) {
        aq_fprintf_inner(stderr, "Has same CSSM_IP value qzcssm.ini!\n");
        return BAD_VALUE;
      }
  return 0;
}

QZ_API i32 cssm_cfg_sys_init(qzenv* env, cssm_cfg_sys* s, const char* path) {
  if (path == nullptr || path[0] == '\0') return EC_INVALID_PATH;
  // Read into a fresh record: the caller's stays as it was unless the
  // whole file reads and validates.
  cssm_cfg_sys fresh;
  // Defaults go in before the read, so a key in the file replaces them and an absent key leaves
  // them.
  std::memset(static_cast<void*>(&fresh), 0, sizeof fresh);
  fresh.log_file_size = 64;
  fresh.log_interval = 1;
  i32 rc = ini_read_other_info_for_posix_low(env, path, 22, &fresh);
  if (rc >= 0) rc = cssm_cfg_sys_validate(&fresh);
  if (rc < 0) return rc;
  *s = fresh;
  return 0;
}

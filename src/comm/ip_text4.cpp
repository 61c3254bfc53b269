// IPv4 address text: strict and wildcard dotted quads, the dotted tail of
// an IPv6 text, splitting, broadcast addresses and pattern inclusion; and
// the host:port lists of configuration values.
//
// Pure text work on caller buffers; every text is scanned within its own
// terminator and bounded by the fixed sizes of the outputs.
#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "comm/comm_internal.h"
#include "comm/ip_text.h"
#include "qz/util.h"

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The wildcard rules of a dotted text.
enum class star_rule {
  NONE,   // ip_validate: numbers only
  TAIL,   // ip_validate_ex: '*' groups may end the text
  IPV46,  // ip46_validate_ex: a '*' group ends the check
};

// One numeric group at *p (1..3 digits, no leading zero, at most max):
// advances past it; false when malformed.
bool read_group(const char** p, int max) {
  const char* s = *p;
  int n = 0;
  int v = 0;
  while (is_digit(s[n])) {
    if (n == 3) return false;
    v = v * 10 + (s[n] - '0');
    n++;
  }
  if (n == 0 || (n > 1 && s[0] == '0') || v > max) return false;
  *p = s + n;
  return true;
}

// The '*' group of ip46_validate_ex at p (p[0] == '*') after n numeric
// groups: the text is valid or not, the check ends here.
bool ipv46_star_ok(const char* p, int n) {
  if (n < 2) return false;
  if (p[1] == '.') return true;
  if (p[1] != '\0' && p[2] == '*') return true;
  return std::strlen(p + 1) <= 2;
}

bool scan_dotted(const char* text, int max, star_rule rule) {
  if (text == nullptr || std::strlen(text) < 7) return false;
  const char* p = text;
  int groups = 0;
  bool star_seen = false;
  while (*p != '\0') {
    if (groups == 4) return p[0] == '.' && p[1] == '\0';  // one trailing '.' is tolerated
    if (*p == '.') return false;
    if (*p == '*' && rule == star_rule::IPV46) return ipv46_star_ok(p, groups);
    if (*p == '*' && rule == star_rule::TAIL) {
      if (p[1] != '.' && p[1] != '\0') return false;
      star_seen = true;
      p++;
    } else {
      if (star_seen || !read_group(&p, max)) return false;
    }
    groups++;
    if (*p == '.') {
      if (groups < 4) p++;
    } else if (*p != '\0') {
      return false;
    }
  }
  return groups == 4;
}

}  // namespace

i32 ip_validate(const char* text) { return scan_dotted(text, 255, star_rule::NONE) ? 1 : 0; }

i32 ip_validate_ex(const char* text) { return scan_dotted(text, 254, star_rule::TAIL) ? 1 : 0; }

i32 ip46_validate_ex(const char* text) { return scan_dotted(text, 255, star_rule::IPV46) ? 1 : 0; }

i32 ipv4_addr_split(const char* text, u8 out[4]) {
  if (text == nullptr) return 0;
  const char* p = text;
  for (int i = 0; i < 3; i++) {
    const char* dot = std::strchr(p, '.');
    if (dot == nullptr || dot - p > 11) return 0;
    char group[12];
    std::memcpy(group, p, static_cast<size_t>(dot - p));
    group[dot - p] = '\0';
    out[i] = static_cast<u8>(std::strtol(group, nullptr, 10));
    p = dot + 1;
  }
  out[3] = static_cast<u8>(std::strtol(p, nullptr, 10));
  return 1;
}

i32 ipv4_get_broadcast_address(const char* address, const char* mask, char* out) {
  u8 a[4], m[4];
  if (ip_validate(address) == 0 || ip_validate(mask) == 0) return 0;
  if (ipv4_addr_split(address, a) == 0 || ipv4_addr_split(mask, m) == 0) return 0;
  u32 av = (u32{a[0]} << 24) | (u32{a[1]} << 16) | (u32{a[2]} << 8) | a[3];
  u32 mv = (u32{m[0]} << 24) | (u32{m[1]} << 16) | (u32{m[2]} << 8) | m[3];
  u32 host_bits = mv == 0 ? 32 : static_cast<u32>(__builtin_ctz(mv));
  u32 low = host_bits == 32 ? 0xFFFFFFFFu : (1u << host_bits) - 1;
  u32 b = (av & mv) | low;
  std::snprintf(out, 16, "%d.%d.%d.%d", static_cast<int>(b >> 24), static_cast<int>((b >> 16) & 0xFF),
                static_cast<int>((b >> 8) & 0xFF), static_cast<int>(b & 0xFF));
  return 1;
}

i32 ipv4_is_included(const char* address, const char* pattern) {
  if (ip_validate(address) == 0 || pattern == nullptr) return 0;
  if (std::strcmp(address, pattern) == 0) return 1;
  const char* a = address;
  const char* p = pattern;
  for (int g = 0; g < 4; g++) {
    size_t al = std::strcspn(a, ".");
    size_t pl = std::strcspn(p, ".");
    if (pl == 1 && p[0] == '*') return 1;
    if (al != pl || std::strncmp(a, p, al) != 0) return 0;
    if (g == 3) break;
    if (a[al] != '.' || p[pl] != '.') return 0;  // a pattern of fewer than four groups
    a += al + 1;
    p += pl + 1;
  }
  return 1;
}

// ---- configuration lists --------------------------------------------------------------

i32 utl_cfg_get_ip_port_num(const char* text, i16* count) {
  *count = 0;
  if (text == nullptr || text[0] == '\0') return 1;
  i32 n = 1;
  for (const char* p = text; *p != '\0'; p++)
    if (*p == '/') n++;
  *count = static_cast<i16>(n > 0x7FFF ? 0x7FFF : n);
  return 1;
}

i32 utl_cfg_get_ip_port_str(const char* text, i16* count, char entries[][COMM_CFG_ITEM_SIZE]) {
  *count = 0;
  if (text == nullptr || text[0] == '\0') return 0;
  // Every item must fit its entry: a longer one refuses the whole list.
  i32 n = 0;
  for (const char* p = text;; n++) {
    size_t len = std::strcspn(p, "/");
    if (len > COMM_CFG_ITEM_SIZE - 1 || n >= 0x7FFF) return 0;
    if (p[len] == '\0') break;
    p += len + 1;
  }
  i32 i = 0;
  for (const char* p = text;; i++) {
    size_t len = std::strcspn(p, "/");
    std::memcpy(entries[i], p, len);
    entries[i][len] = '\0';
    if (p[len] == '\0') break;
    p += len + 1;
  }
  *count = static_cast<i16>(i + 1);
  return 1;
}

i32 utl_cfg_split_ip_port(const char* text, char* host, u16* port) {
  host[0] = '\0';
  *port = 0;
  if (text == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  const char* colon = std::strrchr(text, ':');
  if (colon == nullptr || colon == text) return EC_INVALID_INI_CONFIG_VALUE;
  size_t hlen = static_cast<size_t>(colon - text);
  if (hlen > COMM_CFG_ITEM_SIZE - 1) return EC_INVALID_INI_CONFIG_VALUE;
  char h[COMM_CFG_ITEM_SIZE];
  std::memcpy(h, text, hlen);
  h[hlen] = '\0';
  if (h[0] == '[') {
    if (hlen < 2 || h[hlen - 1] != ']') return EC_INVALID_INI_CONFIG_VALUE;
    h[hlen - 1] = '\0';
    if (ipv6_validate(h + 1) == 0) return EC_INVALID_INI_CONFIG_VALUE;
    std::memmove(h, h + 1, hlen - 1);
  } else if (strcasecmp(h, "localhost") != 0 && ip_validate(h) == 0 && utl_is_valid_domain_name(h) == 0) {
    return EC_INVALID_INI_CONFIG_VALUE;
  }
  const char* digits = colon + 1;
  size_t dn = std::strlen(digits);
  if (dn < 1 || dn > 5) return EC_INVALID_PORT;
  long v = 0;
  for (size_t i = 0; i < dn; i++) {
    if (!is_digit(digits[i])) return EC_INVALID_PORT;
    v = v * 10 + (digits[i] - '0');
  }
  if (v > 65535) return EC_INVALID_PORT;
  std::strcpy(host, h);
  *port = static_cast<u16>(v);
  return 0;
}

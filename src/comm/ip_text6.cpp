// IPv6 address text: group scanning, validation in every accepted form
// (brackets, "::", zone ids, prefixes, an IPv4 tail, a trailing '*'), the
// raw address, the "::" expansion, the IPv4-tail rewrite and pattern
// inclusion, for either family.
//
// Texts longer than 128 characters are refused, never cut; every output
// is bounded by its documented size.
#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "comm/comm_internal.h"
#include "comm/ip_text.h"

namespace {

inline bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// text[0..n) into out (IP_TEXT_MAX + 1 bytes); false when it does not fit.
bool copy_part(const char* text, size_t n, char* out) {
  if (n > IP_TEXT_MAX) return false;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return true;
}

// The group count rule: exactly `full` groups without "::", fewer with it.
bool groups_ok(const char* head, u16 full) {
  u16 n = 0;
  i32 dc = 0;
  if (ipv6_substr(head, &n, &dc) == 0) return false;
  return dc != 0 ? n < full : n == full;
}

// One address part without brackets, zone or prefix.
bool check_core(const char* part) {
  if (std::strchr(part, '.') != nullptr) {
    const char* last = std::strrchr(part, ':');
    if (last == nullptr || ip46_validate_ex(last + 1) == 0) return false;
    char head[IP_TEXT_MAX + 1];
    copy_part(part, static_cast<size_t>(last - part) + 1, head);
    return groups_ok(head, 6);
  }
  const char* star = std::strchr(part, '*');
  if (star == nullptr) return groups_ok(part, 8);
  size_t len = std::strlen(part);
  if (star != part + len - 1 || star == part || star[-1] != ':') return false;
  char head[IP_TEXT_MAX + 1];
  copy_part(part, len - 1, head);
  return groups_ok(head, 7);
}

// A group with its leading zeros removed (all zeros: empty).
const char* strip_zeros(const char* g) {
  while (*g == '0') g++;
  return g;
}

// Rewrites and expands one side of an inclusion test into out.
bool prepare(const char* text, char* out) {
  char rewritten[COMM_IP6_FMT_SIZE];
  u32 len = 0;
  return ip46_to_ip6(text, rewritten) != 0 && simple_format_ipv6_str(rewritten, out, &len) != 0;
}

// The group-by-group comparison of two expanded texts.
bool compare_groups(char* a, char* p) {
  for (;;) {
    char* ac = std::strchr(a, ':');
    char* pc = std::strchr(p, ':');
    if (ac == nullptr || pc == nullptr) {
      const char* ar = strip_zeros(a);
      const char* pr = strip_zeros(p);
      if (std::strstr(pr, ar) != nullptr && std::strchr(pr, '%') != nullptr) return true;
      if (strcasecmp(ar, pr) == 0 || std::strcmp(pr, "*") == 0) return ac == nullptr && pc == nullptr;
      return false;
    }
    *ac = '\0';
    *pc = '\0';
    if (strcasecmp(strip_zeros(a), strip_zeros(p)) != 0) return false;
    a = ac + 1;
    p = pc + 1;
  }
}

// "::FFFF:" + text into out (1025 bytes).
void mapped(const char* text, char* out) { std::snprintf(out, 1025, "::FFFF:%s", text); }

}  // namespace

i32 ipv6_substr(const char* text, u16* n_groups, i32* double_colon) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p != '\0') {
    if (*p == ':') {
      if (p[1] != ':') {
        p++;
        continue;
      }
      if (p[2] == ':' || *double_colon != 0) return 0;
      *double_colon = 1;
      p += 2;
      continue;
    }
    int n = 0;
    while (is_hex(p[n])) {
      if (n == 4) return 0;
      n++;
    }
    if (n == 0 || (p[n] != ':' && p[n] != '\0')) return 0;
    (*n_groups)++;
    p += n;
  }
  return 1;
}

i32 ipv6_validate(const char* text) {
  if (!ip_text_fits(text)) return 0;
  char part[IP_TEXT_MAX + 1];
  size_t len = std::strlen(text);
  if (text[0] == '[') {
    if (len < 2 || text[len - 1] != ']') return 0;
    size_t n = std::strcspn(text + 1, "%/");
    if (n > len - 2) n = len - 2;
    copy_part(text + 1, n, part);
    return check_core(part) ? 1 : 0;
  }
  // A zone id after '%' and a prefix after '/' are not part of the address.
  copy_part(text, std::strcspn(text, "%/"), part);
  return check_core(part) ? 1 : 0;
}

i32 ipv6_get_raw_ip(const char* text, char* out) {
  if (ipv6_validate(text) == 0) return 0;
  copy_part(text, std::strcspn(text, "%/"), out);
  return 1;
}

i32 simple_format_ipv6_str(const char* text, char* out, u32* length) {
  *length = 0;
  if (!ip_text_fits(text)) return 0;
  const char* dc = std::strstr(text, "::");
  if (dc == nullptr) {
    std::strcpy(out, text);
    *length = static_cast<u32>(std::strlen(out));
    return 1;
  }
  i32 colons = 0;
  for (const char* p = text; *p != '\0'; p++)
    if (*p == ':') colons++;
  if (colons > 7) return 0;
  size_t n = 0;
  if (dc == text) {
    out[n++] = '0';
  } else {
    std::memcpy(out, text, static_cast<size_t>(dc - text));
    n = static_cast<size_t>(dc - text);
  }
  for (i32 i = 0; i < 8 - colons; i++) {
    out[n++] = ':';
    out[n++] = '0';
  }
  size_t rest = std::strlen(dc + 1);
  std::memcpy(out + n, dc + 1, rest);
  n += rest;
  if (n > 0 && out[n - 1] == ':') out[n++] = '0';
  out[n] = '\0';
  *length = static_cast<u32>(n);
  return 1;
}

i32 ip46_to_ip6(const char* text, char* out) {
  if (!ip_text_fits(text)) return 0;
  const char* last = std::strrchr(text, ':');
  std::strcpy(out, text);
  if (last == nullptr || std::strchr(text, '.') == nullptr) return 1;
  // The dotted tail: up to four groups of at most three characters.
  char g[4][4] = {{0}, {0}, {0}, {0}};
  const char* p = last + 1;
  for (int i = 0; i < 4 && *p != '\0'; i++) {
    size_t n = std::strcspn(p, ".");
    if (n > 3) return 1;
    std::memcpy(g[i], p, n);
    p += n + (p[n] == '.' ? 1 : 0);
  }
  long v[4];
  for (int i = 0; i < 4; i++) v[i] = std::strtol(g[i], nullptr, 10);
  for (int i = 0; i < 2; i++)
    if (v[i] < 0 || v[i] > 255) return 1;
  // The rewrite may be two characters longer than the text: out holds
  // COMM_IP6_FMT_SIZE bytes, and every write is bounded by what is left.
  const size_t cap = COMM_IP6_FMT_SIZE;
  size_t n = static_cast<size_t>(last - text) + 1;
  int w = std::snprintf(out + n, cap - n, "%02lx%02lx:", v[0], v[1]);
  if (w < 0 || static_cast<size_t>(w) >= cap - n) return 0;
  n += static_cast<size_t>(w);
  if (g[2][0] == '*' && (g[3][0] == '*' || g[3][0] == '\0')) {
    std::snprintf(out + n, cap - n, "*");
  } else if (v[2] >= 0 && v[2] <= 255 && v[3] >= 0 && v[3] <= 255) {
    std::snprintf(out + n, cap - n, "%02lx%02lx", v[2], v[3]);
  }
  return 1;
}

i32 ipv6_is_included(const char* address, const char* pattern) {
  if (ipv6_validate(address) == 0 || ipv6_validate(pattern) == 0) return 0;
  if (strcasecmp(address, pattern) == 0) return 1;
  char a[COMM_IP6_FMT_SIZE], p[COMM_IP6_FMT_SIZE];
  if (!prepare(address, a) || !prepare(pattern, p)) return 0;
  return compare_groups(a, p) ? 1 : 0;
}

i32 ip_is_included(const char* address, const char* pattern) {
  if (address == nullptr || pattern == nullptr) return 0;
  bool a6 = std::strchr(address, ':') != nullptr;
  bool p6 = std::strchr(pattern, ':') != nullptr;
  if (!a6 && !p6) return ipv4_is_included(address, pattern);
  char buf[1025];
  if (a6 && !p6) {
    mapped(pattern, buf);
    return ipv6_is_included(address, buf);
  }
  if (!a6) {
    mapped(address, buf);
    return ipv6_is_included(buf, pattern);
  }
  return ipv6_is_included(address, pattern);
}

// Feeds arbitrary text to every address-text parser and to the separator
// decoding.  The first byte picks the separator and the pattern's split
// point; the checks hold the parsers to the system's inet_pton and to their
// own contracts: an accepted strict IPv4 text converts, an expanded IPv6
// text converts to the same address, outputs stay within their sizes, and
// decoded list items are trimmed and 1 to 128 characters long.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qz/comm.h"
#include "qz/errcodes.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// An address without zone, prefix, wildcard or IPv4 tail, and without the
// single leading or trailing ':' that the group scan tolerates.
bool plain_v6(const std::string& t) {
  if (t.find_first_of("%/*.[") != std::string::npos) return false;
  bool lead = t.size() > 1 && t[0] == ':' && t[1] != ':';
  bool trail = t.size() > 1 && t.back() == ':' && t[t.size() - 2] != ':';
  return !lead && !trail;
}

void address_checks(const std::string& t) {
  const char* s = t.c_str();
  if (ip_validate(s) != 0 && t.back() != '.') {
    in_addr a;
    check(inet_pton(AF_INET, s, &a) == 1);
  }
  if (ip_validate_ex(s) != 0) check(t.size() >= 7);
  char out[COMM_IP6_FMT_SIZE + 8];
  u32 n = 0;
  if (ipv6_validate(s) != 0) {
    check(ipv6_get_raw_ip(s, out) == 1);
    check(std::strlen(out) <= t.size());
    if (plain_v6(t)) {
      in6_addr want, got;
      check(inet_pton(AF_INET6, s, &want) == 1);
      // Texts with eight ':' (a "::" at one end of seven groups) are not
      // expanded: the expansion allows at most seven.
      if (simple_format_ipv6_str(s, out, &n) == 1) {
        check(n == std::strlen(out) && n < COMM_IP6_FMT_SIZE);
        check(inet_pton(AF_INET6, out, &got) == 1);
        check(std::memcmp(&want, &got, sizeof want) == 0);
      }
      check(ipv6_is_included(s, s) == 1);
    }
  }
  if (simple_format_ipv6_str(s, out, &n) == 1) check(n < COMM_IP6_FMT_SIZE);
  if (ip46_to_ip6(s, out) == 1) check(std::strlen(out) < COMM_IP6_FMT_SIZE);
  u32 prefix = 0;
  i32 family = 0;
  if (ip_validate_cidr(s, out, &prefix) == 1) {
    check(std::strlen(out) <= 128);
    check(prefix == 0xFFFFFFFFu || prefix <= 128);
  }
  u8 bin[16];
  if (ip_raw_str2addr(s, bin, &family, &prefix) == 1) {
    check(family == 2 || family == 10);
    check(prefix <= (family == 2 ? 32u : 128u));
    char text[COMM_IP_TEXT_SIZE];
    check(ip_addr2str(bin, text, family) == 1);
  }
  if (ip_str2addr(s, bin, &family) == 1) {
    char text[COMM_IP_TEXT_SIZE];
    check(ip_addr2str(bin, text, family) == 1);
    u8 again[16];
    check(ip_str2addr(text, again, nullptr) == 1 && std::memcmp(bin, again, 16) == 0);
  }
  u8 q[4];
  ipv4_addr_split(s, q);
  char bc[16];
  if (ipv4_get_broadcast_address(s, "255.255.0.0", bc) == 1) check(ip_validate(bc) == 1);
  u16 groups = 0;
  i32 dc = 0;
  ipv6_substr(s, &groups, &dc);
  ip46_validate_ex(s);
  ip_cidr_split(s, out, &prefix);
  ip_cidr_star_split(s, out, &prefix, &family);
  char host[COMM_CFG_ITEM_SIZE];
  u16 port = 0;
  i32 r = utl_cfg_split_ip_port(s, host, &port);
  check(r == 0 || r == EC_INVALID_INI_CONFIG_VALUE || r == EC_INVALID_PORT);
  if (r == 0) check(host[0] != '\0');
  i16 count = 0;
  utl_cfg_get_ip_port_num(s, &count);
  if (count > 0 && count <= 64) {
    char (*entries)[COMM_CFG_ITEM_SIZE] = new char[count][COMM_CFG_ITEM_SIZE];
    i16 got = 0;
    if (utl_cfg_get_ip_port_str(s, &got, entries) == 1) check(got == count);
    delete[] entries;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char seps[] = {',', ';', ' ', '/', ':', '\t', '|', '%'};
  char sep = seps[data[0] & 7];
  std::string t(reinterpret_cast<const char*>(data + 1), size - 1);
  t = t.substr(0, t.find('\0'));
  if (t.empty()) return 0;

  char slots[COMM_ZID_MAX][COMM_NAME_SIZE];
  i32 n = comm_decode_str_by_seperator(t.c_str(), slots, sep);
  check(n >= 0 && n <= COMM_ZID_MAX);
  for (i32 i = 0; i < n; i++) {
    size_t len = std::strlen(slots[i]);
    check(len >= 1 && len <= 128);
    check(slots[i][0] != ' ' && slots[i][0] != '\t' && slots[i][len - 1] != ' ' && slots[i][len - 1] != '\t');
  }

  address_checks(t);
  // An address against a pattern: the text split at a point the first byte picks.
  size_t cut = (data[0] >> 3) % (t.size() + 1);
  std::string a = t.substr(0, cut), p = t.substr(cut);
  ip_is_included(a.c_str(), p.c_str());
  ipv4_is_included(a.c_str(), p.c_str());
  ipv6_is_included(a.c_str(), p.c_str());
  u8 x[16] = {}, y[16] = {};
  ip_str2addr(a.c_str(), x, nullptr);
  ip_str2addr(p.c_str(), y, nullptr);
  ip_is_in_cidr_with_zero(x, y, data[0]);
  is_ipv4_mapped_ipv6(x);
  return 0;
}

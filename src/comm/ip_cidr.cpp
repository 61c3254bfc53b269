// Networks as text and as bytes: address/prefix splitting with the
// normalisation of groups, network validation, wildcards turned into a
// prefix, text-to-binary and back, and network membership.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "comm/comm_internal.h"
#include "comm/ip_text.h"

namespace {

// Turns network texts into a normalised address, a prefix length and bytes in network order, and
// tests addresses against them. Each parsing layer builds on the one below: splitting, then
// validation, then wildcard expansion, then binary conversion. This value marks a text without a
// prefix until wildcard expansion replaces it; a parsed prefix has at most nine digits and cannot
// equal it.
constexpr u32 NO_PREFIX = 0xFFFFFFFFu;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when every bit of addr after prefix (of bits bits) is zero.
bool host_bits_zero(const u8* addr, u32 prefix, u32 bits) {
  for (u32 b = prefix; b < bits; b++)
    if ((addr[b / 8] >> (7 - b % 8) & 1) != 0) return false;
  return true;
}

// Copies the address part part[0..n) into out, stopping at '%', refusing
// '*' when with_prefix, and dropping the leading zeros of each group.
bool normalise(const char* part, size_t n, bool with_prefix, char* out) {
  size_t end = 0;
  while (end < n && part[end] != '%') end++;
  size_t w = 0;
  for (size_t i = 0; i < end; i++) {
    char c = part[i];
    if (c == '*' && with_prefix) return false;
    if (c == '0') {
      char prev = w == 0 ? '\0' : out[w - 1];
      bool after_sep = prev == '\0' || prev == ':' || prev == '.';
      char next = i + 1 < end ? part[i + 1] : '\0';
      if (after_sep && i + 1 != end && next != '.' && next != ':') continue;
    }
    out[w++] = c;
  }
  out[w] = '\0';
  return true;
}

}  // namespace

i32 ip_cidr_split(const char* text, char* out, u32* prefix) {
  if (!ip_text_fits(text)) return 0;
  const char* slash = std::strchr(text, '/');
  *prefix = NO_PREFIX;
  size_t n = std::strlen(text);
  if (slash != nullptr) {
    const char* d = slash + 1;
    size_t dn = std::strlen(d);
    // Nine digits at most keep the value within 32 bits; the range check for the address family
    // comes in ip_validate_cidr.
    if (dn == 0 || dn > 9) return 0;
    u32 v = 0;
    for (size_t i = 0; i < dn; i++) {
      if (!is_digit(d[i])) return 0;
      v = v * 10 + static_cast<u32>(d[i] - '0');
    }
    *prefix = v;
    n = static_cast<size_t>(slash - text);
  }
  return normalise(text, n, slash != nullptr, out) ? 1 : 0;
}

i32 ip_validate_cidr(const char* text, char* out, u32* prefix) {
  char norm[IP_TEXT_MAX + 1];
  u32 p = NO_PREFIX;
  if (ip_cidr_split(text, norm, &p) == 0) return 0;
  // Written before the remaining checks, so it can be set even when the result is 0.
  if (prefix != nullptr) *prefix = p;
  bool v6 = std::strchr(norm, ':') != nullptr;
  u32 full = v6 ? 128 : 32;
  if (p != NO_PREFIX && p > full) return 0;
  if (v6 ? ipv6_validate(norm) == 0 : ip_validate_ex(norm) == 0) return 0;
  u32 eff = p == NO_PREFIX ? full : p;
  // A text with '*' carries no prefix, so it skips this step and inet_pton never sees the
  // wildcard.
  if (eff < full) {
    u8 bin[16];
    if (ip_str2addr(norm, bin, nullptr) == 0 || !host_bits_zero(bin, eff, full)) return 0;
  }
  if (out != nullptr) std::strcpy(out, norm);
  return 1;
}

i32 ip_cidr_star_split(const char* text, char* out, u32* prefix, i32* family) {
  char norm[IP_TEXT_MAX + 1];
  u32 p = NO_PREFIX;
  if (ip_validate_cidr(text, norm, &p) == 0) return 0;
  bool v6 = std::strchr(norm, ':') != nullptr;
  if (p == NO_PREFIX) {
    u32 taken = 0;
    size_t n = std::strlen(norm);
    for (size_t i = 0; i < n; i++) {
      if (norm[i] != '*') continue;
      bool by_dot = (i > 0 && norm[i - 1] == '.') || norm[i + 1] == '.';
      taken += by_dot ? 8 : 16;
      norm[i] = '0';
    }
    u32 full = v6 ? 128 : 32;
    p = taken > full ? 0 : full - taken;
  }
  std::strcpy(out, norm);
  *prefix = p;
  if (family != nullptr) *family = v6 ? AF_INET6 : AF_INET;
  return 1;
}

i32 ip_str2addr(const char* text, u8 out[16], i32* family) {
  // An IPv4 result fills only the first four bytes; the other twelve stay zero.
  std::memset(out, 0, 16);
  if (text == nullptr) return 0;
  if (inet_pton(AF_INET, text, out) == 1) {
    if (family != nullptr) *family = AF_INET;
    return 1;
  }
  if (inet_pton(AF_INET6, text, out) == 1) {
    if (family != nullptr) *family = AF_INET6;
    return 1;
  }
  return 0;
}

i32 ip_raw_str2addr(const char* text, u8 out[16], i32* family, u32* prefix) {
  char norm[IP_TEXT_MAX + 1];
  u32 p = 0;
  i32 f = 0;
  if (ip_cidr_star_split(text, norm, &p, &f) == 0) return 0;
  if (ip_str2addr(norm, out, nullptr) == 0) return 0;
  if (family != nullptr) *family = f;
  if (prefix != nullptr) *prefix = p;
  return 1;
}

i32 ip_addr2str(const u8* address, char* out, i32 family) {
  if (address == nullptr || (family != AF_INET && family != AF_INET6)) return 0;
  return inet_ntop(family, address, out, COMM_IP_TEXT_SIZE) != nullptr ? 1 : 0;
}

// The caller must pass addresses of one family and a prefix that suits it, since no family is
// given here.
i32 ip_is_in_cidr_with_zero(const u8* address, const u8* network, u32 prefix) {
  if (address == nullptr || network == nullptr || prefix > 128) return 0;
  if (prefix == 0) return 1;
  u32 whole = prefix / 8;
  if (std::memcmp(address, network, whole) != 0) return 0;
  u32 r = prefix % 8;
  // Returning here also keeps a prefix of 128 from reading a seventeenth byte.
  if (r == 0) return 1;
  u8 mask = static_cast<u8>(0xFF << (8 - r));
  return network[whole] == (address[whole] & mask) ? 1 : 0;
}

// Tests for ten zero bytes followed by two 0xFF bytes; the IPv4 address then sits in bytes 12 to
// 15.
i32 is_ipv4_mapped_ipv6(const u8* address) {
  if (address == nullptr) return 0;
  for (int i = 0; i < 10; i++)
    if (address[i] != 0) return 0;
  return address[10] == 0xFF && address[11] == 0xFF ? 1 : 0;
}

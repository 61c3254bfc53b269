// Address, domain, e-mail and password checks.
#include "util/utl_addr.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <strings.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qz/errcodes.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_alpha(char c) { return is_lower(c) || is_upper(c); }

bool is_special(char c) {
  return c == '!' || (c >= '#' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

struct char_classes {
  bool lower = false, upper = false, digit = false, special = false;
};

char_classes classes_of(std::string_view p) {
  char_classes k;
  for (char c : p) {
    k.lower |= is_lower(c);
    k.upper |= is_upper(c);
    k.digit |= is_digit(c);
    k.special |= is_special(c);
  }
  return k;
}

}  // namespace

i32 utl_ip_is_valid(const char* text) {
  if (text == nullptr || std::strlen(text) < 7) return 0;
  if (strcasecmp(text, "localhost") == 0) return 1;
  int groups = 0;
  const char* p = text;
  while (true) {
    const char* s = p;
    unsigned v = 0;
    while (is_digit(*p) && p - s < 3) v = v * 10 + static_cast<unsigned>(*p++ - '0');
    size_t n = static_cast<size_t>(p - s);
    if (n == 0 || is_digit(*p)) return 0;  // empty group or more than three digits
    if (n > 1 && *s == '0') return 0;      // leading zero
    if (v > 255) return 0;
    ++groups;
    if (*p == '\0') break;
    if (*p != '.' || groups == 4) return 0;
    ++p;
  }
  return groups == 4 ? 1 : 0;
}

i32 utl_is_valid_domain_name(const char* text) {
  if (text == nullptr || text[0] == '\0') return 1;
  if (text[0] == '.' || text[0] == '-') return 0;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '_' && c != '.') return 0;
    if (c == '.' && (p[1] == '.' || p[1] == '-')) return 0;
  }
  return 1;
}

i32 utl_check_domain(const char* text) {
  if (text == nullptr) return 0;
  size_t len = strnlen(text, 129);
  if (len == 0 || len > 128) return 0;
  std::string_view d(text, len);
  if (d.front() == '.' || d.front() == '-' || d.back() == '.' || d.back() == '-') return 0;
  size_t label = 0, dots = 0, last_start = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = d[i];
    char next = i + 1 < len ? d[i + 1] : '\0';
    if (c == '-') {
      if (i > 0 && d[i - 1] == '.') return 0;
      if (next == '.' || next == '-') return 0;
    } else if (c == '.') {
      if (next == '.' || next == '\0') return 0;
      ++dots;
      label = 0;
      last_start = i + 1;
      continue;
    } else if (!is_alpha(c) && !is_digit(c)) {
      return 0;
    }
    if (++label > 63) return 0;
  }
  if (dots == 0) return 0;
  std::string_view tld(d.data() + last_start, d.size() - last_start);  // last_start <= d.size()
  if (tld.size() < 2) return 0;
  for (char c : tld)
    if (!is_alpha(c)) return 0;
  return 1;
}

i32 utl_check_email(const char* text) {
  if (text == nullptr) return 0;
  size_t len = strnlen(text, 129);
  if (len == 0 || len > 128) return 0;
  const char* at = std::strchr(text, '@');
  if (at == nullptr || at == text || std::strchr(at + 1, '@') != nullptr || at[1] == '\0') return 0;
  for (const char* p = text; p < at; ++p)
    if (!is_alpha(*p) && !is_digit(*p) && std::strchr("%-+_.", *p) == nullptr) return 0;
  return utl_check_domain(at + 1);
}

i32 utl_is_same_subnet(const char* addr1, const char* addr2) {
  if (addr1 == nullptr || addr2 == nullptr) return 0;
  const char* dot = std::strrchr(addr1, '.');
  if (dot == nullptr) return 0;
  if (dot == addr1) return 1;
  size_t n = static_cast<size_t>(dot - addr1);
  if (strnlen(addr2, n) < n) return 0;
  return strncasecmp(addr1, addr2, n) == 0 ? 1 : 0;
}

char* ip_get_first_local_ip(char* out) {
  std::snprintf(out, UTL_IP_TEXT_SIZE, "%s", "127.0.0.1");
  char host[129] = {};
  if (gethostname(host, 128) != 0) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return out;
  char text[INET_ADDRSTRLEN + 1];
  const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr && std::strlen(text) <= 63)
    std::snprintf(out, UTL_IP_TEXT_SIZE, "%s", text);
  freeaddrinfo(res);
  return out;
}

void utl_get_ip(const char*, char* out, u32) {
  if (out != nullptr) out[0] = '\0';
}

i32 passwd_policy_check(const char* user, const char* pwd, u32 policy, u32 min_len) {
  if (pwd != nullptr && strnlen(pwd, PWD_MAX_LEN + 1) > PWD_MAX_LEN) return EC_PASSWORD_LENGTH_INVALID;
  if (policy == 0) return 0;
  if (pwd == nullptr) return EC_PASSWORD_LENGTH_INVALID;  // a policy needs a password to check
  std::string_view p(pwd);
  if ((policy & PWD_POLICY_NOT_USER) && user != nullptr && strcasecmp(user, pwd) == 0)
    return EC_PASSWORD_MUST_BE_DIFFERENT_FROM_LOGIN;
  if ((policy & PWD_POLICY_MIN_LEN) && p.size() < min_len) return EC_PASSWORD_LENGTH_INVALID;
  char_classes k = classes_of(p);
  if ((policy & PWD_POLICY_MIXED_CASE) && !(k.lower && k.upper)) return EC_PASSWORD_NOT_ACCORD_WITH_COMPLEXITY_RULE;
  if ((policy & PWD_POLICY_DIGIT) && !k.digit) return EC_PASSWORD_NOT_ACCORD_WITH_COMPLEXITY_RULE;
  if ((policy & PWD_POLICY_SPECIAL) && !k.special) return EC_PASSWORD_NOT_ACCORD_WITH_COMPLEXITY_RULE;
  return 0;
}

i32 passwd_policy_check_for_zb(const char* pwd) {
  if (pwd == nullptr) return EC_PASSWORD_LENGTH_INVALID;
  size_t len = strnlen(pwd, PWD_MAX_LEN + 1);
  if (len < 12 || len > PWD_MAX_LEN) return EC_PASSWORD_LENGTH_INVALID;
  char_classes k = classes_of(std::string_view(pwd, len));
  int kinds = (k.lower || k.upper) + k.digit + k.special;
  return kinds >= 2 ? 0 : EC_PASSWORD_NOT_ACCORD_WITH_COMPLEXITY_RULE;
}

i32 qz_check_passwd_policy(u32 policy) { return policy == 15 || policy == 31 ? 1 : 0; }

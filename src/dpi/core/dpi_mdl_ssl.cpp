// SSL_CONFIG: a sequence of USER=(name), SSL_PATH=(dir) and SSL_PWD=(pass)
// items, a group opened by "(", that gives certificate paths and key pass
// phrases by login user.  Parsing stops silently at the first malformed
// item; groups completed before it stay.
#include <strings.h>

#include <cstring>

#include "dpi/core/dpi_mdl.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Copies [a, b) without blanks at both ends; false when longer than cap.
bool trimmed(const char* a, const char* b, char* out, u32 cap) {
  while (a < b && is_blank(*a)) ++a;
  while (b > a && is_blank(b[-1])) --b;
  const size_t n = static_cast<size_t>(b - a);
  if (n > cap) return false;
  std::memcpy(out, a, n);
  out[n] = '\0';
  return true;
}

}  // namespace

void dpi_mdl_set_ssl(const char* text) {
  dpi_module* m = dpi_mdl_get();
  m->ssl_count = 0;
  if (text == nullptr || text[0] == '\0') return;
  u32 seen = 0;  // bit 0 USER, 1 SSL_PATH, 2 SSL_PWD
  const char* p = text;
  while (m->ssl_count < DPI_SSL_USERS) {
    const char* eq = std::strchr(p, '=');
    if (eq == nullptr) return;
    const char* name_at = p;
    for (const char* q = eq; q > p; --q)
      if (q[-1] == '(') {
        name_at = q;
        break;
      }
    char name[129];
    if (!trimmed(name_at, eq, name, 128)) return;
    const char* open = std::strchr(eq + 1, '(');
    const char* close = open != nullptr ? std::strchr(open + 1, ')') : nullptr;
    if (close == nullptr) return;
    const u32 slot = m->ssl_count;
    if (strcasecmp(name, "USER") == 0) {
      if (!trimmed(open + 1, close, m->ssl_user[slot], 128) || m->ssl_user[slot][0] == '\0') return;
      seen |= 1;
    } else if (strcasecmp(name, "SSL_PATH") == 0) {
      if (!trimmed(open + 1, close, m->ssl_path[slot], 256) || m->ssl_path[slot][0] == '\0') return;
      seen |= 2;
    } else if (strcasecmp(name, "SSL_PWD") == 0) {
      if (!trimmed(open + 1, close, m->ssl_pwd[slot], 128)) return;
      seen |= 4;
    } else {
      return;
    }
    if (seen == 7) {
      ++m->ssl_count;
      seen = 0;
    }
    p = close + 1;
  }
}

i32 dpi_mdl_get_ssl_user(const char* user, char* pwd, char* path) {
  dpi_module* m = dpi_mdl_get();
  for (u32 i = 0; i < m->ssl_count; ++i)
    if (strcasecmp(m->ssl_user[i], user) == 0) {
      std::memcpy(pwd, m->ssl_pwd[i], sizeof m->ssl_pwd[i]);
      std::memcpy(path, m->ssl_path[i], sizeof m->ssl_path[i]);
      return 1;
    }
  return 0;
}

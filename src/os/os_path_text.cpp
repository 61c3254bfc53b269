// Path-name text operations and the login name shared by the OS layer,
// the event log and the common utilities.
#include "os/os_path_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <pwd.h>
#include <unistd.h>

namespace {

// Splits, normalises and validates path names as plain text, without asking the file system, and
// looks up the user's login name. Functions that copy or rewrite a path check its length against
// MAX_PATH_CHARS first, and the cutting ones share one search for the last separator. The full
// name check ends in the raw check, which walks the path component by component. Nothing is kept
// between calls.
constexpr size_t MAX_PATH_CHARS = QZ_MAX_PATH_LEN;
constexpr size_t PW_BUF_SIZE = 4096;  // first try; grown on ERANGE
// The buffer doubles after each ERANGE, so six lookups go from 4096 up to 131072 bytes.
constexpr int PW_MAX_LOOKUPS = 6;

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Index one past the later of the last '/' and '\' of p[0..len), or 0.
size_t after_last_sep(const char* p, size_t len) {
  for (size_t i = len; i > 0; --i)
    if (is_sep(p[i - 1])) return i;
  return 0;
}

// Writes p[0..len) into out when it fits a path; empties out otherwise.
i32 put_path(const char* p, size_t len, char* out) {
  if (len > MAX_PATH_CHARS) {
    out[0] = '\0';
    return 0;
  }
  // memmove allows out to overlap p, as when a name is cut in place.
  std::memmove(out, p, len);
  out[len] = '\0';
  return 1;
}

bool is_root(const char* p) {
  if ((p[0] == '/' || p[0] == '+') && p[1] == '\0') return true;
  return p[0] == '$' && p[1] == '/' && p[2] == '\0';
}

// The reserved device names, under the name the interface gives the table.
const char* const l_fname_resvd_array[] = {  // NOLINT(readability-identifier-naming)
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

bool is_reserved_name(const char* stem, size_t len) {
  // stem is not terminated, so the lengths must match too: "com1" is reserved, "com10" is not.
  for (const char* r : l_fname_resvd_array)
    if (len == std::strlen(r) && strncasecmp(stem, r, len) == 0) return true;
  return false;
}

bool is_dot_ref(const char* c, size_t len) { return (len == 1 && c[0] == '.') || (len == 2 && c[0] == '.' && c[1] == '.'); }

}  // namespace

i32 os_path_cut_name(const char* path, char* out) {
  if (path == nullptr || out == nullptr) return 0;
  const size_t len = std::strlen(path);
  // "dir/a.txt" gives start 4 and "a.txt"; "dir/" also gives 4, which is len, so out is empty and
  // the result still 1.
  const size_t start = after_last_sep(path, len);
  return put_path(path + start, len - start, out);
}

i32 os_path_parent_dir(const char* path, u32 count, char* out) {
  if (out == nullptr) return 0;
  if (path == nullptr) {
    out[0] = '\0';
    return 0;
  }
  if (!put_path(path, std::strlen(path), out)) return 0;
  for (u32 i = 0; i < count; ++i) {
    if (is_root(out)) break;
    const size_t cut = after_last_sep(out, std::strlen(out));
    if (cut == 0) break;
    out[cut - 1] = '\0';
  }
  return 1;
}

i32 os_path_dirchar_convert(char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  const size_t len = strnlen(path, MAX_PATH_CHARS + 1);
  if (len > MAX_PATH_CHARS) return 0;
  char sep = '/';
  if (len >= 3 && is_alpha(path[0]) && path[1] == ':' && is_sep(path[2])) sep = '\\';
  // w never runs ahead of r, so the text can be rewritten in place: "/a//b\c/" becomes "/a/b/c".
  size_t r = 0, w = 0;
  if (path[0] == '+' || path[0] == '$') r = w = 1;
  for (; r < len; ++r) {
    if (is_sep(path[r])) {
      if (w > 0 && path[w - 1] == sep) continue;  // a run of separators becomes one
      path[w++] = sep;
    } else {
      path[w++] = path[r];
    }
  }
  if (w >= 2 && path[w - 1] == sep) --w;
  path[w] = '\0';
  return 1;
}

i32 os_path_is_id_char(char ch) {
  // Where char is signed, a byte such as 0xC3 would be negative and fail the range test; as 195 it
  // passes, so UTF-8 names are accepted.
  const auto c = static_cast<unsigned char>(ch);
  if (c >= 0x80) return 1;
  if (c < 0x20 || c > 0x7E) return 0;
  return std::strchr("<>?|:\"*'/\\", ch) == nullptr ? 1 : 0;
}

i32 os_path_valid_raw(const char* path, i32 strict, char sep) {
  if (path == nullptr) return 0;
  if (path[0] == '\0') return strict == 1 ? 0 : 1;
  const char* start = path;
  for (;;) {
    const char* end = std::strchr(start, sep);
    const bool last = end == nullptr;
    const size_t len = last ? std::strlen(start) : static_cast<size_t>(end - start);
    for (size_t i = 0; i < len; ++i)
      if (!os_path_is_id_char(start[i])) return 0;
    if (start != path && len > 0 && start[0] == ' ') return 0;  // a blank right after a separator
    // An empty component, from a leading or doubled separator, skips these tests. "a/../b" passes
    // and "a/.x/b" is refused; a final ".x" is not tested here.
    if (!last && len > 0) {
      if (start[0] == ' ' || start[len - 1] == ' ') return 0;
      if (start[0] == '.' && !is_dot_ref(start, len)) return 0;
    }
    if (last) {
      if (strict == 1) {
        if (len == 0) return 0;  // ends with a separator
        if (start[0] == ' ' || start[len - 1] == ' ' || start[len - 1] == '.') return 0;
        // Only the text before the first dot counts, so "nul.tar.gz" is refused like "nul".
        const char* dot = static_cast<const char*>(std::memchr(start, '.', len));
        if (is_reserved_name(start, dot ? static_cast<size_t>(dot - start) : len)) return 0;
      }
      return 1;
    }
    start = end + 1;
  }
}

i32 os_path_valid_name(const char* path, i32 strict) {
  if (path == nullptr) return 0;
  const size_t len = strnlen(path, MAX_PATH_CHARS + 1);
  if (len == 0 || len > MAX_PATH_CHARS) return 0;
  // Volume paths skip the ';' test and the component rules; only their length is checked.
  if (path[0] == '+' || path[0] == '$') return 1;
  if (std::memchr(path, ';', len) != nullptr) return 0;
  return os_path_valid_raw(path, strict, '/');
}

void os_login_name(char* out, u32 size) {
  if (out == nullptr || size == 0) return;
  out[0] = '\0';
  char first[PW_BUF_SIZE];
  char* buf = first;
  size_t len = sizeof first;
  passwd pw{};
  passwd* res = nullptr;
  for (int i = 0; i < PW_MAX_LOOKUPS; ++i) {
    const int rc = getpwuid_r(getuid(), &pw, buf, len, &res);
    if (rc != ERANGE) break;
    // Keeps the code after the loop from using pw when growing fails or the lookups run out.
    res = nullptr;
    if (i == PW_MAX_LOOKUPS - 1) break;
    len *= 2;
    char* bigger = static_cast<char*>(std::malloc(len));
    if (buf != first) std::free(buf);
    buf = bigger;
    if (buf == nullptr) break;
  }
  if (res != nullptr && res->pw_name != nullptr) {
    const size_t n = std::strlen(res->pw_name);
    // pw_name points into buf, so it is copied before buf is freed. A name that does not fit is
    // dropped, not cut: 8 characters need size 9.
    if (n < size) std::memcpy(out, res->pw_name, n + 1);
  }
  if (buf != first) std::free(buf);
}

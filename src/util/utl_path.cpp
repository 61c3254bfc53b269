// Path names: cutting, testing, validation, joining and rewriting.  The
// rules the OS layer shares (last component, parent, separators, path-name
// validation) live in os/os_path_text.h.
#include "util/utl_path.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "os/os_path_text.h"
#include "qz/errcodes.h"

namespace {

// Cuts, tests, joins and rewrites path names as text; only the current directory is ever asked of
// the system. Most cuts are views made with head and tail, which put_path then writes to a
// caller's buffer of 257 bytes, refusing more than 256 characters. Besides "/", a leading "+" or
// "$" marks an absolute path. Return values follow two conventions: tests and cuts give 1 for yes
// or done, while utl_path_get_dir, the append functions and utl_path_arg_decode give 0 for success
// and an error code otherwise.
constexpr size_t MAX_PATH_LEN = QZ_MAX_PATH_LEN;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_alnum_us(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '_'; }

// Length of a path of 1 to 256 characters; 0 for null, empty or longer.
size_t usable_len(const char* path) {
  if (path == nullptr) return 0;
  // Looking one character past the limit tells 256 from too long without scanning the rest.
  const size_t len = strnlen(path, MAX_PATH_LEN + 1);
  return len > MAX_PATH_LEN ? 0 : len;
}

// Bounded cuts of a view: the first n characters (all when shorter) and
// what follows position pos (empty past the end).  Unlike substr they never
// throw.
std::string_view head(std::string_view v, size_t n) { return std::string_view(v.data(), n < v.size() ? n : v.size()); }
std::string_view tail(std::string_view v, size_t pos) {
  return pos < v.size() ? std::string_view(v.data() + pos, v.size() - pos) : std::string_view();
}

// Index of the later of the last '/' and the last '\', or npos.
size_t last_sep(std::string_view p) { return p.find_last_of("/\\"); }

// Writes s into out (257 bytes) when it fits; empties out otherwise.
i32 put_path(std::string_view s, char* out) {
  if (s.size() > MAX_PATH_LEN) {
    out[0] = '\0';
    return 0;
  }
  // memmove allows s to be a view into out itself.
  if (!s.empty()) std::memmove(out, s.data(), s.size());  // an empty view may have no data
  out[s.size()] = '\0';
  return 1;
}


}  // namespace

i32 is_id_char(char ch) { return os_path_is_id_char(ch); }

i32 utl_cut_path_filename(const char* path, char* out) {
  if (path == nullptr || out == nullptr) return 0;
  std::string_view p(path);
  size_t s = last_sep(p);
  // "/a/x" gives "/a", while "/x" gives an empty result and still returns 1.
  if (s != std::string_view::npos) return put_path(head(p, s), out);
  // Without a separator, a "+" or "$" name lies in that one-character root; any other name lies in
  // the current directory.
  if (p[0] == '+' || p[0] == '$') return put_path(head(p, 1), out);
  char cwd[QZ_MAX_PATH_LEN];
  if (!get_current_dir(cwd, sizeof cwd)) return 0;
  cut_path_end_dir(cwd);
  return put_path(cwd, out);
}

i32 utl_cut_path(const char* path, char* out) { return os_path_cut_name(path, out); }

i32 utl_path_get_dir(const char* path, char* out, u32 out_len) {
  std::string_view p(path ? path : "");
  size_t s = p.rfind('/');
  // Only "/" separates here; a path without one comes back whole, up to 256 characters.
  std::string_view d = s == std::string_view::npos ? head(p, MAX_PATH_LEN) : head(p, s);
  // out_len does not count the terminator, so out needs out_len + 1 bytes.
  if (d.size() > out_len) return EC_STRING_TRUNCATED;
  std::memmove(out, d.data(), d.size());
  out[d.size()] = '\0';
  return 0;
}

i32 utl_get_parent_dir(const char* path, u32 count, char* out) { return os_path_parent_dir(path, count, out); }

// The roots are "/", "+" and "$/"; a lone "$" is not one.
i32 is_root_dir(const char* path) {
  if (path == nullptr) return 0;
  if ((path[0] == '/' || path[0] == '+') && path[1] == '\0') return 1;
  return path[0] == '$' && path[1] == '/' && path[2] == '\0';
}

i32 utl_is_absolute_unix_dir(const char* path) { return path != nullptr && path[0] == '/'; }

i32 utl_is_absolute_win_dir(const char* path) {
  // "C:" and "C:\x" pass; "C:x" and "C:/x" do not.
  return path != nullptr && is_alpha(path[0]) && path[1] == ':' && (path[2] == '\0' || path[2] == '\\');
}

i32 is_absolute_dir(const char* path) {
  return path != nullptr && (path[0] == '+' || path[0] == '$' || path[0] == '/');
}

i32 utl_is_absolute_dir_ex(const char* path) { return is_absolute_dir(path) || utl_is_absolute_win_dir(path); }

i32 utl_cut_path_root(const char* path, char* out) {
  if (path == nullptr || out == nullptr) return 0;
  // Exactly one character is dropped: "+a/b" becomes "a/b", but "$/x" becomes "/x".
  return put_path(is_absolute_dir(path) ? path + 1 : path, out);
}

i32 is_valid_absolute_path(const char* path) {
  // Null and empty count as valid. Otherwise something other than "/" and "." must follow the
  // first character: "/a" passes, "/" and "/.." fail.
  if (path == nullptr || path[0] == '\0') return 1;
  if (path[1] == '\0') return 0;
  for (const char* p = path + 1; *p; ++p)
    if (*p != '/' && *p != '.') return 1;
  return 0;
}

i32 utl_path_has_parent_ref(const char* path) {
  if (path == nullptr) return 0;
  std::string_view p(path);
  if (p.find("/../") != std::string_view::npos) return 1;
  if (head(p, 3) == "../") return 1;
  return p.size() >= 3 && tail(p, p.size() - 3) == "/.." ? 1 : 0;
}

// Both texts are read by their lengths and need no terminator.
i32 utl_is_sub_dir(const char* parent, u32 parent_len, const char* child, u32 child_len) {
  if (parent == nullptr || child == nullptr) return 0;
  if (parent_len >= 256 || child_len > 256) return 0;
  char pre[QZ_PATH_BUF_SIZE];
  std::memcpy(pre, parent, parent_len);
  u32 n = parent_len;
  // The closing separator keeps "/data" from matching "/database/x". The limit of 255 on
  // parent_len leaves room for it in pre.
  if (n == 0 || pre[n - 1] != '/') pre[n++] = '/';
  if (child_len <= n || std::memcmp(child, pre, n) != 0) return 0;
  // A letter, digit or underscore must follow the prefix, so "/a//" and "/a/.." are not below
  // "/a".
  for (u32 i = n; i < child_len; ++i)
    if (is_alnum_us(child[i])) return 1;
  return 0;
}

// Tests whether the second name is the first with "_" and a digit 1 to 9 put before its first dot:
// for "log.dat" and "log_1.dat" the lengths are 7 and 9, k is 3, and "_1" stands at 3.
i32 utl_is_relate_path(const char* path1, const char* path2) {
  char n1[QZ_PATH_BUF_SIZE], n2[QZ_PATH_BUF_SIZE];
  if (!utl_cut_path(path1, n1) || !utl_cut_path(path2, n2)) return 0;
  size_t l1 = std::strlen(n1), l2 = std::strlen(n2);
  if (l2 != l1 + 2) return 0;
  const char* dot = std::strchr(n1, '.');
  size_t k = dot ? static_cast<size_t>(dot - n1) : l1;
  if (std::memcmp(n1, n2, k) != 0) return 0;
  return n2[k] == '_' && n2[k + 1] >= '1' && n2[k + 1] <= '9' ? 1 : 0;
}

i32 is_valid_raw_pathname(const char* path, i32 strict, char sep, i32) { return os_path_valid_raw(path, strict, sep); }

i32 is_valid_pathname_raw(const char* path, i32 strict) { return os_path_valid_name(path, strict); }

i32 utl_is_valid_unix_pathname(const char* path, i32 strict) {
  const size_t len = usable_len(path);
  if (len == 0) return 0;
  return is_valid_raw_pathname(path, strict, '/', 0);
}

i32 utl_is_valid_win_pathname(const char* path, i32 strict) {
  const size_t len = usable_len(path);
  if (len == 0) return 0;
  // A colon is allowed only right after a drive letter, and the drive is taken off before the
  // check: "C:\a" is tested as "\a".
  if (std::memchr(path, ':', len) == nullptr) return is_valid_raw_pathname(path, strict, '\\', 0);
  if (!is_alpha(path[0]) || path[1] != ':') return 0;
  return is_valid_raw_pathname(path + 2, strict, '\\', 0);
}

// dir and file each need 257 bytes. The name rules are applied only when check is 1; the length
// limit holds in either case.
i32 split_file_path_with_valid_check(const char* path, char* dir, char* file, i32 check) {
  if (path == nullptr || path[0] == '\0') return 0;
  if (strnlen(path, MAX_PATH_LEN + 1) > MAX_PATH_LEN) return 0;
  if (check == 1 && !is_valid_pathname_raw(path, 1)) return 0;
  std::string_view p(path);
  size_t s = p.find_last_of("/\\:");
  if (s == std::string_view::npos) {
    // A "+" name without a separator is all directory; any other is all file name.
    if (p[0] == '+') {
      put_path(p, dir);
      file[0] = '\0';
    } else {
      dir[0] = '\0';
      put_path(p, file);
    }
    return 1;
  }
  if (s == 0) {
    // "/x" splits into "/" and "x". A leading "\" or ":" is no root, so the whole text stays the
    // file name.
    if (p[0] == '/') {
      put_path("/", dir);
      put_path(tail(p, 1), file);
    } else {
      dir[0] = '\0';
      put_path(p, file);
    }
    return 1;
  }
  if (p[s] == ':') {
    put_path(head(p, s + 1), dir);
  } else {
    // The separator after a drive belongs to the directory: "c:\x" gives "c:\" and "x", while
    // "/a/x" gives "/a" and "x".
    put_path(head(p, p[s - 1] == ':' ? s + 1 : s), dir);
  }
  put_path(tail(p, s + 1), file);
  return 1;
}

i32 split_file_path(const char* path, char* dir, char* file) {
  return split_file_path_with_valid_check(path, dir, file, 1);
}

// Resolves the "." and ".." steps at the head of rel only; later ones are copied as they stand.
// With base "/a/b" and rel "../c", blen falls from 4 to 2, and "/a/c" results. base is copied
// first, so out may be the same buffer, but rel must not overlap out.
i32 utl_fil_path_append_low(const char* base, const char* rel, char sep, char* out) {
  if (base == nullptr || rel == nullptr || out == nullptr) return EC_INVALID_DATA_FILE_NAME;
  if (strnlen(base, MAX_PATH_LEN + 1) > MAX_PATH_LEN) return EC_INVALID_DATA_FILE_NAME;
  char b[QZ_PATH_BUF_SIZE];
  std::strcpy(b, base);
  cut_path_end_dir(b);
  size_t blen = std::strlen(b);
  std::string_view r(rel);
  const char dot_sep[] = {'.', sep, '\0'};
  const char up_sep[] = {'.', '.', sep, '\0'};
  while (true) {
    if (head(r, 2) == dot_sep) {
      r.remove_prefix(2);
    } else if (head(r, 3) == up_sep) {
      // A step above the root is an error and does not simply stay there.
      if (blen == 1 && b[0] == sep) return EC_INVALID_DATA_FILE_NAME;
      const char* s = static_cast<const char*>(::memrchr(b, sep, blen));
      if (s == nullptr) return EC_INVALID_DATA_FILE_NAME;
      blen = s == b ? 1 : static_cast<size_t>(s - b);  // the last component after a leading separator leaves the root
      b[blen] = '\0';
      r.remove_prefix(3);
    } else {
      break;
    }
  }
  // What remains of rel is absolute, so it replaces base.
  if (!r.empty() && r.front() == sep) {
    if (r.size() > MAX_PATH_LEN) return EC_INVALID_DATA_FILE_NAME;
    put_path(r, out);
    return 0;
  }
  // The 1 is for the separator, counted even when base already ends in one.
  if (blen + r.size() + 1 > MAX_PATH_LEN) return EC_INVALID_DATA_FILE_NAME;
  size_t n = blen;
  std::memcpy(out, b, blen);
  if (blen == 0 || b[blen - 1] != '/') out[n++] = sep;
  std::memcpy(out + n, r.data(), r.size());
  out[n + r.size()] = '\0';
  return 0;
}

i32 utl_fil_path_append(const char* base, const char* rel, char* out) {
  return utl_fil_path_append_low(base, rel, '/', out);
}

i32 utl_file_path_dirchar_convert(char* path) { return os_path_dirchar_convert(path); }

// Rewrites path in place and returns its new length. Every kept component gets a "/" before it, so
// "a/./b//../c" becomes "/a/c" and "/" becomes empty. A relative path can grow by one character,
// for which the caller's buffer needs room.
u32 utl_get_simplified_path(char* path) {
  if (path == nullptr) return 0;
  size_t len = std::strlen(path);
  char* tmp = static_cast<char*>(std::malloc(len + 2));
  if (tmp == nullptr) return UTL_PATH_TOO_LONG;
  size_t w = 0;
  size_t i = 0;
  while (i < len) {
    while (i < len && path[i] == '/') ++i;
    size_t s = i;
    while (i < len && path[i] != '/') ++i;
    std::string_view comp(path + s, i - s);
    if (comp.empty() || comp == ".") continue;
    // Drops the last component written; with nothing left to drop, ".." has no effect.
    if (comp == "..") {
      while (w > 0 && tmp[w - 1] != '/') --w;
      if (w > 0) --w;  // drop the component's separator as well
      continue;
    }
    tmp[w++] = '/';
    std::memcpy(tmp + w, comp.data(), comp.size());
    w += comp.size();
  }
  // The limit applies to the simplified length, so a longer path may still pass; on failure path
  // is unchanged.
  if (w > MAX_PATH_LEN) {
    std::free(tmp);
    return UTL_PATH_TOO_LONG;
  }
  std::memcpy(path, tmp, w);
  path[w] = '\0';
  std::free(tmp);
  return static_cast<u32>(w);
}

// Splits list at sep into slots, which must have max_count entries. Blanks around the list and
// spaces after a separator are dropped, but blanks before a separator stay. With a comma, "a,,b"
// gives three parts, the middle one empty, while "a," gives just one.
i32 utl_path_arg_decode(const char* list, char sep, u32 max_count, i32 exact, u32* out_count,
                        char (*slots)[QZ_PATH_BUF_SIZE]) {
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  u32 n = 0;
  i32 rc = 0;
  std::string_view l(list ? list : "");
  while (!l.empty() && white(l.front())) l.remove_prefix(1);
  while (!l.empty() && white(l.back())) l.remove_suffix(1);
  while (!l.empty()) {
    size_t e = l.find(sep);
    // Without a further separator e is npos, and head takes all that is left.
    std::string_view part = head(l, e);
    if (part.size() > MAX_PATH_LEN) {
      rc = EC_INVALID_PROCEDURE_PARAMETER;
      break;
    }
    // Too many parts fail even when exact is 0; exact adds only the refusal of too few.
    if (n == max_count) {
      rc = EC_MISMATCH_OF_PARAMETERS_AND_VALUES;
      break;
    }
    put_path(part, slots[n++]);
    if (e == std::string_view::npos) break;
    l.remove_prefix(e + 1);
    while (!l.empty() && l.front() == ' ') l.remove_prefix(1);
  }
  if (rc == 0 && exact && n != max_count) rc = EC_MISMATCH_OF_PARAMETERS_AND_VALUES;
  // The count is written on failure too and tells how many slots were filled.
  if (out_count) *out_count = n;
  return rc;
}

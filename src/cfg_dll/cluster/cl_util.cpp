// Helpers shared by the cluster configuration modules.
#include "cfg_dll/cluster/cl_util.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "cfg_dll/ini_svc.h"
#include "os/os_mem.h"
#include "qz/os.h"

namespace cl {

// Collects the text of a configuration file, decides which names and values can stand on a line as
// they are, and passes finished bytes to the replacing file write. put_section and put_quoted
// append to a text_buf through add. Trouble is latched in the buffer instead of returned: failed
// after a size or allocation error, unwritable after a name or value that cannot be written. A
// caller must therefore look at both flags before it uses data and len.
void para_set_int(ini_info* ini, u32 index, i32 value) {
  if (ini == nullptr || ini == &global_ini_info) ini_set_value(index, value);
  else ini_set_ini_info_value(ini, index, value);
}

void copy_upper(char* dst, const char* src, size_t max) {
  copy(dst, src, max);
  // toupper is undefined for negative values, so each byte passes through unsigned char first.
  for (char* p = dst; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}

void say(FILE* f, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  (void)std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // The finished text goes out under "%s", so a percent sign inside it is not read as a format
  // again.
  aq_fprintf_inner(f, "%s", buf);
}

void trim(char* text) {
  if (text == nullptr) return;
  size_t start = 0;
  while (text[start] == ' ' || text[start] == '\t') ++start;
  size_t n = std::strlen(text + start);
  while (n > 0 && (text[start + n - 1] == ' ' || text[start + n - 1] == '\t')) --n;
  // Source and target overlap when leading blanks are cut, which rules out memcpy.
  std::memmove(text, text + start, n);
  text[n] = '\0';
}

bool join_path(char* out, size_t size, const char* dir, const char* name) {
  const int n = dir == nullptr || dir[0] == '\0' ? std::snprintf(out, size, "%s", name)
                                                 : std::snprintf(out, size, "%s%s%s", dir, "/", name);
  // snprintf returns the full length without the ending zero: "/a" and "b" give 4, so size must be
  // at least 5.
  return n >= 0 && static_cast<size_t>(n) < size;
}

i32 write_file(const char* path, const char* data, u32 len, bool must_exist, i32 missing_code, i32 write_code) {
  if (must_exist) {
    // A missing file, or a link to nothing, is the caller's "missing" code.
    char real[PATH_MAX];
    struct stat st;
    if (lstat(path, &st) != 0 || (S_ISLNK(st.st_mode) && realpath(path, real) == nullptr)) return missing_code;
  }
  return ini_replace_file(path, data, len, write_code);
}

text_buf::~text_buf() {
  if (data != nullptr) os_free(data);
}

// Once failed is set, later calls append nothing, so the text holds no gap in the middle. The
// arguments are walked twice, to measure and to write, hence the copied va_list.
void text_buf::add(const char* fmt, ...) {
  if (failed) return;
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<u64>(len) + static_cast<u64>(n) + 1 > limit) {
    failed = true;
    va_end(ap2);
    return;
  }
  const u32 need = len + static_cast<u32>(n) + 1;
  if (need > cap) {
    // Capacity starts at 4096 and doubles: a need of 9000 gives 16384. Above 0x40000000 it takes
    // the exact need, as doubling could overflow 32 bits.
    u32 ncap = cap == 0 ? 4096 : cap;
    while (ncap < need) ncap = ncap > 0x40000000u ? need : ncap * 2;
    char* grown = static_cast<char*>(os_malloc(ncap));
    if (grown == nullptr) {
      failed = true;
      va_end(ap2);
      return;
    }
    if (len > 0) std::memcpy(grown, data, len);
    if (data != nullptr) os_free(data);
    data = grown;
    cap = ncap;
  }
  (void)std::vsnprintf(data + len, cap - len, fmt, ap2);
  va_end(ap2);
  len += static_cast<u32>(n);
}

bool needs_quotes(const char* v) {
  const size_t l = std::strlen(v);
  return (l != 0 && (v[0] == '\'' || v[0] == ' ' || v[0] == '\t' || v[l - 1] == ' ' || v[l - 1] == '\t')) ||
         std::strpbrk(v, ";#") != nullptr;
}

bool value_fits_line(const char* v) { return std::strpbrk(v, "\r\n") == nullptr; }

bool section_name_ok(const char* name) {
  const size_t l = strnlen(name, 129);
  return l >= 1 && l <= 128 && std::strpbrk(name, "[]\r\n") == nullptr && name[0] != ' ' && name[l - 1] != ' ';
}

bool quote_value(const char* v, char* out, size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  const size_t l = std::strlen(v);
  if (!value_fits_line(v)) return false;
  if (!needs_quotes(v)) {
    if (l >= size) return false;
    std::memcpy(out, v, l + 1);
    return true;
  }
  // n counts what the full form needs even past the end of out: a;b becomes 'a;b', so n is 5 and
  // size must be 6.
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < size) out[n] = c;
    ++n;
  };
  put('\'');
  for (const char* p = v; *p != '\0'; ++p) {
    if (*p == '\'') put('\'');
    put(*p);
  }
  put('\'');
  if (n >= size) {
    out[0] = '\0';
    return false;
  }
  out[n] = '\0';
  return true;
}

void put_quoted(text_buf& t, const char* line_fmt, const char* v) {
  if (!value_fits_line(v)) {
    t.unwritable = true;
    return;
  }
  const size_t fl = std::strlen(line_fmt);
  const int head = static_cast<int>(fl >= 3 ? fl - 3 : fl);  // the template less "%s\n"
  t.add("%.*s", head, line_fmt);
  if (!needs_quotes(v)) {
    t.add("%s\n", v);
    return;
  }
  t.add("'");
  // For a quote the format has no conversion and printf ignores the extra argument.
  for (const char* p = v; *p != '\0'; ++p) t.add(*p == '\'' ? "''" : "%c", *p);
  t.add("'\n");
}

void put_section(text_buf& t, const char* name) {
  if (!section_name_ok(name)) {
    t.unwritable = true;
    return;
  }
  t.add("\n[%s]\n", name);
}

}  // namespace cl

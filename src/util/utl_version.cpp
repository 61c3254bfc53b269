// Version numbers and the build text.
#include "util/utl_version.h"

#include <cstdio>
#include <cstring>

#include "os/os_print.h"
#include "util/utl_version_internal.h"

// The release text is a build setting; the build may define it.
#ifndef QZ_RELEASE_TEXT
#define QZ_RELEASE_TEXT "V" QZ_VERSION_TEXT ".0-Build(2025.01.01-1)"
#endif

namespace {

constexpr const char* RELEASE_TEXT = QZ_RELEASE_TEXT;
constexpr i32 COMPILE_SSN_KIND = 3;  // the kind of the library's own compile text

// Reads the decimal digits of [p, end) into *value while it stays at most
// limit; false for any other character or a value beyond the limit.  An
// empty range is 0.
bool read_part(const char* p, const char* end, u32 limit, u32* value) {
  u32 v = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<u32>(*p - '0');
    if (v > limit) return false;
  }
  *value = v;
  return true;
}

// The build number of a release text: between the first "-" after "(" and
// the next "-" or ")".  False when a part is missing.
bool build_number(const char* release, const char** start, size_t* len) {
  const char* open = std::strchr(release, '(');
  if (open == nullptr) return false;
  const char* dash = std::strchr(open + 1, '-');
  if (dash == nullptr) return false;
  const size_t n = std::strcspn(dash + 1, "-)");
  if (dash[1 + n] == '\0') return false;
  *start = dash + 1;
  *len = n;
  return true;
}

}  // namespace

const char* qz_ver::release_text() {
  return RELEASE_TEXT;
}

u32 utl_version_to_number(const char* text, u32 /* reserved */) {
  if (text == nullptr) return 0;
  const char* p = text;
  if (*p == 'V') ++p;
  u32 parts[4];
  for (int i = 0; i < 3; ++i) {
    const char* dot = std::strchr(p, '.');
    if (dot == nullptr || !read_part(p, dot, 99, &parts[i])) return 0;
    p = dot + 1;
  }
  const char* dash = std::strchr(p, '-');
  if (dash == nullptr || !read_part(p, dash, 9999, &parts[3])) return 0;
  return (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | (parts[3] & 255u);
}

char* utl_number_to_version(u32 number, char* buf) {
  std::sprintf(buf, "V%d.%d.%d.%d", static_cast<i32>(number >> 24), static_cast<i32>((number >> 16) & 255),
               static_cast<i32>((number >> 8) & 255), static_cast<i32>(number & 255));
  return buf;
}

u32 utl_global_version_to_number(void) {
  return utl_version_to_number(RELEASE_TEXT, 0);
}

i32 utl_get_build_date(const char* release, char* out) {
  const char* open = std::strchr(release, '(');
  if (open == nullptr || std::strchr(open + 1, '-') == nullptr) return 0;
  // Ten characters, fewer when the text ends first.
  const size_t n = strnlen(open + 1, 10);
  std::memcpy(out, open + 1, n);
  out[n] = '\0';
  return 1;
}

i32 utl_get_build_svn(const char* release, char* out) {
  const char* start = nullptr;
  size_t n = 0;
  if (!build_number(release, &start, &n)) return 0;
  std::memcpy(out, start, n);
  out[n] = '\0';
  return 1;
}

i32 utl_get_compile_ssn_ex(i32 kind, const char* release, const char* suffix, char* out) {
  char date[11] = "";
  utl_get_build_date(release, date);
  // Year, month and day without the separators: "YYYY.MM.DD".
  char year[5] = "", month[3] = "", day[3] = "";
  const size_t dl = std::strlen(date);
  std::snprintf(year, sizeof year, "%.*s", static_cast<int>(dl < 4 ? dl : 4), date);
  if (dl > 5) std::snprintf(month, sizeof month, "%.*s", static_cast<int>(dl - 5 < 2 ? dl - 5 : 2), date + 5);
  if (dl > 8) std::snprintf(day, sizeof day, "%.*s", static_cast<int>(dl - 8 < 2 ? dl - 8 : 2), date + 8);
  // The build number is printed from the release text itself.
  const char* svn = "";
  size_t svn_len = 0;
  build_number(release, &svn, &svn_len);
  return std::sprintf(out, "%02d%d-%s%s%s-%.*s-%s", kind, static_cast<i32>(utl_version_to_number(release, 0)), year,
                      month, day, static_cast<int>(svn_len), svn, suffix ? suffix : "");
}

i32 utl_get_compile_ssn(char* out) {
  return utl_get_compile_ssn_ex(COMPILE_SSN_KIND, RELEASE_TEXT, "20228", out);
}

i32 utl_tool_print_version(void) {
  char ssn[2 * UTL_COMPILE_SSN_SIZE];
  utl_get_compile_ssn(ssn);
  char line[UTL_COMPILE_SSN_SIZE];
  std::snprintf(line, sizeof line, "version: %.117s\n", ssn);
  aq_printf_inner("%s", line);
  return 0;
}

i32 qz_version_check_bug657435(u16 code, u32 version) { return code == 120 && version == 0x0701081Au ? 1 : 0; }

i32 qz_version_check_bug675638(u16 code, u32 version) { return code == 116 && version != 0x0701080Cu ? 1 : 0; }

// Code page and message language of the client.
#include "util/utl_locale.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "charset/code_page.h"
#include "os/os_open.h"
#include "util/conf_svc.h"
#include "util/utl_locale_internal.h"

namespace {

constexpr const char* SYSTEM_LOCALE_FILE = "/etc/sysconfig/i18n";
constexpr size_t LINE_MAX_LEN = 1023;
constexpr size_t LOCALE_FILE_PATH_SIZE = 4096;

char g_locale_file[LOCALE_FILE_PATH_SIZE];  // empty: the system's file

struct locale_row {
  const char* name;
  i32 code;
  i32 lang;
};
constexpr locale_row LOCALES[] = {
    {"zh_CN.GB2312", PG_GBK, QZ_LANG_CN},         {"zh_CN.GBK", PG_GBK, QZ_LANG_CN},
    {"zh_CN.GB18030", PG_GB18030, QZ_LANG_CN},    {"zh_CN", PG_GB18030, QZ_LANG_CN},
    {"en_US", PG_ISO_8859_9, QZ_LANG_EN},         {"en_US.en", PG_ISO_8859_9, QZ_LANG_EN},
    {"en_US.UTF-8", PG_UTF8, QZ_LANG_EN},         {"en_US.UTF8", PG_UTF8, QZ_LANG_EN},
    {"zh_CN.UTF-8", PG_UTF8, QZ_LANG_CN},         {"zh_CN.UTF8", PG_UTF8, QZ_LANG_CN},
    {"zh_en.utf8", PG_UTF8, QZ_LANG_CN},          {"zh_HK", PG_BIG5, QZ_LANG_CNT_HK},
    {"zh_HK.big5hkscs", PG_BIG5, QZ_LANG_CNT_HK}, {"zh_TW", PG_BIG5, QZ_LANG_CNT_HK},
    {"zh_TW.big5", PG_BIG5, QZ_LANG_CNT_HK},      {"zh_HK.utf-8", PG_UTF8, QZ_LANG_CNT_HK},
    {"zh_HK.utf8", PG_UTF8, QZ_LANG_CNT_HK},      {"zh_TW.utf-8", PG_UTF8, QZ_LANG_CNT_HK},
    {"zh_TW.utf8", PG_UTF8, QZ_LANG_CNT_HK},
};

// The LANG value of the locale file: the text between the double quotes
// after "LANG=" on the first line naming LANG, into value (LINE_MAX_LEN + 1
// bytes).  False when there is none.
bool lang_from_file(char* value) {
  const char* path = g_locale_file[0] == '\0' ? SYSTEM_LOCALE_FILE : g_locale_file;
  FILE* f = os_fopen_gate(path, "r");
  if (f == nullptr) return false;
  char line[LINE_MAX_LEN + 1];
  bool found = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const char* at = std::strstr(line, "LANG");
    if (at == nullptr) continue;
    const char* eq = std::strchr(at + 4, '=');
    const char* quote = eq ? std::strchr(eq + 1, '"') : nullptr;
    if (quote != nullptr) {
      const char* start = quote + 1;
      const size_t n = std::strcspn(start, "\"\r\n");
      std::memcpy(value, start, n);
      value[n] = '\0';
      found = true;
    }
    break;
  }
  std::fclose(f);
  return found;
}

// The locale that decides the character type: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty (empty counts as unset).
const char* locale_from_env() {
  static const char* const NAMES[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* name : NAMES) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0') return v;
  }
  return nullptr;
}

// True when the locale name's codeset (after the first ".", up to an "@"
// modifier) is UTF-8, written "UTF-8" or "UTF8" in any case.
bool utf8_codeset(const char* name) {
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) return false;
  const char* set = dot + 1;
  const size_t n = std::strcspn(set, "@");
  return (n == 5 && strncasecmp(set, "UTF-8", 5) == 0) || (n == 4 && strncasecmp(set, "UTF8", 4) == 0);
}

// CHAR_CODE and LANGUAGE of the client service file, where set.
void service_file_overrides(i32* code, i32* lang) {
  conf_global conf;
  conf_get_global_conf_value(0, &conf);
  if (conf.svc.char_code != CONF_UNSET_I32) *code = conf.svc.char_code;
  if (conf.svc.language != CONF_UNSET_I32) *lang = conf.svc.language;
  conf_destroy_global_conf(&conf);
}

}  // namespace

void qz_locale::set_locale_file(const char* path) {
  std::snprintf(g_locale_file, sizeof g_locale_file, "%s", path ? path : "");
}

void mout_get_os_code_ex(i32* code, i32* lang) {
  *code = PG_GB18030;
  *lang = QZ_LANG_EN;
  char from_file[LINE_MAX_LEN + 1];
  const char* value = locale_from_env();
  if (value == nullptr) {
    if (!lang_from_file(from_file)) return;
    value = from_file;
  }
  for (const locale_row& r : LOCALES) {
    if (strcasecmp(value, r.name) == 0) {
      *code = r.code;
      *lang = r.lang;
      return;
    }
  }
  // Any other locale whose text is UTF-8 (C.UTF-8, de_DE.utf8, ...) is
  // UTF-8: taking it for GB18030 would store the application's text wrongly.
  if (utf8_codeset(value)) *code = PG_UTF8;
}

i32 mout_get_os_code(i32* code, i32* lang) {
  i32 c, l;
  mout_get_os_code_ex(&c, &l);
  if (c == PG_GBK) c = PG_GB18030;
  if (code) *code = c;
  if (lang) *lang = l;
  return c;
}

void mout_get_local_code_ex(i32* code, i32* lang) {
  mout_get_os_code_ex(code, lang);
  service_file_overrides(code, lang);
  if (*code != PG_UTF8 && *code != PG_GBK && *code != PG_BIG5 && *code != PG_GB18030) *lang = QZ_LANG_EN;
}

void mout_get_local_code(i32* code, i32* lang) {
  i32 c, l;
  mout_get_os_code(&c, &l);
  service_file_overrides(&c, &l);
  if (c == PG_GBK) c = PG_GB18030;
  if (!((l == QZ_LANG_CN && (c == PG_GB18030 || c == PG_UTF8)) || (l == QZ_LANG_CNT_HK && (c == PG_BIG5 || c == PG_UTF8)))) {
    l = QZ_LANG_EN;
  }
  if (code) *code = c;
  if (lang) *lang = l;
}

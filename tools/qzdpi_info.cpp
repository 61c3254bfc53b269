// qzdpi-info: prints what the library knows about itself and this machine,
// and checks a few of its value routines end to end.
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "calc/xdec.h"
#include "charset/code_page.h"
#include "charset/utf8_cnvt.h"
#include "elog/crc.h"
#include "os/os_cpu.h"
#include "qzdpi.h"
#include "util/conf_svc.h"
#include "util/utl_locale.h"
#include "util/utl_version.h"

namespace {

// The program prints a short report about the library and the machine, then runs three self-checks
// on fixed inputs. Each check prints its own result line and returns whether it passed, and main
// turns the combined result into the exit status. This helper only names the message language for
// the report, with a fallback for codes it doesn't list.
const char* lang_name(i32 lang) {
  switch (lang) {
    case QZ_LANG_CN: return "simplified Chinese";
    case QZ_LANG_EN: return "English";
    case QZ_LANG_CNT_HK: return "traditional Chinese";
    default: return "unknown";
  }
}

bool check_crc() {
  // Check values of "123456789": CRC-32 cbf43926, CRC-32C e3069283.
  const u32 c32 = utl_calc_crc32("123456789", 9);
  const u32 c32c = utl_calc_crc32c_fast("123456789", 9);
  const bool ok = c32 == 0xCBF43926u && c32c == 0xE3069283u;
  std::printf("crc check:     crc32 %08x crc32c %08x %s\n", c32, c32c, ok ? "ok" : "FAILED");
  return ok;
}

bool check_decimal() {
  xdec one, three, q;
  // One byte more than the size passed to xdec_to_char, leaving room for the terminator added
  // below.
  char text[XDEC_EXP_TEXT_MAX + 1];
  i32 len = 0;
  // The chain stops at the first failure, so the division never sees an unparsed operand. After a
  // failure text may be unset, which is why a dash is printed instead.
  bool ok = xdec_from_char(&one, "1", 1) == 0 && xdec_from_char(&three, "3", 1) == 0 &&
            xdec_div(&one, &three, &q) == 0 && xdec_to_char(&q, text, XDEC_EXP_TEXT_MAX, &len) == 0;
  if (ok) text[len] = '\0';
  std::printf("decimal 1/3:   %s %s\n", ok ? text : "-", ok ? "ok" : "FAILED");
  return ok;
}

bool check_charset() {
  // "数据库" (database) in UTF-8, through GB18030 and back.
  const char utf8[] = "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93";
  char gb[16], back[16];
  u64 chars = 0, used = 0, out = 0, out2 = 0;
  // The first call's output size is the second call's input length. The way back writes its size
  // to out2, so out still holds the GB18030 size for the report: 6 bytes for these three
  // characters.
  bool ok = qz_UtfToLocal(utf8, 9, PG_GB18030, gb, sizeof gb, &chars, &used, &out) == 0 &&
            qz_LocalToUtf(gb, out, PG_GB18030, back, sizeof back, &chars, &used, &out2) == 0 && out2 == 9 &&
            std::memcmp(back, utf8, 9) == 0;
  std::printf("charset:       UTF-8 -> GB18030 (%llu bytes) -> UTF-8 %s\n", static_cast<unsigned long long>(out),
              ok ? "ok" : "FAILED");
  return ok;
}

}  // namespace

int main() {
  char compile[128] = "";
  utl_get_compile_ssn(compile);
  std::printf("qzdpi client library %s (%s)\n", QZ_VERSION_TEXT, compile);
  std::printf("processors:    %d (cores %d, sockets %d)\n", cpu_get_cpu_num(), cpu_get_core_num(),
              cpu_get_socket_num());
  std::printf("page size:     %ld\n", sysconf(_SC_PAGESIZE));

  i32 code = 0, lang = 0;
  mout_get_local_code_ex(&code, &lang);
  // The name may be null for a code page, and is then printed as an empty string.
  const char* code_name = qz_get_code_str_by_id(code);
  std::printf("code page:     %d %s, messages in %s\n", code, code_name ? code_name : "", lang_name(lang));

  char svc[CONF_SVC_PATH_SIZE];
  std::printf("service file:  %s\n", conf_get_qzsvc_path(svc) ? svc : "(none found)");

  bool ok = check_crc();
  // The check stands left of && so that it runs and prints even when an earlier one failed.
  ok = check_decimal() && ok;
  ok = check_charset() && ok;
  return ok ? 0 : 1;
}

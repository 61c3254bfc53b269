// Feeds arbitrary text as qztimer.ini.  What loads is written, loaded and
// written again: both texts must be equal.  The host date services are
// simple fakes over "Y-M-D h:m:s" and "h:m:s" texts.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "cfg_dll/ctl/ctl_image.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "fuzz_work_files.h"
#include "qz/dbcfg.h"
#include "qz/ini.h"

namespace {

// Returns 1 with dt filled, or 0 with dt untouched. A failed first scan may already have stored a
// number: "12:30:05" puts 12 in y before the dash is missed, so the date is reset and the result
// is 2000-01-01 12:30:05.
i32 from_char(qzenv*, const char* text, u32, qztime* dt) {
  int y = 2000, mo = 1, d = 1, h = 0, mi = 0, s = 0;
  if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) {
    y = 2000;
    mo = 1;
    d = 1;
    if (std::sscanf(text, " %d:%d:%d", &h, &mi, &s) != 3) return 0;
  }
  // These ranges also make the narrowing casts below lossless. The day is not checked against the
  // month, so 2023-02-31 passes and prints back unchanged.
  if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
      s > 59)
    return 0;
  std::memset(dt, 0, sizeof *dt);
  dt->year = static_cast<i16>(y);
  dt->month = static_cast<u8>(mo);
  dt->day = static_cast<u8>(d);
  dt->hour = static_cast<u8>(h);
  dt->minute = static_cast<u8>(mi);
  dt->second = static_cast<u8>(s);
  return 1;
}
// The converted form is the qztime itself, byte for byte; to_char relies on that when it copies it
// back.
i32 unpack(const qztime* dt, void* conv) {
  std::memcpy(conv, dt, sizeof *dt);
  return 0;
}
i32 to_char(qzenv*, const void* conv, char* text, i32) {
  qztime t;
  std::memcpy(&t, conv, sizeof t);
  // Zero-padded fields in the layout from_char scans first, so a written time reads back as the
  // same value.
  std::snprintf(text, 64, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return 0;
}

std::string g_dir;

std::string write_back() {
  ntimer_cfg_sys_enter();
  const i32 rc = ntimer_cfg_sys_write_to_file(nullptr);
  ntimer_cfg_sys_exit();
  if (rc != 0) std::abort();
  return fuzz_slurp_file(g_dir + "/qztimer.ini");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzz_make_tmpdir("fuzz_timer");
  // Durability is not what is fuzzed: no flush per input.
  g_ctl_io.fdatasync = [](int) { return 0; };
  g_ctl_io.fsync = [](int) { return 0; };
  ini_set_str_value(INI_CONFIG_PATH, g_dir.c_str());
  // The hooks share one generic pointer type, and must be in place before the first input is
  // loaded.
  global_cfg_hook.dt_from_char = reinterpret_cast<cfg_hook_fn>(from_char);
  global_cfg_hook.dt_unpack = reinterpret_cast<cfg_hook_fn>(unpack);
  global_cfg_hook.dt_to_char = reinterpret_cast<cfg_hook_fn>(to_char);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string path = g_dir + "/qztimer.ini";
  fuzz_put_file(path, data, size);
  // Arbitrary text may be refused, which just ends the input; the text write_back produced must
  // load, so the second init aborts on failure.
  if (ntimer_cfg_sys_init(nullptr, 0) != 0) return 0;
  const std::string first = write_back();
  ntimer_cfg_sys_destroy();
  if (ntimer_cfg_sys_init(nullptr, 0) != 0) std::abort();
  const std::string second = write_back();
  ntimer_cfg_sys_destroy();
  if (first != second) std::abort();
  return 0;
}

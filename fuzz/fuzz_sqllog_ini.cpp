// Feeds arbitrary text as sqllog.ini, read with every section as a mode
// (directories are only checked for valid names, never made).  After every
// input the mode list is linked both ways and counted, every text is ended
// in its store and a USERS / FUZZY_MATCH text kept inline is short; what
// loads is written out in a canonical form, read again and written to the
// same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfg_dll/ini_catalogue_gen.h"
#include "cfg_dll/sqllog/sqllog_cfg.h"
#include "fuzz_work_files.h"
#include "qz/ini.h"
#include "qz/sqllog.h"

namespace {

std::string g_dir;

i32 name_check_only(const char* path) { return is_valid_pathname(path, 0); }

void check_text(const char* p, const char* inline_buf, size_t inline_size) {
  const size_t n = std::strlen(p);
  if (p == inline_buf ? n >= inline_size || n >= SLOG_INLINE_TEXT : n >= SLOG_HEAP_TEXT) std::abort();
}

void check_mode(const slog_mode* m) {
  if (memchr(m->name, 0, sizeof m->name) == nullptr || memchr(m->file_path, 0, sizeof m->file_path) == nullptr ||
      memchr(m->items_text, 0, sizeof m->items_text) == nullptr ||
      memchr(m->trace_mask_text, 0, sizeof m->trace_mask_text) == nullptr || m->users_lines > SLOG_USERS_LINES_MAX ||
      m->switch_mode > 3 || m->async_flush > 1 || m->part_stor > 1 || m->user_mode > 2 || m->file_num < 2 ||
      m->file_num > 1024 || m->min_exec_time < 0)
    std::abort();
  check_text(m->users, m->users_buf, sizeof m->users_buf);
  check_text(m->fuzzy_match, m->fuzzy_buf, sizeof m->fuzzy_buf);
}

void check(const slog_cfg& cfg, const slog_mode& pub) {
  i32 n = 0;
  for (const slog_mode* m = cfg.mode_first; m != nullptr; m = m->next, n++) {
    if ((m->next != nullptr ? m->next->prev : cfg.mode_last) != m) std::abort();
    check_mode(m);
  }
  if (n != cfg.n_mode) std::abort();
  check_mode(&pub);
}

// A quoted value ('' for a quote); false when the line would be too long
// for the line reader.
bool quoted(std::string* out, const char* key, const char* value) {
  std::string line = std::string(key) + " = '";
  for (const char* p = value; *p != '\0'; p++) line += *p == '\'' ? std::string("''") : std::string(1, *p);
  line += "'\n";
  if (line.size() > 4000) return false;
  *out += line;
  return true;
}

bool write_mode(std::string* out, const slog_mode* m) {
  char num[512];
  std::snprintf(num, sizeof num,
                "PART_STOR = %u\nSWITCH_MODE = %u\nSWITCH_LIMIT = %u\nASYNC_FLUSH = %u\nFILE_NUM = %u\n"
                "MIN_EXEC_TIME = %lld\nUSER_MODE = %u\nEXECTIME_PREC_FLAG = %u\n",
                m->part_stor, m->switch_mode, m->switch_limit, m->async_flush, m->file_num,
                static_cast<long long>(m->min_exec_time), m->user_mode, m->exectime_prec_flag);
  *out += num;
  return quoted(out, "FILE_PATH", m->file_path) && quoted(out, "ITEMS", m->items_text) &&
         quoted(out, "SQL_TRACE_MASK", m->trace_mask_text) && quoted(out, "USERS", m->users) &&
         quoted(out, "FUZZY_MATCH", m->fuzzy_match);
}

// The canonical text of a record and its public mode; false when some
// value cannot be written on one line.
bool write_all(std::string* out, const slog_cfg& cfg, const slog_mode& pub) {
  char num[512];
  std::snprintf(num, sizeof num,
                "BUF_TOTAL_SIZE = %u\nBUF_SIZE = %u\nBUF_KEEP_CNT = %u\nPARAMS_DELAY = %u\nPARAMS_BUF_MAX = %u\n"
                "CLOSE_IF_WRITE_ERROR = %u\nFILE_NAME_FLAG = %u\n",
                cfg.buf_total_size, cfg.buf_size, cfg.buf_keep_cnt, cfg.params_delay, cfg.params_buf_max,
                cfg.close_if_write_error, cfg.file_name_flag);
  out->clear();
  *out += num;
  if (!write_mode(out, &pub)) return false;
  for (const slog_mode* m = cfg.mode_first; m != nullptr; m = m->next) {
    *out += std::string("[") + m->name + "]\n";
    if (!write_mode(out, m)) return false;
  }
  return true;
}

bool load(slog_cfg* cfg, slog_mode* pub) {
  slog_cfg_set_default(cfg);
  slog_cfg_mode_set_default(pub);
  const i32 rc = slog_cfg_load_info(nullptr, cfg, 0, pub);
  if (rc < 0 || rc > 1) std::abort();
  check(*cfg, *pub);
  return rc == 1;
}

void release(slog_cfg* cfg, slog_mode* pub) {
  slog_cfg_free(nullptr, cfg);
  slog_cfg_mode_clear(nullptr, pub);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzz_make_tmpdir("fuzz_sqllog");
  ini_set_str_value(INI_CONFIG_PATH, g_dir.c_str());
  sqllog_ini_mutex_create();
  g_slog_dir_check = name_check_only;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string path = g_dir + "/sqllog.ini";
  fuzz_put_file(path, data, size);
  static slog_cfg cfg;
  static slog_mode pub;
  if (!load(&cfg, &pub)) std::abort();
  std::string once, twice;
  const bool ok = write_all(&once, cfg, pub);
  release(&cfg, &pub);
  if (!ok) return 0;
  fuzz_put_file(path, reinterpret_cast<const uint8_t*>(once.data()), once.size());
  if (!load(&cfg, &pub)) std::abort();
  const bool ok2 = write_all(&twice, cfg, pub);
  release(&cfg, &pub);
  if (!ok2 || twice != once) {
    std::fprintf(stderr, "written:\n%s\nread back and written:\n%s\n", once.c_str(), twice.c_str());
    std::abort();
  }
  return 0;
}

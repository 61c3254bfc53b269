// Feeds arbitrary text to the sqllog.ini editor.  The first byte chooses
// the form: even, the text is a file decoded leniently; odd, it is a
// one-line configuration text decoded strictly into an empty model.
// After every input the mode list is linked both ways and counted, every
// stored value passed its check, and what decoded writes, reads back as
// the same names and values and writes the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_work_files.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/sqllog.h"

namespace {

std::string g_dir;

sqllog_ini* new_model() {
  auto* ini = static_cast<sqllog_ini*>(mem_malloc_ex(nullptr, sizeof(sqllog_ini), __FILE__, __LINE__));
  if (ini == nullptr) std::abort();
  std::memset(ini, 0, sizeof *ini);
  return ini;
}

void check_value(const char* v, size_t max) {
  if (v != nullptr && (std::strlen(v) > max || std::strpbrk(v, "\r\n") != nullptr)) std::abort();
}

void check(const sqllog_ini* ini) {
  u32 n = 0;
  for (const sqllog_mode* m = ini->mode_first; m != nullptr; m = m->next, n++) {
    if ((m->next != nullptr ? m->next->prev : ini->mode_last) != m) std::abort();
    if (m->prev == nullptr && ini->mode_first != m) std::abort();
    if (memchr(m->name, 0, sizeof m->name) == nullptr || m->name[0] == '\0') std::abort();
    check_value(m->file_path, 256);
    if (m->file_path != nullptr && m->file_path[0] == '\0') std::abort();
    check_value(m->users, 2048);
    check_value(m->fuzzy_match, 2048);
    for (const char* v : {m->sql_trace_mask, m->items, m->file_num, m->switch_mode, m->switch_limit, m->min_exec_time,
                          m->part_stor, m->user_mode, m->async_flush, m->exectime_prec_flag})
      check_value(v, 128);
  }
  if (n != ini->n_mode) std::abort();
  for (const char* v : {ini->buf_total_size, ini->buf_size, ini->buf_keep_cnt, ini->params_delay, ini->params_buf_max,
                        ini->close_if_write_error, ini->file_name_flag})
    check_value(v, 64);
}

bool same_text(const char* a, const char* b) {
  return a == nullptr ? b == nullptr : b != nullptr && std::strcmp(a, b) == 0;
}

// The model read back holds every name and value the written one held.
void same(const sqllog_ini* a, const sqllog_ini* b) {
  const char* const ga[] = {a->buf_total_size, a->buf_size, a->buf_keep_cnt, a->params_delay,
                            a->params_buf_max, a->close_if_write_error, a->file_name_flag};
  const char* const gb[] = {b->buf_total_size, b->buf_size, b->buf_keep_cnt, b->params_delay,
                            b->params_buf_max, b->close_if_write_error, b->file_name_flag};
  for (size_t i = 0; i < sizeof ga / sizeof ga[0]; i++)
    if (!same_text(ga[i], gb[i])) std::abort();
  if (a->n_mode != b->n_mode) std::abort();
  for (const sqllog_mode *x = a->mode_first, *y = b->mode_first; x != nullptr; x = x->next, y = y->next) {
    if (std::strcmp(x->name, y->name) != 0) std::abort();
    const char* const fx[] = {x->sql_trace_mask, x->items, x->users, x->file_path, x->file_num,
                              x->switch_mode, x->switch_limit, x->min_exec_time, x->part_stor, x->user_mode,
                              x->async_flush, x->exectime_prec_flag, x->fuzzy_match};
    const char* const fy[] = {y->sql_trace_mask, y->items, y->users, y->file_path, y->file_num,
                              y->switch_mode, y->switch_limit, y->min_exec_time, y->part_stor, y->user_mode,
                              y->async_flush, y->exectime_prec_flag, y->fuzzy_match};
    for (size_t i = 0; i < sizeof fx / sizeof fx[0]; i++)
      if (!same_text(fx[i], fy[i])) std::abort();
  }
}

// Writes the model, reads the file back leniently (every value as it was)
// and writes it again: both texts must be equal.
void round_trip(const sqllog_ini* ini) {
  const std::string a = g_dir + "/a.ini", b = g_dir + "/b.ini";
  if (slog_write_sqllog_ini(nullptr, a.c_str(), ini) != 0) std::abort();
  sqllog_ini* back = new_model();
  if (slog_decode_sqllog_ini(nullptr, a.c_str(), back) != 1) std::abort();
  check(back);
  same(ini, back);
  if (slog_write_sqllog_ini(nullptr, b.c_str(), back) != 0) std::abort();
  slog_sqllog_ini_free(nullptr, back);
  const std::string once = fuzz_slurp_file(a), twice = fuzz_slurp_file(b);
  if (once != twice) {
    std::fprintf(stderr, "written:\n%s\nread back and written:\n%s\n", once.c_str(), twice.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzz_make_tmpdir("fuzz_slogedit");
  sqllog_ini_mutex_create();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 40000) return 0;
  const bool strict = (data[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  sqllog_ini* ini = new_model();
  i32 rc;
  if (strict) {
    char mode[SLOG_NAME_SIZE] = "", key[SLOG_NAME_SIZE] = "";
    rc = slog_decode_sqllog_cfg(nullptr, ini, text.c_str(), mode, key);
    if (rc == EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID && (key[0] == '\0' || mode[0] == '\0')) std::abort();
    if (rc != 0 && rc != EC_THE_MODE_S_CONFIGURATION_ITEM_IS_INVALID && rc != EC_INVALID_CONFIG_ITEM_IN_THE_SQLLOG_CONFIG)
      std::abort();
  } else {
    rc = slog_decode_sqllog_ini_inner(nullptr, ini, text.data(), static_cast<u32>(text.size()), 0, nullptr, nullptr);
    if (rc != 0) std::abort();
  }
  check(ini);
  if (rc == 0) round_trip(ini);
  slog_sqllog_ini_free(nullptr, ini);
  return 0;
}

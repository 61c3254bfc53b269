// The multi-instance creation description written back as its file's text.
#include "cfg_dll/cluster/minit_cfg.h"

#include <cstring>

#include "qz/ini.h"

namespace {

const other_ini_desc* row(const char* key) {
  const i32 r = ini_get_other_ini_array_index(key);
  return r < 0 ? nullptr : &other_ini_alter_array[r];
}

void put_int(cl::text_buf& t, const char* key, i32 v) {
  const other_ini_desc* d = row(key);
  if (d != nullptr) t.add(d->line_fmt, static_cast<int>(v));
}

void put_text(cl::text_buf& t, const char* key, const char* v) {
  const other_ini_desc* d = row(key);
  if (d != nullptr && v[0] != '\0') cl::put_quoted(t, d->line_fmt, v);
}

// A stored path that still ends in a separator lost `cuts` of them on the
// way in (the reader removes one trailing separator from an archive path,
// two from a database path): as many are put back, so it reads the same.
void put_path(cl::text_buf& t, const char* key, const char* path, u32 cuts) {
  char v[MINIT_PATH_MAX + 3];
  cl::copy(v, path, MINIT_PATH_MAX);
  const size_t l = std::strlen(v);
  if (l > 0 && (v[l - 1] == '/' || v[l - 1] == '\\')) {
    for (u32 i = 0; i < cuts; ++i) v[l + i] = v[l - 1];
    v[l + cuts] = '\0';
  }
  put_text(t, key, v);
}

}  // namespace

namespace minit {

void write_text(cl::text_buf& t) {
  const minit_cfg_sys_t& s = minit_cfg_sys;
  const struct {
    const char* key;
    i32 value, unset;
  } ints[] = {{"EXTENT_SIZE", s.extent_size, -1},       {"PAGE_SIZE", s.page_size, -1},
              {"LOG_SIZE", s.log_size, -1},             {"CASE_SENSITIVE", s.case_sensitive, -1},
              {"UNICODE_FLAG", s.unicode_flag, -1},     {"PAGE_CHECK", s.page_check, -1},
              {"ARCH_FILE_SIZE", s.arch_file_size, 128}, {"ARCH_SPACE_LIMIT", s.arch_space_limit, 0},
              {"ARCH_HANG_FLAG", s.arch_hang_flag, 1}};
  for (const auto& i : ints)
    if (i.value != i.unset) put_int(t, i.key, i.value);
  put_text(t, "DB_NAME", s.db_name);
  put_text(t, "TIME_ZONE", s.time_zone);
  static const char* const MODES[] = {"NORMAL", "PRIMARY", "STANDBY"};
  for (const minit_inst* in = s.first; in != nullptr; in = in->next) {
    t.add("\n[%s]\n", in->name);
    put_text(t, "INST_HOST_ADDR", in->host);
    if (in->lsnr_port != -1) put_int(t, "INST_LSNR_PORT", in->lsnr_port);
    if (in->mal_port != 0) put_int(t, "MAL_LSNR_PORT", in->mal_port);
    put_path(t, "DB_PATH", in->db_path, 2);
    if (in->mpp_seqno != MINIT_SEQNO_UNSET) put_int(t, "MPP_SEQNO", in->mpp_seqno);
    put_path(t, "ARCH_PATH", in->arch_path, 1);
    if (in->sys_mode != MINIT_NORMAL && in->sys_mode <= MINIT_STANDBY) put_text(t, "SYS_MODE", MODES[in->sys_mode]);
    put_text(t, "PRIMARY_INST", in->primary_name);
  }
}

}  // namespace minit

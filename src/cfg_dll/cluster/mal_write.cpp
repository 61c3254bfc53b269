// The writer of qzmal.ini: the whole file built from the record and put in
// place of the old one through a new file renamed over it.
//
// Besides the ten main global lines, every other global key that is in
// range and not at its default is written with its key-table line, so a
// rewrite after a run-time change keeps settings such as MAL_MSG_ENCRYPT
// and MAL_CHECK_IP instead of dropping them back to their defaults.
#include <sys/stat.h>

#include <cctype>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/cluster/mal_cfg.h"
#include "cfg_dll/ini_other.h"
#include "os/os_mem.h"
#include "qz/errcodes.h"

namespace {

const char K_HEADER[] = "#VelDor Database Mail Configuration file\n#this is comments\n";


// Names, hosts and paths go quoted where the line decoder would change
// them; a section name or text that cannot be read back marks the text
// unwritable.
void add_site(cl::text_buf* t, const mal_cfg& s) {
  cl::put_section(*t, s.mal_name);
  cl::put_quoted(*t, "    MAL_INST_NAME    = %s\n", s.mal_inst_name);
  cl::put_quoted(*t, "    MAL_HOST         = %s\n", s.mal_host);
  t->add("    MAL_PORT         = %d\n", s.mal_port);
  if (s.mal_inst_host[0] != '\0') {
    cl::put_quoted(*t, "    MAL_INST_HOST    = %s\n", s.mal_inst_host);
    t->add("    MAL_INST_PORT    = %d\n", s.mal_inst_port);
  }
  t->add("    MAL_DW_PORT      = %d\n", s.mal_dw_port);
  t->add("    MAL_LINK_MAGIC   = %d\n", s.mal_link_magic);
  t->add("    MAL_INST_DW_PORT = %d\n", s.mal_inst_dw_port);
  t->add("    MAL_RDMA_MAGIC   = %d\n", s.mal_rdma_magic);
}

// A further global integer key through its key-table line when it is in
// range and not at its default.
void add_extra(cl::text_buf* t, u32 row, i64 value, i64 def) {
  const other_ini_desc& d = other_ini_alter_array[row];
  if (value == def || value < static_cast<i64>(d.min) || value > static_cast<i64>(d.max)) return;
  t->add(d.line_fmt, static_cast<int>(value));
}

void add_globals(cl::text_buf* t, const mal_cfg_sys_t& r) {
  t->add("MAL_CHECK_INTERVAL     = %d\n", r.check_interval);
  t->add("MAL_COMBIN_BUF_SIZE    = %d\n", r.combin_buf_size);
  t->add("MAL_SEND_THRESHOLD = %d\n", r.send_threshold);
  t->add("MAL_CONN_FAIL_INTERVAL = %d\n", r.conn_fail_interval);
  t->add("MAL_LOGIN_TIMEOUT      = %d\n", r.login_timeout);
  t->add("MAL_BUF_SIZE           = %d\n", r.buf_size);
  t->add("MAL_SYS_BUF_SIZE       = %d\n", r.sys_buf_size);
  t->add("MAL_VPOOL_SIZE         = %d\n", r.vpool_size);
  t->add("MAL_COMPRESS_LEVEL     = %d\n", r.compress_level);
  // The reader takes values of up to 128 characters.
  if (strnlen(r.temp_path, 129) > 128) t->unwritable = true;
  cl::put_quoted(*t, "MAL_TEMP_PATH          = %s\n", r.temp_path);
  add_extra(t, 16, r.leak_check, cl::para_int(nullptr, INI_MAL_LEAK_CHECK));  // MAL_LEAK_CHECK
  add_extra(t, 17, r.message_check, 0);                                       // MAL_MESSAGE_CHECK
  add_extra(t, 20, r.use_rdma, 0);                                            // MAL_USE_RDMA
  add_extra(t, 21, r.rdma_n_tsk, 10);                                         // MAL_RDMA_N_TSK
  add_extra(t, 23, r.check_timeout, 0);                                       // MAL_CHECK_TIMEOUT
  if (r.check_ip[0] != '\0') cl::put_quoted(*t, other_ini_alter_array[24].line_fmt, r.check_ip);  // MAL_CHECK_IP
  add_extra(t, 25, r.msg_encrypt, 0);                                         // MAL_MSG_ENCRYPT
}

// The whole text of the file: the global lines when `globals`, then every
// site.
void build_text(cl::text_buf* t, const mal_cfg_sys_t& r, bool globals) {
  t->add("%s", K_HEADER);
  if (globals) add_globals(t, r);
  for (u32 i = 0; i < r.n_site; ++i) add_site(t, r.sites[i]);
}

// The read-back of the file's new text: the reader's walk into a scratch
// record (the values a start gives it before the file is read), whose
// text must be the record's, its site and instance names in the upper
// case the reader keeps them in (they are looked up in any case).
struct mal_readback {
  const char* path;
  const mal_cfg_sys_t* asked;
  bool globals;
  mal_cfg_sys_t* scratch;
};

void upper(char* s) {
  for (; *s != '\0'; ++s) *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}

i32 rb_read(const void* data, u32 len, void* arg) {
  auto* c = static_cast<mal_readback*>(arg);
  c->scratch = static_cast<mal_cfg_sys_t*>(os_malloc(sizeof(mal_cfg_sys_t)));
  if (c->scratch == nullptr) return EC_OUT_OF_MEMORY;
  std::memset(static_cast<void*>(c->scratch), 0, sizeof *c->scratch);
  mal_set_defaults(c->scratch, nullptr);
  const i32 rc = ini_other_walk(nullptr, c->path, static_cast<const char*>(data), len, 1, c->scratch);
  return rc < 0 ? rc : 0;
}

i32 rb_same(void* arg) {
  const auto* c = static_cast<const mal_readback*>(arg);
  auto* want = static_cast<mal_cfg_sys_t*>(os_malloc(sizeof(mal_cfg_sys_t)));
  if (want == nullptr) return EC_OUT_OF_MEMORY;
  std::memcpy(static_cast<void*>(want), c->asked, sizeof *want);
  for (u32 i = 0; i < want->n_site && i < MAL_MAX_SITES; ++i) {
    upper(want->sites[i].mal_name);
    upper(want->sites[i].mal_inst_name);
  }
  cl::text_buf asked;
  build_text(&asked, *want, c->globals);
  os_free(want);
  cl::text_buf again;
  build_text(&again, *c->scratch, c->globals);
  if (asked.failed || again.failed) return EC_OUT_OF_MEMORY;
  return again.unwritable || again.len != asked.len || std::memcmp(again.data, asked.data, again.len) != 0
             ? EC_INVALID_INI_CONFIG_VALUE
             : 0;
}

void rb_drop(void* arg) {
  auto* c = static_cast<mal_readback*>(arg);
  os_free(c->scratch);
  c->scratch = nullptr;
}

struct store_codes {
  bool must_exist;
  i32 missing_code;
  i32 write_code;
};

i32 store_text(const char* path, const void* data, u32 len, void* arg) {
  const auto* k = static_cast<const store_codes*>(arg);
  return cl::write_file(path, static_cast<const char*>(data), len, k->must_exist, k->missing_code, k->write_code);
}

// Reads `t` back and only then puts it at `path`.
i32 verified_write(const char* writer, const char* path, const cl::text_buf& t, const mal_cfg_sys_t* r, bool globals,
                   store_codes codes) {
  mal_readback c{path, r, globals, nullptr};
  const cfg_readback rb{writer, rb_read, rb_same, rb_drop, &c};
  return cfg_verified_replace(path, t.data == nullptr ? "" : t.data, static_cast<u32>(t.len), rb, store_text, &codes);
}

}  // namespace

QZ_API i32 mal_cfg_to_buf(char* text, u32 cap, const mal_cfg* site) {
  cl::text_buf t;
  add_site(&t, *site);
  const size_t len = std::strlen(text);
  if (t.failed || t.unwritable || len + t.len + 1 > cap) return EC_INVALID_INI_CONFIG_VALUE;
  std::memcpy(text + len, t.data, t.len);
  text[len + t.len] = '\0';
  return 0;
}

QZ_API i32 mal_cfg_write_to_file(const char* dir) {
  mal_cfg_sys_t* r = mal_sys_make();
  if (r == nullptr) return EC_OUT_OF_MEMORY;
  char path[300];
  if (!cl::join_path(path, sizeof path, dir != nullptr ? dir : cl::para_text(nullptr, INI_CONFIG_PATH), "qzmal.ini"))
    return EC_WRITE_FILE_ERROR;
  cl::text_buf t;
  build_text(&t, *r, true);
  if (t.failed) return EC_OUT_OF_MEMORY;
  if (t.unwritable) return EC_INVALID_INI_CONFIG_VALUE;
  struct stat st;
  const bool missing = lstat(path, &st) != 0;
  if (missing) aq_fprintf_inner(stderr, "Can not open ini file %s!Createing new file...\n", path);
  const i32 rc = verified_write("mal_cfg_write_to_file", path, t, r, true,
                                {false, 0, missing ? EC_FAILED_TO_CREATE_FILE : EC_WRITE_FILE_ERROR});
  if (missing) {
    if (rc != 0) aq_fprintf_inner(stderr, "fail to create file [%s]\n", path);
    else aq_printf_inner("success to create file [%s]\n", path);
  }
  return rc;
}

QZ_API i32 mal_cfg_write_to_file_with_name(const char* path) {
  if (path == nullptr) return EC_CAN_NOT_ACCESS_INI_FILE;
  mal_cfg_sys_t* r = mal_sys();
  cl::text_buf t;
  t.add("%s", K_HEADER);
  for (u32 i = 0; r != nullptr && i < r->n_site; ++i) add_site(&t, r->sites[i]);
  if (t.failed) return EC_OUT_OF_MEMORY;
  if (t.unwritable) return EC_INVALID_INI_CONFIG_VALUE;
  if (r == nullptr) return cl::write_file(path, t.data, t.len, true, EC_CAN_NOT_ACCESS_INI_FILE, EC_WRITE_FILE_ERROR);
  return verified_write("mal_cfg_write_to_file_with_name", path, t, r, false,
                        {true, EC_CAN_NOT_ACCESS_INI_FILE, EC_WRITE_FILE_ERROR});
}

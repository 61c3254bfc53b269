// Settings of the trace log: the one settings record of a host process,
// its defaults, and the decoding of the parameters TRC_LOG (a packed
// integer) and TRC_LOG_MODULE (the module lists).  The record is written
// by the start and by the flush thread's reload and read without a lock by
// tracing threads; a reader may see a mask of before and after a change.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "qz/os.h"
#include "qz/tlog_cfg.h"
#include "qz/util.h"

static_assert(sizeof(tlog_cfg) == TLOG_CFG_SIZE, "settings record is 360 bytes");
static_assert(offsetof(tlog_cfg, switch_mode) == 260 && offsetof(tlog_cfg, mask_any) == 296 &&
                  offsetof(tlog_cfg, total_kb) == 344 && offsetof(tlog_cfg, buffer_count) == 352,
              "settings record field order");

namespace {

constexpr u64 ALL_SUB_MODULES = 0xFFFF;
constexpr u32 MODULE_TEXT_MAX = 256;
constexpr u32 ITEM_MAX = 9;

tlog_cfg* g_cfg = nullptr;

// The record pointer is published once the record is whole and read by
// tracing threads without a lock.
inline tlog_cfg* cfg_get() { return __atomic_load_n(&g_cfg, __ATOMIC_ACQUIRE); }

inline bool is_blank(char c) { return c == ' '; }

// One trimmed item of a sub-module list: ALL, a number, or ignored.
// Returns true for ALL.
bool decode_item(const char* b, const char* e, u64& bits) {
  while (b < e && is_blank(*b)) b++;
  while (e > b && is_blank(e[-1])) e--;
  size_t n = static_cast<size_t>(e - b);
  if (n == 0 || n > ITEM_MAX) return false;
  if (n == 3 && (b[0] | 0x20) == 'a' && (b[1] | 0x20) == 'l' && (b[2] | 0x20) == 'l') return true;
  if (!utl_str_is_digit(b, static_cast<u32>(n))) return false;
  u32 v = 0;
  for (size_t i = 0; i < n; i++) v = v * 10 + static_cast<u32>(b[i] - '0');  // 9 digits fit
  bits |= 1ull << (v % 64);
  return false;
}

u64 decode_list(const char* b, const char* e) {
  u64 bits = 0;
  const char* item = b;
  for (const char* p = b;; p++) {
    if (p == e || *p == ':') {
      if (decode_item(item, p, bits)) return ALL_SUB_MODULES;
      if (p == e) break;
      item = p + 1;
    }
  }
  return bits;
}

// Stores the decoded fields into the live record one by one with atomic
// stores: tracing threads read them without a lock.
template <class T>
inline void pub(T& field, T v) {
  __atomic_store_n(&field, v, __ATOMIC_RELAXED);
}

void publish(tlog_cfg* live, const tlog_cfg& v) {
  pub(live->switch_mode, v.switch_mode);
  pub(live->switch_limit, v.switch_limit);
  pub(live->max_files, v.max_files);
  pub(live->async, v.async);
  pub(live->mask_any, v.mask_any);
  pub(live->mask_class0, v.mask_class0);
  pub(live->mask_class1, v.mask_class1);
  pub(live->all_modules, v.all_modules);
  pub(live->enabled, v.enabled);
}

}  // namespace

extern "C" {

void tlog_cfg_set_default(tlog_cfg* cfg) {
  std::memset(cfg, 0, sizeof *cfg);
  char exe[TLOG_CFG_PATH_SIZE];
  char dir[TLOG_CFG_PATH_SIZE];
  // "<directory>/log/" (the directory, "/", "log", "/"), or "../log".
  size_t n = 0;
  if (os_prcs_get_real_path(exe) == 1 && utl_get_parent_dir(exe, 2, dir) == 1 &&
      (n = strnlen(dir, sizeof dir)) + 5 < sizeof cfg->path) {
    std::memcpy(cfg->path, dir, n);
    std::memcpy(cfg->path + n, "/log/", 6);
  } else {
    std::memcpy(cfg->path, "../log", 7);
  }
  cfg->switch_mode = TLOG_SWITCH_NONE;
  cfg->switch_limit = 0;
  cfg->max_files = -1;
  cfg->enabled = 0;
  cfg->async = 1;
  cfg->tag_always = 0;
  cfg->file_and_line = 1;
  cfg->all_modules = 1;
  cfg->mask_any = ~0ull;
  cfg->mask_class0 = ~0ull;
  cfg->mask_class1 = ~0ull;
  cfg->print_any = 0;
  cfg->print_class0 = 0;
  cfg->print_class1 = 0;
  cfg->total_kb = 10240;
  cfg->buffer_kb = 1024;
  cfg->buffer_count = 6;
}

void tlog_cfg_decode_val(u32 value, tlog_cfg* cfg) {
  if (!(value & 1u)) {
    cfg->enabled = 0;
    return;
  }
  cfg->switch_mode = static_cast<i32>((value >> 2) & 3u);
  cfg->async = static_cast<i32>((value >> 1) & 1u);
  switch (cfg->switch_mode) {
    case TLOG_SWITCH_BY_NUM:
      cfg->switch_limit = 10000;
      cfg->max_files = -1;
      break;
    case TLOG_SWITCH_BY_SIZE:
      cfg->switch_limit = 128;
      cfg->max_files = 64;
      break;
    case TLOG_SWITCH_BY_INTERVAL:
      cfg->switch_limit = 60;
      cfg->max_files = 72;
      break;
    default:
      cfg->max_files = -1;
      break;
  }
  cfg->enabled = 1;
}

u64 tlog_cfg_decode_sub_module(const char* text) {
  if (!text) return 0;
  return decode_list(text, text + std::strlen(text));
}

i32 tlog_cfg_decode_module(tlog_cfg* cfg, const char* text) {
  if (!text) text = "";
  size_t len = strnlen(text, MODULE_TEXT_MAX);
  const char* end = text + len;
  const char* comma = static_cast<const char*>(std::memchr(text, ',', len));
  if (comma) {
    u64 c0 = decode_list(text, comma);
    u64 c1 = decode_list(comma + 1, end);
    cfg->mask_class0 = c0;
    cfg->mask_class1 = c1;
    cfg->mask_any = c0 | c1;
    cfg->all_modules = (c0 == ALL_SUB_MODULES && c1 == ALL_SUB_MODULES) ? 1 : 0;
  } else {
    u64 m = decode_list(text, end);
    cfg->mask_class0 = m;
    cfg->mask_class1 = m;
    cfg->mask_any = m;
    cfg->all_modules = m == ALL_SUB_MODULES ? 1 : 0;
  }
  return 0;
}

i32 tlog_cfg_load(qzenv* env, i32* enabled, char* path, i32* buffer_kb, i32* total_kb, i16* buffer_count, i32* async,
                  i32* switch_mode, i32* switch_limit, i32* max_files) {
  tlog_cfg* cfg = cfg_get();
  if (!cfg) return 0;
  // Decoded into a copy, then published: the record is read unlocked.
  tlog_cfg v;
  std::memcpy(&v, cfg, sizeof v);
  tlog_cfg_decode_val(static_cast<u32>(ini_get_value2(env, INI_TRC_LOG)), &v);
  if (enabled) *enabled = v.enabled;
  if (path) std::memcpy(path, v.path, TLOG_CFG_PATH_SIZE);
  if (buffer_kb) *buffer_kb = v.buffer_kb;
  if (total_kb) *total_kb = v.total_kb;
  if (buffer_count) *buffer_count = v.buffer_count;
  if (async) *async = v.async;
  if (switch_mode) *switch_mode = v.switch_mode;
  if (switch_limit) *switch_limit = v.switch_limit;
  if (max_files) *max_files = v.max_files;
  i32 rc = tlog_cfg_decode_module(&v, ini_get_str_value(env, INI_TRC_LOG_MODULE));
  publish(cfg, v);
  return rc;
}

i32 tlog_cfg_init(qzenv* env) {
  if (!cfg_get()) {
    void* mem = mem_malloc_ex(env, TLOG_CFG_SIZE, "cfg_dll/tlog_cfg", __LINE__);
    if (!mem) return EC_OUT_OF_MEMORY;
    tlog_cfg* cfg = static_cast<tlog_cfg*>(mem);
    tlog_cfg_set_default(cfg);
    __atomic_store_n(&g_cfg, cfg, __ATOMIC_RELEASE);
  }
  tlog_cfg_load(env, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return 0;
}

tlog_cfg* tlog_get_cfg(void) { return cfg_get(); }

void tlog_cfg_deinit(qzenv* env) {
  tlog_cfg* cfg = __atomic_exchange_n(&g_cfg, static_cast<tlog_cfg*>(nullptr), __ATOMIC_ACQ_REL);
  if (cfg) mem_free(env, cfg);
}

}  // extern "C"

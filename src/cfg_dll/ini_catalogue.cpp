// Look-ups in the parameter catalogue: rows by index and by name, value
// types, flags, class names, the small tables and the MPP check message.
// The catalogue is read without a lock (only the in-file state and the
// local bit change at run time, each a single aligned word or byte).
#include <pthread.h>

#include <cstring>

#include "cfg_dll/ini_catalogue.h"

namespace {

// The rows an SP node of a DPC system leaves out of its file.
bool sp_skips(u32 index) {
  return index == INI_CTL_BAK_PATH || index == INI_CTL_BAK_NUM || index == INI_BAK_PATH ||
         index == INI_DFS_PATH || index == INI_PRIKEY_BAK_PATH;
}

bool name_equal_ncs(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

void put_u16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}

}  // namespace

QZ_API u32 ini_get_para_num(void) { return INI_N_PARAS; }
QZ_API u32 ini_get_qzini_count(void) { return INI_N_PARAS; }
QZ_API ini_para_desc* ini_get_qzini_alterable_by_index(u32 index) { return &qzini_alter_array_1[index]; }
QZ_API ini_para_desc* ini_get_ini_info_by_index(u32 index) { return &qzini_alter_array_1[index]; }

namespace {

// Name index: open addressing over names folded to upper case; the first
// row of a name wins.  Built once; the names never change.
constexpr u32 NAME_SLOTS = 4096;
u16 name_slot[NAME_SLOTS];  // row + 1, 0 empty
u32 name_slot_hash[NAME_SLOTS];  // the folded name's hash of each used slot
u8 name_slot_len[NAME_SLOTS];    // and its length
pthread_once_t name_once = PTHREAD_ONCE_INIT;

constexpr u32 NAME_MAX_LEN = INI_NAME_MAX;

// Folds `name` to upper case into `out` (INI_NAME_BUF bytes) and hashes
// it; its length, or NAME_MAX_LEN + 1 when it is longer than any
// catalogue name.
u32 fold(const char* name, char* out, u32* hash) {
  u32 n = 0;
  for (; name[n] != '\0'; ++n) {
    if (n == NAME_MAX_LEN) return NAME_MAX_LEN + 1;
    out[n] = ini_name_fold(name[n]);
  }
  std::memset(out + n, 0, 8);
  *hash = ini_name_hash(out, n);
  return n;
}

void name_index_build() {
  char up[INI_NAME_BUF];
  for (u32 i = 0; i < INI_N_PARAS; ++i) {
    u32 hash = 0;
    fold(qzini_alter_array_1[i].name, up, &hash);
    u32 h = hash & (NAME_SLOTS - 1);
    bool seen = false;
    for (; name_slot[h] != 0; h = (h + 1) & (NAME_SLOTS - 1))
      seen = seen || name_equal_ncs(qzini_alter_array_1[name_slot[h] - 1].name, up);
    if (!seen) {
      name_slot[h] = static_cast<u16>(i + 1);
      name_slot_hash[h] = hash;
      name_slot_len[h] = static_cast<u8>(std::strlen(up));
    }
  }
}

}  // namespace

i32 ini_name_find_folded(const char* up, u32 len, u32 hash) {
  pthread_once(&name_once, name_index_build);
  for (u32 h = hash & (NAME_SLOTS - 1); name_slot[h] != 0; h = (h + 1) & (NAME_SLOTS - 1)) {
    if (name_slot_hash[h] != hash || name_slot_len[h] != len) continue;
    const char* cand = qzini_alter_array_1[name_slot[h] - 1].name;  // catalogue names are upper case
    if (std::memcmp(cand, up, len) == 0) return name_slot[h] - 1;
  }
  return -1;
}

QZ_API i32 ini_get_qzini_array_index(const char* name) {
  if (name == nullptr) return -1;
  char up[INI_NAME_BUF];
  u32 hash = 0;
  const u32 len = fold(name, up, &hash);
  if (len > NAME_MAX_LEN) return -1;
  return ini_name_find_folded(up, len, hash);
}

QZ_API i32 ini_para_is_integer(u32 index) { return ini_para_type_arr[index] == INI_TYPE_INT; }
QZ_API i32 ini_para_is_double(u32 index) { return ini_para_type_arr[index] == INI_TYPE_DOUBLE; }
QZ_API i32 ini_para_is_string(u32 index) { return ini_para_type_arr[index] == INI_TYPE_TEXT; }

QZ_API i32 ini_para_is_integer_from_name(const char* name) {
  ini_enter();
  const i32 i = ini_get_qzini_array_index(name);
  ini_leave();
  return i >= 0 && ini_para_is_integer(static_cast<u32>(i));
}

QZ_API i32 ini_para_is_double_from_name(const char* name) {
  ini_enter();
  const i32 i = ini_get_qzini_array_index(name);
  ini_leave();
  return i >= 0 && ini_para_is_double(static_cast<u32>(i));
}

QZ_API const char* ini_get_para_name(u32 index) { return qzini_alter_array_1[index].name; }

QZ_API void ini_get_integer_min_max_value(u32 index, i32* min, u32* max) {
  *min = qzini_alter_array_1[index].min;
  *max = qzini_alter_array_1[index].max;
}

QZ_API i32 ini_is_sys_para(u32 index) { return qzini_alter_array_1[index].kind == INI_KIND_SYSTEM; }
QZ_API i32 ini_item_is_obsolete(u8 flags) { return (flags & INI_ITEM_OBSOLETE) != 0; }
QZ_API i32 ini_item_is_hiden(u8 flags) { return (flags & INI_ITEM_HIDDEN) != 0; }
QZ_API i32 ini_item_is_local(u8 flags) { return (flags & INI_ITEM_LOCAL) != 0; }
QZ_API void ini_item_set_local(ini_para_desc* row) {
  __atomic_fetch_or(&row->item_flags, static_cast<u8>(INI_ITEM_LOCAL), __ATOMIC_RELAXED);
}

QZ_API i32 ini_index_invalid_for_sp(u32 index) { return sp_skips(index) ? 0 : 1; }

QZ_API i32 ini_is_xbox(u32 index) {
  return index == INI_XBOX_DUMP_THRESHOLD || index == INI_XBOX_SHORT_MSG_SIZE || index == INI_XBOX_SPACE_LIMIT ||
         index == INI_XBOXS_SPACE_LIMIT;
}

QZ_API const char* ini_get_class_str(u32 cls) {
  const u32 c = cls & 0xFFu;
  return c < INI_N_CLASSES ? ini_class_name_arr[c] : nullptr;
}

QZ_API u32 ini_get_desc_count(void) { return INI_N_DESC; }
QZ_API ini_desc_row* ini_get_desc_array_info(void) { return qzini_desc_array; }

QZ_API i32 ini_is_qzinit_option_ini(u32 index) {
  for (const ini_option_para& o : qzini_option_paras)
    if (o.index == index) return 1;
  return 0;
}
QZ_API ini_option_para* ini_get_option_paras(void) { return qzini_option_paras; }
QZ_API u32 ini_get_option_paras_count(void) { return INI_N_OPTIONS; }
QZ_API u32 ini_get_mpp_check_cnt(void) { return INI_N_MPP_CHECKS; }
QZ_API ini_mpp_check* ini_get_mpp_check_arr(void) { return mpp_qzini_check_arr; }

// Entries are written in table order; a text never exceeds its slot, so the
// message never exceeds INI_MPP_CHECK_MSG_MAX.
QZ_API u32 ini_get_mpp_check_build_msg(qzenv* env, u8* buffer) {
  u32 pos = 2;
  for (const ini_mpp_check& c : mpp_qzini_check_arr) {
    put_u16(buffer + pos, static_cast<u16>(c.index));
    pos += 2;
    if (c.type == INI_TYPE_INT) {
      const i32 v = ini_get_value2(env, c.index);
      std::memcpy(buffer + pos, &v, 4);
      pos += 4;
    } else if (c.type == INI_TYPE_DOUBLE) {
      const double d = ini_get_double_value(env, c.index);
      std::memcpy(buffer + pos, &d, 8);
      pos += 8;
    } else {
      const char* text = ini_get_str_value(env, c.index);
      const size_t n = strnlen(text, ini_para_width_arr[c.index] - 1u);
      std::memcpy(buffer + pos, text, n);
      buffer[pos + n] = 0;
      pos += static_cast<u32>(n) + 1;
    }
  }
  put_u16(buffer, static_cast<u16>(INI_N_MPP_CHECKS));
  return pos;
}

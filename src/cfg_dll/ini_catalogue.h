// Internals of the parameter catalogue: the generated row indexes and
// record layout, the per-row type, width and constant-default tables, and
// the addressing of a row's value in any record copy.
//
// Invariant: for every row, cur_slot == &global_ini_info + offset (and the
// same for the file and default copies), except the five long-text rows,
// whose slot pointers address the text pointer while the offset addresses
// the 512-byte inline area.
#pragma once

#include "qz/errcodes.h"
#include "qz/ini.h"

#include "cfg_dll/ini_catalogue_gen.h"
#include "os/os_types.h"

// Kinds of a constant default.
#define INI_DEF_NONE 0     // zero or an empty text
#define INI_DEF_INT 1
#define INI_DEF_DOUBLE 2
#define INI_DEF_TEXT 3
#define INI_DEF_DERIVED 4  // computed when a record is filled

struct ini_default_const {
  u8 kind;       // INI_DEF_*
  i32 ival;      // integer default
  i32 dpc_ival;  // integer default of a record prepared for a DPC node
  double dval;
  const char* text;
};

extern const u8 ini_para_type_arr[INI_N_PARAS];     // INI_TYPE_*
extern const u16 ini_para_width_arr[INI_N_PARAS];   // text slot bytes (NUL included); 0 for numbers
extern const ini_default_const ini_default_const_arr[INI_N_PARAS];
extern const char* const ini_class_name_arr[INI_N_CLASSES];

static_assert(sizeof(ini_para_desc) == 80, "catalogue row layout");

// One of the five rows whose slot holds a text pointer.
inline bool ini_is_long_text(u32 index) {
  return index == INI_RS_CACHE_TABLES || index == INI_LOAD_TABLE || index == INI_LOAD_HTABLE ||
         index == INI_CLT_CACHE_TABLES || index == INI_DB_FILE_NAME_CONVERT;
}

// The name index: names folded to upper case (ASCII letters only) and
// hashed eight bytes at a time.
constexpr u32 INI_NAME_MAX = 64;  // longer than every catalogue name
inline char ini_name_fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
// Room for a folded name and the NULs its hash reads past it.
constexpr u32 INI_NAME_BUF = INI_NAME_MAX + 8;
// Hash of a folded name of `len` bytes followed by at least seven NULs.
inline u32 ini_name_hash(const char* up, u32 len) {
  constexpr u64 K = 0x9E3779B97F4A7C15ull;
  u64 h = len * K;
  for (u32 i = 0; i < len; i += 8) {
    u64 w;
    __builtin_memcpy(&w, up + i, 8);
    h = (h ^ w) * K;
    h ^= h >> 29;
  }
  return static_cast<u32>(h ^ (h >> 32));
}
// Row of a folded name of `len` bytes (at most INI_NAME_MAX) whose hash is
// `hash`, or -1.  The first row of a name wins.
i32 ini_name_find_folded(const char* up, u32 len, u32 hash);

// The value of a row at its offset in a record copy.
inline u8* ini_rec_slot(ini_info* rec, u32 index) {
  return reinterpret_cast<u8*>(rec) + qzini_alter_array_1[index].offset;
}

// Aligned single-word reads and writes of the slots: a reader without the
// lock sees the old or the new value.
inline i32 ini_slot_get_int(const void* slot) { return __atomic_load_n(static_cast<const i32*>(slot), __ATOMIC_RELAXED); }
inline void ini_slot_set_int(void* slot, i32 v) { __atomic_store_n(static_cast<i32*>(slot), v, __ATOMIC_RELAXED); }
inline double ini_slot_get_double(const void* slot) {
  u64 bits = __atomic_load_n(static_cast<const u64*>(slot), __ATOMIC_RELAXED);
  double d;
  __builtin_memcpy(&d, &bits, sizeof d);
  return d;
}
inline void ini_slot_set_double(void* slot, double v) {
  u64 bits;
  __builtin_memcpy(&bits, &v, sizeof bits);
  __atomic_store_n(static_cast<u64*>(slot), bits, __ATOMIC_RELAXED);
}

// Current integer of a row without tenant or session copies: the fast read
// of every module-internal predicate.
inline i32 ini_cur_int(u32 index) { return ini_slot_get_int(qzini_alter_array_1[index].cur_slot); }

// The current-copy setters for callers that already hold ini_mutex (it is
// not recursive): ini_set_value_low and ini_set_double_value_low without
// the lock.
void ini_store_int_locked(u32 index, i32 value, i32 log);
void ini_store_double_locked(u32 index, i32 log, double value);

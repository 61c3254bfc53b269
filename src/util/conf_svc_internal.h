// Internal interface between the service-file keys and the reader: key
// lookup by length-delimited text and the setters behind the public ones.
#pragma once

#include <bit>
#include <cstring>
#include <type_traits>

#include "util/conf_svc.h"

enum conf_key_class : u8 {
  CONF_KEY_IGNORED = 0,     // a setting of another driver: the line is skipped
  CONF_KEY_RECOGNISED = 1,  // a setting of this record
  CONF_KEY_SVC_ONLY = 3,    // set through conf_set_svc_value only; a file line names a service
};

struct conf_key_def {
  const char* name;  // upper case
  u8 klass;
  u8 field;          // 1..68 (the record's field number), 0 for ignored names
  u16 mask;          // reader flags that admit the key; 0: every reader
};

inline bool conf_blank(char c) { return c == ' ' || c == '\t'; }

// The definition of a key of `len` bytes (any case), or null for a service name.
const conf_key_def* conf_key_find(const char* key, u32 len);

// 1 when the definition is a per-service key (fields 1..40) admitted by the
// flags; the value (len bytes, not necessarily terminated) is then applied.
i32 conf_apply_svc(const conf_key_def* def, u32 flags, conf_svc_conf* svc, const char* value, i32 len);
// A global-only key (fields 41..68) admitted by the flags; 1 when taken.
i32 conf_apply_global(const conf_key_def* def, u32 flags, conf_global* conf, const char* value, i32 len);

// Case-insensitive hash of a name, shared by the key table (built by the
// compiler) and the reader's service index: eight bytes at a time with the
// ASCII case bit cleared, so names that differ only in case hash alike
// (other pairs may too; callers compare).
constexpr u32 conf_name_hash_ce(const char* s, u32 len) {
  constexpr u64 CASE_FOLD = 0xDFDFDFDFDFDFDFDFull;
  constexpr u64 HASH_MUL = 0x9E3779B97F4A7C15ull;
  u64 h = len * HASH_MUL;
  while (len > 0) {
    u32 n = len < 8 ? len : 8;
    u64 w = 0;
    if (!std::is_constant_evaluated() && n == 8 && std::endian::native == std::endian::little) {
      std::memcpy(&w, s, 8);
    } else {
      // Assembled in registers: a partial copy to memory would stall the load.
      for (u32 i = 0; i < n; i++) w |= static_cast<u64>(static_cast<u8>(s[i])) << (8 * i);
    }
    h = (h ^ (w & CASE_FOLD)) * HASH_MUL;
    h ^= h >> 29;
    s += n;
    len -= n;
  }
  h *= HASH_MUL;
  return static_cast<u32>(h >> 32);
}
u32 conf_name_hash(const char* s, u32 len);

// Service list links.
inline void conf_svc_list_unlink(conf_svc_list* list, conf_svc_node* n) {
  if (n->prev != nullptr) n->prev->next = n->next;
  else list->first = n->next;
  if (n->next != nullptr) n->next->prev = n->prev;
  else list->last = n->prev;
  n->prev = n->next = nullptr;
  list->count--;
}

inline void conf_svc_list_append(conf_svc_list* list, conf_svc_node* n) {
  n->next = nullptr;
  n->prev = list->last;
  if (list->last != nullptr) list->last->next = n;
  else list->first = n;
  list->last = n;
  list->count++;
}

// Scans file text (len bytes) into conf, which the caller has preset.
void conf_read_buffer(u32 flags, conf_global* conf, const char* data, u32 len);

// conf_svc_node_create with the name's length given (no NUL inside it).
conf_svc_node* conf_svc_node_make(const char* name, u32 name_len, const char* text, i32 len);

// Type codes and descriptors: the internal side of qz/types.h (per-code
// facts in one table, pinned layouts).
#pragma once

#include "qz/types.h"

#include "os/os_types.h"

static_assert(sizeof(ntype) == 32, "a type descriptor is 32 bytes");
static_assert(sizeof(ntype_code) == 2, "type codes are 16-bit");

// Facts of one type code (the columns of the per-code table).
struct ntype_facts {
  u16 node;    // dop_data bytes
  u8 words;    // node size in 8-byte words
  u8 batch;    // batch bytes a row
  u8 mem;      // in-memory value bytes
  u8 length;   // length word of a fixed-size descriptor (0: declared or none)
  u16 max;     // largest stored byte length (0xFFFF: the declared length)
  u16 chars;   // display characters (0xFFFF: declared, 0xFFFE: computed)
};

#define NTYPE_N_CODES 123u
#define NTYPE_LEN_DECLARED 0xFFFFu
#define NTYPE_CHARS_COMPUTED 0xFFFEu

extern const ntype_facts ntype_facts_arr[NTYPE_N_CODES];

inline const ntype_facts* ntype_facts_of(u16 code) { return code < NTYPE_N_CODES ? &ntype_facts_arr[code] : nullptr; }

// VARCHAR(512) with scale 6.
inline bool ntype_is_bfile(const ntype* t) {
  return t->code == NTYPE_VARCHAR && t->len == 512 && t->scale == NTYPE_SCALE_BFILE;
}

// ntype_to_typedef_name with the size of buf: the text, or an empty text
// and EC_UNSUPPORTED_SQL_TYPE (also when it does not fit).
i32 ntype_to_typedef_name_low(qzenv* env, const ntype* type, char* buf, u32 size);

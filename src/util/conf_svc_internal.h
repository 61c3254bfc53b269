// Internal interface between the service-file keys and the reader: key
// lookup by length-delimited text and the setters behind the public ones.
#pragma once

#include "util/conf_svc.h"

enum conf_key_class : u8 {
  CONF_KEY_IGNORED = 0,     // a setting of another driver: the line is skipped
  CONF_KEY_RECOGNISED = 1,  // a setting of this record
  CONF_KEY_SVC_ONLY = 3,    // set through conf_set_svc_value only; a file line names a service
};

struct conf_key_def {
  const char* name;  // upper case
  u8 klass;
  u8 field;          // 1..67 (the record's field number), 0 for ignored names
  u16 mask;          // reader flags that admit the key; 0: every reader
};

// The definition of a key of `len` bytes (any case), or null for a service name.
const conf_key_def* conf_key_find(const char* key, u32 len);

// 1 when the definition is a per-service key (fields 1..40) admitted by the
// flags; the value (len bytes, not necessarily terminated) is then applied.
i32 conf_apply_svc(const conf_key_def* def, u32 flags, conf_svc_conf* svc, const char* value, i32 len);
// A global-only key (fields 41..67) admitted by the flags; 1 when taken.
i32 conf_apply_global(const conf_key_def* def, u32 flags, conf_global* conf, const char* value, i32 len);

// Case-insensitive hash of a name, shared by the key table and the reader's
// service index.
u32 conf_name_hash(const char* s, u32 len);

// Service list links.
void conf_svc_list_unlink(conf_svc_list* list, conf_svc_node* node);
void conf_svc_list_append(conf_svc_list* list, conf_svc_node* node);

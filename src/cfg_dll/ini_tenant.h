// Tenant parameter copies: the process-wide cache of tenant copies, each
// holding the parameters one tenant overrides as value nodes, kept in
// per-kind lists (insertion order) and hash tables keyed by row index.
//
// Lock order: the cache mutex before a copy's mutex, never the other way
// round.  The cache mutex guards the cache list, its count and the hash
// table of copies; a copy's mutex guards its lists, counts and node tables.
// Every copy and node comes from the cache's one pool.
#pragma once

#include "qz/container.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "os/os_mutex.h"

#define INI_TENANT_TEXT_MAX 256u  // characters of a text value (and a NUL)

struct ini_tenant_node_t {
  u32 index;     // catalogue row
  i16 type;      // 0 integer, 1 double, 2 text
  u32 kind;      // 1 file value, otherwise current value
  i64 ival;
  double dval;
  char text[INI_TENANT_TEXT_MAX + 1];
  i16 owner;     // tenant id of the copy the node was made for
  ini_tenant_node_t* hash_next;
  ini_tenant_node_t* prev;
  ini_tenant_node_t* next;
};

struct ini_tenant_list {
  u32 count;
  ini_tenant_node_t* first;
  ini_tenant_node_t* last;
};

struct ini_tenant_t {
  u16 id;
  os_mutex2 mutex;
  ini_tenant_list file;     // kind 1
  ini_tenant_list current;  // every other kind
  hash_table* file_tab;
  hash_table* cur_tab;
  ini_tenant_t* hash_next;
  ini_tenant_t* prev;
  ini_tenant_t* next;
};

struct ini_tenant_cache {
  u32 inited;
  rt_memobj* pool;  // "INI_TENANT CACHE"
  os_mutex2 mutex;
  u32 count;
  ini_tenant_t* first;
  ini_tenant_t* last;
  hash_table* table;
};

// Internals of the network-server configuration: the process record, its
// index chains and the locking helper the module's files share.
#pragma once

#include "qz/netsvr.h"

namespace nts {

// The process record (static storage, zero until started), or the
// scratch record this thread reads into while one is set.
netsvr_cfg_sys_t& sys();

// The scratch record a writer of this thread reads its own text back into
// (netsvr_cfg_sys_write_to_file), or nullptr: while it is set, sys() and
// the reader's callbacks work on it, and the record's mutex, which that
// writer holds, is not taken again.
void set_scratch(netsvr_cfg_sys_t* r);
bool in_scratch();

// Cells of the four indexes: (key XOR 0x62946a4f) modulo the cell count,
// the key of a name being its case-blind fold.
constexpr u32 CELL_XOR = 0x62946a4fu;

// Name equality of look-ups: with case when GLOBAL_STR_CASE_SENSITIVE is 1.
bool name_eq(const char* a, const char* b);

// Index chains: put an entry at the head of its cell, take it out (nothing
// when it is not there).
void svr_id_put(netsvr_cfg_sys_t& r, netsvr_cfg* s);
void svr_id_drop(netsvr_cfg_sys_t& r, netsvr_cfg* s);
void svr_name_put(netsvr_cfg_sys_t& r, netsvr_cfg* s);
void svr_name_drop(netsvr_cfg_sys_t& r, netsvr_cfg* s);
void usr_id_put(netsvr_cfg_sys_t& r, netusr_cfg* u);
void usr_id_drop(netsvr_cfg_sys_t& r, netusr_cfg* u);
void usr_name_put(netsvr_cfg_sys_t& r, netusr_cfg* u);
void usr_name_drop(netsvr_cfg_sys_t& r, netusr_cfg* u);

// List links: the server list, the unattached users, a server's users.
void svr_list_append(netsvr_cfg_sys_t& r, netsvr_cfg* s);
void svr_list_remove(netsvr_cfg_sys_t& r, netsvr_cfg* s);
void usr_list_append(netusr_cfg** first, netusr_cfg** last, netusr_cfg* u);
void usr_list_remove(netusr_cfg** first, netusr_cfg** last, netusr_cfg* u);

// A server entry or user entry from the OS allocator, zeroed, ids unset.
netsvr_cfg* svr_new(const char* sect_name);
netusr_cfg* usr_new();
// Entries back to their pools (out of every list and index already); a
// server with its users, out of the indexes (it must be out of the list).
void svr_give(netsvr_cfg* s);
void usr_give(netusr_cfg* u);
void svr_free(netsvr_cfg_sys_t& r, netsvr_cfg* s);

// The reader's parse of a NETSVR_ADDR value: up to four "host:port" items
// ("[host]:port" for IPv6) with distinct hosts (ignoring case) and
// distinct ports into hosts/ports.  0, or the code the reader gives (its
// console message printed).
i32 parse_svr_addr(const char* value, u32* count, char hosts[][NETSVR_HOST_MAX + 1], u16* ports);
// The reader's parse of a NETUSR_ADDR value: exactly one item.  0 or the
// code.
i32 parse_usr_addr(const char* value, char* host, u16* port);
// Whether `value` lies in the range the key table gives the integer key.
bool global_in_range(const char* key, u64 value);
// A server or user name validation takes: a letter, "_" or "$" first,
// then letters, digits, "_" or "$".
bool valid_name(const char* name);

// 1 for "127.0.0.1", "::1" and "localhost" (any case).
bool is_loopback(const char* host);
// Host slot 35, or (without a host) loopback hosts only.
bool is_local(const char* host);

// The mutex for a scope (already held while a scratch record is read).
struct lock {
  lock() : held(!in_scratch()) {
    if (held) netsvr_cfg_sys_enter();
  }
  ~lock() {
    if (held) netsvr_cfg_sys_exit();
  }
  lock(const lock&) = delete;
  lock& operator=(const lock&) = delete;

 private:
  bool held;
};

}  // namespace nts

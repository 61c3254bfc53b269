// The group and instance lists of the two monitor records (dwmon_cfg_sys
// and gmon_cfg_sys), which share their shape: named groups and instances
// in doubly linked lists with a count, each node an OS-allocator block.
#pragma once

#include <strings.h>

#include <cstring>
#include <type_traits>

#include "cfg_dll/cluster/cl_util.h"
#include "os/os_mem.h"
#include "qz/watch.h"

namespace mon {

// The group or instance of that name (case-blind), groups first; NULL for
// a NULL name or none.
template <typename Sys>
void* find_by_name(Sys* sys, const char* name) {
  if (name == nullptr) return nullptr;
  for (auto* g = sys->grp_first; g != nullptr; g = g->next)
    if (strcasecmp(g->name, name) == 0) return g;
  for (auto* in = sys->inst_first; in != nullptr; in = in->next)
    if (strcasecmp(in->name, name) == 0) return in;
  return nullptr;
}

template <typename Node>
void free_list(Node* n) {
  while (n != nullptr) {
    Node* next = n->next;
    os_free(n);
    n = next;
  }
}

// Frees every group and instance and empties both lists.
template <typename Sys>
void destroy(Sys* sys) {
  free_list(sys->grp_first);
  free_list(sys->inst_first);
  sys->grp_first = sys->grp_last = nullptr;
  sys->inst_first = sys->inst_last = nullptr;
  sys->n_grp = sys->n_inst = 0;
}

// Appends `n` at the tail of a list and counts it.
template <typename Node>
void link_tail(Node*& first, Node*& last, u32& count, Node* n) {
  n->prev = last;
  n->next = nullptr;
  if (last != nullptr)
    last->next = n;
  else
    first = n;
  last = n;
  ++count;
}

// A zeroed node carrying `name` (at most DWMON_NAME_MAX characters); NULL
// when out of memory.
template <typename Node>
Node* new_node(const char* name) {
  auto* n = static_cast<Node*>(os_malloc(sizeof(Node)));
  if (n == nullptr) return nullptr;
  std::memset(static_cast<void*>(n), 0, sizeof *n);
  cl::copy(n->name, name, DWMON_NAME_MAX);
  return n;
}

// A new instance (vote priority 1) at the tail of the instance list; NULL
// when out of memory.
template <typename Inst, typename Sys>
Inst* new_inst(Sys* sys, const char* name) {
  Inst* in = new_node<Inst>(name);
  if (in == nullptr) return nullptr;
  in->vote_priority = 1;
  link_tail(sys->inst_first, sys->inst_last, sys->n_inst, in);
  return in;
}

// Whether a MON_DW_IP line of the group holds host:port (case-blind host).
template <typename Grp>
bool grp_has_addr(const Grp* g, const char* host, u16 port) {
  using dw_line = std::remove_extent_t<decltype(Grp::dw)>;
  constexpr u32 ADDR_MAX = std::extent_v<decltype(dw_line::port)>;  // the addresses one line holds
  for (u32 i = 0; i < g->n_dw && i < DWMON_DW_MAX; ++i)
    for (u32 j = 0; j < g->dw[i].count && j < ADDR_MAX; ++j)
      if (g->dw[i].port[j] == port && strcasecmp(g->dw[i].host[j], host) == 0) return true;
  return false;
}

}  // namespace mon

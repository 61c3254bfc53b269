// A server address and a list of them: the records a connection's server
// list and the settings' service-status elements share.
#pragma once

#include "qz/base.h"

#define DPI_HOST_MAX 64u
#define DPI_SUFFIX_MAX 16u
#define DPI_SVC_NAME_MAX 128u

// One server address; entries of a list lie back to back (198 bytes).
struct dpi_svr_addr {
  char host[DPI_HOST_MAX + 1];
  u16 port;
  char suffix[130];
};
static_assert(sizeof(dpi_svr_addr) == 198, "server entry layout");

// A connection's server list.  entries and status point to the inline
// storage (capacity 2) or to one heap block of capacity entries followed by
// capacity status bytes.  status: 0 no failure known, 1 failed recently.
struct dpi_svr_lst {
  char name[DPI_SVC_NAME_MAX + 1];
  u32 count;
  u32 capacity;
  dpi_svr_addr inline_addr[2];
  dpi_svr_addr* addrs;
  u8 inline_stat[2];
  u8* stat;
};

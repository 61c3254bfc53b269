// Internal: the zone-id adaptation record and the accessors the TCP
// connect needs.
#pragma once

#include "comm/comm_internal.h"
#include "os/os_mutex.h"

// Lock order: a record's mutex is a leaf; nothing else is taken under it
// except the memory facade.
struct comm_zid_adapt {
  i32 count;                                  // zone ids, 1..COMM_ZID_MAX (0 after a change to none)
  char names[COMM_ZID_MAX][COMM_NAME_SIZE];   // in order
  comm_zid_list remembered;                   // working (address, zone) pairs, appended at the end
  os_mutex2 mutex;                            // guards count, names and remembered
};

// Copies the record's names under its mutex; returns their count.
i32 comm_zid_adapt_snapshot(comm_zid_adapt* record, char names[][COMM_NAME_SIZE]);

// The IPv6-listener switch of comm_init.
i32 comm_get_ipv6_lsnr(void);

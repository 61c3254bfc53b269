// Time zones: the allocation seam of the region lookup set.
#pragma once

#include "calc/qztime.h"

// Node allocation of the lookup set; tests replace it to make a build run
// out of memory.  The default is mem2_talloc_with_flinfo / mem2_tfree.
struct qztime_zone_alloc_seam {
  void* (*alloc)(qzenv* env, u32 n);
  void (*release)(qzenv* env, void* p);
};
extern qztime_zone_alloc_seam qztime_zone_alloc;

// A memory object for fuzz targets whose blocks come from malloc and are
// tracked, so a target can check that a decoder gave back all it took and
// never frees a block twice or one it did not make.
#pragma once

#include <cstdlib>
#include <set>

#include "qz/base.h"

namespace {

std::set<void*> g_live;

void* fz_alloc(qzenv*, void*, u64 n, const char*, i32) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p != nullptr) g_live.insert(p);
  return p;
}

i32 fz_free(qzenv*, void*, void* p) {
  if (g_live.erase(p) == 0) std::abort();
  std::free(p);
  return 0;
}

}  // namespace

// The client result-set cache's side of an opening reply: whether the
// connection caches results, and the hand-over of a cached-result node.
// The cache itself is not built: nothing turns a connection's cache on.
#pragma once

#include "qz/base.h"

struct dpi_con;
struct dpi_cr_node;
struct dpi_stmt;

// 1 when the connection's results go to the cache (rs_cache_on).
i32 dpi_rs_cache_enabled(const dpi_con* con);
// Takes node: it becomes the connection's newest node (cr_last), the one
// before is freed.
void dpi_rs_cache_add(dpi_stmt* stmt, dpi_cr_node* node);

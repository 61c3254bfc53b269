// The client result-set cache's entry points: the connection's switch and
// its newest cached-result node.
#include "dpi/result/dpi_rs_cache.h"

#include "dpi/con/dpi_con.h"
#include "dpi/result/dpi_fetch.h"
#include "dpi/stmt/dpi_stmt.h"

i32 dpi_rs_cache_enabled(const dpi_con* con) { return con->rs_cache_on != 0 ? 1 : 0; }

void dpi_rs_cache_add(dpi_stmt* stmt, dpi_cr_node* node) {
  dpi_con* con = stmt->con;
  dpi_free_cr_node(con->cr_last);
  con->cr_last = node;
}

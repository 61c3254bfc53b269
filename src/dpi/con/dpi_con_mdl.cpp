// The settings record's per-service lists as they apply to one connection:
// the base floor's lookups take the connection's own service record and
// its service name, which the connection record holds.
#include "dpi/con/dpi_con.h"

i32 dpi_mdl_get_enable_keyword_replace(dpi_con* con, hash_table** out) {
  return dpi_mdl_keyword_replace_of(con->own_svc, con->svr_lst.name, out);
}

i32 dpi_mdl_get_enable_rs_cache(dpi_con* con, dpi_rs_cache** out) {
  dpi_rs_ent* ent = nullptr;
  *out = nullptr;
  if (dpi_mdl_rs_cache_of(con->own_svc, con->svr_lst.name, &ent) != 1 || ent == nullptr || ent->cache == nullptr)
    return 0;
  *out = static_cast<dpi_rs_cache*>(ent->cache);
  return 1;
}

comm_zid_adapt* dpi_mdl_get_zid_adapt(dpi_con* con) { return dpi_mdl_zid_adapt_of(con->own_svc, con->svr_lst.name); }

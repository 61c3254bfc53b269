// Connection record defaults and the engine lookup seam.
#include "dpi/dpi_con.h"

#include <cstring>

#include "qz/charset.h"
#include "dpi/dpi_login.h"
#include "dpi/dpi_mdl.h"

namespace {

// Gives a connection record its starting values, tears it down again, and routes engine lookups
// through one function pointer shared by every connection. The pointer starts at a stub that finds
// nothing, so a lookup made before a finder is installed returns NULL. Setup clears the whole
// record before it stores the non-zero defaults.
const dpi_engine* no_engine(const char*, i32) { return nullptr; }

dpi_engine_finder g_engine_finder = no_engine;

void port_defaults(dpi_port_cfg* port) {
  std::memset(port, 0, sizeof(*port));
  // Zero would count as a cipher or digest id, so the cleared block needs -1 for none.
  port->cipher_id = -1;
  port->digest_id = -1;
}

}  // namespace

// NULL puts the stub back, which keeps the pointer callable without a check.
void dpi_set_engine_finder(dpi_engine_finder finder) { g_engine_finder = finder != nullptr ? finder : no_engine; }

const dpi_engine* dpi_find_engine(const char* name, i32 kind) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  return g_engine_finder(name, kind);
}

void dpi_con_init_defaults(dpi_con* con) {
  std::memset(con, 0, sizeof(*con));
  for (auto& s : con->svr) port_defaults(&s.port);
  con->cnvt.local_code = PG_GB18030;
  con->cnvt.svr_code = PG_GB18030;
  con->cnvt.lang = 1;
  dpi_cnvt_update_modes(&con->cnvt);
  con->msg_validate = dpi_mdl_get()->msg_validate;
  con->login_encrypt = dpi_mdl_get()->login_encrypt;
  con->rw_percent = 25;
  con->dec_char = '.';
  con->num_chars[0] = '.';
  con->num_chars[1] = ',';
  con->env_attr_88888 = 1;
  con->cnvt_cfg.space_trunc = 1;
  con->cnvt_cfg.varchar_maxsz_desc = -1;
  con->cnvt_cfg.dec2doub = dpi_mdl_get_dec2doub();
  os_rwlock_create(&con->dtfmt_lock);
  dpi_init_diag(&con->diag, 2, con);
}

void dpi_con_deinit(dpi_con* con) {
  dpi_deinit_diag(&con->diag);
  for (auto& f : con->dtfmt) dpi_deinit_dtfmt(&f);
  os_rwlock_free(&con->dtfmt_lock);
}

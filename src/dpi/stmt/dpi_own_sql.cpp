// The library's own statements on a connection: a temporary statement
// runs the text as an inner statement (the session read-only procedure of
// the access-mode attribute, the settings query after login), and the
// settings query's rows are read into the connection.
#include <strings.h>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_stmt_exec.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/stmt/dpi_stmt_alloc.h"
#include "dpi/stmt/dpi_own_sql.h"
#include "dpi/result/dpi_rs_rows.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "dpi/result/dpi_val_cnvt.h"
#include "dpi/stmt/dpi_close_cursor.h"
#include "qz/util.h"

i32 dpi_exec_own_sql(dpi_con* con, const char* sql, i32 keep_diag) {
  dpi_stmt* tmp = nullptr;
  if (dpi_alloc_stmt_inner(con, &tmp) != 0) return -1;
  const i32 rc = dpi_exec_direct_inner(tmp, sql, 1, -1, DPI_FID_NONE);
  if (rc < 0 && keep_diag != 0) dpi_copy_diag_info(&tmp->diag, &con->diag);
  dpi_free_stmt_inner(tmp, 0);
  return rc;
}

namespace {

// The four settings the query reads, with the values that stand for a
// name it does not return (and for all of them when it fails).
struct ini_settings {
  i32 mpp_ini = 0;
  i32 max_ep_sites = 1024;
  i32 dpc_mode = 0;
  i32 compat_mode = 0;
};

// Field j (0-based) of held row k as the C type: true when it converted
// without an error.
bool field_as(dpi_stmt* s, const dpi_rec_run& run, i64 k, u32 j, i16 ctype, void* dst, i64 cap) {
  const dpi_ird_rec* col = dpi_ird(&s->ird, j + 1);
  const u32 len = run.lens[k][j];
  if (col == nullptr || len == DPI_FLD_NULL) return false;
  i64 copied = 0, full = 0;
  const i32 rc = dpi_val_d2c(s->con, nullptr, -1, &col->c.dtype, run.recs[k] + run.offs[k][j], len, ctype, dst, cap,
                             &copied, &full);
  return rc >= 0 && rc != DPI_WARN_STR_TRUNCATE;
}

// Takes each held row's value by its name (any case).
void take_row(dpi_stmt* s, const dpi_rec_run& run, i64 k, ini_settings* out) {
  char name[129];
  i32 value = 0;
  if (!field_as(s, run, k, 0, DSQL_C_NCHAR, name, sizeof name)) return;
  if (!field_as(s, run, k, 1, DSQL_C_SLONG, &value, sizeof value)) return;
  if (strcasecmp(name, "MPP_INI") == 0) out->mpp_ini = value;
  else if (strcasecmp(name, "MAX_EP_SITES") == 0) out->max_ep_sites = value;
  else if (strcasecmp(name, "DPC_MODE") == 0) out->dpc_mode = value;
  else if (strcasecmp(name, "COMPATIBLE_MODE") == 0) out->compat_mode = value;
}

// Runs the query on a temporary statement and reads its first four rows;
// any failure leaves the values it has not read at their defaults.
void read_settings(dpi_con* con, ini_settings* out) {
  dpi_stmt* tmp = nullptr;
  if (dpi_alloc_stmt_inner(con, &tmp) != 0) return;
  tmp->result_form = 0;  // rows as records, read straight from the cursor
  const i32 rc = dpi_exec_direct_inner(tmp,
                                       "SELECT PARA_NAME, PARA_VALUE FROM V$QZ_INI WHERE PARA_NAME IN ('MPP_INI', "
                                       "'MAX_EP_SITES', 'DPC_MODE', 'COMPATIBLE_MODE')",
                                       1, -1, DPI_FID_NONE);
  if (rc >= 0 && tmp->cursor_open != 0 && dpi_get_cursor_valid(tmp->cursor) && tmp->cursor->form == 0 &&
      tmp->ird.count >= 2) {
    dpi_rec_run run{};
    if (dpi_get_rec_arr_from_rowbuf(tmp, 0, &run) >= 0)
      for (i64 k = 0; k < run.rows && k < 4; ++k) take_row(tmp, run, k, out);
    dpi_close_cursor_inner(tmp);
  }
  dpi_free_stmt_inner(tmp, 0);
}

}  // namespace

i32 dpi_query_ini_settings(dpi_con* con) {
  if (con->proto_level > 15) return 0;
  const u8 autocommit = con->autocommit;
  con->autocommit = 1;
  ini_settings v;
  read_settings(con, &v);
  if (con->proto_level <= 8) {
    const u32 sites = static_cast<u32>(v.max_ep_sites);
    con->rowid_max_hpno = utl_rowid_get_max_hpno_org(sites, v.mpp_ini, v.dpc_mode);
    con->rowid_bits_epno = utl_rowid_get_n_bits_for_epno_org(sites, v.mpp_ini, v.dpc_mode);
    con->rowid_bits_real = utl_rowid_get_n_bits_for_real_org(sites, v.mpp_ini, v.dpc_mode);
    con->rowid_max_epno = utl_rowid_get_max_epno_org(static_cast<u16>(con->rowid_bits_epno), v.mpp_ini, v.dpc_mode);
  }
  con->compat_mode_ini = v.compat_mode;
  con->autocommit = autocommit;
  return 0;
}

// Parameter binding: the checks in their order (number, direction, data
// and length pointers, SQL type, buffer length, LOB handles), the fields a
// binding writes into the APD and IPD records, the SQL type check with
// its adjustments, the parameter's type for the server (one table row per
// SQL type), unbinding, the check of the bindings before an execution,
// and the count and description of parameters.
#include <cstring>
#include <initializer_list>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/conv/dpi_obj_desc_rec.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/result/dpi_desc_field.h"
#include "dpi/stmt/dpi_bind.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "dpi/stmt/dpi_stmt_prepare.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_types.h"

namespace {

constexpr i64 VARCHAR_DESCRIBED = 8188;
constexpr u64 CHAR_PREC_MAX = 32767;
constexpr i16 BFILE_TYPE = DSQL_BFILE;

bool valid_direction(i16 d) {
  return d == DSQL_PARAM_INPUT || d == DSQL_PARAM_INPUT_OUTPUT || d == DSQL_PARAM_OUTPUT ||
         d == DSQL_PARAM_INPUT_OUTPUT_STREAM || d == DSQL_PARAM_OUTPUT_STREAM;
}

bool is_output(i16 d) { return d == DSQL_PARAM_OUTPUT || d == DSQL_PARAM_OUTPUT_STREAM; }

// Fixed-size C types (their buffers are read at their own size).
bool fixed_ctype(i16 c) {
  return (c >= DSQL_C_SSHORT && c <= DSQL_C_UBIGINT) || (c >= DSQL_C_DATE && c <= DSQL_C_INTERVAL_MINUTE_TO_SECOND) ||
         (c >= DSQL_C_CLASS && c <= DSQL_C_SARRAY) || c == DSQL_C_LOB_HANDLE || c == DSQL_C_RSET;
}

bool datetime_ctype(i16 c) { return c >= DSQL_C_DATE && c <= DSQL_C_TIMESTAMP; }
bool interval_ctype(i16 c) { return c >= DSQL_C_INTERVAL_YEAR && c <= DSQL_C_INTERVAL_MINUTE_TO_SECOND; }

// The datetime/interval code of a C type: 1..3 for date, time and
// timestamp, 1..13 for the intervals in their order.
i16 interval_code_of(i16 c) {
  if (datetime_ctype(c)) return static_cast<i16>(c - DSQL_C_DATE + 1);
  if (interval_ctype(c)) return static_cast<i16>(c - DSQL_C_INTERVAL_YEAR + 1);
  return 0;
}

// SQL types whose PRECISION field holds the fraction digits.
bool fraction_type(i16 t) {
  return t == DSQL_TIME || t == DSQL_TIMESTAMP || t == DSQL_TIME_TZ || t == DSQL_TIMESTAMP_TZ ||
         t == DSQL_INTERVAL_SECOND || t == DSQL_INTERVAL_DAY_TO_SECOND || t == DSQL_INTERVAL_HOUR_TO_SECOND ||
         t == DSQL_INTERVAL_MINUTE_TO_SECOND;
}

bool interval_type(i16 t) { return t >= DSQL_INTERVAL_YEAR && t <= DSQL_INTERVAL_MINUTE_TO_SECOND; }

i16 server_direction(i16 d) {
  if (d == DSQL_PARAM_INPUT) return 0;
  return is_output(d) ? 1 : 2;
}

void write_apd(dpi_apd_rec* a, const dpi_con* con, i16 direction, i16 ctype, i16 sqltype, u64 prec, i16 scale,
               void* data, i64 buf_len, i64* ind, i64* ind2) {
  const bool chars = ctype == DSQL_C_CHAR || ctype == DSQL_C_WCHAR;
  a->param_type = direction;
  a->sql_type = sqltype;
  a->prec = prec;
  a->scale = scale;
  a->desc_type = chars ? 0 : (datetime_ctype(ctype) ? 50 : (interval_ctype(ctype) ? 51 : ctype));
  a->concise_type = chars ? 0 : ctype;
  a->ctype = a->concise_type;
  a->dt_code = interval_code_of(ctype);
  a->dt_prec = interval_ctype(ctype) ? 2 : 0;
  a->char_set = ctype == DSQL_C_WCHAR ? 12 : con->cnvt.local_code;
  a->char_flag = ctype == DSQL_C_CHAR ? 0 : 1;
  a->compat_mode = con->compat_mode;
  a->data = data;
  a->ind = a->len = a->oct_len = ind;
  a->len2 = ind2;
  a->buf_len = buf_len;
  a->view.concise_type = a->ctype;
  a->view.octet_len = buf_len;
}

// The SQL type as described to the server: compatibility mode's CHAR and
// BINARY changes, VARCHAR and VARBINARY at least 8,188, BFILE's fixed
// description.
void write_ipd(dpi_ipd_rec* p, const dpi_stmt* stmt, i16 direction, i16 ctype, i16 sqltype, u64 prec, i16 scale,
               i64 buf_len) {
  const dpi_con* con = stmt->con;
  i16 t = sqltype;
  i64 length = static_cast<i64>(prec);
  if (con->compat_mode == 1 && t == DSQL_CHAR) {
    if (con->proto_level < 20) {
      t = DSQL_VARCHAR;
    } else {
      prec = 0;
      length = 0;
    }
  }
  if (con->compat_mode == 1 && t == DSQL_BINARY) t = DSQL_VARBINARY;
  if ((t == DSQL_VARCHAR || t == DSQL_VARBINARY) && static_cast<i64>(prec) < VARCHAR_DESCRIBED) {
    prec = static_cast<u64>(VARCHAR_DESCRIBED);
    length = VARCHAR_DESCRIBED;
  }
  if (t == BFILE_TYPE) {
    prec = 512;
    length = 512;
    scale = 6;
  }
  p->param_kind = static_cast<u16>(direction);
  if (stmt->prepared[0] == 0 && stmt->prepared[1] == 0) p->c.param_mode = static_cast<u16>(server_direction(direction));
  dpi_ipd_type_block& b = p->tb;
  b.type = b.concise_type = t;
  b.octet_len = buf_len;
  b.prec = fraction_type(t) ? scale : static_cast<i64>(prec);
  b.scale = scale;
  if (t != DSQL_DEC && t != DSQL_FLOAT && t != DSQL_DOUBLE) b.length = length;
  b.dt_code = interval_code_of(ctype);
  b.dt_prec = interval_type(t) ? (prec > 9 ? 9 : static_cast<i64>(prec)) : 0;
  if (p->c.authority != 1) p->view_type = t;
}

// The implementation record of parameter n (its index in *k): a statement
// described in column-encryption mode keeps its plain and its encrypted
// parameters each in a run of their own, and an application's marker n
// (pair 0) stands at its place among the constants made parameters
// (dpi_param_apd_of_consts read backwards).
dpi_desc* marker_ipd(dpi_stmt* stmt, u32 n, u8 pair, u32* k) {
  *k = n;
  if (stmt->con->col_enc_mode == 0) return &stmt->ipd;
  dpi_desc* consts = &stmt->helper_apd;
  if (pair == 0 && consts->count != 0) {
    u32 markers = 0, place = 0;
    while (markers < n) {
      ++place;
      if (place > consts->count || dpi_apd(consts, place)->bound == 0) ++markers;
    }
    n = place;
  }
  u32 enc = 0;
  for (u32 i = 1; i <= n; ++i) enc += dpi_stmt_get_fe_flag(stmt, i);
  if (dpi_stmt_get_fe_flag(stmt, n) == 0) {
    *k = n - enc;
    return &stmt->ipd;
  }
  *k = enc;
  return &stmt->fenc_ipd;
}

i32 interval_dtype(dpi_dtype* out, i16 t, const dpi_ipd_type_block& b) {
  static const struct {
    i16 sql;
    u16 code;
    u32 unit;
    bool seconds;
  } ROWS[] = {{100, 20, 0x000, false}, {101, 20, 0x200, false}, {106, 20, 0x100, false}, {102, 21, 0x300, false},
              {103, 21, 0x700, false}, {104, 21, 0xA00, false}, {107, 21, 0x400, false}, {108, 21, 0x500, false},
              {110, 21, 0x800, false}, {105, 21, 0xC00, true},  {109, 21, 0x600, true},  {111, 21, 0x900, true},
              {112, 21, 0xB00, true}};
  for (const auto& r : ROWS) {
    if (r.sql != t) continue;
    const u32 lead = static_cast<u32>(b.dt_prec) * 16;
    *out = dpi_dtype{r.code, r.code == 20 ? 12 : 24, static_cast<i32>(lead + r.unit + (r.seconds ? static_cast<u32>(b.prec) : 0)), nullptr, 0};
    return DPI_SUCCESS;
  }
  return DPI_ERR_INVALID_DTYPE;
}

}  // namespace

dpi_ipd_rec* dpi_marker_ipd(dpi_stmt* stmt, u32 n) {
  u32 k = 0;
  dpi_desc* ipd = marker_ipd(stmt, n, 1, &k);
  return k >= 1 && k <= ipd->count ? dpi_ipd(ipd, k) : nullptr;
}

u32 dpi_marker_count(const dpi_stmt* stmt) {
  return stmt->ipd.count + (stmt->con->col_enc_mode != 0 ? stmt->fenc_ipd.count : 0);
}

i32 dpi_set_dtype_info(dpi_dtype* out, const dpi_apd_rec* apd, const dpi_ipd_rec* ipd) {
  const dpi_ipd_type_block& b = ipd->tb;
  const i32 len = static_cast<i32>(b.length);
  const i32 frac = static_cast<i32>(b.prec);
  const i16 t = b.type;
  switch (t) {
    case DSQL_CHAR: *out = dpi_dtype{0, len, 0, nullptr, 0}; break;
    case DSQL_VARCHAR: case DSQL_BINARY: case DSQL_VARBINARY: *out = dpi_dtype{static_cast<u16>(t), len, 0, nullptr, 0}; break;
    case DSQL_BIT: case DSQL_BOOLEAN: *out = dpi_dtype{static_cast<u16>(t), 1, 0, nullptr, 0}; break;
    case DSQL_TINYINT: *out = dpi_dtype{5, 0, 0, nullptr, 0}; break;
    case DSQL_SMALLINT: *out = dpi_dtype{6, 2, 0, nullptr, 0}; break;
    case DSQL_INT: *out = dpi_dtype{7, 4, 0, nullptr, 0}; break;
    case DSQL_BIGINT: *out = dpi_dtype{8, 0, 0, nullptr, 0}; break;
    case DSQL_DEC: *out = dpi_dtype{9, static_cast<i32>(b.prec), b.scale, nullptr, 0}; break;
    case DSQL_FLOAT: *out = dpi_dtype{10, 4, 0, nullptr, 0}; break;
    case DSQL_DOUBLE: *out = dpi_dtype{11, 8, 0, nullptr, 0}; break;
    case DSQL_BLOB: *out = dpi_dtype{12, 0x7FFFFFFF, 0, nullptr, 0}; break;
    case DSQL_DATE: *out = dpi_dtype{14, 3, 0, nullptr, 0}; break;
    case DSQL_TIME: *out = dpi_dtype{15, 5, frac, nullptr, 0}; break;
    case DSQL_TIMESTAMP: *out = frac >= 7 ? dpi_dtype{26, 9, frac, nullptr, 0} : dpi_dtype{16, 8, frac, nullptr, 0}; break;
    case DSQL_CLOB: *out = dpi_dtype{19, 0x7FFFFFFF, 0, nullptr, 0}; break;
    case DSQL_TIME_TZ: *out = dpi_dtype{22, 7, frac, nullptr, 0}; break;
    case DSQL_TIMESTAMP_TZ: *out = frac >= 7 ? dpi_dtype{27, 11, frac, nullptr, 0} : dpi_dtype{23, 10, frac, nullptr, 0}; break;
    case DSQL_CLASS: case DSQL_RECORD: case DSQL_ARRAY: case DSQL_SARRAY: {
      static const u16 CODES[] = {119, 121, 117, 122};
      if (apd == nullptr || dpi_obj_desc_is_valid(apd->obj_desc) == 0) return DPI_ERR_NO_OBJ_DESC;
      const dpi_dtype* od = static_cast<const dpi_obj_desc*>(apd->obj_desc)->type;
      *out = dpi_dtype{CODES[t - DSQL_CLASS], len, 0, od != nullptr ? od->obj_type : nullptr, 0};
      break;
    }
    case DSQL_ROWID: *out = dpi_dtype{28, 12, 0, nullptr, 0}; break;
    case 54: *out = dpi_dtype{54, 0x7FFF, 0, nullptr, 0}; break;
    case DSQL_RSET: *out = dpi_dtype{120, len, 0, nullptr, 0}; break;
    case BFILE_TYPE: *out = dpi_dtype{2, 512, 6, nullptr, 0}; break;
    default:
      if (interval_type(t)) return interval_dtype(out, t, b);
      out->obj_type = nullptr;
      out->char_len = 0;
      break;
  }
  return DPI_SUCCESS;
}

i32 dpi_is_valid_d_type(dpi_con* con, i16 t, u64* prec, i16* scale) {
  switch (t) {
    case DSQL_CHAR: case DSQL_VARCHAR: case DSQL_BINARY: case DSQL_VARBINARY:
      if (*prec > CHAR_PREC_MAX) *prec = CHAR_PREC_MAX;
      if (*prec == 0 && !(t == DSQL_CHAR && con->proto_level >= 20)) *prec = 1;
      return DPI_SUCCESS;
    case DSQL_DEC:
      if (*scale == 129 && *prec <= 126) return DPI_SUCCESS;
      return *scale >= 0 && *scale <= 38 && *prec <= 38 && *prec >= static_cast<u64>(*scale) ? DPI_SUCCESS
                                                                                            : DPI_ERR_PREC_SCALE;
    case DSQL_TIME: case DSQL_TIME_TZ: case DSQL_INTERVAL_SECOND: case DSQL_INTERVAL_DAY_TO_SECOND:
    case DSQL_INTERVAL_HOUR_TO_SECOND: case DSQL_INTERVAL_MINUTE_TO_SECOND:
      return *scale >= 0 && *scale <= 6 ? DPI_SUCCESS : DPI_ERR_PREC_SCALE;
    case DSQL_TIMESTAMP: case DSQL_TIMESTAMP_TZ:
      if ((con->env_attr_88888 == 7 || con->env_attr_88888 == 8) && con->proto_level <= 7) {
        *scale = 6;
        return DPI_SUCCESS;
      }
      return *scale >= 0 && *scale <= (con->proto_level > 7 ? 9 : 6) ? DPI_SUCCESS : DPI_ERR_PREC_SCALE;
    case DSQL_BIT: case DSQL_TINYINT: case DSQL_SMALLINT: case DSQL_INT: case DSQL_BIGINT: case DSQL_FLOAT:
    case DSQL_DOUBLE: case DSQL_BLOB: case DSQL_BOOLEAN: case DSQL_DATE: case DSQL_CLOB: case DSQL_CLASS:
    case DSQL_RECORD: case DSQL_ARRAY: case DSQL_SARRAY: case DSQL_ROWID: case DSQL_INTERVAL_YEAR:
    case DSQL_INTERVAL_MONTH: case DSQL_INTERVAL_DAY: case DSQL_INTERVAL_HOUR: case DSQL_INTERVAL_MINUTE:
    case DSQL_INTERVAL_YEAR_TO_MONTH: case DSQL_INTERVAL_DAY_TO_HOUR: case DSQL_INTERVAL_DAY_TO_MINUTE:
    case DSQL_INTERVAL_HOUR_TO_MINUTE: case DSQL_RSET: case BFILE_TYPE:
      return DPI_SUCCESS;
    default:
      return DPI_ERR_INVALID_DTYPE;
  }
}

DPIRETURN dpi_bind_param_inner(dpi_stmt* stmt, u16 n, i16 direction, i16 ctype, i16 sqltype, u64 prec, i16 scale,
                               void* data, i64 buf_len, i64* ind, i64* ind2, u8 pair) {
  if (dpi_stmt_usable(stmt) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  return dpi_bind_param_low(stmt, n, direction, ctype, sqltype, prec, scale, data, buf_len, ind, ind2, pair);
}

DPIRETURN dpi_bind_param_low(dpi_stmt* stmt, u16 n, i16 direction, i16 ctype, i16 sqltype, u64 prec, i16 scale,
                             void* data, i64 buf_len, i64* ind, i64* ind2, u8 pair) {
  if (n == 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_DESC_INDEX);
  if (!valid_direction(direction)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_PARAM_BIND_TYPE);
  if (data == nullptr && ((direction != DSQL_PARAM_OUTPUT && ind == nullptr) ||
                          (direction == DSQL_PARAM_OUTPUT && buf_len > 0 && !fixed_ctype(ctype))))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_ARG);
  dpi_con* con = stmt->con;
  const i32 rc = dpi_is_valid_d_type(con, sqltype, &prec, &scale);
  if (rc < 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, rc);
  if (buf_len < 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_STR_LEN);
  if (ctype == DSQL_C_LOB_HANDLE && sqltype != DSQL_BLOB && sqltype != DSQL_CLOB)
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_INVALID_DTYPE);
  dpi_desc* apd = pair != 0 ? &stmt->helper_apd : stmt->cur_apd;
  u32 k = n;
  dpi_desc* ipd = marker_ipd(stmt, n, pair, &k);
  for (dpi_desc* d : {apd, ipd}) {
    const u32 want = d == apd ? n : k;
    if (d->count >= want) continue;
    const u32 before = d->count;
    const i32 grown = dpi_set_desc_count(d, want);
    if (grown != DPI_SUCCESS) return dpi_fail(&stmt->diag, &stmt->con->cnvt, grown);
    if (d == apd)
      for (u32 i = before + 1; i < n; i++) dpi_apd(d, i)->bound = 0;
  }
  dpi_apd_rec* a = dpi_apd(apd, n);
  a->bound = 0;
  write_apd(a, con, direction, ctype, sqltype, prec, scale, data, buf_len, ind, ind2);
  write_ipd(dpi_ipd(ipd, k), stmt, direction, ctype, sqltype, prec, scale, buf_len);
  a->bound = 1;
  return DSQL_SUCCESS;
}

void dpi_bind_params_fix(dpi_ipd_rec* p, const dpi_apd_rec* a) {
  if (p->c.param_mode != 0xFFFF || a == nullptr) return;
  p->c.param_mode = static_cast<u16>(server_direction(a->param_type));
}

dpi_apd_rec* dpi_param_apd_of_consts(dpi_stmt* stmt, u32 n, const dpi_desc** apd) {
  dpi_desc* consts = &stmt->helper_apd;
  if (n <= consts->count && dpi_apd(consts, n)->bound != 0) {
    *apd = consts;
    return dpi_apd(consts, n);
  }
  // A marker: its number is its place less the constants before it.
  u32 k = n;
  for (u32 i = 1; i < n && i <= consts->count; ++i) k -= dpi_apd(consts, i)->bound != 0 ? 1 : 0;
  *apd = stmt->cur_apd;
  return dpi_apd(stmt->cur_apd, k);
}

i32 dpi_check_bind_params_inner(dpi_stmt* stmt, dpi_desc* ipd, dpi_desc* apd, u32 count) {
  // The application binds marker n as APD record n whether the server
  // describes it as plain or encrypted; in column-encryption mode each
  // kind's descriptions stand in a run of their own, so record k of ipd
  // belongs to the k-th marker of its kind.
  const u32 all = dpi_get_all_param_count(stmt);
  const bool split = stmt->con->col_enc_mode != 0;
  u32 plain = 0, enc = 0;
  for (u32 n = 1; n <= all; n++) {
    const bool is_enc = split && dpi_stmt_get_fe_flag(stmt, n) != 0;
    const u32 k = is_enc ? ++enc : ++plain;
    if ((is_enc ? &stmt->fenc_ipd : &stmt->ipd) != ipd || k > count || k > ipd->count) continue;
    dpi_ipd_rec* p = dpi_ipd(ipd, k);
    if (p->described != 1) continue;
    const dpi_desc* owner = nullptr;
    const dpi_apd_rec* a = apd == stmt->cur_apd ? dpi_param_apd(stmt, n, &owner) : dpi_apd(apd, n);
    dpi_bind_params_fix(p, a);
    if (p->c.param_mode == 1) continue;
    if (a == nullptr || a->bound == 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_PARAM_COUNT);
    if (is_output(a->param_type)) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_PARAM_BIND_TYPE);
  }
  return 0;
}

u32 dpi_param_markers(dpi_stmt* stmt) {
  u32 n = 0;
  while (n < stmt->ipd.count && dpi_ipd(&stmt->ipd, n + 1)->described == 1) ++n;
  return n;
}

namespace {

// The highest parameter number bound in apd, 0 for none.
u32 last_bound(dpi_desc* apd) {
  for (u32 n = apd->count; n > 0; --n)
    if (dpi_apd(apd, n)->bound != 0) return n;
  return 0;
}

// The markers of every kind: the plain ones and, in column-encryption
// mode, the encrypted ones.
u32 all_markers(dpi_stmt* stmt) {
  u32 all = dpi_param_markers(stmt);
  if (stmt->con->col_enc_mode != 0)
    for (u32 i = 1; i <= stmt->fenc_ipd.count; ++i)
      if (dpi_ipd(&stmt->fenc_ipd, i)->described == 1) ++all;
  return all;
}

// Whether a number is bound past the markers: an IPD record that a
// binding after the prepare made, or, for a statement with markers, an
// APD record bound past every one of them (a binding made before the
// prepare, whose description replaced the IPD).
bool bound_past_markers(dpi_stmt* stmt) {
  if (stmt->ipd.count > dpi_param_markers(stmt)) return true;
  const u32 all = all_markers(stmt);
  return all != 0 && last_bound(stmt->cur_apd) > all;
}

// The IPD records past the markers, which bindings made, go: the
// statement's parameters are its markers alone.
void drop_past_markers(dpi_stmt* stmt) {
  const u32 markers = dpi_param_markers(stmt);
  for (u32 i = markers + 1; i <= stmt->ipd.count; i++) dpi_reset_ipd_rec(dpi_ipd(&stmt->ipd, i));
  (void)dpi_set_desc_count(&stmt->ipd, markers);  // lowering: never fails
}

}  // namespace

i32 dpi_check_param_markers(dpi_stmt* stmt) {
  const i32 state = stmt_is_prepared(stmt);
  if (state == 0 || !bound_past_markers(stmt)) return 0;
  // A deferred statement counted its markers itself: the server's
  // description says whether the numbers bound past them are markers.
  if (state == 1 && dpi_check_reprepare(stmt) < 0) return -1;
  if (!bound_past_markers(stmt)) return 0;
  // A statement without markers reads no parameter, whenever the bindings
  // were made (applications keep theirs from statement to statement): it
  // runs with none, its bindings left as the application made them.
  if (all_markers(stmt) == 0) {
    drop_past_markers(stmt);
    return 0;
  }
  return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_PARAM_COUNT);
}

i32 dpi_check_bind_params(dpi_stmt* stmt) {
  if (dpi_check_bind_params_inner(stmt, &stmt->ipd, stmt->cur_apd, stmt->ipd.count) != 0) return -1;
  if (stmt->con->col_enc_mode == 0) return 0;
  return dpi_check_bind_params_inner(stmt, &stmt->fenc_ipd, stmt->cur_apd, stmt->fenc_ipd.count);
}

DPIRETURN dpi_unbind_params_inner(dpi_stmt* stmt) {
  if (dpi_stmt_usable(stmt) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  for (u32 i = 1; i <= stmt->cur_apd->count; i++) dpi_apd(stmt->cur_apd, i)->bound = 0;
  dpi_reset_desc(stmt->cur_apd);
  // Described parameters go back to input of the type the server gave;
  // the records that bindings past the markers made go with the bindings.
  drop_past_markers(stmt);
  for (u32 i = 1; i <= stmt->ipd.count; i++) {
    dpi_ipd_rec* p = dpi_ipd(&stmt->ipd, i);
    p->param_kind = DSQL_PARAM_INPUT;
    p->tb = dpi_ipd_type_block{};
    if (p->c.authority == 1) p->view_type = dpi_dtype_2_view(p->c.dtype.type);
  }
  return DSQL_SUCCESS;
}

DPIRETURN dpi_number_params_inner(dpi_stmt* stmt, udint2* count) {
  if (dpi_stmt_usable(stmt) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  if (count != nullptr) *count = static_cast<udint2>(dpi_param_markers(stmt));
  return DSQL_SUCCESS;
}

DPIRETURN dpi_desc_param_inner(dpi_stmt* stmt, udint2 n, sdint2* sqltype, ulength* size, sdint2* digits,
                               sdint2* nullable) {
  if (dpi_stmt_usable(stmt) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  if (stmt->executed == 0 && dpi_check_reprepare(stmt) < 0) return DSQL_ERROR;
  if (n == 0 || n > stmt->ipd.count) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_DESC_INDEX);
  const dpi_ipd_rec* p = dpi_ipd(&stmt->ipd, n);
  // The record's view: what the binding wrote, else the descriptor view
  // of the type the server described, as a column of that type is
  // described (SQL type CHAR for type code 0, the column size of a
  // TIMESTAMP(3) from its fraction digits).
  dpi_desc_view v{};
  dpi_ipd_view(stmt->con, p, &v);
  const i16 t = v.concise_type;
  if (sqltype != nullptr) *sqltype = t;
  if (size != nullptr) *size = static_cast<ulength>(t == DSQL_DEC || t == DSQL_FLOAT || t == DSQL_DOUBLE ? v.prec : v.length);
  if (digits != nullptr) *digits = static_cast<sdint2>(fraction_type(t) ? v.prec : v.scale);
  if (nullable != nullptr) *nullable = static_cast<sdint2>(p->c.nullable);
  return DSQL_SUCCESS;
}

i32 dpi_param_dtype(dpi_dtype* out, const dpi_apd_rec* apd, const dpi_ipd_rec* ipd) {
  return ipd->tb.type != 0 ? dpi_set_dtype_info(out, apd, ipd) : dpi_derive_dtype(out, apd, ipd);
}

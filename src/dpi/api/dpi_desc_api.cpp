// The descriptor entries: each traces its call and runs the descriptor
// worker of the result room (result/dpi_desc_field.h).
#include "dpi/result/dpi_desc_field.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qzdpi.h"

// Gets, sets and copies descriptor fields and records by handing each call to its worker. An entry
// first builds a dpi_use on the handle, then has dpi_trc_call run the worker in a lambda, and
// returns that result through use.done. The use is a local of the entry, so it lives past both the
// worker and the trace. Arguments go on as the caller gave them; nothing is checked here.
DPIRETURN dpi_get_desc_field(dhdesc desc, udint2 rec, sdint2 id, dpointer value, sdint4 buf_len, sdint4* str_len) {
  const dpi_use use(desc, DPI_HNDL_DESC);
  return use.done(dpi_trc_call(
      DPI_TRC_GET_DESC_FIELD,
      [&]() -> DPIRETURN { return dpi_get_desc_field_inner(desc, rec, id, value, buf_len, str_len); }, desc, rec, id,
      value, buf_len, str_len));
}

DPIRETURN dpi_set_desc_field(dhdesc desc, udint2 rec, sdint2 id, dpointer value, sdint4 buf_len) {
  const dpi_use use(desc, DPI_HNDL_DESC);
  // The arguments after the lambda are the ones the trace receives, apart from those the worker
  // gets by capture. A parameter added to an entry has to go into both lists, or the two disagree.
  return use.done(dpi_trc_call(
      DPI_TRC_SET_DESC_FIELD, [&]() -> DPIRETURN { return dpi_set_desc_field_inner(desc, rec, id, value, buf_len); },
      desc, rec, id, value, buf_len));
}

DPIRETURN dpi_get_desc_rec(dhdesc desc, udint2 rec, sdbyte* name, sdint2 buf_len, sdint2* name_len, sdint2* type,
                           sdint2* sub_type, slength* length, sdint2* prec, sdint2* scale, sdint2* nullable) {
  const dpi_use use(desc, DPI_HNDL_DESC);
  return use.done(dpi_trc_call(
      DPI_TRC_GET_DESC_REC,
      [&]() -> DPIRETURN {
        return dpi_get_desc_rec_inner(desc, rec, reinterpret_cast<char*>(name), buf_len, name_len, type, sub_type,
                                      length, prec, scale, nullable);
      },
      desc, rec, name, buf_len, name_len, type, sub_type, length, prec, scale, nullable));
}

DPIRETURN dpi_set_desc_rec(dhdesc desc, udint2 rec, sdint2 type, sdint2 sub_type, slength length, sdint2 prec,
                           sdint2 scale, dpointer data, slength* octet_len, slength* ind) {
  const dpi_use use(desc, DPI_HNDL_DESC);
  return use.done(dpi_trc_call(
      DPI_TRC_SET_DESC_REC,
      [&]() -> DPIRETURN {
        return dpi_set_desc_rec_inner(desc, rec, type, sub_type, length, prec, scale, data, octet_len, ind);
      },
      desc, rec, type, sub_type, length, prec, scale, data, octet_len, ind));
}

DPIRETURN dpi_copy_desc(dhdesc src, dhdesc dst) {
  // Both handles held, and both connections when they differ.
  const dpi_use use(src, DPI_HNDL_DESC, dst, DPI_HNDL_DESC);
  // src stands before dst in the worker call, and their order sets the direction of the copy. The
  // use above takes the pair in one step instead of one handle after the other.
  return use.done(dpi_trc_call(
      DPI_TRC_COPY_DESC, [&]() -> DPIRETURN { return dpi_copy_desc_inner(src, dst); }, src, dst));
}

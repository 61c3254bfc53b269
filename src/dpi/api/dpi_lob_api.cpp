// The public LOB locator functions: length, read, write and truncate, their
// variants (64-bit positions and lengths, the bytes-written output, the
// UTF-16 text forms), assign and equality.  Each calls the worker of its
// family; the narrow forms write the ENTER and EXIT lines of the API call
// trace around it, the UTF-16 forms none; and the record a caller puts on
// a locator.
#include "dpi/result/dpi_lob.h"
#include "dpi/result/dpi_lob_assign.h"
#include "dpi/result/dpi_lob_read.h"
#include "dpi/result/dpi_lob_write.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qzdpi.h"

namespace {

// The cast tests nothing: the wrappers hand the pointer on as the application gave it, and a null
// or wrong handle is not turned away here. A new entry point that reads the locator itself has to
// test it first, as dpi_lob_diag_add_rec does.
dpi_lob_locator* lc(dhloblctr h) { return static_cast<dpi_lob_locator*>(h); }

}  // namespace

DPIRETURN dpi_lob_get_length2(dhloblctr lob, sdint8* len) {
  // The use is taken before anything else touches the handle and lives to the end of the function.
  // The result leaves through use.done, so a new return path has to go through it as well.
  const dpi_use use(lob, DPI_HNDL_LOB);
  // The worker runs as a lambda inside dpi_trc_call, which hands its result back. The lambda
  // captures by reference, so it may only run before this function returns. The arguments after it
  // are for the trace and follow the parameter list in order; a changed parameter has to be
  // changed in both places.
  return use.done(dpi_trc_call(
      DPI_TRC_LOB_GET_LENGTH2, [&]() -> DPIRETURN { return dpi_lob_get_length_inner(lc(lob), len); }, lob, len));
}

DPIRETURN dpi_lob_read2(dhloblctr lob, udint8 start, sdint2 ctype, slength count, dpointer buf, slength buf_len,
                        slength* units_read) {
  const dpi_use use(lob, DPI_HNDL_LOB);
  return use.done(dpi_trc_call(
      DPI_TRC_LOB_READ2,
      [&]() -> DPIRETURN {
        // This form has no bytes-written output, so the worker gets nullptr in that place. The
        // closing false selects the narrow text form, where the W functions pass true.
        return dpi_lob_read_inner(lc(lob), start, ctype, count, buf, buf_len, units_read, nullptr, false);
      },
      lob, start, ctype, count, buf, buf_len, units_read));
}

DPIRETURN dpi_lob_read3(dhloblctr lob, udint8 start, sdint2 ctype, slength count, dpointer buf, slength buf_len,
                        slength* units_read, slength* bytes_written) {
  const dpi_use use(lob, DPI_HNDL_LOB);
  return use.done(dpi_trc_call(
      DPI_TRC_LOB_READ3,
      [&]() -> DPIRETURN {
        // Differs from dpi_lob_read2 only in handing the caller's bytes_written through to the
        // worker.
        return dpi_lob_read_inner(lc(lob), start, ctype, count, buf, buf_len, units_read, bytes_written, false);
      },
      lob, start, ctype, count, buf, buf_len, units_read, bytes_written));
}

// The start position is a ulength here and a udint8 in dpi_lob_readW2; the bodies are otherwise
// the same. Where ulength is narrower than 64 bits, positions beyond its range can only be reached
// through the 2 and 3 forms.
DPIRETURN dpi_lob_readW(dhloblctr lob, ulength start, sdint2 ctype, slength count, dpointer buf, slength buf_len,
                        slength* units_read) {
  const dpi_use use(lob, DPI_HNDL_LOB);
  // The worker is called directly, with no dpi_trc_call around it, so there is no lambda and no
  // second argument list to keep in step.
  return use.done(dpi_lob_read_inner(lc(lob), start, ctype, count, buf, buf_len, units_read, nullptr, true));
}

DPIRETURN dpi_lob_readW2(dhloblctr lob, udint8 start, sdint2 ctype, slength count, dpointer buf, slength buf_len,
                         slength* units_read) {
  const dpi_use use(lob, DPI_HNDL_LOB);
  return use.done(dpi_lob_read_inner(lc(lob), start, ctype, count, buf, buf_len, units_read, nullptr, true));
}

DPIRETURN dpi_lob_readW3(dhloblctr lob, udint8 start, sdint2 ctype, slength count, dpointer buf, slength buf_len,
                         slength* units_read, slength* bytes_written) {
  const dpi_use use(lob, DPI_HNDL_LOB);
  // The one UTF-16 read that passes bytes_written on; the other two give the worker nullptr.
  return use.done(dpi_lob_read_inner(lc(lob), start, ctype, count, buf, buf_len, units_read, bytes_written, true));
}

DPIRETURN dpi_lob_write2(dhloblctr lob, udint8 pos, sdint2 ctype, dpointer data, ulength data_len,
                         ulength* units_written) {
  const dpi_use use(lob, DPI_HNDL_LOB);
  // One worker serves the narrow and the UTF-16 writes, and its last argument tells them apart.
  // The data length is a ulength in each of the write forms; only the position grows to 64 bits
  // here.
  return use.done(dpi_trc_call(
      DPI_TRC_LOB_WRITE2,
      [&]() -> DPIRETURN { return dpi_lob_write_inner(lc(lob), pos, ctype, data, data_len, units_written, false); },
      lob, pos, ctype, data, data_len, units_written));
}

DPIRETURN dpi_lob_writeW(dhloblctr lob, ulength pos, sdint2 ctype, dpointer data, ulength data_len,
                         ulength* units_written) {
  const dpi_use use(lob, DPI_HNDL_LOB);
  return use.done(dpi_lob_write_inner(lc(lob), pos, ctype, data, data_len, units_written, true));
}

DPIRETURN dpi_lob_writeW2(dhloblctr lob, udint8 pos, sdint2 ctype, dpointer data, ulength data_len,
                          ulength* units_written) {
  const dpi_use use(lob, DPI_HNDL_LOB);
  // Same call as in dpi_lob_writeW, with a position that is 64 bits wide on every platform.
  return use.done(dpi_lob_write_inner(lc(lob), pos, ctype, data, data_len, units_written, true));
}

DPIRETURN dpi_lob_truncate2(dhloblctr lob, udint8 len, udint8* out_len) {
  const dpi_use use(lob, DPI_HNDL_LOB);
  // out_len is a udint8 pointer here and a ulength pointer in dpi_lob_truncate. Both go to the
  // worker under one name without a cast, so the worker has to accept either pointer type.
  return use.done(dpi_trc_call(
      DPI_TRC_LOB_TRUNCATE2, [&]() -> DPIRETURN { return dpi_lob_truncate_inner(lc(lob), len, out_len); }, lob, len,
      out_len));
}

DPIRETURN dpi_lob_assign(dhloblctr source, dhloblctr target) {
  // Both locators are held for the whole call, each with its own handle type. The source comes
  // first here, in the worker's arguments and in the trace; swapping two of the same type would
  // compile unnoticed.
  const dpi_use use(source, DPI_HNDL_LOB, target, DPI_HNDL_LOB);
  return use.done(dpi_trc_call(
      DPI_TRC_LOB_ASSIGN, [&]() -> DPIRETURN { return dpi_lob_assign_inner(lc(source), lc(target)); }, source, target));
}

DPIRETURN dpi_lob_is_equal(dhloblctr first, dhloblctr second, sdint4* result) {
  const dpi_use use(first, DPI_HNDL_LOB, second, DPI_HNDL_LOB);
  return use.done(dpi_trc_call(
      DPI_TRC_LOB_IS_EQUAL, [&]() -> DPIRETURN { return dpi_lob_is_equal_inner(lc(first), lc(second), result); }, first,
      second, result));
}

DPIRETURN dpi_lob_get_length(dhloblctr lob, slength* len) {
  const dpi_use use(lob, DPI_HNDL_LOB);
  // The length pointer is passed on uncast, although it is slength here and sdint8 in
  // dpi_lob_get_length2. The worker stores through the type it is given, so a cast to the wider
  // type could write past a narrower variable.
  return use.done(dpi_trc_call(
      DPI_TRC_LOB_GET_LENGTH,
      [&]() -> DPIRETURN { return dpi_lob_get_length_inner(static_cast<dpi_lob_locator*>(lob), len); }, lob, len));
}

DPIRETURN dpi_lob_read(dhloblctr lob, ulength start, sdint2 ctype, slength count, dpointer buf, slength buf_len,
                       slength* units_read) {
  const dpi_use use(lob, DPI_HNDL_LOB);
  return use.done(dpi_trc_call(
      DPI_TRC_LOB_READ,
      [&]() -> DPIRETURN {
        return dpi_lob_read_inner(static_cast<dpi_lob_locator*>(lob), start, ctype, count, buf, buf_len, units_read,
                                  nullptr, false);
      },
      lob, start, ctype, count, buf, buf_len, units_read));
}

DPIRETURN dpi_lob_write(dhloblctr lob, ulength pos, sdint2 ctype, dpointer data, ulength data_len,
                        ulength* units_written) {
  const dpi_use use(lob, DPI_HNDL_LOB);
  return use.done(dpi_trc_call(
      DPI_TRC_LOB_WRITE,
      [&]() -> DPIRETURN {
        // The ulength position widens where the worker takes 64 bits, so this gives the same call
        // as dpi_lob_write2 for any position both can express.
        return dpi_lob_write_inner(static_cast<dpi_lob_locator*>(lob), pos, ctype, data, data_len, units_written,
                                   false);
      },
      lob, pos, ctype, data, data_len, units_written));
}

DPIRETURN dpi_lob_truncate(dhloblctr lob, ulength len, ulength* out_len) {
  const dpi_use use(lob, DPI_HNDL_LOB);
  return use.done(dpi_trc_call(
      DPI_TRC_LOB_TRUNCATE,
      [&]() -> DPIRETURN { return dpi_lob_truncate_inner(static_cast<dpi_lob_locator*>(lob), len, out_len); }, lob, len,
      out_len));
}

void dpi_lob_diag_add_rec(dhloblctr lob, sdint4 code, sdint4 col, sdint8 row, const sdbyte* text) {
  const dpi_use use(lob, DPI_HNDL_LOB);
  // The function returns void, so a handle that fails the check is dropped silently: no record is
  // written and the caller gets no sign of it. The check has to stand before dpi_lob_diag_put,
  // which is handed the locator to write to.
  if (hhead_magic_valid(lob, DPI_HNDL_LOB) == 0) return use.done();
  dpi_lob_diag_put(static_cast<dpi_lob_locator*>(lob), code, col, row, reinterpret_cast<const char*>(text));
  use.done();
}

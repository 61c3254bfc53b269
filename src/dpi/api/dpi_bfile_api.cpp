// The BFILE entries: each traces its call and runs the BFILE worker of the
// result room (result/dpi_bfile.h).
#include "dpi/result/dpi_bfile.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qzdpi.h"

// Takes no lengths for the two names, unlike the UTF-16 form, which has one for each. The
// arguments after the lambda are for the trace and follow the parameter order; a new parameter has
// to be added both there and in the worker call.
DPIRETURN dpi_bfile_construct(dhbfile bfile, udbyte* dir, udbyte* file) {
  const dpi_use use(bfile, DPI_HNDL_BFILE);
  return use.done(dpi_trc_call(
      DPI_TRC_BFILE_CONSTRUCT,
      [&]() -> DPIRETURN { return dpi_bfile_construct_inner(static_cast<dpi_bfile*>(bfile), dir, file); }, bfile, dir,
      file));
}

// Each name has its own buffer, capacity and returned length, passed on in the order directory,
// then file.
DPIRETURN dpi_bfile_get_name(dhbfile bfile, udbyte* dir, udint4 dir_cap, udint4* dir_len, udbyte* file, udint4 file_cap,
                             udint4* file_len) {
  const dpi_use use(bfile, DPI_HNDL_BFILE);
  return use.done(dpi_trc_call(
      DPI_TRC_BFILE_GET_NAME,
      [&]() -> DPIRETURN {
        return dpi_bfile_get_name_inner(static_cast<dpi_bfile*>(bfile), dir, dir_cap, dir_len, file, file_cap,
                                        file_len);
      },
      bfile, dir, dir_cap, dir_len, file, file_cap, file_len));
}

// The offset, the count and the buffer length reach the worker unchanged; no range is tested at
// this level.
DPIRETURN dpi_bfile_read(dhbfile bfile, udint8 offset, sdint2 ctype, slength count, dpointer buf, slength buf_len,
                         slength* read_len) {
  const dpi_use use(bfile, DPI_HNDL_BFILE);
  return use.done(dpi_trc_call(
      DPI_TRC_BFILE_READ,
      [&]() -> DPIRETURN {
        return dpi_bfile_read_inner(static_cast<dpi_bfile*>(bfile), offset, ctype, count, buf, buf_len, read_len);
      },
      bfile, offset, ctype, count, buf, buf_len, read_len));
}

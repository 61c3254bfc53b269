// Shared set-up of the value-conversion fuzz targets: the column and
// application type codes an input picks from (every supported one and a
// few that are not), and connections as login leaves them, one per client
// code page, each with a plain context and a second one that lends the
// connection's date models for good.
#pragma once

#include "dpi/conv/conv.h"
#include "dpi/conv/c2d.h"
#include "dpi/conv/d2c.h"
#include "dpi/conv/d2cex.h"
#include "dpi/conv/conv_ctx.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/result/dpi_lob.h"
#include "qz/charset.h"

namespace fuzz_conv {

constexpr i32 DTYPES[] = {0,  1,  2,  3,  5,  6,  7,  8,  9,  10,  11,  12,  13,  14,  15, 16, 17, 18,
                          19, 20, 21, 22, 23, 26, 27, 28, 54, 117, 119, 120, 121, 122, 4,  24, 200};
constexpr i32 CTYPES[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,  14,   15,   16,   17,   18, 19,
                          20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 34, 999, 1000, 1001, 1002, 1003, 35};
constexpr size_t N_DTYPES = sizeof DTYPES / sizeof DTYPES[0];
constexpr size_t N_CTYPES = sizeof CTYPES / sizeof CTYPES[0];

struct conns {
  dpi_con utf8, gb;
  dpi_cnvt_ctx plain[2], lent[2];
  conns() {
    setup(&utf8, PG_UTF8, 0);
    setup(&gb, PG_GB18030, 1);
  }
  void setup(dpi_con* con, i32 client, int k) {
    dpi_con_init_defaults(con);
    con->cnvt.local_code = client;
    con->cnvt.svr_code = PG_UTF8;
    dpi_cnvt_update_modes(&con->cnvt);
    con->proto_level = 9;
    dpi_init_zone_info_low(&plain[k], con);
    dpi_init_zone_info_low(&lent[k], con);
    dpi_set_dynamic_zone_info(&lent[k], con, nullptr);
  }
};

inline conns& the_conns() {
  static conns c;
  return c;
}

// A live BFILE handle: a BFILE handle target's slot holds a handle pointer
// (the caller's contract), so the targets put this one there for the
// BFILE-handle pairs instead of arbitrary bytes.
inline dpi_bfile* the_bfile() {
  static dpi_bfile* b = [] {
    static dpi_bfile bf{};
    hhead_set_magic(&bf, DPI_HNDL_BFILE);
    bf.svr_sel = -1;
    return &bf;
  }();
  return b;
}

// 1 when the pair converts a BFILE value to or from a handle.
inline bool bfile_handle_pair(const dpi_dtype& t, dpi_ctype ctype) {
  return dpi_dtype_is_bfile(&t) && (ctype == DSQL_C_BFILE || ctype == DSQL_C_DEFAULT);
}

}  // namespace fuzz_conv

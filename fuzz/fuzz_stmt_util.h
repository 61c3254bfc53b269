// Shared set-up of the statement-command reply fuzz targets: a connection
// and a statement with two parameters bound over two sets (an output
// BIGINT and an input-output VARCHAR), a fresh statement per input, and
// the reply as an exact-size copy of the input, validated then parsed
// with the reply check on and off.  Input: u8 settings, u8 protocol
// level, then the reply.
#pragma once

#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/dpi_validate.h"
#include "fuzz_wire_util.h"

struct fuzz_stmt : fuzz_wire {
  dpi_stmt* stmt = nullptr;
  i64 vals[2] = {};
  char text[2][16] = {};
  i64 ind[2][2] = {};
  fuzz_stmt() { stmt = static_cast<dpi_stmt*>(std::malloc(sizeof(dpi_stmt))); }
  // A fresh statement and connection state for one input.
  void begin(u8 settings, u8 level) {
    dpi_con_init_defaults(con);
    con->proto_level = level;
    con->svr[0].svr_ver_num = 0x08000000;
    con->svr[0].lob64 = settings & 1;
    con->svr[0].lob_ids_flag = (settings >> 1) & 1;
    con->rw_active = (settings >> 2) & 1;
    con->col_enc_mode = (settings >> 3) & 1;
    dpi_stmt_init(stmt, con);
    stmt->svr_stmt_id[0] = 1;
    stmt->base_name_flag = (settings >> 4) & 1;
    dpi_set_desc_count(&stmt->ipd, 2);
    dpi_set_desc_count(&stmt->apd, 2);
    stmt->apd.array_size = 2;
    for (u32 i = 1; i <= 2; ++i) {
      dpi_ipd_rec* p = dpi_ipd(&stmt->ipd, i);
      p->c.dtype = i == 1 ? dpi_dtype{DPI_DT_BIGINT, 8, 0, nullptr, 0} : dpi_dtype{DPI_DT_VARCHAR, 16, 0, nullptr, 0};
      p->c.param_mode = static_cast<u16>(i);
      p->param_kind = (settings & 0x20) != 0 ? DPI_PARAM_OUTPUT_STREAM : (i == 1 ? DPI_PARAM_OUTPUT : DPI_PARAM_INPUT_OUTPUT);
      dpi_apd_rec* a = dpi_apd(&stmt->apd, i);
      a->bound = 1;
      a->ctype = i == 1 ? DPI_C_SBIGINT : DPI_C_NCHAR;
      a->buf_len = i == 1 ? 8 : 16;
      a->data = i == 1 ? static_cast<void*>(vals) : static_cast<void*>(text);
      a->ind = ind[i - 1];
    }
    dpi_batch_start(&stmt->batch, 2);
    dpi_inc_batch_row_cnt(&stmt->batch, 0);
    dpi_inc_batch_row_cnt(&stmt->batch, 1);
    buf->stmt = stmt;
  }
  void end() {
    dpi_stmt_deinit(stmt);
    done();
    dpi_con_deinit(con);
  }
};

// Runs validate-then-parse with the check on, then parse with it off.
template <typename Parse>
void fuzz_stmt_run(fuzz_stmt& f, u16 cmd, const uint8_t* data, size_t size, Parse parse) {
  for (int check = 1; check >= 0; --check) {
    f.set_reply(data, size);
    f.con->msg_validate = static_cast<u8>(check);
    if (dpi_msg_validate(cmd, f.buf, f.con) == 70000) parse();
  }
}

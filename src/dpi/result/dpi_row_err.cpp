// The row error record of an array conversion and its row flags buffer.
#include "dpi/result/dpi_row_err.h"

#include <cstring>

#include "dpi/core/dpi_diag.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/wire/dpi_codes.h"
#include "qz/mem.h"

// Keeps one error record through the chunks of an array conversion. Phase 1 clears the record
// once, phase 2 readies it for each chunk and gets its flags buffer from the allocation step, and
// phase 3 changes only the column. own_flags decides who frees the buffer, so phase 1, which
// zeroes that mark, must not run on a record that still owns one.
void dpi_init_err_info_phase1(dpi_row_err_info* err, dpi_diag* diag, i32 lang, i32 local_code) {
  std::memset(err, 0, sizeof *err);
  err->diag = diag;
  err->col = -1;
  err->lang = lang;
  err->local_code = local_code;
}

void dpi_init_err_info_simple(dpi_row_err_info* err, dpi_diag* diag, u8* flags, i64 cap, i32 lang, i32 local_code) {
  dpi_init_err_info_phase1(err, diag, lang, local_code);
  err->row_flags = flags;
  err->row_flags_cap = flags != nullptr ? cap : 0;
}

i32 dpi_err_info_alloc(dpi_row_err_info* err, u32 rows) {
  if (err->row_flags != nullptr && err->row_flags_cap >= static_cast<i64>(rows)) {
    // The whole capacity is cleared, not just rows bytes: with a capacity of 100 and 40 rows, all
    // 100 go to 0.
    std::memset(err->row_flags, 0, static_cast<size_t>(err->row_flags_cap));
    return 0;
  }
  // Frees only an owned buffer; a caller's buffer that is too small is merely detached below.
  dpi_err_info_free(err);
  err->row_flags = nullptr;
  err->row_flags_cap = 0;
  if (rows == 0) return 0;
  auto* flags = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, rows, __FILE__, __LINE__));
  if (flags == nullptr) return -1;
  std::memset(flags, 0, rows);
  err->row_flags = flags;
  err->row_flags_cap = rows;
  err->own_flags = 1;
  return 0;
}

void dpi_err_info_free(dpi_row_err_info* err) {
  if (err->own_flags != 0) {
    di_free(&dpi_mem_mgmt, err->row_flags);
    err->row_flags = nullptr;
    err->row_flags_cap = 0;
    err->own_flags = 0;
  }
}

i32 dpi_init_err_info_phase2(dpi_row_err_info* err, const dpi_desc* ird, i64 row_base, i64 app_row, u32 rows) {
  err->col = -1;
  err->row_base = row_base;
  err->n_err = 0;
  err->n_warn = 0;
  auto* status = ird != nullptr ? reinterpret_cast<i16*>(ird->status_ptr) : nullptr;
  // app_row counts i16 entries, so 10 starts 20 bytes into the array.
  err->status = status != nullptr ? status + app_row : nullptr;
  if (err->status != nullptr) std::memset(err->status, 0, sizeof(i16) * rows);
  if (dpi_err_info_alloc(err, rows) < 0) {
    dpi_diag_add_rec(err->diag, DPI_ERR_OUT_OF_MEMORY, -1, -1, nullptr, err->lang, err->local_code);
    return -1;
  }
  return 0;
}

void dpi_init_err_info_phase3(dpi_row_err_info* err, i64 col) { err->col = col; }

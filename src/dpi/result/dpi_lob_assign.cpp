// Locator to locator: copying the value one locator names into another,
// and telling whether two locators name the same value.  Neither talks to
// the server; a copied locator reads from the value's first unit again.
#include <cstring>

#include "dpi/result/dpi_lob.h"
#include "dpi/result/dpi_lob_read.h"
#include "dpi/result/dpi_lob_assign.h"
#include "dpi/wire/dpi_types.h"

DPIRETURN dpi_lob_assign_inner(dpi_lob_locator* source, dpi_lob_locator* target) {
  if (!dpi_lob_is_valid(source) || !dpi_lob_is_valid(target)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&source->diag);
  dpi_diag_clear(&target->diag);
  if (source == target) return DSQL_SUCCESS;  // the reset below would lose the value
  dpi_lob_clear(target);
  if (source->assigned == 0) return DSQL_SUCCESS;
  const dpi_lob_info& s = source->info;
  dpi_lob_info& t = target->info;
  target->assigned = 1;
  target->encrypted = source->encrypted;
  target->dtype = source->dtype;
  target->svr_sel = source->svr_sel;
  target->len_known = source->len_known;
  t.is_null = s.is_null;
  t.kind = s.kind;
  t.tab_id = s.tab_id;
  t.col_id = s.col_id;
  t.lob_id = s.lob_id;
  std::memcpy(t.rowid, s.rowid, DPI_ROWID_LEN);
  t.total_len = s.total_len;
  t.start_w1 = s.start_w1;
  t.start_w2 = s.start_w2;
  t.start_w3 = s.start_w3;
  if (s.kind == DPI_LOB_KIND_INROW) {
    std::memcpy(t.data, s.data, static_cast<size_t>(s.data_len));
    t.data_len = s.data_len;
  }
  t.resume_w2 = -1;
  t.resume_w3 = -1;
  t.resume_w4 = 0;
  t.valid = 1;
  t.last_piece = 0;
  // What the source knows of the value, a target of its connection knows
  // alike.
  dpi_lob_take_picture(target, source->con, source->seen, source->end_known != 0 ? &source->end : nullptr);
  return DSQL_SUCCESS;
}

namespace {

bool same_value(const dpi_lob_info& a, const dpi_lob_info& b) {
  if (a.valid == 0 || b.valid == 0 || a.is_null != b.is_null) return false;
  if (a.is_null != 0) return true;
  if (a.kind != b.kind || a.tab_id != b.tab_id || a.col_id != b.col_id || a.lob_id != b.lob_id ||
      std::memcmp(a.rowid, b.rowid, DPI_ROWID_LEN) != 0 || a.total_len != b.total_len || a.start_w1 != b.start_w1 ||
      a.start_w2 != b.start_w2 || a.start_w3 != b.start_w3)
    return false;
  if (a.kind != DPI_LOB_KIND_INROW) return true;
  return a.data_len == b.data_len && std::memcmp(a.data, b.data, static_cast<size_t>(a.data_len)) == 0;
}

}  // namespace

DPIRETURN dpi_lob_is_equal_inner(dpi_lob_locator* a, dpi_lob_locator* b, i32* equal) {
  if (!dpi_lob_is_valid(a) || !dpi_lob_is_valid(b)) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&a->diag);
  dpi_diag_clear(&b->diag);
  const bool eq = a->assigned != 0 && b->assigned != 0 && a->dtype.type == b->dtype.type &&
                  (a == b || same_value(a->info, b->info));
  if (equal != nullptr) *equal = eq ? 1 : 0;
  return DSQL_SUCCESS;
}

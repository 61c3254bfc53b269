// Row descriptors for row-layer tests: columns by type, the normal field
// count, trailer and system-field flags, with the tuple layout (array
// offsets, cell offsets, block size, string flags) computed here the way
// a host computes it.
#pragma once

#include <cstring>
#include <vector>

#include "qz/row.h"

namespace qz_test {

struct ColSpec {
  u16 code;
  u16 len = 0;
  u16 scale = 0;
};

struct RowFlags {
  RowFlags() {}  // not an aggregate: a brace list of columns never reads as flags
  u16 n_normal = 0xFFFF;  // 0xFFFF: every column normal
  u8 rollptr = 0, no_row_no = 0, extra_trx = 0, placeholder = 0, bigint_sys = 0;
  u8 obj_table = 0, oid_absent = 0;
  u32 working = 0, cyt_manual = 0, extra_int_flag = 0, marker = 0;
  u16 max_rec_len = 0;
};


class RowDesc {
 public:
  using Flags = RowFlags;

  explicit RowDesc(std::vector<ColSpec> specs, Flags f = Flags()) : flags_(f) {
    const u16 n = static_cast<u16>(specs.size());
    cols_.resize(n);
    map_.resize(n);
    const u16 m = f.n_normal == 0xFFFF ? n : f.n_normal;
    // Record positions: the normal columns' fixed-width fields first, then
    // their variable ones; appended columns keep their own position.
    u16 pos = 0;
    for (int pass = 0; pass < 2; ++pass)
      for (u16 c = 0; c < m; ++c)
        if (is_fixed(specs[c].code) == (pass == 0)) map_[pos++] = c;
    for (u16 c = m; c < n; ++c) map_[c] = c;
    u16 first_var = 0;
    while (first_var < m && is_fixed(specs[map_[first_var]].code)) ++first_var;
    u32 fixed_off = 0;
    for (u16 p = 0; p < n; ++p) {
      tuple4_col& col = cols_[map_[p]];
      std::memset(&col, 0, sizeof col);
      col.rec_pos = p;
      col.fixed_off = 0xFFFF;
      col.default_len = 0xFFFE;
      const ColSpec& s = specs[map_[p]];
      col.type.code = s.code;
      col.type.len = s.len;
      col.type.scale = s.scale;
      if (p < first_var) {
        col.fixed_off = static_cast<u16>(fixed_off);
        fixed_off += width(s);
      }
    }
    std::memset(&d_, 0, sizeof d_);
    d_.n_cols = n;
    d_.first_var_pos = first_var;
    d_.n_normal = m;
    d_.cols = cols_.data();
    d_.pos_map = map_.data();
    d_.max_rec_len = f.max_rec_len;
    d_.rollptr_trailer = f.rollptr;
    d_.no_row_no = f.no_row_no;
    d_.extra_trx = f.extra_trx;
    d_.placeholder_rollptr = f.placeholder;
    d_.bigint_sys = f.bigint_sys;
    d_.working_cells = f.working;
    d_.cyt_manual = f.cyt_manual;
    d_.extra_int_flag = f.extra_int_flag;
    d_.obj_table = f.obj_table;
    d_.oid_absent = f.oid_absent;
    d_.marker = f.marker;
    layout();
  }
  RowDesc(const RowDesc&) = delete;
  RowDesc& operator=(const RowDesc&) = delete;

  tuple4_row_desc* operator->() { return &d_; }
  tuple4_row_desc* get() { return &d_; }
  tuple4_col& col(u16 c) { return cols_[c]; }
  u16 n_flds() const { return static_cast<u16>(sys_codes_.size() + cols_.size()); }
  // Type codes of the system tail, in field order.
  const std::vector<u16>& sys_codes() const { return sys_codes_; }

  static bool is_fixed(u16 code) { return code < 123 && ntype_represent_fixed_flag_arr[code] != 0; }
  static u32 width(const ColSpec& s) {
    switch (s.code) {
      case 0: case 17: return s.len;
      case 3: case 5: case 13: return 1;
      case 6: return 2;
      case 7: case 10: case 24: case 29: return 4;
      case 8: case 11: case 16: case 25: return 8;
      case 14: return 3;
      case 15: return 5;
      case 20: case 28: return 12;
      case 21: return 24;
      case 22: return 7;
      case 23: return 10;
      case 26: return 9;
      case 27: return 11;
      case 52: return 6;
      default: return 0;
    }
  }

 private:
  static u64 r8(u64 n) { return (n + 7) & ~u64{7}; }
  static u64 node(u16 code) { return r8(static_cast<u64>(ntype_get_dop_length_by_plsql_type(code))); }

  void layout() {
    if (d_.obj_table == 1 && d_.rollptr_trailer != 0) {
      if (d_.oid_absent == 0) sys_codes_.push_back(NTYPE_VARBINARY);
      sys_codes_.push_back(NTYPE_BLOB);
    }
    if (d_.bigint_sys != 0) sys_codes_.push_back(NTYPE_BIGINT);
    sys_codes_.push_back(NTYPE_MVCC);
    sys_codes_.push_back(NTYPE_ROWID);
    const u64 nf = n_flds();
    d_.home_off = 32;
    d_.working_off = d_.working_cells != 0 ? 32 + 8 * nf : 0;
    u64 at = 32 + 8 * nf * (d_.working_cells != 0 ? 2 : 1);
    // Cells of columns n-2 down to 0, then n-1: a layout unlike the
    // computed one, with the system tail right after column n-1.
    u64 area = 0;
    auto place = [&](u16 c) {
      cols_[c].cell_off = at;
      at += node(cols_[c].type.code);
      area += node(cols_[c].type.code);
    };
    for (u16 c = d_.n_cols - 1; c-- > 0;) place(c);
    place(static_cast<u16>(d_.n_cols - 1));
    for (u16 code : sys_codes_) {
      at += node(code);
      area += node(code);
    }
    d_.cell_area_size = static_cast<u32>(area);
    d_.tuple_size = at;
    flags_arr_.assign(nf, 0);
    for (u16 c = 0; c < d_.n_cols; ++c) {
      const ntype& t = cols_[c].type;
      if (t.code < 123 && ntype_represent_nstr_flag_arr[t.code] != 0) flags_arr_[c] = t.len <= 48 ? 1 : 2;
    }
    if (d_.obj_table == 1 && d_.rollptr_trailer != 0) {
      u16 f = d_.n_cols;
      if (d_.oid_absent == 0) flags_arr_[f++] = 1;
      flags_arr_[f] = 2;
    }
    d_.str_flags = flags_arr_.data();
  }

  Flags flags_;
  tuple4_row_desc d_{};
  std::vector<tuple4_col> cols_;
  std::vector<u16> map_;
  std::vector<u8> flags_arr_;
  std::vector<u16> sys_codes_;
};

}  // namespace qz_test

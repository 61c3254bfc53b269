// Writing fuzzed batch rows as stored records: the first byte picks a row
// descriptor from a fixed set (compressed, appended, LOB, decimal, date,
// interval and ROWID columns, both trailers) and the strict and bitmap
// switches; the rest fills the cells (NULL or raw bytes, strings and LOB
// locators of any length and blank count, decimals from 8 bytes).  The
// writer must answer a record or a clear code, write nothing past half a
// page plus BDTA3_NREC_ROOM, give back every block it took, and a written
// record must be as long as the predicted field lengths add up to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qz/batch.h"
#include "qz/dop.h"
#include "qz/ini.h"
#include "qz/row.h"
#include "qz/xdec.h"
#include "support/counting_mem.h"
#include "support/row_desc.h"

namespace {

using qz_test::ColSpec;
using qz_test::RowDesc;

constexpr u32 PAGE = 8192;

std::vector<std::unique_ptr<RowDesc>>& descs() {
  static std::vector<std::unique_ptr<RowDesc>> v = [] {
    std::vector<std::unique_ptr<RowDesc>> out;
    RowDesc::Flags plain;
    out.push_back(std::make_unique<RowDesc>(
        std::vector<ColSpec>{{7}, {8}, {11}, {14}, {2, 100}, {0, 20}, {18, 3000}, {1, 40}}, plain));
    for (u16 c : {0, 1, 2, 3, 5, 6}) out.back()->col(c).compressed = 1;
    RowDesc::Flags roll;
    roll.rollptr = 1;
    roll.extra_trx = 1;
    roll.n_normal = 3;
    out.push_back(
        std::make_unique<RowDesc>(std::vector<ColSpec>{{9, 12, 3}, {2, 300}, {12}, {20, 0, 0x0020}, {28}, {2, 50}},
                                  roll));
    RowDesc::Flags big;
    big.bigint_sys = 1;
    big.placeholder = 1;
    out.push_back(std::make_unique<RowDesc>(
        std::vector<ColSpec>{{5}, {6}, {13}, {10}, {16}, {26}, {21, 0, 0x0A20}, {17, 8}, {3}, {15}, {24, 9, 0}},
        big));
    RowDesc::Flags obj;
    obj.rollptr = 1;
    obj.obj_table = 1;
    obj.no_row_no = 1;
    out.push_back(std::make_unique<RowDesc>(std::vector<ColSpec>{{7}, {2, 10}, {19}}, obj));
    return out;
  }();
  return v;
}

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  size_t take(size_t want, const uint8_t** at) {
    const size_t k = want < n ? want : n;
    *at = p;
    p += k;
    n -= k;
    return k;
  }
};

// One cell of type code `code` from the input into batch row 0, column col.
void put_cell(qzenv* env, rt_memobj* mem, bdta3* b, u16 col, u16 code, Input& in) {
  const uint8_t ctl = in.byte();
  if ((ctl & 3) == 0) return;  // NULL
  const bdta3_coldata* d = b->cols[col].data;
  const u32 cls_size = d->cls->elem_size;
  if (code <= 2 || code == 12 || code == 17 || code == 18 || code == 19) {
    const uint8_t* bytes = nullptr;
    const size_t want = (size_t{in.byte()} << 8 | in.byte()) & 0x3FFF;
    nstr s{};
    s.state = DOP_STATE_VALUE;
    s.len = static_cast<u32>(in.take(want, &bytes));
    s.n_blank = (ctl & 4) != 0 ? in.byte() * 64u : in.byte() % 8u;
    s.data = const_cast<u8*>(bytes);
    if (s.len <= NSTR_INLINE_MAX && s.len != 0) std::memcpy(s.buf, bytes, s.len);
    (void)bdta3_put_fld_data(env, b, &s, mem, 0, col);
    return;
  }
  if (code == 9 || code == 24 || code == 25) {
    i64 v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | in.byte();
    dop_dec node{};
    node.state = DOP_STATE_VALUE;
    if (xdec_from_int64(reinterpret_cast<xdec*>(node.value), v % 1000000000000LL, 38) < 0) return;
    (void)bdta3_put_fld_data(env, b, &node, mem, 0, col);
    return;
  }
  // Fixed classes: the raw cell bytes.
  alignas(8) u8 node[64] = {};
  const u32 off = (cls_size == 8 && code != 20) || code == 28 ? 8 : 4;  // where the node keeps its value
  const u32 state = DOP_STATE_VALUE;
  std::memcpy(node, &state, 4);
  for (u32 i = 0; i < cls_size && off + i < sizeof node; ++i) node[off + i] = in.byte();
  (void)bdta3_put_fld_data(env, b, node, mem, 0, col);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const bool ready = [] {
    ini_set_global_page_size(PAGE);
    return true;
  }();
  (void)ready;
  Input in{data + 1, size - 1};
  RowDesc& d = *descs()[data[0] % descs().size()];
  const i32 strict = (data[0] >> 4) & 1, bitmap = (data[0] >> 5) & 1;
  TestMem mem;
  qzenv* env = nullptr;
  std::vector<u16> types;
  for (u16 c = 0; c < d->n_cols; ++c) types.push_back(d.col(c).type.code);
  if (d->rollptr_trailer && d->obj_table) {
    types.push_back(NTYPE_VARBINARY);
    types.push_back(NTYPE_BLOB);
  }
  if (d->bigint_sys) types.push_back(NTYPE_BIGINT);
  types.push_back(NTYPE_MVCC);
  types.push_back(NTYPE_ROWID);
  bdta3* b = bdta3_create_with_col_data_ex(env, mem.m(), static_cast<u16>(types.size()), types.data(), 1, "f", 1);
  if (b == nullptr) abort();
  b->n_rows = 1;
  for (u16 c = 0; c < types.size(); ++c)
    if (types[c] != NTYPE_MVCC) put_cell(env, mem.m(), b, c, types[c], in);
  const size_t base = mem.blocks();
  const u32 limit = PAGE / 2;
  std::vector<u8> rec(limit + BDTA3_NREC_ROOM);
  i32 code = 1;
  u8* r = bdta3_convert_to_nrec(env, mem.m(), b, 0, 0, d.get(), rec.data(), nullptr, 5, &code, 6, 7, strict, bitmap,
                                nullptr);
  if (mem.blocks() != base) abort();
  if ((r == nullptr) != (code < 0)) abort();
  if (r != nullptr) {
    const u32 len = (u32{rec[0]} << 8) | rec[1];
    if (len > limit) abort();
    // The predicted lengths of every field add up to the record.
    u32 sum = 2 + (d->n_normal + 3u) / 4u;
    bool known = true;
    for (u16 p = 0; p < d->n_cols && known; ++p) {
      const u16 c = d->pos_map[p];
      u32 n = 0;
      known = bdta3_calc_data_len(env, bdta3_get_fld_ptr(b, 0, c), d.get(), c, &n, bitmap) == 0;
      u32 inner = 0;
      (void)bdta3_calc_var_data_inner_len(env, bdta3_get_fld_ptr(b, 0, c), d.get(), c, &inner);
      sum += n;
    }
    if (d->rollptr_trailer) {
      sum += 13 + (d->no_row_no ? 0 : 6) + (d->extra_trx ? 6 : 0);
      if (d->obj_table) {
        const auto* info = static_cast<const bdta3_str_cell*>(bdta3_get_fld_ptr(b, 0, d->n_cols + 1));
        sum += 16 + (info != nullptr ? dop_lob_size_calc_to_rec(info->data) : 0);
      }
    } else {
      sum += 12 + (d->placeholder_rollptr ? 7 : 0) + (d->bigint_sys ? 8 : 0);
    }
    if (known && sum != len) abort();
  }
  bdta3_free2(env, mem.m(), b);
  if (mem.blocks() != 0) abort();
  return 0;
}

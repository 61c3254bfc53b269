// Keys read from fuzzed stored records: the first byte picks an index
// descriptor from a fixed set (plain, appended, roll-pointer and inner
// record forms, with and without the extra INT field), the rest is the
// record with its length prefix set to the input's length; the test host's
// reference navigator locates the fields.  The key readers, the record
// comparisons, the secondary readers, the inner-record estimate and the
// unload tool's reader must answer a value or a clear code, read nothing
// outside the record and give back every block they took.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_nrec_util.h"
#include "support/counting_mem.h"
#include "support/nrec_host.h"
#include "support/row_desc.h"
#include "qz/dop.h"
#include "qz/row.h"

namespace {

using qz_test::ColSpec;
using qz_test::RowDesc;

const tuple4_key_col kKeysA[] = {{'A', 0, 1}, {'D', 0, 0}};
const tuple4_key_col kKeysB[] = {{'A', 0, 2}, {'A', 0, 1}, {'D', 0, 3}};
const tuple4_key_col kKeysC[] = {{'D', 0, 1}, {'A', 0, 2}, {'A', 0, 0}};
const tuple4_key_col kKeysD[] = {{'A', 0, 2}, {'A', 0, 1}};

u32 fuzz_key_extra_int(const tuple4_row_desc*, const u8* rec) { return rec[2]; }
i64 fuzz_key_row_no(const u8* rec) { return rec[3]; }

std::vector<std::unique_ptr<RowDesc>>& descs() {
  static std::vector<std::unique_ptr<RowDesc>> v = [] {
    std::vector<std::unique_ptr<RowDesc>> out;
    RowDesc::Flags plain;
    out.push_back(std::make_unique<RowDesc>(std::vector<ColSpec>{{7}, {2, 10}}, plain));
    out.back()->get()->keys = kKeysA;
    out.back()->get()->n_keys = 2;
    RowDesc::Flags app;
    app.n_normal = 1;
    app.extra_int_flag = 1;
    out.push_back(std::make_unique<RowDesc>(std::vector<ColSpec>{{8}, {2, 300}, {18, 40}, {7}}, app));
    out.back()->get()->keys = kKeysB;
    out.back()->get()->n_keys = 3;
    RowDesc::Flags roll;
    roll.rollptr = 1;
    roll.extra_trx = 1;
    out.push_back(std::make_unique<RowDesc>(std::vector<ColSpec>{{0, 5}, {9, 10, 2}, {14}, {11}}, roll));
    out.back()->get()->keys = kKeysC;
    out.back()->get()->n_keys = 3;
    RowDesc::Flags big;
    big.bigint_sys = 1;
    big.placeholder = 1;
    big.n_normal = 2;
    out.push_back(std::make_unique<RowDesc>(std::vector<ColSpec>{{17, 3}, {12}, {2, 20}, {16}}, big));
    out.back()->get()->keys = kKeysD;
    out.back()->get()->n_keys = 2;
    RowDesc::Flags inner;
    inner.extra_int_flag = 1;
    out.push_back(std::make_unique<RowDesc>(std::vector<ColSpec>{{7}, {2, 10}}, inner));
    out.back()->get()->keys = kKeysA;
    out.back()->get()->n_keys = 2;
    out.back()->get()->inner_rec = 1;
    RowDesc::Flags noroll;
    noroll.rollptr = 1;
    noroll.no_row_no = 1;
    out.push_back(std::make_unique<RowDesc>(std::vector<ColSpec>{{8}, {2, 300}, {18, 40}, {7}}, noroll));
    out.back()->get()->keys = kKeysB;
    out.back()->get()->n_keys = 3;
    return out;
  }();
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size - 1 > 0x7FFF) return 0;
  static const bool types_ready = ntype_oid_rowinfo_type_init(nullptr) == 0;
  if (!types_ready) return 0;
  RowDesc& d = *descs()[data[0] % descs().size()];
  std::vector<u8> rec = fuzz_nrec_record(data, size);
  qz_test::NrecHost host;
  global_dta_hook.slot[TUPLE4_HOOK_EXTRA_INT] = reinterpret_cast<dta_hook_fn>(&fuzz_key_extra_int);
  global_dta_hook.slot[TUPLE4_HOOK_ROW_NO] = reinterpret_cast<dta_hook_fn>(&fuzz_key_row_no);
  TestMem mem;
  qzenv* env = nullptr;
  tuple4_key* k = tuple4_key_from_nrec(env, mem.m(), rec.data(), d.get());
  if (k == nullptr) k = tuple4_key_space_create_with_flinfo(env, mem.m(), d.get(), "fuzz", 1);
  if (k != nullptr) {
    i32 result = 0;
    u16 pos = 0;
    (void)tuple4_key_cmp_with_rec(env, mem.m(), rec.data(), d.get(), k, &result);
    (void)tuple4_key_cmp_rec_with_prefix(env, mem.m(), rec.data(), d.get(), k, 1, 0, &result, &pos);
    (void)tuple4_key_cmp_rec_with_prefix_fast(env, mem.m(), rec.data(), d.get(), k, 0, 1, &result, &pos);
    (void)tuple4_tmp_key_from_nrec(env, mem.m(), rec.data(), d.get(), k->tmp_items);
    (void)tuple4_key_cmp_tmp_key(env, k);
    // The record read as a secondary-index record with one key column of its own.
    tuple4_row_desc sec = *d.get();
    sec.n_keys = 1;
    (void)tuple4_key_from_sec_nrec(env, mem.m(), k, rec.data(), &sec, d.get());
    // The key's columns as an index object of the same table.
    tuple4_index_col nodes[3];
    for (u16 i = 0; i < d->n_keys; ++i) {
      nodes[i].col_no = d->keys[i].col_no;
      nodes[i].next = i + 1 < d->n_keys ? &nodes[i + 1] : nullptr;
    }
    tuple4_index_obj idx{nodes, 7, 0};
    tuple4_key_sec_from_nrec(env, mem.m(), k, rec.data(), d.get(), &idx);
    if (tuple4* inner = tuple4_inner_from_key(env, k, mem.m())) tuple4_free_inner_from_key(env, mem.m(), inner);
    tuple4_key_free(env, mem.m(), k, d.get());
  }
  (void)tuple4_inner_rec_len_by_nrec(env, rec.data(), d.get());
  // The unload tool's reader, under a maximum the record may pass or not.
  tuple4_row_desc bounded = *d.get();
  bounded.max_rec_len = static_cast<u16>(0x100 + data[0]);
  u16 used = 0;
  i32 rc = 0;
  if (tuple4* t = tuple4_from_nrec_for_qzdul(env, mem.m(), rec.data(), &bounded, &used, &rc))
    tuple4_free(env, mem.m(), t, &bounded);
  global_dta_hook.slot[TUPLE4_HOOK_EXTRA_INT] = nullptr;
  global_dta_hook.slot[TUPLE4_HOOK_ROW_NO] = nullptr;
  if (mem.blocks() != 0) abort();
  return 0;
}

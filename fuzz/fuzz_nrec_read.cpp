// Reading fuzzed stored records: the first byte picks a row descriptor
// from a fixed set, the rest is the record with its length prefix set to
// the input's length; the test host's reference navigator locates the
// fields.  Every reader must answer a row or a clear code, read nothing
// outside the record and give back every block it took.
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

std::vector<std::unique_ptr<RowDesc>>& descs() {
  static std::vector<std::unique_ptr<RowDesc>> v = [] {
    std::vector<std::unique_ptr<RowDesc>> out;
    RowDesc::Flags plain;
    out.push_back(std::make_unique<RowDesc>(std::vector<ColSpec>{{7}, {2, 10}}, plain));
    RowDesc::Flags app;
    app.n_normal = 1;
    app.working = 1;
    out.push_back(std::make_unique<RowDesc>(std::vector<ColSpec>{{8}, {2, 300}, {18, 40}, {7}}, app));
    RowDesc::Flags roll;
    roll.rollptr = 1;
    roll.extra_trx = 1;
    out.push_back(std::make_unique<RowDesc>(std::vector<ColSpec>{{0, 5}, {9, 10, 2}, {14}, {11}}, roll));
    RowDesc::Flags big;
    big.bigint_sys = 1;
    big.placeholder = 1;
    big.n_normal = 2;
    out.push_back(std::make_unique<RowDesc>(std::vector<ColSpec>{{17, 3}, {12}, {2, 20}, {16}}, big));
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
  TestMem mem;
  qzenv* env = nullptr;
  i32 rc = 0;
  if (tuple4* t = tuple4_from_nrec(env, mem.m(), rec.data(), d.get(), &rc)) tuple4_free(env, mem.m(), t, d.get());
  if (tuple4* t = tuple4_from_nrec_with_rowid(env, mem.m(), rec.data(), d.get(), 5))
    tuple4_free(env, mem.m(), t, d.get());
  u16 ids[] = {0, TUPLE4_FLD_ROWID, TUPLE4_FLD_TRX, TUPLE4_FLD_EXTRA_TRX, TUPLE4_FLD_BIGINT_SYS, 1};
  if (tuple4_fillinfo* f = tuple4_fillinfo_space_create_low(env, mem.m(), d.get(), ids, 6, 0)) {
    (void)tuple4_fill_data(env, f, rec.data(), rec.data(), mem.m(), d.get());
    tuple4_fillinfo_free(env, mem.m(), f, d.get());
  }
  if (mem.blocks() != 0) abort();
  return 0;
}

// Batches from row descriptors and row tuples into batch rows: the added
// system columns, the fields written, the ROWID of state 1, and the row
// counts.
#include <gtest/gtest.h>

#include "../support/row_desc.h"
#include "bdta3_fixture.h"
#include "qz/row.h"

namespace {

using qz_test::ColSpec;
using qz_test::RowDesc;

qzenv g_env = qz_test::make_env();

struct Rows : ::testing::Test {
  CountingMem mem;
  std::vector<u16> types_of(const bdta3* b) { return std::vector<u16>(b->types, b->types + b->n_cols); }
};

// A row tuple over the caller's value nodes (fields in order).
tuple4 tuple_of(std::vector<void*>& flds) {
  tuple4 t{};
  t.status = 0;
  t.n_flds = static_cast<u16>(flds.size());
  t.home = reinterpret_cast<dop_data**>(flds.data());
  return t;
}

}  // namespace

TEST_F(Rows, CreatorsAddTheirSystemColumns) {
  const std::vector<ColSpec> cols = {{NTYPE_INT}, {NTYPE_VARCHAR, 10}, {NTYPE_DATE}};
  const std::vector<u16> user = {NTYPE_INT, NTYPE_VARCHAR, NTYPE_DATE};
  // Object tables (roll-pointer trailer and object-table flag) add OID and
  // row info, the row info alone without an OID.
  struct Case {
    u8 rollptr, obj, oid_absent;
    std::vector<u16> tail;
  } cases[] = {{1, 1, 0, {NTYPE_VARBINARY, NTYPE_BLOB}}, {1, 1, 1, {NTYPE_BLOB}}, {0, 1, 0, {}}, {1, 0, 0, {}}};
  for (const Case& c : cases) {
    RowDesc::Flags f;
    f.rollptr = c.rollptr;
    f.obj_table = c.obj;
    f.oid_absent = c.oid_absent;
    RowDesc d(cols, f);
    bdta3* b = bdta3_create_by_desc_ex(&g_env, mem.m(), d.get(), __FILE__, __LINE__);
    ASSERT_NE(b, nullptr);
    std::vector<u16> want = user;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(types_of(b), want);
    bdta3_free2(&g_env, mem.m(), b);
  }
  RowDesc d(cols);
  auto tail = [&](bdta3* b) {
    std::vector<u16> t = types_of(b);
    bdta3_free2(&g_env, mem.m(), b);
    return std::vector<u16>(t.begin() + 3, t.end());
  };
  EXPECT_EQ(tail(bdta3_create_by_desc_with_trxid_rowid_ex(&g_env, mem.m(), d.get(), __FILE__, __LINE__)),
            (std::vector<u16>{NTYPE_BIGINT, NTYPE_ROWID}));
  EXPECT_EQ(tail(bdta3_create_by_desc_with_rowid_ex(&g_env, mem.m(), d.get(), 0, __FILE__, __LINE__)),
            (std::vector<u16>{NTYPE_ROWID}));
  EXPECT_EQ(tail(bdta3_create_by_desc_with_rowid_ex(&g_env, mem.m(), d.get(), 1, __FILE__, __LINE__)),
            (std::vector<u16>{NTYPE_BIGINT, NTYPE_ROWID}));
  EXPECT_EQ(tail(bdta3_create_by_desc_with_raftid_ex(&g_env, mem.m(), d.get(), __FILE__, __LINE__)),
            (std::vector<u16>{NTYPE_INT}));
  // Key columns typed as the table columns they name, in key order.
  RowDesc idx({{NTYPE_VARCHAR, 10}, {NTYPE_BIGINT}});
  const tuple4_key_col keys[] = {{'A', 0, 1}, {'D', 0, 0}};
  idx->n_keys = 2;
  idx->keys = keys;
  for (u32 sw : {0u, 1u}) {
    idx->extra_int_flag = sw;
    bdta3* b = bdta3_create_by_desc_key_ex(&g_env, mem.m(), idx.get(), __FILE__, __LINE__);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(types_of(b), sw == 1 ? (std::vector<u16>{NTYPE_BIGINT, NTYPE_VARCHAR, NTYPE_INT, NTYPE_ROWID})
                                   : (std::vector<u16>{NTYPE_BIGINT, NTYPE_VARCHAR, NTYPE_ROWID}));
    bdta3_free2(&g_env, mem.m(), b);
  }
  // Beyond the creator's limit: NULL.
  RowDesc wide(std::vector<ColSpec>(2047, ColSpec{NTYPE_INT}));
  EXPECT_EQ(bdta3_create_by_desc_with_rowid_ex(&g_env, mem.m(), wide.get(), 1, __FILE__, __LINE__), nullptr);
  bdta3* ok = bdta3_create_by_desc_with_rowid_ex(&g_env, mem.m(), wide.get(), 0, __FILE__, __LINE__);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->n_cols, 2048);
  bdta3_free2(&g_env, mem.m(), ok);
}

TEST_F(Rows, TuplesIntoBatchRows) {
  const u16 types[] = {NTYPE_INT, NTYPE_VARCHAR, NTYPE_INT, NTYPE_BIGINT, NTYPE_ROWID};
  bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 5, types, 4, __FILE__, __LINE__);
  dop_int a = int_node(1, 11);
  nstr s{};
  s.state = 1;
  s.len = 3;
  std::memcpy(s.buf, "abc", 3);
  s.data = s.buf;
  dop_int c = int_node(1, 33);
  dop_int64 trx{1, 0, 0x1122334455667788LL};
  dop_rowid rid{};
  rid.state = 0;  // a NULL ROWID field still gives a ROWID of state 1
  qzrd v{};
  v.node = 3;
  v.partition = 4;
  v.row = 99;
  std::memcpy(rid.value, &v, sizeof v);
  std::vector<void*> flds = {&a, &s, &c, &trx, &rid};
  const tuple4 t = tuple_of(flds);
  // Five fields: three columns, one more row.
  ASSERT_EQ(bdta3_assign_one_row_by_tuple(&g_env, mem.m(), &t, b, 0), 0);
  EXPECT_EQ(b->n_rows, 1u);
  EXPECT_EQ(static_cast<i32*>(b->cols[2].data->values)[0], 33);
  // With the ROWID into column n - 2.
  const u16 rtypes[] = {NTYPE_INT, NTYPE_VARCHAR, NTYPE_INT, NTYPE_ROWID};
  bdta3* r = bdta3_create_with_col_data_ex(&g_env, mem.m(), 4, rtypes, 4, __FILE__, __LINE__);
  ASSERT_EQ(bdta3_assign_one_row_by_tuple_with_rowid(&g_env, mem.m(), &t, r, 0), 0);
  EXPECT_EQ(r->n_rows, 1u);
  EXPECT_EQ(r->cols[3].data->null_flags[0], 1);
  const qzrd got = static_cast<qzrd*>(r->cols[3].data->values)[0];
  EXPECT_EQ(got.node, 3);
  EXPECT_EQ(got.partition, 4u);
  EXPECT_EQ(got.row, 99);
  // All fields.
  ASSERT_EQ(bdta3_assign_one_row_by_tuple_with_trxid_rowid(&g_env, mem.m(), &t, b, 1), 0);
  EXPECT_EQ(b->n_rows, 2u);
  EXPECT_EQ(static_cast<i64*>(b->cols[3].data->values)[1], 0x1122334455667788LL);
  EXPECT_EQ(b->cols[4].data->null_flags[1], 0);  // the field's own NULL state
  // _ex: from column col0 on, the transaction id by the descriptor's flag,
  // the row count unchanged.
  const u16 xtypes[] = {NTYPE_INT, NTYPE_INT, NTYPE_VARCHAR, NTYPE_INT, NTYPE_BIGINT, NTYPE_ROWID};
  bdta3* x = bdta3_create_with_col_data_ex(&g_env, mem.m(), 6, xtypes, 4, __FILE__, __LINE__);
  RowDesc::Flags roll;
  roll.rollptr = 1;
  RowDesc d({{NTYPE_INT}}, roll);
  ASSERT_EQ(bdta3_fill_from_tuple_ex(&g_env, mem.m(), &t, d.get(), x, 2, 1), 0);
  EXPECT_EQ(x->n_rows, 0u);
  EXPECT_EQ(static_cast<i64*>(x->cols[4].data->values)[2], 0x1122334455667788LL);
  EXPECT_EQ(x->cols[5].data->null_flags[2], 1);
  d->rollptr_trailer = 0;  // the field's first 8 bytes: an mvcc cell's first id
  tuple4_mvcc mv{};
  mv.trx1 = 77;
  std::vector<void*> rflds = {&a, &s, &c, &mv, &rid};
  const tuple4 rt = tuple_of(rflds);
  ASSERT_EQ(bdta3_assign_one_row_by_tuple_ex(&g_env, mem.m(), &rt, d.get(), x, 3, 1), 0);
  EXPECT_EQ(static_cast<i64*>(x->cols[4].data->values)[3], 77);
  // Key rows.
  tuple4_keyitem items[] = {{reinterpret_cast<dop_data*>(&a), nullptr}, {reinterpret_cast<dop_data*>(&s), nullptr}};
  tuple4_key key{};
  key.n_flds = 2;
  key.items = items;
  ASSERT_EQ(bdta3_assign_one_row_by_tuple_key(&g_env, mem.m(), &key, r, 1), 0);
  EXPECT_EQ(r->n_rows, 2u);
  // A row without its system fields or wider than the batch.
  std::vector<void*> one_fld = {&a};
  const tuple4 one = tuple_of(one_fld);
  EXPECT_EQ(bdta3_fill_from_tuple(&g_env, mem.m(), &one, b, 2), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(bdta3_assign_one_row_by_tuple_with_trxid_rowid(&g_env, mem.m(), &t, r, 2),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  // A failing field is pushed and the row count kept.
  mem.fail_after = 0;
  std::string big(300, 'q');
  s.data = reinterpret_cast<u8*>(big.data());
  s.len = 300;
  const u32 rows = b->n_rows;
  EXPECT_EQ(bdta3_assign_one_row_by_tuple(&g_env, mem.m(), &t, b, 2), EC_OUT_OF_MEMORY);
  EXPECT_EQ(b->n_rows, rows);
  mem.fail_after = -1;
  b->cols[1].data->null_flags[2] = 0;
  bdta3_free2(&g_env, mem.m(), b);
  bdta3_free2(&g_env, mem.m(), r);
  bdta3_free2(&g_env, mem.m(), x);
}

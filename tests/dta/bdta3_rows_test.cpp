// Batches from row descriptors (through a stand-in row layer) and rows
// into batch rows: the added system columns, the fields written, the ROWID
// of state 1, and the row counts.
#include <gtest/gtest.h>

#include "bdta3_fixture.h"

namespace {

qzenv g_env = qz_test::make_env();

struct Desc {
  std::vector<u16> types;
  u8 flags[3] = {0, 0, 0};
  std::vector<u16> keys;  // type codes of the named table columns
  u32 sw = 0;
};

const bdta3_row_layer k_layer = {
    [](const void* d) { return static_cast<u16>(static_cast<const Desc*>(d)->types.size()); },
    [](const void* d, u16 i) { return static_cast<const Desc*>(d)->types[i]; },
    [](const void* d, i32 which) { return static_cast<const Desc*>(d)->flags[which - 1]; },
    [](const void* d) { return static_cast<u16>(static_cast<const Desc*>(d)->keys.size()); },
    [](const void* d, u16 k) { return static_cast<const Desc*>(d)->keys[k]; },
    [](const void* d) { return static_cast<const Desc*>(d)->sw; },
};

struct Rows : ::testing::Test {
  CountingMem mem;
  void SetUp() override { bdta3_row_layer_set(&k_layer); }
  void TearDown() override { bdta3_row_layer_set(nullptr); }
  std::vector<u16> types_of(const bdta3* b) { return std::vector<u16>(b->types, b->types + b->n_cols); }
};

}  // namespace

TEST_F(Rows, CreatorsAddTheirSystemColumns) {
  Desc d;
  d.types = {NTYPE_INT, NTYPE_VARCHAR, NTYPE_DATE};
  struct Case {
    u8 f1, f2, f3;
    std::vector<u16> tail;
  } cases[] = {{1, 1, 0, {NTYPE_VARBINARY, NTYPE_BLOB}}, {1, 1, 1, {NTYPE_BLOB}}, {0, 1, 0, {}}, {1, 0, 0, {}}};
  for (const Case& c : cases) {
    d.flags[0] = c.f1;
    d.flags[1] = c.f2;
    d.flags[2] = c.f3;
    bdta3* b = bdta3_create_by_desc_ex(&g_env, mem.m(), &d, __FILE__, __LINE__);
    ASSERT_NE(b, nullptr);
    std::vector<u16> want = d.types;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(types_of(b), want);
    bdta3_free2(&g_env, mem.m(), b);
  }
  auto tail = [&](bdta3* b) {
    std::vector<u16> t = types_of(b);
    bdta3_free2(&g_env, mem.m(), b);
    return std::vector<u16>(t.begin() + 3, t.end());
  };
  EXPECT_EQ(tail(bdta3_create_by_desc_with_trxid_rowid_ex(&g_env, mem.m(), &d, __FILE__, __LINE__)),
            (std::vector<u16>{NTYPE_BIGINT, NTYPE_ROWID}));
  EXPECT_EQ(tail(bdta3_create_by_desc_with_rowid_ex(&g_env, mem.m(), &d, 0, __FILE__, __LINE__)),
            (std::vector<u16>{NTYPE_ROWID}));
  EXPECT_EQ(tail(bdta3_create_by_desc_with_rowid_ex(&g_env, mem.m(), &d, 1, __FILE__, __LINE__)),
            (std::vector<u16>{NTYPE_BIGINT, NTYPE_ROWID}));
  EXPECT_EQ(tail(bdta3_create_by_desc_with_raftid_ex(&g_env, mem.m(), &d, __FILE__, __LINE__)),
            (std::vector<u16>{NTYPE_INT}));
  Desc idx;
  idx.keys = {NTYPE_VARCHAR, NTYPE_BIGINT};
  for (u32 sw : {0u, 1u}) {
    idx.sw = sw;
    bdta3* b = bdta3_create_by_desc_key_ex(&g_env, mem.m(), &idx, __FILE__, __LINE__);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(types_of(b), sw == 1 ? (std::vector<u16>{NTYPE_VARCHAR, NTYPE_BIGINT, NTYPE_INT, NTYPE_ROWID})
                                   : (std::vector<u16>{NTYPE_VARCHAR, NTYPE_BIGINT, NTYPE_ROWID}));
    bdta3_free2(&g_env, mem.m(), b);
  }
  // Beyond the creator's limit, or without a row layer: NULL.
  Desc wide;
  wide.types.assign(2047, NTYPE_INT);
  EXPECT_EQ(bdta3_create_by_desc_with_rowid_ex(&g_env, mem.m(), &wide, 1, __FILE__, __LINE__), nullptr);
  bdta3* ok = bdta3_create_by_desc_with_rowid_ex(&g_env, mem.m(), &wide, 0, __FILE__, __LINE__);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->n_cols, 2048);
  bdta3_free2(&g_env, mem.m(), ok);
  bdta3_row_layer_set(nullptr);
  EXPECT_EQ(bdta3_create_by_desc_ex(&g_env, mem.m(), &d, __FILE__, __LINE__), nullptr);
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
  void* flds[] = {&a, &s, &c, &trx, &rid};
  const bdta3_tuple t{5, flds};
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
  Desc d;
  d.flags[0] = 1;
  ASSERT_EQ(bdta3_fill_from_tuple_ex(&g_env, mem.m(), &t, &d, x, 2, 1), 0);
  EXPECT_EQ(x->n_rows, 0u);
  EXPECT_EQ(static_cast<i64*>(x->cols[4].data->values)[2], 0x1122334455667788LL);
  EXPECT_EQ(x->cols[5].data->null_flags[2], 1);
  d.flags[0] = 0;  // the field points at the 8 bytes themselves
  i64 raw = 77;
  void* rflds[] = {&a, &s, &c, &raw, &rid};
  const bdta3_tuple rt{5, rflds};
  ASSERT_EQ(bdta3_assign_one_row_by_tuple_ex(&g_env, mem.m(), &rt, &d, x, 3, 1), 0);
  EXPECT_EQ(static_cast<i64*>(x->cols[4].data->values)[3], 77);
  // Key rows.
  bdta3_key_fld kf[] = {{&a, nullptr}, {&s, nullptr}};
  const bdta3_key_row key{2, kf};
  ASSERT_EQ(bdta3_assign_one_row_by_tuple_key(&g_env, mem.m(), &key, r, 1), 0);
  EXPECT_EQ(r->n_rows, 2u);
  // A row without its system fields or wider than the batch.
  const bdta3_tuple one{1, flds};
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

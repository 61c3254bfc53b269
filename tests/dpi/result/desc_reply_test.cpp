// Descriptor records and type trees of replies: the common block a record
// fills (character length, type authority, base name, LOB ids, column
// encryption), name bounds, and every tree node kind under validation.
#include "dpi/result/dpi_desc_resp.h"
#include "dpi/result/dpi_type_tree.h"
#include "dpi/result/dpi_type_validate.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/stmt_test_util.h"

namespace {

// Each call starts a new writer, so the buffer holds one record and nothing after it. That lets
// tests compare the byte count a parser reports with the buffer's size.
bytes record(const qzp::desc_rec& d) {
  qzp::writer w;
  qzp::put_desc(w, d);
  return w.b;
}

}  // namespace

// One common block serves a whole test, so successive fills write over the same c. The LOB and
// encryption blocks hang off it as separate allocations that the fixture must free itself, each
// only if a fill created it.
struct DescReply : stmt_fixture {
  dpi_desc_common c{};
  void TearDown() override {
    if (c.lob_info != nullptr) di_free(&dpi_mem_mgmt, c.lob_info);
    if (c.fenc_info != nullptr) di_free(&dpi_mem_mgmt, c.fenc_info);
    stmt_fixture::TearDown();
  }
  // Returns what the filler returns: the bytes consumed, or -1 when the record is refused. The
  // flags go through a local, so a caller that doesn't want them can leave flags_out null.
  i32 fill(const bytes& rec, u8 base = 0, u16* flags_out = nullptr) {
    u16 flags = 0;
    const i32 n = dpi_fill_desc_id_common(con, rec.data(), static_cast<u32>(rec.size()), &c, base, &flags);
    if (flags_out != nullptr) *flags_out = flags;
    return n;
  }
};

TEST_F(DescReply, CharacterLengthByTypeAndScale) {
  // For type 2 with a low half of 7, the scale word carries two values: (20 << 16) | 7 splits into
  // 20 characters and scale 7. With an upper half of zero the precision, 80, becomes the character
  // length. Type 0 with scale 8 also takes its precision, 10. Scale 3 gives no character length,
  // and type 9 keeps the whole word as its scale.
  struct row {
    u32 type;
    i32 prec;
    u32 scale;
    u32 want_scale;
    i32 want_chars;
  } rows[] = {
      {2, 80, (20u << 16) | 7, 7, 20}, {2, 80, 7, 7, 80}, {0, 10, 8, 8, 10},
      {2, 80, 3, 3, 0},                {9, 10, (20u << 16) | 7, (20u << 16) | 7, 0},
  };
  for (const auto& r : rows) {
    qzp::desc_rec d;
    d.type = r.type;
    d.prec = r.prec;
    d.scale = r.scale;
    ASSERT_GT(fill(record(d)), 0);
    EXPECT_EQ(c.dtype.scale, r.want_scale) << r.type << " " << r.scale;
    EXPECT_EQ(c.dtype.char_len, r.want_chars) << r.type << " " << r.scale;
  }
}

TEST_F(DescReply, TypeAuthority) {
  struct row {
    u32 type;
    u16 flags;
    // Flag 0x0008 gives 2 for either type; without it type 54 gives 0 and type 7 gives 1.
    // Neighbouring rows expect different values, so an authority left in c by the previous row
    // would show.
    u8 want;
  } rows[] = {{7, 0x0008, 2}, {54, 0, 0}, {54, 0x0008, 2}, {7, 0, 1}};
  for (const auto& r : rows) {
    qzp::desc_rec d;
    d.type = r.type;
    d.flags = r.flags;
    ASSERT_GT(fill(record(d)), 0);
    EXPECT_EQ(c.authority, r.want) << r.type;
  }
}

TEST_F(DescReply, BaseNameFallsBackToTheName) {
  qzp::desc_rec d;
  d.name = "ID";
  d.base = "";
  const bytes rec = record(d);
  EXPECT_EQ(fill(rec, 1), static_cast<i32>(rec.size()));
  EXPECT_STREQ(c.base_name, "ID");
  d.base = "REAL_ID";
  EXPECT_GT(fill(record(d), 1), 0);
  EXPECT_STREQ(c.base_name, "REAL_ID");
}

TEST_F(DescReply, EncryptedAutoIncrementColumnWithModeOffIsVarbinary) {
  qzp::desc_rec d;
  d.type = 7;
  d.flags = 0x1201;
  d.key_id = 42;
  d.key_name = "K1";
  d.search = 1;
  const bytes rec = record(d);
  u16 flags = 0;
  EXPECT_EQ(fill(rec, 0, &flags), static_cast<i32>(rec.size()));
  EXPECT_EQ(flags, 0x1201);
  // While col_enc_mode is off the caller sees the column as binary of precision 32767 instead of
  // its declared type 7. The key details are still filled in.
  EXPECT_EQ(c.dtype.type, DPI_DT_VARBINARY);
  EXPECT_EQ(c.dtype.prec, 0x7FFF);
  EXPECT_EQ(c.fenc_flag, 1);
  ASSERT_NE(c.fenc_info, nullptr);
  EXPECT_EQ(c.fenc_info->key_id, 42u);
  EXPECT_STREQ(c.fenc_info->key_name, "K1");
  EXPECT_EQ(c.fenc_info->search_flag, 1);
  // The same record now keeps its declared type, so the mode is consulted at each fill.
  con->col_enc_mode = 1;
  EXPECT_GT(fill(rec), 0);
  EXPECT_EQ(c.dtype.type, 7);
}

TEST_F(DescReply, LobIdsAndNamesConverted) {
  con->cnvt.svr_code = PG_UTF8;
  // The modes are derived from the code pages, so this has to follow the change of svr_code.
  dpi_cnvt_update_modes(&con->cnvt);  // server UTF-8, client GB18030
  qzp::desc_rec d;
  d.type = 19;
  d.flags = 0x0002;
  d.table_id = 1001;
  d.col_id = 3;
  d.name = "\xE5\x90\x8D";  // one character, two bytes in GB18030
  EXPECT_GT(fill(record(d)), 0);
  ASSERT_NE(c.lob_info, nullptr);
  EXPECT_EQ(c.lob_info->tab_id, 1001);
  EXPECT_EQ(c.lob_info->col_id, 3);
  // The name is three bytes in UTF-8, so a length of 2 shows that it was converted and not just
  // copied.
  EXPECT_EQ(std::strlen(c.name), 2u);
}

TEST_F(DescReply, NameBoundIs128) {
  qzp::desc_rec d;
  d.name = std::string(128, 'N');
  bytes ok = record(d);
  u32 len = 0;
  EXPECT_EQ(dpi_validate_desc_id_common(ok.data(), static_cast<u32>(ok.size()), 0, &len), DPI_SUCCESS);
  EXPECT_EQ(len, ok.size());
  d.name = std::string(129, 'N');
  bytes bad = record(d);
  EXPECT_EQ(dpi_validate_desc_id_common(bad.data(), static_cast<u32>(bad.size()), 0, &len), DPI_ERR_INVALID_COMM_MSG);
  // The filler enforces the bound too, without relying on a validation pass before it.
  EXPECT_EQ(fill(bad), -1);
  // Every shorter cut of a valid record is refused.
  for (size_t n = 0; n < ok.size(); ++n)
    EXPECT_EQ(dpi_validate_desc_id_common(ok.data(), static_cast<u32>(n), 0, &len), DPI_ERR_INVALID_COMM_MSG) << n;
}

TEST_F(DescReply, TwoObjectColumnsOfFiveGetTheirTreesInColumnOrder) {
  qzp::writer w;
  for (int i = 0; i < 5; ++i) {
    qzp::desc_rec d;
    // The loop counts from 0 but dpi_ird counts from 1, so the object columns are 2 and 4 below.
    // Their trees follow after all five records.
    d.type = (i == 1 || i == 3) ? 119 : 7;
    qzp::put_desc(w, d);
  }
  qzp::put_tree_class(w, "FIRST", 6, 0);
  qzp::put_tree_class(w, "SECOND", 4, 77);
  u32 used = 0;
  ASSERT_EQ(dpi_validate_ird_info(stmt, w.b.data(), 5, &used, static_cast<u32>(w.b.size())), DPI_SUCCESS);
  EXPECT_EQ(used, w.b.size());
  ASSERT_EQ(dpi_fill_ird_info(stmt, w.b.data(), static_cast<u32>(w.b.size()), 5, &used), 0);
  EXPECT_EQ(used, w.b.size());
  ASSERT_NE(dpi_ird(&stmt->ird, 2)->c.dtype.obj_type, nullptr);
  EXPECT_EQ(dpi_dtype_obj(&dpi_ird(&stmt->ird, 2)->c.dtype)->cls_kind, 6);
  EXPECT_EQ(dpi_dtype_obj(&dpi_ird(&stmt->ird, 4)->c.dtype)->indtab->it_w1, 77);
  // A scalar column takes no tree, so column 1 must not use up the one meant for column 2.
  EXPECT_EQ(dpi_ird(&stmt->ird, 1)->c.dtype.obj_type, nullptr);
  EXPECT_EQ(dpi_ird(&stmt->ird, 1)->updatable, 2);
  // One tree short: refused.
  EXPECT_EQ(dpi_validate_ird_info(stmt, w.b.data(), 5, &used, static_cast<u32>(w.b.size() - 1)),
            DPI_ERR_INVALID_COMM_MSG);
}

TEST_F(DescReply, UnsupportedColumnType) {
  qzp::desc_rec d;
  d.type = 77;
  bytes rec = record(d);
  u32 used;
  EXPECT_EQ(dpi_fill_ird_info(stmt, rec.data(), static_cast<u32>(rec.size()), 1, &used), -1);
  EXPECT_EQ(stmt_codes(), std::vector<i32>{DPI_ERR_UNKNOWN_DTYPE});
}

TEST_F(DescReply, EveryTreeNodeKindValidates) {
  std::vector<bytes> trees;
  qzp::writer w;
  qzp::put_tree_scalar(w, 7, 4, 0);
  trees.push_back(w.b);
  // Emptying the writer keeps each buffer to a single tree, which the offset check and the cuts
  // below depend on.
  w = {};
  qzp::put_tree_nested(w, 3);  // arrays
  trees.push_back(w.b);
  w = {};
  // The count before raw must match the name's length, as the name has no terminator. The
  // element's own tree comes last.
  w.i32(122).u16(2).raw("SA");  // sarray
  for (int i = 0; i < 16; ++i) w.u8(0);
  w.i32(10);
  qzp::put_tree_scalar(w, 2, 5, 0);
  trees.push_back(w.b);
  w = {};
  w.i32(121).u16(1).raw("R");  // record of two fields
  for (int i = 0; i < 16; ++i) w.u8(0);
  // The field count, followed by that many trees.
  w.u16(2);
  qzp::put_tree_scalar(w, 7, 4, 0);
  qzp::put_tree_scalar(w, 2, 9, 0);
  trees.push_back(w.b);
  w = {};
  qzp::put_tree_class(w, "C", 4, 5);  // collection, nested table
  trees.push_back(w.b);
  w = {};
  w.i32(119).u16(1).raw("X").i32(0).u32(0).i32(4).i32(0);  // index table: key and element
  w.i32(0).i32(0).u16(0).u16(3).i32(0);
  qzp::put_tree_scalar(w, 7, 4, 0);
  qzp::put_tree_scalar(w, 2, 9, 0);
  trees.push_back(w.b);
  w = {};
  qzp::put_tree_class(w, "OBJ", 1, 0);  // attributes
  trees.push_back(w.b);
  for (const bytes& t : trees) {
    u32 off = 0;
    EXPECT_EQ(dpi_validate_type_unpack(t.data(), &off, static_cast<u32>(t.size())), DPI_SUCCESS);
    // The offset must land on the end of the buffer: with no spare bytes, every cut below removes
    // something the tree needs.
    EXPECT_EQ(off, t.size());
    for (size_t n = 0; n < t.size(); ++n) {
      // The offset is both input and output, so it is rewound before each attempt.
      off = 0;
      EXPECT_EQ(dpi_validate_type_unpack(t.data(), &off, static_cast<u32>(n)), DPI_ERR_INVALID_COMM_MSG) << n;
    }
  }
}

TEST_F(DescReply, TreesDeeperThan64LevelsAreRefused) {
  qzp::writer ok, deep;
  // The innermost node counts as a level too: 63 nestings make 64 levels and pass, 64 make 65 and
  // are refused.
  qzp::put_tree_nested(ok, 63);
  qzp::put_tree_nested(deep, 64);
  u32 off = 0;
  EXPECT_EQ(dpi_validate_type_unpack(ok.b.data(), &off, static_cast<u32>(ok.b.size())), DPI_SUCCESS);
  off = 0;
  EXPECT_EQ(dpi_validate_type_unpack(deep.b.data(), &off, static_cast<u32>(deep.b.size())), DPI_ERR_INVALID_COMM_MSG);
  qzp::writer huge;
  // Depth has to be checked on the way down: a validator that recursed through all 200000 levels
  // first could run out of stack before refusing.
  qzp::put_tree_nested(huge, 200000);
  off = 0;
  EXPECT_EQ(dpi_validate_type_unpack(huge.b.data(), &off, static_cast<u32>(huge.b.size())), DPI_ERR_INVALID_COMM_MSG);
}

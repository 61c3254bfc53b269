// The column batch: structure layouts, storage classes, creation and
// freeing in every variant, the string byte space, attach, the null-flag
// sections and the capacity stop.
#include <gtest/gtest.h>

#include <cstddef>

#include "bdta3_fixture.h"

namespace {

// Checks the column batch from its memory layout up to its halting conditions. The tests share one
// environment, while those that allocate bring their own CountingMem, whose block count shows what
// a call took or gave back and whose fail_after makes allocations fail. Column data is built by
// one of the creators, filled by assigners or direct writes, then freed. The assigners leave a
// row's null flag alone, so the tests set it by hand before they expect a string to be released.
qzenv g_env = qz_test::make_env();

}  // namespace

// The expected offsets are literal numbers, so inserting, moving or widening a field fails here
// even when all the code still compiles. They assume 8-byte pointers: selector at 8 is followed by
// data at 16.
TEST(Bdta3, StructureLayouts) {
  EXPECT_EQ(offsetof(bdta3, n_appended), 0u);
  EXPECT_EQ(offsetof(bdta3, n_cols), 4u);
  EXPECT_EQ(offsetof(bdta3, n_rows), 8u);
  EXPECT_EQ(offsetof(bdta3, types), 16u);
  EXPECT_EQ(offsetof(bdta3, cols), 24u);
  EXPECT_EQ(offsetof(bdta3_col, all_present), 0u);
  EXPECT_EQ(offsetof(bdta3_col, attached), 4u);
  EXPECT_EQ(offsetof(bdta3_col, selector), 8u);
  EXPECT_EQ(offsetof(bdta3_col, data), 16u);
  EXPECT_EQ(offsetof(bdta3_coldata, cls), 0u);
  EXPECT_EQ(offsetof(bdta3_coldata, capacity), 8u);
  EXPECT_EQ(offsetof(bdta3_coldata, used), 12u);
  EXPECT_EQ(offsetof(bdta3_coldata, size), 16u);
  EXPECT_EQ(offsetof(bdta3_coldata, released), 20u);
  EXPECT_EQ(offsetof(bdta3_coldata, start), 24u);
  EXPECT_EQ(offsetof(bdta3_coldata, null_flags), 32u);
  EXPECT_EQ(offsetof(bdta3_coldata, values), 40u);
  EXPECT_EQ(offsetof(bdta3_coldata, recreated), 48u);
  EXPECT_EQ(offsetof(bdta3_str_cell, len), 0u);
  EXPECT_EQ(offsetof(bdta3_str_cell, n_blank), 4u);
  EXPECT_EQ(offsetof(bdta3_str_cell, data), 8u);
}

TEST(Bdta3, ClassesInOrderWithTheirSizesAndCodes) {
  // Indexed by class number, like the getter array below; both need an entry for each class
  // because the loop runs to BDTA3_N_CLASSES.
  const u32 sizes[] = {4, 8, 16, 30, 4, 8, 13, 12, 24, 16, 6, 32};
  const bdta3_get_fn gets[] = {bdta3_get_int,  bdta3_get_int64,    bdta3_get_str,  bdta3_get_dec,
                               bdta3_get_float, bdta3_get_double,  bdta3_get_datetime, bdta3_get_ivym,
                               bdta3_get_ivdt, bdta3_get_rowid,    bdta3_get_bt_p, bdta3_get_mvcc};
  for (u32 c = 0; c < BDTA3_N_CLASSES; ++c) {
    EXPECT_EQ(g_coldata_funs[c].elem_size, sizes[c]) << c;
    EXPECT_EQ(g_coldata_funs[c].get, gets[c]) << c;
  }
  const std::pair<u32, std::vector<u16>> codes[] = {
      {0, {3, 5, 6, 7, 13, 29}}, {1, {8}},  {2, {0, 1, 2, 12, 17, 18, 19}}, {3, {9, 24, 25}},
      {4, {10}},                 {5, {11}}, {6, {14, 15, 16, 22, 23, 26, 27}}, {7, {20}},
      {8, {21}},                 {9, {28}}, {10, {52}},                      {11, {53}}};
  // Counts the listed codes, 31 in all, then takes one off for each 16-bit code that has a class.
  // Ending at 0 proves that no unlisted code has a class; one code too many would wrap the
  // unsigned count to a huge value and fail as well.
  u32 with_class = 0;
  for (const auto& [cls, list] : codes)
    for (u16 t : list) {
      EXPECT_EQ(bdta3_class_of(t), cls) << t;
      ++with_class;
    }
  for (u32 t = 0; t < 0x10000; ++t) with_class -= bdta3_class_of(static_cast<u16>(t)) != BDTA3_CLS_NONE;
  EXPECT_EQ(with_class, 0u);
}

TEST(Bdta3, CreateAndFree) {
  CountingMem mem;
  const u16 types[] = {NTYPE_INT, NTYPE_VARCHAR, NTYPE_DEC, 4};
  bdta3* b = bdta3_create_with_col_data_ex(&g_env, mem.m(), 4, types, 10, __FILE__, __LINE__);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->n_cols, 4);
  EXPECT_EQ(b->n_rows, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b->cols) % 8, 0u);
  EXPECT_EQ(b->types[3], 4);
  const bdta3_coldata* s = b->cols[1].data;
  // String cells come first in the values block: 10 rows x 16 bytes = 160, where the byte space
  // starts. The block is 10 x 64 = 640 bytes, which leaves 48 bytes of string space a row. An
  // empty space has used equal to start.
  EXPECT_EQ(s->start, 160u);
  EXPECT_EQ(s->used, 160u);
  EXPECT_EQ(s->size, 640u);
  for (u32 r = 0; r < 10; ++r) EXPECT_EQ(s->null_flags[r], 0);  // pool memory: cleared
  EXPECT_EQ(b->cols[3].data->cls, nullptr);  // code 4 has no class
  EXPECT_EQ(b->cols[3].data->values, nullptr);
  EXPECT_EQ(bdta3_is_empty(b), 1);
  EXPECT_EQ(bdta3_has_attach_col(b), 0);
  // One block for the batch with its types and columns, two for each of the three columns with a
  // class (data and values), and one for the column of code 4, which has no values.
  EXPECT_EQ(mem.blocks(), 1u + 2 + 2 + 2 + 1);
  bdta3_free2(&g_env, mem.m(), b);
  EXPECT_EQ(mem.blocks(), 0u);

  bdta3* z = bdta3_create_ex(&g_env, mem.m(), 0, nullptr, __FILE__, __LINE__);  // zero columns
  ASSERT_NE(z, nullptr);
  bdta3_clear(&g_env, mem.m(), z);
  bdta3_free2(&g_env, mem.m(), z);
  bdta3* w = bdta3_create_without_zero_cols(&g_env, mem.m(), 2, types);
  EXPECT_EQ(w->cols[1].data, nullptr);
  // The first column without data ends the freeing walk.
  ASSERT_EQ(bdta3_col_data_create_low_ex(&g_env, mem.m(), &w->cols[0], NTYPE_INT, 4, __FILE__, __LINE__), 0);
  bdta3_free2(&g_env, mem.m(), w);
  EXPECT_EQ(mem.blocks(), 0u);
  // Both freeing calls must accept a null batch and do nothing.
  bdta3_free2(&g_env, mem.m(), nullptr);
  bdta3_free(&g_env, mem.m(), nullptr);
}

TEST(Bdta3, CreatorsRefuseClassAndShortMemory) {
  CountingMem mem;
  bdta3_col col{};
  EXPECT_EQ(bdta3_col_data_create_low_ex(&g_env, mem.m(), &col, NTYPE_CLASS, 4, __FILE__, __LINE__),
            EC_CLASS_IS_FORBIDDEN_FOR_SELECT_ITEM);
  // This refusal differs from running out of memory: the caller is left owning a block and must
  // free it, whereas a failed allocation below leaves col.data null.
  ASSERT_NE(col.data, nullptr);  // the data block stays, without a class
  EXPECT_EQ(col.data->cls, nullptr);
  bdta3_coldata_free(&g_env, mem.m(), col.data, 0);
  EXPECT_EQ(bdta3_col_data_create_low2(&g_env, mem.m(), &col, NTYPE_CLASS, 4), EC_CLASS_IS_FORBIDDEN_FOR_SELECT_ITEM);
  bdta3_coldata_free(&g_env, mem.m(), col.data, 0);
  // 64 x capacity beyond 32 bits: refused before allocating.
  EXPECT_EQ(bdta3_col_data_create_low_ex(&g_env, mem.m(), &col, NTYPE_VARCHAR, 0x4000000, __FILE__, __LINE__),
            EC_OUT_OF_MEMORY);
  EXPECT_EQ(mem.blocks(), 0u);
  // One allocation succeeds and the next fails, so the creator stops halfway; with 0 below even
  // the first one fails.
  mem.fail_after = 1;  // the data block, not the values
  EXPECT_EQ(bdta3_col_data_create_low_ex(&g_env, mem.m(), &col, NTYPE_BIGINT, 4, __FILE__, __LINE__), EC_OUT_OF_MEMORY);
  mem.fail_after = 0;
  EXPECT_EQ(bdta3_col_data_create_low_ex(&g_env, mem.m(), &col, NTYPE_BIGINT, 4, __FILE__, __LINE__), EC_OUT_OF_MEMORY);
  EXPECT_EQ(col.data, nullptr);
  const u16 types[] = {NTYPE_INT};
  // The batch creator has no error code to return, so a null pointer is the only sign of failure.
  EXPECT_EQ(bdta3_create_ex(&g_env, mem.m(), 1, types, __FILE__, __LINE__), nullptr);
}

TEST(Bdta3, ShellAndLoaderData) {
  CountingMem mem;
  bdta3_col col{};
  // A shell normally has a class but no values block; the three codes in the loop below are given
  // one all the same.
  ASSERT_EQ(bdta3_col_data_shell_create(&g_env, mem.m(), &col, NTYPE_DEC, 8), 0);
  EXPECT_EQ(col.data->values, nullptr);
  EXPECT_EQ(col.data->cls, &g_coldata_funs[BDTA3_CLS_DEC]);
  bdta3_coldata_free(&g_env, mem.m(), col.data, 0);
  for (u16 t : {NTYPE_DEC_INT, NTYPE_DEC_INT64, NTYPE_ROWID}) {
    ASSERT_EQ(bdta3_col_data_shell_create(&g_env, mem.m(), &col, t, 8), 0);
    EXPECT_NE(col.data->values, nullptr) << t;
    bdta3_coldata_free(&g_env, mem.m(), col.data, 0);
  }
  ASSERT_EQ(bdta3_col_data_shell_create(&g_env, mem.m(), &col, NTYPE_VARCHAR, 8), 0);
  // 8 cells x 16 bytes = 128, and size equals start, so the string space has no bytes at all.
  EXPECT_EQ(col.data->start, 128u);
  EXPECT_EQ(col.data->size, 128u);
  // No byte space: every string comes from the memory object and goes back.
  const u8 text[] = "0123456789";
  ASSERT_EQ(bdta3_col_assign_str(&g_env, mem.m(), &col, 0, text, 10, 0), 0);
  // Freeing looks for strings only in rows with a non-zero flag; without this line the string's
  // block would stay behind and the count below would not reach 0.
  col.data->null_flags[0] = 1;
  // The data block, the cells and the one string.
  EXPECT_EQ(mem.blocks(), 3u);
  bdta3_coldata_free(&g_env, mem.m(), col.data, 0);
  EXPECT_EQ(mem.blocks(), 0u);
  ASSERT_EQ(bdta3_col_data_create_for_fldr(&g_env, mem.m(), &col, NTYPE_INT, 4), 0);
  // The loader's column holds strings whatever its type code: this INT column gets the string
  // getter, 4 x 16 = 64 bytes of cells and a fixed 1024 bytes of space instead of 48 a row.
  EXPECT_EQ(col.all_present, 1u);
  EXPECT_EQ(col.data->start, 64u);
  EXPECT_EQ(col.data->size, 64u + 1024);
  EXPECT_EQ(col.data->cls->get, bdta3_get_str);
  bdta3_coldata_free(&g_env, mem.m(), col.data, 0);
}

// 2 rows of byte space (96 bytes): a request that ends exactly at the end
// is not taken from the space, which counts as full from then on.
TEST(Bdta3, ByteSpaceExactFillAndGivingBack) {
  CountingMem mem;
  bdta3_col col{};
  ASSERT_EQ(bdta3_col_data_create_low_ex(&g_env, mem.m(), &col, NTYPE_VARCHAR, 2, __FILE__, __LINE__), 0);
  bdta3_coldata* d = col.data;
  // The cells take 2 x 16 = 32 bytes, so the first string starts at offset 32 and the next free
  // byte is 32 + 40 = 72. A request for 0 bytes returns that position without moving it.
  u8* a = bdta3_col_space_alloc(&g_env, mem.m(), d, 40);
  EXPECT_EQ(a, static_cast<u8*>(d->values) + 32);
  EXPECT_EQ(bdta3_col_space_alloc(&g_env, mem.m(), d, 0), static_cast<u8*>(d->values) + 72);
  u8* b = bdta3_col_space_alloc(&g_env, mem.m(), d, 56);  // 72 + 56 == 128: not below the end
  EXPECT_FALSE(bdta3_in_space(d, b));
  EXPECT_EQ(d->used, d->size);
  // Once the space is full, an empty request gets the start of the space, not its end, so the
  // pointer still lies inside the block.
  EXPECT_EQ(bdta3_col_space_alloc(&g_env, mem.m(), d, 0), static_cast<u8*>(d->values) + 32);
  // No cell refers to this block, so nothing else would free it.
  bdta3_mem_free(&g_env, mem.m(), b);

  // Cells given back in any order free the whole space only with the last.
  bdta3_coldata_str_free(&g_env, mem.m(), d, 0);
  // The 40 bytes taken above belong to no cell, yet the space is reset as a whole, so the steps
  // below start again at offset 32.
  EXPECT_EQ(d->used, d->start);
  const u8 x[30] = {};
  for (u32 r = 0; r < 2; ++r) {
    ASSERT_EQ(bdta3_col_assign_bin(&g_env, mem.m(), &col, r, x, 10 + r * 10), 0);
    d->null_flags[r] = 1;
  }
  EXPECT_EQ(d->used, 32u + 30);
  // Giving back a row only adds its length to released. When released reaches used - start, here
  // 10 + 20 = 30, both counters are reset and the space can be filled again.
  bdta3_col_space_free(&g_env, mem.m(), d, 0);
  EXPECT_EQ(d->released, 10u);
  EXPECT_EQ(d->null_flags[0], 0);
  bdta3_col_space_free(&g_env, mem.m(), d, 1);
  EXPECT_EQ(d->used, d->start);
  EXPECT_EQ(d->released, 0u);
  // The cleared flag is what stops the row's 20 bytes from being counted a second time.
  bdta3_col_space_free(&g_env, mem.m(), d, 1);  // NULL row: nothing
  for (u32 r = 0; r < 2; ++r) {  // and in the other order
    ASSERT_EQ(bdta3_col_assign_bin(&g_env, mem.m(), &col, r, x, 10 + r * 10), 0);
    d->null_flags[r] = 1;
  }
  bdta3_col_space_free(&g_env, mem.m(), d, 1);
  // Row 1 holds the last bytes of the space, but used does not move back for it; only released
  // grows.
  EXPECT_EQ(d->used, 32u + 30);
  EXPECT_EQ(d->released, 20u);
  bdta3_col_space_free(&g_env, mem.m(), d, 0);
  EXPECT_EQ(d->used, d->start);
  EXPECT_EQ(d->released, 0u);

  // A full space: the overflowing cells are the last ones and go back.
  const u8 big[100] = {};
  ASSERT_EQ(bdta3_col_assign_bin(&g_env, mem.m(), &col, 0, big, 60), 0);
  // Row 0 ends at 32 + 60 = 92, and 92 + 100 goes past 128, so this string gets a block of its
  // own. That is the third block counted below, and clearing the two rows returns it while the
  // data and values blocks stay.
  ASSERT_EQ(bdta3_col_assign_bin(&g_env, mem.m(), &col, 1, big, 100), 0);
  d->null_flags[0] = d->null_flags[1] = 1;
  EXPECT_EQ(mem.blocks(), 3u);
  bdta3_col_clear_ex(&g_env, mem.m(), &col, 0, 2);
  EXPECT_EQ(mem.blocks(), 2u);
  EXPECT_EQ(d->null_flags[1], 0);
  bdta3_coldata_free(&g_env, mem.m(), d, 0);
}

TEST(Bdta3, ClearKeepsDataAndAttachments) {
  CountingMem mem;
  const u16 types[] = {NTYPE_VARCHAR, NTYPE_INT};
  bdta3* owner = bdta3_create_with_col_data_ex(&g_env, mem.m(), 2, types, 4, __FILE__, __LINE__);
  bdta3* user = bdta3_create_ex(&g_env, mem.m(), 2, types, __FILE__, __LINE__);
  u16 sel[] = {3, 2, 1, 0};
  bdta3_col_attach(user, 0, &owner->cols[0], sel);
  bdta3_col_attach(user, 1, &owner->cols[1], nullptr);
  EXPECT_EQ(bdta3_has_attach_col(user), 1);
  // The column keeps the caller's pointer and makes no copy, so the selector array must live as
  // long as the attachment.
  EXPECT_EQ(user->cols[0].selector, sel);
  const u8 text[] = "abcdefghijklmnop";
  for (u32 r = 0; r < 4; ++r) {
    ASSERT_EQ(bdta3_col_assign_str(&g_env, mem.m(), &owner->cols[0], r, text, 16, 0), 0);
    owner->cols[0].data->null_flags[r] = 1;
  }
  owner->n_rows = user->n_rows = 4;
  user->cols[0].all_present = 1;
  // Four strings of 16 bytes bring used to 64 + 64 = 128 against a start of 64, so a clear that
  // wrongly reached the attached data would show.
  const u32 used = owner->cols[0].data->used;
  bdta3_clear(&g_env, mem.m(), user);
  EXPECT_EQ(user->n_rows, 0u);
  EXPECT_EQ(user->cols[0].all_present, 0u);
  EXPECT_EQ(owner->cols[0].data->used, used);  // attached data untouched
  // The user goes first, since its columns point at the owner's data. The owner is cleared and
  // freed afterwards, which works only if freeing the user left that data in place.
  bdta3_free2(&g_env, mem.m(), user);
  bdta3_clear(&g_env, mem.m(), owner);
  EXPECT_EQ(owner->cols[0].data->used, owner->cols[0].data->start);
  bdta3_free2(&g_env, mem.m(), owner);
  EXPECT_EQ(mem.blocks(), 0u);
}

// Bit k of byte k / 8, least significant first; every flag but 0 is a value.
TEST(Bdta3, NullFlagSections) {
  CountingMem mem;
  bdta3_col col{};
  ASSERT_EQ(bdta3_col_data_create_low_ex(&g_env, mem.m(), &col, NTYPE_INT, 20, __FILE__, __LINE__), 0);
  // Values other than 0 and 1 are there on purpose: the byte form must keep them as they are,
  // while the bitmap reduces them to one bit.
  const u8 flags[11] = {1, 0, 2, 5, 6, 8, 0, 1, 0, 1, 1};
  std::memcpy(col.data->null_flags, flags, sizeof flags);
  u8 buf[32];
  std::memset(buf, 0x11, sizeof buf);
  u32 pos = 1;
  // The last argument picks the form: 2 writes a bitmap, 1 writes nothing and 0 writes one byte a
  // row. Eleven rows need two bitmap bytes, so the position goes from 1 to 3.
  bdta3_pack_colnull(buf, &pos, &col, 0, 11, 2);
  EXPECT_EQ(pos, 3u);
  // Rows 0 to 7 give the bits 1, 0, 1, 1, 1, 1, 0, 1 from the lowest up: 1 + 4 + 8 + 16 + 32 + 128
  // = 0xBD.
  EXPECT_EQ(buf[1], 0xBDu);  // rows 1 and 6 clear
  EXPECT_EQ(buf[2], 0xFEu);  // row 8 clear, rows past 11 set
  bdta3_pack_colnull(buf, &pos, &col, 0, 11, 1);
  EXPECT_EQ(pos, 3u);
  // Rows 1 to 3 are copied as the bytes 0, 2 and 5.
  bdta3_pack_colnull(buf, &pos, &col, 1, 3, 0);
  EXPECT_EQ(pos, 6u);
  EXPECT_EQ(buf[3], 0);
  EXPECT_EQ(buf[5], 5);
  u16 sel[] = {10, 1};
  col.selector = sel;
  pos = 0;
  bdta3_pack_colnull(buf, &pos, &col, 0, 2, 2);
  // The selector sends rows 0 and 1 to rows 10 and 1, whose flags are 1 and 0, so only bit 1 is
  // clear.
  EXPECT_EQ(buf[0], 0xFDu);
  col.selector = nullptr;

  bdta3_col back{};
  ASSERT_EQ(bdta3_col_data_create_low_ex(&g_env, mem.m(), &back, NTYPE_INT, 20, __FILE__, __LINE__), 0);
  pos = 1;
  bdta3_unpack_colnull(buf + 0, &pos, back.data, 0, 2);
  buf[1] = 0xBD;
  buf[2] = 0xFE;
  pos = 1;
  bdta3_unpack_colnull(buf, &pos, back.data, 11, 2);
  EXPECT_EQ(pos, 3u);
  // Reading a bitmap yields just 0 or 1, so the original flags 2, 5, 6 and 8 come back as 1.
  const u8 want[11] = {1, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1};
  EXPECT_EQ(std::memcmp(back.data->null_flags, want, 11), 0);
  // The bounded form refuses a section past its end or past the capacity.
  pos = 0;
  // Eleven rows need two bitmap bytes but the section ends after one. The next call has bytes
  // enough, but 15 + 6 = 21 rows exceed the capacity of 20. A refusal leaves the position where it
  // was.
  EXPECT_FALSE(bdta3_unpack_colnull_bounded(buf, &pos, 1, back.data, 0, 11, 2));
  EXPECT_FALSE(bdta3_unpack_colnull_bounded(buf, &pos, 32, back.data, 15, 6, 0));
  EXPECT_EQ(pos, 0u);
  // A bitmap of any length is written straight into the output.
  std::vector<u8> many(30000, 1);
  bdta3_col big{};
  ASSERT_EQ(bdta3_col_data_create_low_ex(&g_env, mem.m(), &big, NTYPE_INT, 30000, __FILE__, __LINE__), 0);
  std::memcpy(big.data->null_flags, many.data(), many.size());
  big.data->null_flags[29999] = 0;
  std::vector<u8> out(3750, 0);
  pos = 0;
  bdta3_pack_colnull(out.data(), &pos, &big, 0, 30000, 2);
  EXPECT_EQ(pos, 3750u);
  // Row 29999 is bit 7 of byte 3749, the last of 30000 / 8 = 3750 bytes.
  EXPECT_EQ(out[3749], 0x7Fu);
  EXPECT_EQ(out[1250], 0xFFu);
  for (bdta3_col* c : {&col, &back, &big}) bdta3_coldata_free(&g_env, mem.m(), c->data, 0);
}

TEST(Bdta3DeathTest, SetBeyondCapacityHalts) {
  CountingMem mem;
  bdta3_col col{};
  ASSERT_EQ(bdta3_col_data_create_low_ex(&g_env, mem.m(), &col, NTYPE_INT, 4, __FILE__, __LINE__), 0);
  const dop_int v = int_node(1, 7);
  EXPECT_EQ(bdta3_set_int(&g_env, mem.m(), &col, 3, &v), 0);
  // Row 3 is the last that fits a capacity of 4; row 4 must stop the process instead of returning
  // an error. The halt happens in a child process, so the column here is intact and still has to
  // be freed.
  EXPECT_DEATH(bdta3_set_int(&g_env, mem.m(), &col, 4, &v), "");
  bdta3_coldata_free(&g_env, mem.m(), col.data, 0);
}

TEST(Bdta3DeathTest, AttachOfAnotherClassHalts) {
  CountingMem mem;
  const u16 ints[] = {NTYPE_INT}, dates[] = {NTYPE_DATE}, classes[] = {NTYPE_CLASS};
  bdta3* owner = bdta3_create_with_col_data_ex(&g_env, mem.m(), 1, ints, 4, __FILE__, __LINE__);
  bdta3* other = bdta3_create_ex(&g_env, mem.m(), 1, dates, __FILE__, __LINE__);
  // A DATE column cannot take INT data, as their storage classes differ. The attempt dies in a
  // child process, so other stays unattached here.
  EXPECT_DEATH(bdta3_col_attach(other, 0, &owner->cols[0], nullptr), "");
  bdta3* cls = bdta3_create_ex(&g_env, mem.m(), 1, classes, __FILE__, __LINE__);
  EXPECT_EQ(bdta3_col_attach(cls, 0, &owner->cols[0], nullptr), &cls->cols[0]);  // never checked
  // Freed before the owner, whose INT data it is attached to and does not own.
  bdta3_free2(&g_env, mem.m(), cls);
  bdta3_free2(&g_env, mem.m(), other);
  bdta3_free2(&g_env, mem.m(), owner);
}

// The byte form of object values: fields and containers written from
// application cells (goldens), the size estimate, the room check, the
// reader (round trips, shared class instances, refusals of every cut and
// of inconsistent counts), and the class value blob check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "dpi/conv/dpi_obj.h"
#include "dpi/conv_fixture.h"
#include "dpi/wire/dpi_codes.h"
#include "peer_obj.h"

using qzp::ptype;

namespace {

// A type tree from the peer's describe form.
struct tree {
  dpi_dtype t{};
  explicit tree(const ptype& p) {
    const bytes b = qzp::describe_form(p);
    u32 off = 0;
    EXPECT_EQ(dpi_type_unpack(b.data(), static_cast<u32>(b.size()), &off, &t), DPI_SUCCESS);
  }
  ~tree() { dpi_free_type_desc(&t); }
  tree(const tree&) = delete;
  tree& operator=(const tree&) = delete;
};

// An object value of a type, freed with the holder.
struct value {
  dpi_obj o{};
  value(const dpi_dtype* t, u16 state) {
    dpi_init_obj(nullptr, 0, t, &o, state);
    EXPECT_EQ(dpi_gen_obj_val_fld(&o), DPI_SUCCESS);
  }
  ~value() { dpi_deinit_obj(&o); }
  value(const value&) = delete;
  value& operator=(const value&) = delete;
  // Application cell in slot i (0-based); grows the slots of arrays.
  void set(i32 i, i16 ctype, const void* data, i64 len) {
    if (i >= o.slot_count) {
      ASSERT_EQ(dpi_obj_grow_slots(&o, i + 1 - o.slot_count), DPI_SUCCESS);
    }
    ASSERT_EQ(dpi_obj_set_cell(&o, i, ctype, data, len), DPI_SUCCESS);
    o.state = DPI_OBJ_APP;
  }
  void null(i32 i) {
    if (i >= o.slot_count) {
      ASSERT_EQ(dpi_obj_grow_slots(&o, i + 1 - o.slot_count), DPI_SUCCESS);
    }
    o.state = DPI_OBJ_APP;
  }
  void node(i16 kc, const void* key, i64 klen, i16 ec, const void* elem, i64 elen) {
    auto* n = static_cast<dpi_obj_node*>(dpi_obj_alloc(sizeof(dpi_obj_node)));
    *n = dpi_obj_node{kc, key, klen, ec, elem, elen, o.node_last, nullptr};
    if (o.node_last != nullptr)
      o.node_last->next = n;
    else
      o.node_first = n;
    o.node_last = n;
    ++o.node_count;
    ASSERT_EQ(dpi_obj_grow_slots(&o, 1), DPI_SUCCESS);
    o.state = DPI_OBJ_APP;
  }
};

struct ObjBytes : ::testing::Test {
  conv_ctx ctx;
  i32 rc = 0;
  bytes write(const dpi_obj& o, u64 cap = 1 << 16) {
    bytes b(cap);
    u64 pos = 0;
    rc = dpi_comp_data_to_byte(b.data(), cap, ctx, &o, &pos);
    b.resize(rc == DPI_SUCCESS ? pos : 0);
    return b;
  }
  u64 estimate(const dpi_obj& o) {
    u64 n = 0;
    EXPECT_EQ(dpi_calc_comp_data_pack_len(&o, &n), DPI_SUCCESS);
    return n;
  }
};

bytes le32(u32 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)}; }
bytes cat(std::initializer_list<bytes> parts) {
  bytes r;
  for (const bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

const ptype INT = qzp::pt_scalar(7, 4);
const ptype BOOL = qzp::pt_scalar(13, 1);
const ptype VC20 = qzp::pt_scalar(2, 20);
const ptype VC10 = qzp::pt_scalar(2, 10);

}  // namespace

TEST_F(ObjBytes, WrittenFieldsAndContainers) {
  tree rec2(qzp::pt_record("R", {INT, INT}));
  value nulls(&rec2.t, DPI_OBJ_APP);
  nulls.null(1);
  EXPECT_EQ(write(nulls.o), (bytes{8, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(estimate(nulls.o), 8u);

  tree mixed(qzp::pt_record("R", {BOOL, BOOL, BOOL, INT, VC20, INT}));
  value v(&mixed.t, DPI_OBJ_APP);
  const i32 yes = 1, no = 0, five = 5;
  v.set(1, DSQL_C_SLONG, &yes, 4);
  v.set(2, DSQL_C_SLONG, &no, 4);
  v.set(3, DSQL_C_SLONG, &five, 4);
  v.set(4, DSQL_C_CHAR, "ab", 2);
  v.set(5, DSQL_C_NCHAR, "", 0);  // empty text into INT: NULL
  const bytes want = cat({le32(26), {0, 2}, {0, 1}, {0, 0}, {0, 1, 4, 0}, le32(5), {0, 1, 2, 0, 'a', 'b'}, {0, 0}});
  EXPECT_EQ(write(v.o), want);
  EXPECT_EQ(rc, DPI_SUCCESS);
  EXPECT_GE(estimate(v.o), want.size());

  tree arr(qzp::pt_array("A", INT));
  value empty(&arr.t, DPI_OBJ_APP);
  EXPECT_EQ(write(empty.o), cat({le32(20), le32(0), le32(0), le32(0), le32(0)}));
  EXPECT_EQ(estimate(empty.o), 20u);

  tree sa(qzp::pt_sarray("S", 2, INT));
  value s(&sa.t, DPI_OBJ_APP);
  s.set(0, DSQL_C_SLONG, &five, 4);
  EXPECT_EQ(write(s.o), cat({le32(18), le32(2), {0, 1, 4, 0}, le32(5), {0, 0}}));

  // A class holding a record object: instance flag 0, total, attributes.
  tree pt(qzp::pt_class("PT", {INT, qzp::pt_record("R", {INT, INT})}));
  value inner(dpi_get_obj_nth_fld_type(&pt.t, 1), DPI_OBJ_APP);
  inner.set(0, DSQL_C_SLONG, &five, 4);
  value cls(&pt.t, DPI_OBJ_APP);
  cls.set(0, DSQL_C_SLONG, &yes, 4);
  cls.set(1, DSQL_C_RECORD, &inner.o, 8);
  const bytes rec_bytes = cat({le32(14), {0, 1, 4, 0}, le32(5), {0, 0}});
  EXPECT_EQ(write(cls.o), cat({{0}, le32(5 + 8 + 2 + 14), {0, 1, 4, 0}, le32(1), {0, 1}, rec_bytes}));
  EXPECT_EQ(estimate(cls.o), 5u + 8 + 2 + 14);
  // A composite cell of another C type; a handle that is not an object.
  cls.set(1, DSQL_C_CLASS, &inner.o, 8);
  write(cls.o);
  EXPECT_EQ(rc, DPI_ERR_INVALID_CTYPE);
  cls.set(1, DSQL_C_RECORD, &five, 8);
  write(cls.o);
  EXPECT_EQ(rc, DPI_ERR_INVALID_DATA_BUF);
}

TEST_F(ObjBytes, IndexTables) {
  tree map(qzp::pt_indtab("QZ_MAP", 3, &VC10, INT));
  value m(&map.t, DPI_OBJ_APP);
  const i32 one = 1, two = 2;
  m.node(DSQL_C_CHAR, "k1", 2, DSQL_C_SLONG, &one, 4);
  m.node(DSQL_C_NCHAR, "key2", -3, DSQL_C_SLONG, &two, -1);  // NUL-terminated key, NULL element
  const bytes want = cat({{0}, le32(0), {3, 0, 7, 0}, le32(2), le32(2), {'k', '1', 0, 1, 4, 0}, le32(1), le32(4),
                          {'k', 'e', 'y', '2', 0, 0}});
  bytes got = write(m.o);
  ASSERT_EQ(rc, DPI_SUCCESS);
  bytes w2 = want;
  w2[1] = static_cast<u8>(want.size());
  EXPECT_EQ(got, w2);
  EXPECT_EQ(estimate(m.o), want.size());

  tree imap(qzp::pt_indtab("IMAP", 3, &INT, VC10));
  value n(&imap.t, DPI_OBJ_APP);
  n.node(DSQL_C_SLONG, reinterpret_cast<const void*>(uintptr_t{0x1234567}), 4, DSQL_C_NCHAR, "x", 1);
  got = write(n.o);
  ASSERT_EQ(rc, DPI_SUCCESS);
  EXPECT_EQ(bytes(got.begin() + 13, got.end()), cat({le32(0x1234567), {0, 1, 1, 0, 'x'}}));
  // Key C types: a text key for a numeric key type, a number for a text
  // key type, a type no table takes.
  struct row {
    const dpi_dtype* t;
    i16 kc;
  } bad[] = {{&imap.t, DSQL_C_NCHAR}, {&map.t, DSQL_C_SLONG}, {&imap.t, DSQL_C_DOUBLE}, {&imap.t, DSQL_C_BIT}};
  for (const row& r : bad) {
    value b(r.t, DPI_OBJ_APP);
    b.node(r.kc, "1", 1, DSQL_C_SLONG, &one, 4);
    write(b.o);
    EXPECT_EQ(rc, DPI_ERR_INVALID_CTYPE) << r.kc;
    u64 len = 0;
    EXPECT_EQ(dpi_calc_comp_data_pack_len(&b.o, &len), DPI_ERR_INVALID_CTYPE);
  }
  for (i16 c = -1; c < 40; ++c)
    EXPECT_EQ(dpi_indtab_valid_key_type(c), (c >= 0 && c <= 4) || (c >= 8 && c <= 11) ? 1 : 0) << c;

  tree pos(qzp::pt_indtab("POS", 1, nullptr, INT));
  value p(&pos.t, DPI_OBJ_APP);
  p.set(1, DSQL_C_SLONG, &two, 4);
  got = write(p.o);
  EXPECT_EQ(got, cat({{0}, le32(23), {1, 0, 7, 0}, le32(2), {0, 0}, {0, 1, 4, 0}, le32(2)}));
}

TEST_F(ObjBytes, RoomAndRoundTrip) {
  tree t(qzp::pt_class("DEEP", {qzp::pt_array("A", qzp::pt_record("R", {INT, VC20})), BOOL,
                                qzp::pt_indtab("M", 3, &VC10, INT), qzp::pt_scalar(12, 0)}));
  const dpi_dtype* at = dpi_get_obj_nth_fld_type(&t.t, 0);
  const dpi_dtype* rt = dpi_get_obj_nth_fld_type(at, 0);
  const dpi_dtype* mt = dpi_get_obj_nth_fld_type(&t.t, 2);
  const i32 n1 = 7, n2 = -9, yes = 1;
  value r1(rt, DPI_OBJ_APP), r2(rt, DPI_OBJ_APP), a(at, DPI_OBJ_APP), m(mt, DPI_OBJ_APP), top(&t.t, DPI_OBJ_APP);
  r1.set(0, DSQL_C_SLONG, &n1, 4);
  r1.set(1, DSQL_C_NCHAR, "first", 5);
  r2.set(0, DSQL_C_SLONG, &n2, 4);
  r2.null(1);
  a.set(0, DSQL_C_RECORD, &r1.o, 8);
  a.null(1);
  a.set(2, DSQL_C_RECORD, &r2.o, 8);
  m.node(DSQL_C_NCHAR, "k", 1, DSQL_C_SLONG, &n1, 4);
  top.set(0, DSQL_C_ARRAY, &a.o, 8);
  top.set(1, DSQL_C_SLONG, &yes, 4);
  top.set(2, DSQL_C_CLASS, &m.o, 8);
  top.set(3, DSQL_C_BINARY, "\x01\x02\x03", 3);
  const bytes full = write(top.o);
  ASSERT_EQ(rc, DPI_SUCCESS);
  EXPECT_EQ(estimate(top.o), full.size());
  for (u64 cap = 0; cap < full.size(); ++cap) {
    write(top.o, cap);
    EXPECT_EQ(rc, DPI_WARN_BUF_NOT_ENOUGH) << cap;
  }
  // Read back as server values and written again: the same bytes.
  value back(&t.t, DPI_OBJ_SVR);
  ASSERT_EQ(dpi_comp_data_from_byte(full.data(), full.size(), &back.o), DPI_SUCCESS);
  EXPECT_EQ(write(back.o), full);
  ASSERT_NE(back.o.slots[0], nullptr);
  const dpi_obj* arr = back.o.slots[0]->sub;
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(arr->slot_count, 3);
  EXPECT_EQ(arr->is_sub, 1);
  EXPECT_EQ(arr->slots[1], nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(arr->slots[0]->sub->slots[1]->bytes), 5), "first");
  const dpi_obj_slot* entry = back.o.slots[2]->sub->slots[0];
  EXPECT_EQ(entry->is_entry, 1);
  EXPECT_STREQ(entry->key, "k");
  EXPECT_EQ(back.o.slots[3]->blen, 3);
  // Every cut is refused and leaves nothing behind (the sanitizer run).
  for (u64 n = 0; n < full.size(); ++n) {
    value cut(&t.t, DPI_OBJ_SVR);
    EXPECT_EQ(dpi_comp_data_from_byte(full.data(), n, &cut.o), DPI_ERR_CONVERT) << n;
  }
  // Failing allocations at every step: -70017, nothing kept.
  for (i32 k = 1;; ++k) {
    value v(&t.t, DPI_OBJ_SVR);
    dpi_obj_alloc_fail_in(k);
    const i32 r = dpi_comp_data_from_byte(full.data(), full.size(), &v.o);
    dpi_obj_alloc_fail_in(0);
    if (r == DPI_SUCCESS) break;
    ASSERT_EQ(r, DPI_ERR_OUT_OF_MEMORY) << k;
  }
}

// The members by their own names: each container's writer writes what the
// dispatcher writes for its kind, from any position; its estimate is the
// dispatcher's; the reader's member of that kind reads the bytes back to
// a value that writes them again.  One field each way: a NULL BOOLEAN is
// 0, 2 and reads back as no slot.
TEST_F(ObjBytes, MembersByName) {
  using writer = i32 (*)(dpi_obj_wr*, const dpi_obj*);
  using reader = i32 (*)(dpi_obj_rd*, qz_rd*, dpi_obj*);
  using sizer = i32 (*)(const dpi_obj*, u64*, i32);
  tree rec(qzp::pt_record("R", {INT, VC20})), arr(qzp::pt_array("A", INT)), sa(qzp::pt_sarray("S", 3, INT)),
      cls(qzp::pt_class("C", {INT, BOOL}));
  const i32 five = 5, six = 6, yes = 1;
  value r(&rec.t, DPI_OBJ_APP), a(&arr.t, DPI_OBJ_APP), sv(&sa.t, DPI_OBJ_APP), c(&cls.t, DPI_OBJ_APP);
  r.set(0, DSQL_C_SLONG, &five, 4);
  r.set(1, DSQL_C_NCHAR, "ab", 2);
  a.set(0, DSQL_C_SLONG, &five, 4);
  a.null(1);
  a.set(2, DSQL_C_SLONG, &six, 4);
  sv.set(1, DSQL_C_SLONG, &six, 4);
  c.set(0, DSQL_C_SLONG, &five, 4);
  c.set(1, DSQL_C_SLONG, &yes, 4);
  const struct {
    value* v;
    writer put;
    sizer size;
    reader get;
  } rows[] = {
      {&r, dpi_record_to_byte, dpi_calc_record_to_byte_len, dpi_record_from_byte},
      {&a, dpi_array_to_byte, dpi_calc_array_to_byte_len, dpi_array_from_byte},
      {&sv, dpi_sarray_to_byte, dpi_calc_sarray_to_byte_len, dpi_sarray_from_byte},
      {&c, dpi_cls_to_byte, dpi_calc_cls_to_byte_len, dpi_cls_from_byte},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.v->o.type->type);
    const bytes want = write(row.v->o);
    ASSERT_EQ(rc, DPI_SUCCESS);
    bytes b(want.size() + 3, 0xEE);
    dpi_obj_wr w{b.data(), b.size(), 3, ctx, 0, nullptr};
    ASSERT_EQ(row.put(&w, &row.v->o), DPI_SUCCESS);
    dpi_obj_free(w.scratch);
    EXPECT_EQ(bytes(b.begin() + 3, b.begin() + static_cast<i64>(w.pos)), want);
    u64 n = 0;
    ASSERT_EQ(row.size(&row.v->o, &n, 0), DPI_SUCCESS);
    EXPECT_EQ(n, estimate(row.v->o));
    value back(row.v->o.type, DPI_OBJ_SVR);
    dpi_obj_rd rd{nullptr, 0, 0};
    qz_rd in = qz_rd_make(want.data(), want.size());
    ASSERT_EQ(row.get(&rd, &in, &back.o), DPI_SUCCESS);
    EXPECT_EQ(in.pos, want.data() + want.size());
    EXPECT_EQ(write(back.o), want);
    dpi_obj_rd_free(&rd);
  }
  // A static array of more elements than the type holds is refused.
  const bytes four = cat({le32(8 + 4 * 2), le32(4), {0, 0}, {0, 0}, {0, 0}, {0, 0}});
  value back(&sa.t, DPI_OBJ_SVR);
  dpi_obj_rd rd{nullptr, 0, 0};
  qz_rd in = qz_rd_make(four.data(), four.size());
  EXPECT_EQ(dpi_sarray_from_byte(&rd, &in, &back.o), DPI_ERR_CONVERT);
  // One field each way.
  const dpi_dtype* bt = dpi_get_obj_nth_fld_type(&cls.t, 1);
  bytes f(4, 0xEE);
  dpi_obj_wr w{f.data(), f.size(), 0, ctx, 0, nullptr};
  ASSERT_EQ(dpi_obj_fld_data_to_byte(&w, bt, &c.o, nullptr), DPI_SUCCESS);
  EXPECT_EQ(w.pos, 2u);
  EXPECT_EQ(bytes(f.begin(), f.begin() + 2), (bytes{0, 2}));
  dpi_obj_slot* got = reinterpret_cast<dpi_obj_slot*>(1);
  in = qz_rd_make(f.data(), 2);
  ASSERT_EQ(dpi_obj_fld_data_from_byte(&rd, &in, bt, &back.o, &got), DPI_SUCCESS);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(in.pos, f.data() + 2);
}

// Arrays of scalars: cells whose C value is the stored value are written
// without the converter and elements are read in one pass; the bytes must
// be what the converter and the field reader give one cell at a time.
TEST_F(ObjBytes, ArraysOfScalarsMatchTheCellByCellForms) {
  const i8 t8 = -128;
  const i16 t16 = -32768;
  const i32 t32 = 0x7FFFFFFF;
  const i64 t64 = INT64_MIN;
  const double td = -0.0;
  const struct {
    i32 code;
    i16 ctype;
    const void* v;
  } kinds[] = {{5, DSQL_C_STINYINT, &t8}, {6, DSQL_C_SSHORT, &t16}, {7, DSQL_C_SLONG, &t32},
               {8, DSQL_C_SBIGINT, &t64}, {11, DSQL_C_DOUBLE, &td}};
  const i32 small = 9;
  for (const auto& k : kinds) {
    tree arr(qzp::pt_array("A", qzp::pt_scalar(k.code, 8)));
    const dpi_dtype* et = &dpi_obj_of(&arr.t)->elem_type;
    value v(&arr.t, DPI_OBJ_APP);
    // Direct cells around a NULL, text, a narrower C type and a cell
    // without data (the converter's refusal, not a crash).
    v.set(0, k.ctype, k.v, 8);
    v.null(1);
    v.set(2, DSQL_C_NCHAR, "12", 2);
    v.set(3, DSQL_C_SLONG, &small, 4);
    v.set(4, k.ctype, k.v, -1);
    bytes want = cat({le32(0), le32(5), le32(0), le32(0), le32(0)});
    for (i32 i = 0; i < 5; ++i) {
      const dpi_obj_slot* s = v.o.slots[i];
      if (s == nullptr) {
        want.insert(want.end(), {0, 0});
        continue;
      }
      u8 cell[64];
      u64 n = 0, u1 = 0, u2 = 0;
      ASSERT_EQ(dpi_ctype2dtype(s->data, s->len, static_cast<dpi_ctype>(s->ctype), cell, sizeof cell, et, ctx, &n,
                                &u1, &u2),
                DPI_SUCCESS)
          << k.code << " " << i;
      want.insert(want.end(), {0, 1, static_cast<u8>(n), 0});
      want.insert(want.end(), cell, cell + n);
    }
    const bytes total = le32(static_cast<u32>(want.size()));
    std::copy(total.begin(), total.end(), want.begin());
    EXPECT_EQ(write(v.o), want) << k.code;
    EXPECT_EQ(rc, DPI_SUCCESS);
    for (u64 cap = 0; cap < want.size(); ++cap) {
      write(v.o, cap);
      EXPECT_EQ(rc, DPI_WARN_BUF_NOT_ENOUGH) << k.code << " " << cap;
    }
    v.set(1, k.ctype, nullptr, 8);  // no data: the converter's answer
    write(v.o);
    EXPECT_EQ(rc, DPI_ERR_INVALID_STR_LEN) << k.code;
  }

  // Read: short and long values (one past a batch of blocks), NULLs and
  // empty ones, each slot with its own bytes.
  tree vc(qzp::pt_array("V", qzp::pt_scalar(2, 32767)));
  std::vector<std::string> vals;
  for (int i = 0; i < 700; ++i) vals.push_back(std::string(static_cast<size_t>(i % 13), static_cast<char>('a' + i % 26)));
  vals[5] = std::string(30000, 'L');
  vals[6] = "\x01";  // NULL marker below
  bytes form = cat({le32(0), le32(static_cast<u32>(vals.size())), le32(0), le32(0), le32(0)});
  for (size_t i = 0; i < vals.size(); ++i) {
    if (i == 6) {
      form.insert(form.end(), {0, 0});
      continue;
    }
    form.insert(form.end(), {0, 1, static_cast<u8>(vals[i].size()), static_cast<u8>(vals[i].size() >> 8)});
    form.insert(form.end(), vals[i].begin(), vals[i].end());
  }
  const bytes total = le32(static_cast<u32>(form.size()));
  std::copy(total.begin(), total.end(), form.begin());
  value back(&vc.t, DPI_OBJ_SVR);
  ASSERT_EQ(dpi_comp_data_from_byte(form.data(), form.size(), &back.o), DPI_SUCCESS);
  ASSERT_EQ(back.o.slot_count, 700);
  for (size_t i = 0; i < vals.size(); ++i) {
    const dpi_obj_slot* s = back.o.slots[i];
    if (i == 6) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->bytes), static_cast<size_t>(s->blen)), vals[i]) << i;
    EXPECT_EQ(s->is_entry, 0);  // a short slot: no fields past blen to look at
  }
  EXPECT_EQ(write(back.o), form);
  // The container's total cut inside the elements: refused at the element
  // that passes it.
  for (u32 cut : {20u, 21u, 23u, 24u, 25u, 100u, 30000u, static_cast<u32>(form.size()) - 1}) {
    bytes b(form.begin(), form.begin() + cut);
    const bytes t = le32(cut);
    std::copy(t.begin(), t.end(), b.begin());
    value c(&vc.t, DPI_OBJ_SVR);
    EXPECT_EQ(dpi_comp_data_from_byte(b.data(), b.size(), &c.o), DPI_ERR_CONVERT) << cut;
  }
  for (i32 k = 1;; ++k) {
    value c(&vc.t, DPI_OBJ_SVR);
    dpi_obj_alloc_fail_in(k);
    const i32 r = dpi_comp_data_from_byte(form.data(), form.size(), &c.o);
    dpi_obj_alloc_fail_in(0);
    if (r == DPI_SUCCESS) break;
    ASSERT_EQ(r, DPI_ERR_OUT_OF_MEMORY) << k;
  }
}

// Arrays of fixed-width types are read on a path of their own for fields of
// the type's usual width; fields of any other form (NULL, other lengths, a
// non-zero first byte), batch ends and cut inputs must come out as the
// general reader makes them.  An emptied array refilled with a shorter
// value shows only the new elements.
TEST_F(ObjBytes, FixedWidthElementsReadLikeAnyOther) {
  struct kind {
    i32 code;
    u32 width;
  };
  for (const kind k : {kind{7, 4}, kind{8, 8}, kind{11, 8}, kind{6, 2}, kind{5, 1}}) {
    tree arr(qzp::pt_array("A", qzp::pt_scalar(k.code, k.width)));
    std::vector<bytes> vals;  // element i's value, none for a NULL
    std::vector<bool> null;
    bytes form = cat({le32(0), le32(600), le32(0), le32(0), le32(0)});
    for (u32 i = 0; i < 600; ++i) {
      u32 len = k.width;
      if (i % 97 == 3) len = 0;
      if (i % 89 == 5) len = k.width + 3;
      if (i % 83 == 7) len = k.width > 1 ? k.width - 1 : 2;
      bytes v(len);
      for (u32 j = 0; j < len; ++j) v[j] = static_cast<u8>(i * 7 + j);
      const u8 first = i % 71 == 9 ? 5 : 0;
      if (i % 50 == 11) {
        form.insert(form.end(), {first, 0});
      } else {
        form.insert(form.end(), {first, 1, static_cast<u8>(len), 0});
        form.insert(form.end(), v.begin(), v.end());
      }
      vals.push_back(v);
      null.push_back(i % 50 == 11);
    }
    const bytes total = le32(static_cast<u32>(form.size()));
    std::copy(total.begin(), total.end(), form.begin());
    value back(&arr.t, DPI_OBJ_SVR);
    ASSERT_EQ(dpi_comp_data_from_byte(form.data(), form.size(), &back.o), DPI_SUCCESS) << k.code;
    ASSERT_EQ(back.o.slot_count, 600);
    bytes again = cat({total, le32(600), le32(0), le32(0), le32(0)});
    for (u32 i = 0; i < 600; ++i) {
      const dpi_obj_slot* s = back.o.slots[i];
      if (null[i]) {
        EXPECT_EQ(s, nullptr) << k.code << " " << i;
        again.insert(again.end(), {0, 0});
        continue;
      }
      ASSERT_NE(s, nullptr) << k.code << " " << i;
      EXPECT_EQ(bytes(s->bytes, s->bytes + s->blen), vals[i]) << k.code << " " << i;
      again.insert(again.end(), {0, 1, static_cast<u8>(vals[i].size()), 0});
      again.insert(again.end(), vals[i].begin(), vals[i].end());
    }
    EXPECT_EQ(write(back.o), again) << k.code;  // first bytes go back as 0

    // Refilled with three elements.
    const bytes three = cat({le32(20 + 3 * (4 + k.width) - k.width - 2), le32(3), le32(0), le32(0), le32(0), {0, 1, static_cast<u8>(k.width), 0},
                             bytes(k.width, 0x11), {0, 0}, {0, 1, static_cast<u8>(k.width), 0}, bytes(k.width, 0x22)});
    ASSERT_EQ(three.size(), 20 + 2 * (4 + k.width) + 2);
    dpi_clear_obj_val(&back.o);
    back.o.state = DPI_OBJ_SVR;
    ASSERT_EQ(dpi_comp_data_from_byte(three.data(), three.size(), &back.o), DPI_SUCCESS) << k.code;
    EXPECT_EQ(back.o.slot_count, 3);
    EXPECT_EQ(write(back.o), three) << k.code;

    // Every cut of the three-element value, the total saying so, is refused.
    for (u32 cut = 20; cut < three.size(); ++cut) {
      bytes b(three.begin(), three.begin() + cut);
      const bytes t = le32(cut);
      std::copy(t.begin(), t.end(), b.begin());
      value c(&arr.t, DPI_OBJ_SVR);
      EXPECT_EQ(dpi_comp_data_from_byte(b.data(), b.size(), &c.o), DPI_ERR_CONVERT) << k.code << " " << cut;
    }
  }
}

// Application cells: a slot set NULL and set again reuses its memory (an
// application toggling a cell does not grow the object), and an array built
// element by element keeps every cell.
TEST_F(ObjBytes, CellsSetAgainReuseTheirSlots) {
  tree arr(qzp::pt_array("A", INT));
  value v(&arr.t, DPI_OBJ_APP);
  std::vector<i32> cells(5000);
  for (i32 i = 0; i < 5000; ++i) {
    cells[static_cast<size_t>(i)] = i * 3 - 7;
    v.set(i, DSQL_C_SLONG, &cells[static_cast<size_t>(i)], 4);
  }
  auto block_bytes = [&] {
    u64 n = 0;
    for (const dpi_obj_chunk* c = v.o.arena; c != nullptr; c = c->next) n += c->cap;
    return n;
  };
  const u64 before = block_bytes();
  for (i32 round = 0; round < 20000; ++round) {
    const i32 i = (round * 7) % 5000;
    ASSERT_EQ(dpi_obj_set_cell(&v.o, i, DSQL_C_SLONG, nullptr, -1), DPI_SUCCESS);
    EXPECT_EQ(v.o.slots[i], nullptr);
    ASSERT_EQ(dpi_obj_set_cell(&v.o, i, DSQL_C_SLONG, &cells[static_cast<size_t>(i)], 4), DPI_SUCCESS);
  }
  EXPECT_EQ(block_bytes(), before);
  bytes want = cat({le32(20 + 5000 * 8), le32(5000), le32(0), le32(0), le32(0)});
  for (i32 c : cells) want = cat({want, {0, 1, 4, 0}, le32(static_cast<u32>(c))});
  EXPECT_EQ(write(v.o, want.size()), want);
}

TEST_F(ObjBytes, SharedInstancesAndRefusals) {
  // A record of two POINT attributes, the second a reference to the first
  // (instance 0).
  const ptype point = qzp::pt_class("QZ_POINT", {INT, INT});
  tree t(qzp::pt_record("R", {point, point}));
  const bytes pt = cat({{0}, le32(5 + 16), {0, 1, 4, 0}, le32(3), {0, 1, 4, 0}, le32(4)});
  const bytes ref0 = cat({{1}, le32(0)});
  auto rec = [](const bytes& a, const bytes& b) {
    return cat({le32(static_cast<u32>(4 + 4 + a.size() + b.size())), {0, 1}, a, {0, 1}, b});
  };
  {
    value v(&t.t, DPI_OBJ_SVR);
    const bytes b = rec(pt, ref0);
    ASSERT_EQ(dpi_comp_data_from_byte(b.data(), b.size(), &v.o), DPI_SUCCESS);
    const dpi_obj* first = v.o.slots[0]->sub;
    const dpi_obj* second = v.o.slots[1]->sub;
    EXPECT_EQ(second->shared, 1);
    EXPECT_EQ(second->slots[0], first->slots[0]);
    EXPECT_EQ(second->slots[1], first->slots[1]);
    // Written back, the reference becomes a fresh copy of the instance.
    EXPECT_EQ(write(v.o), rec(pt, pt));
  }
  tree other(qzp::pt_record("R", {point, qzp::pt_class("LINE", {INT})}));
  const bytes line_ref = ref0;
  struct row {
    const dpi_dtype* t;
    bytes b;
    i32 rc;
  } rows[] = {
      {&t.t, rec(pt, cat({{1}, le32(1)})), DPI_ERR_CONVERT},       // not yet met
      {&t.t, rec(pt, cat({{1}, le32(-5)})), DPI_ERR_CONVERT},
      {&other.t, rec(pt, line_ref), DPI_ERR_CONVERT},              // another shape
      {&t.t, rec(pt, cat({{0}, le32(4), {0, 0}})), DPI_ERR_CONVERT},  // total below the head
      {&t.t, rec(pt, cat({{0}, le32(900), {0, 0}})), DPI_ERR_CONVERT},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    value v(rows[i].t, DPI_OBJ_SVR);
    EXPECT_EQ(dpi_comp_data_from_byte(rows[i].b.data(), rows[i].b.size(), &v.o), rows[i].rc) << i;
  }
  // Class kinds 6 to 8 are refused; 5 is read.
  for (i32 kind : {5, 6, 7, 8}) {
    tree k(qzp::pt_class("K", {INT}, kind));
    value v(&k.t, DPI_OBJ_SVR);
    const bytes b = cat({{0}, le32(7), {0, 0}});
    EXPECT_EQ(dpi_comp_data_from_byte(b.data(), b.size(), &v.o), kind == 5 ? DPI_SUCCESS : DPI_ERR_INVALID_DTYPE);
  }
  // Static arrays: up to elem_count elements, the rest NULL; one more refused.
  tree sa(qzp::pt_sarray("S", 2, INT));
  for (u32 count : {0u, 1u, 2u, 3u}) {
    bytes b = cat({le32(8 + 2 * count), le32(count)});
    for (u32 i = 0; i < count; ++i) b.insert(b.end(), {0, 0});
    value v(&sa.t, DPI_OBJ_SVR);
    EXPECT_EQ(dpi_comp_data_from_byte(b.data(), b.size(), &v.o), count <= 2 ? DPI_SUCCESS : DPI_ERR_CONVERT);
    EXPECT_EQ(v.o.slot_count, 2);
  }
  // An array claiming more elements than its bytes can hold.
  tree arr(qzp::pt_array("A", INT));
  const bytes huge = cat({le32(20), le32(0x7FFFFFFF), le32(0), le32(0), le32(0)});
  value v(&arr.t, DPI_OBJ_SVR);
  EXPECT_EQ(dpi_comp_data_from_byte(huge.data(), huge.size(), &v.o), DPI_ERR_CONVERT);
}

TEST(ObjBlob, ValidClassDataCheck) {
  tree t(qzp::pt_class("PT", {INT, VC20}));
  const u32 n = dpi_calc_type_desc_len(&t.t);
  bytes sig(n);
  dpi_get_type_desc(&t.t, sig.data());
  const bytes value = {0, 7, 0, 0, 0};
  auto blob = [&](i32 magic, const bytes& s, const bytes& v) { return cat({le32(static_cast<u32>(magic)), le32(static_cast<u32>(s.size())), s, v}); };
  bytes other_len = sig;
  other_len[9] = 21;  // the VARCHAR's length word
  struct row {
    bytes b;
    i32 want;
  } rows[] = {
      {blob(DPI_OBJ_BLOB_MAGIC, sig, value), 1},
      {blob(DPI_OBJ_BLOB_MAGIC, other_len, value), 2},
      {blob(DPI_OBJ_BLOB_MAGIC, bytes(sig.begin(), sig.end() - 1), value), 2},
      {blob(DPI_OBJ_BLOB_MAGIC, sig, {}), 0},  // exactly n + 8 bytes
      {blob(DPI_OBJ_BLOB_MAGIC + 1, sig, value), 0},
      {bytes{1, 2, 3}, 0},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    u8* s = nullptr;
    u32 len = 0;
    EXPECT_EQ(dpi_is_valid_cls_data(rows[i].b.data(), rows[i].b.size(), &t.t, &s, &len), rows[i].want) << i;
    ASSERT_EQ(len, n);
    EXPECT_EQ(bytes(s, s + len), sig);
    if (rows[i].want == 1)
      EXPECT_EQ(s, rows[i].b.data() + 8);
    else
      dpi_obj_free(s);
  }
}

// ---- the object members of the conversions --------------------------------

namespace {

struct ObjConv : ObjBytes {
  u64 dst_len = 0, u1 = 0, u2 = 0;
  i32 c2d(decltype(&dpi_ccls2dcls) fn, const dpi_obj* o, bytes& dst, const dpi_dtype* col) {
    return fn(&o, 8, dst.data(), dst.size(), col, ctx, &dst_len, &u1, &u2);
  }
};

}  // namespace

TEST_F(ObjConv, ObjectHandlesIntoColumns) {
  tree pt(qzp::pt_class("PT", {INT, INT}));
  tree other(qzp::pt_class("LINE", {INT}));
  const i32 three = 3;
  value v(&pt.t, DPI_OBJ_APP);
  v.set(0, DSQL_C_SLONG, &three, 4);
  v.null(1);
  const bytes form = write(v.o);
  bytes dst(4096);
  ASSERT_EQ(c2d(dpi_ccls2dcls, &v.o, dst, &pt.t), DPI_SUCCESS);
  EXPECT_EQ(bytes(dst.begin(), dst.begin() + static_cast<long>(dst_len)), form);
  // Another shape, a server value, a sub-object, not a handle: -70001.
  EXPECT_EQ(c2d(dpi_ccls2dcls, &v.o, dst, &other.t), DPI_ERR_INVALID_DATA_BUF);
  value svr(&pt.t, DPI_OBJ_SVR);
  EXPECT_EQ(c2d(dpi_ccls2dcls, &svr.o, dst, &pt.t), DPI_ERR_INVALID_DATA_BUF);
  EXPECT_EQ(c2d(dpi_ccls2dcls, reinterpret_cast<const dpi_obj*>(&three), dst, &pt.t), DPI_ERR_INVALID_DATA_BUF);
  v.o.is_sub = 1;
  EXPECT_EQ(c2d(dpi_ccls2dcls, &v.o, dst, &pt.t), DPI_ERR_INVALID_DATA_BUF);
  v.o.is_sub = 0;
  // An empty object is written into CLASS; the size estimate plus 1,024
  // bytes of slack decides the room (70002 with the length needed).
  value empty(&pt.t, DPI_OBJ_EMPTY);
  EXPECT_EQ(c2d(dpi_ccls2dcls, &empty.o, dst, &pt.t), DPI_SUCCESS);
  EXPECT_EQ(dst_len, 9u);
  tree big(qzp::pt_array("A", qzp::pt_scalar(2, 8000)));
  std::string text(4990, 'x');
  value b(&big.t, DPI_OBJ_APP);
  b.set(0, DSQL_C_NCHAR, text.data(), static_cast<i64>(text.size()));  // estimate 20 + 4 + 4,990 = 5,014
  bytes small(5014 + 1023), fits(5014 + 1024);
  EXPECT_EQ(c2d(dpi_ccls2dcls, &b.o, small, &big.t), DPI_WARN_BUF_NOT_ENOUGH);
  EXPECT_EQ(ctx->obj_data_len, 5014 + 1024);
  EXPECT_EQ(c2d(dpi_ccls2dcls, &b.o, fits, &big.t), DPI_SUCCESS);
  EXPECT_EQ(dst_len, 5014u);
  // Static arrays, arrays and records: written straight, 70002 when short.
  tree rec(qzp::pt_record("R", {INT}));
  value r(&rec.t, DPI_OBJ_APP);
  r.set(0, DSQL_C_SLONG, &three, 4);
  bytes eight(8), twelve(12);
  EXPECT_EQ(c2d(dpi_crec2drec, &r.o, eight, &rec.t), DPI_WARN_BUF_NOT_ENOUGH);
  EXPECT_EQ(c2d(dpi_crec2drec, &r.o, twelve, &rec.t), DPI_SUCCESS);
  EXPECT_EQ(twelve, cat({le32(12), {0, 1, 4, 0}, le32(3)}));

  // A class stored as BLOB: magic, signature, value.
  dpi_dtype blob{};
  ASSERT_EQ(dpi_copy_dtype_with_new_desc(&blob, &pt.t), DPI_SUCCESS);
  blob.type = 12;
  blob.scale = 5;
  ASSERT_EQ(c2d(dpi_ccls2dblob, &v.o, dst, &blob), DPI_SUCCESS);
  bytes sig(dpi_calc_type_desc_len(&pt.t));
  dpi_get_type_desc(&pt.t, sig.data());
  const bytes blob_bytes = cat({le32(DPI_OBJ_BLOB_MAGIC), le32(static_cast<u32>(sig.size())), sig, form});
  EXPECT_EQ(bytes(dst.begin(), dst.begin() + static_cast<long>(dst_len)), blob_bytes);
  EXPECT_EQ(c2d(dpi_ccls2dblob, &empty.o, dst, &blob), DPI_ERR_INVALID_DATA_BUF);
  value line(&other.t, DPI_OBJ_APP);
  line.null(0);
  EXPECT_EQ(c2d(dpi_ccls2dblob, &line.o, dst, &blob), DPI_ERR_DTYPE_CNVT);
  bytes short_blob(blob_bytes.size() - 1);
  EXPECT_EQ(c2d(dpi_ccls2dblob, &v.o, short_blob, &blob), DPI_WARN_BUF_NOT_ENOUGH);

  // Class value blobs given as bytes: into CLASS the value after the
  // header; another signature only with the adjust flag and a fitting one.
  auto cbin = [&](decltype(&dpi_cbin2dcls) fn, const bytes& src, bytes& out, const dpi_dtype* col) {
    return fn(src.data(), static_cast<i64>(src.size()), out.data(), out.size(), col, ctx, &dst_len, &u1, &u2);
  };
  EXPECT_EQ(cbin(dpi_cbin2dcls, blob_bytes, dst, &pt.t), DPI_SUCCESS);
  EXPECT_EQ(bytes(dst.begin(), dst.begin() + static_cast<long>(dst_len)), form);
  bytes tiny(form.size() - 1);
  EXPECT_EQ(cbin(dpi_cbin2dcls, blob_bytes, tiny, &pt.t), DPI_WARN_BUF_NOT_ENOUGH);
  EXPECT_EQ(ctx->obj_data_len, static_cast<i32>(form.size()));
  tree pt9(qzp::pt_class("PT9", {qzp::pt_scalar(7, 9), INT}));  // same shape, another length word
  ctx->obj_adjust = 0;
  EXPECT_EQ(cbin(dpi_cbin2dcls, blob_bytes, dst, &pt9.t), DPI_ERR_CONVERT);
  EXPECT_EQ(cbin(dpi_cbin2dblob, blob_bytes, dst, &blob), DPI_SUCCESS);
  dpi_dtype blob9{};
  ASSERT_EQ(dpi_copy_dtype_with_new_desc(&blob9, &pt9.t), DPI_SUCCESS);
  blob9.type = 12;
  blob9.scale = 5;
  EXPECT_EQ(cbin(dpi_cbin2dblob, blob_bytes, dst, &blob9), DPI_ERR_CONVERT);
  ctx->obj_adjust = 1;  // the signature is walked against the column: INT(9) is not INT(4)
  EXPECT_EQ(cbin(dpi_cbin2dcls, blob_bytes, dst, &pt9.t), DPI_ERR_CONVERT);
  EXPECT_EQ(cbin(dpi_cbin2dcls, bytes(blob_bytes.begin(), blob_bytes.begin() + 8 + static_cast<long>(sig.size())), dst, &pt.t),
            DPI_ERR_CONVERT);
  dpi_free_type_desc(&blob);
  dpi_free_type_desc(&blob9);
}

TEST_F(ObjConv, ValuesIntoObjectHandles) {
  tree pt(qzp::pt_class("PT", {INT, INT}));
  tree other(qzp::pt_class("LINE", {INT}));
  const bytes form = cat({{0}, le32(21), {0, 1, 4, 0}, le32(3), {0, 1, 4, 0}, le32(4)});
  value v(&pt.t, DPI_OBJ_APP);
  const i32 keep = 11;
  v.set(0, DSQL_C_SLONG, &keep, 4);
  dpi_obj* h = &v.o;
  i32 used = 0;
  i64 written = 0, full = 0;
  ctx->svr_sel = 1;
  ASSERT_EQ(dpi_dcls2ccls(form.data(), static_cast<u32>(form.size()), &pt.t, &h, 8, ctx, &used, &written, &full),
            DPI_SUCCESS);
  EXPECT_EQ(v.o.state, DPI_OBJ_SVR);
  EXPECT_EQ(v.o.svr_sel, 1);
  EXPECT_EQ(written, 8);
  EXPECT_EQ(used, static_cast<i32>(form.size()));
  EXPECT_EQ(write(v.o), form);
  // A handle of another shape keeps its value; a bad value leaves the
  // handle empty.
  value l(&other.t, DPI_OBJ_APP);
  l.set(0, DSQL_C_SLONG, &keep, 4);
  dpi_obj* lh = &l.o;
  EXPECT_EQ(dpi_dcls2ccls(form.data(), static_cast<u32>(form.size()), &pt.t, &lh, 8, ctx, &used, &written, &full),
            DPI_ERR_INVALID_DATA_BUF);
  EXPECT_EQ(l.o.state, DPI_OBJ_APP);
  EXPECT_EQ(l.o.slots[0]->data, &keep);
  EXPECT_EQ(dpi_dcls2ccls(form.data(), static_cast<u32>(form.size() - 1), &pt.t, &h, 8, ctx, &used, &written, &full),
            DPI_ERR_CONVERT);
  EXPECT_EQ(v.o.state, DPI_OBJ_EMPTY);
  EXPECT_EQ(v.o.slots[0], nullptr);

  // As a class value blob: none without a buffer, -70018 one byte short.
  const u32 d = dpi_calc_type_desc_len(&pt.t);
  const i64 total = static_cast<i64>(form.size() + d + 8);
  EXPECT_EQ(dpi_dcls2cbin(form.data(), static_cast<u32>(form.size()), &pt.t, nullptr, 0, ctx, &used, &written, &full),
            DPI_WARN_STR_TRUNCATE);
  EXPECT_EQ(full, total);
  bytes out(static_cast<size_t>(total));
  EXPECT_EQ(dpi_dcls2cbin(form.data(), static_cast<u32>(form.size()), &pt.t, out.data(), total - 1, ctx, &used, &written, &full),
            DPI_ERR_BUF_NOT_ENOUGH);
  ASSERT_EQ(dpi_dcls2cbin(form.data(), static_cast<u32>(form.size()), &pt.t, out.data(), total, ctx, &used, &written, &full),
            DPI_SUCCESS);
  EXPECT_EQ(written, total);
  // ... which a BLOB column of the class gives back into a handle, and a
  // blob of another type does not.
  ASSERT_EQ(dpi_dblob2ccls(out.data(), static_cast<u32>(out.size()), &pt.t, &h, 8, ctx, &used, &written, &full),
            DPI_SUCCESS);
  EXPECT_EQ(write(v.o), form);
  EXPECT_EQ(dpi_dblob2ccls(out.data(), static_cast<u32>(out.size()), &pt.t, &lh, 8, ctx, &used, &written, &full),
            DPI_ERR_INVALID_DATA_BUF);
}

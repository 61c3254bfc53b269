// Object type trees: the describe form read into a tree, the parameter
// form and signature written from it (both checked against the test
// peer's own codec), shape comparison, the signature adjust check, field
// lookup, deep copy and release under failing allocations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dpi/conv/dpi_obj_type.h"
#include "dpi/wire/dpi_codes.h"
#include "peer_obj.h"
#include "qz/errcodes.h"

using qzp::ptype;
using bytes = std::vector<u8>;

namespace {

// A tree read from the peer's describe form; freed with the holder.
struct tree {
  // Zeroed at the start, so the destructor has a null obj_type to hand over when the read below
  // fails.
  dpi_dtype t{};
  // Kept rather than asserted, because some tests build a tree from a form that must be refused
  // and check this code themselves.
  i32 rc = 0;
  explicit tree(const ptype& p) {
    const bytes b = qzp::describe_form(p);
    u32 off = 0;
    rc = dpi_type_unpack(b.data(), static_cast<u32>(b.size()), &off, &t);
    if (rc == DPI_SUCCESS) {
      // A successful read must use up the whole form; a remainder would mean the reader and the
      // peer disagree on the layout.
      EXPECT_EQ(off, b.size());
    }
  }
  ~tree() { dpi_free_type_desc(&t); }
  tree(const tree&) = delete;
  tree& operator=(const tree&) = delete;
};

// Two passes: a null buffer of size 0 yields the length needed, then the real write must return
// the same length. The default level 9 lies above the level 2 from which a DEC of scale 129 goes
// out unchanged.
bytes packed(const dpi_dtype& t, u16 level = 9) {
  bytes out(dpi_type_pack_to(level, &t, nullptr, 0));
  EXPECT_EQ(dpi_type_pack_to(level, &t, out.data(), static_cast<u32>(out.size())), out.size());
  return out;
}

// The writer is given no buffer size, so the length computed first is its only bound; the two
// functions must agree to the byte.
bytes signature(const dpi_dtype& t) {
  bytes out(dpi_calc_type_desc_len(&t));
  EXPECT_EQ(dpi_get_type_desc(&t, out.data()), out.size());
  return out;
}

// What the parameter form keeps of a type: no schema id, no class
// attributes, no key kind, it_w4 or key of an index table.
ptype sent(ptype p) {
  p.schema_id = -1;
  // Code 119 covers both classes and index tables. Neither carries its children in the parameter
  // form, which is why the kids go for both.
  if (p.code == 119) {
    p.kids.clear();
    p.key_kind = 0;
    p.it_w4 = 0;
  }
  // The same losses apply at every depth, for example to a class held in a record.
  for (ptype& k : p.kids) k = sent(k);
  return p;
}

// Compares only what the parameter form can carry: schema_id, key_kind and it_w4 are left out.
void expect_same_tree(const ptype& a, const ptype& b) {
  EXPECT_EQ(a.code, b.code);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.prec, b.prec);
  EXPECT_EQ(a.scale, b.scale);
  EXPECT_EQ(a.cls_kind, b.cls_kind);
  EXPECT_EQ(a.cls_word, b.cls_word);
  EXPECT_EQ(a.it_w1, b.it_w1);
  EXPECT_EQ(a.it_w2, b.it_w2);
  EXPECT_EQ(a.it_w3, b.it_w3);
  EXPECT_EQ(a.elem_count, b.elem_count);
  // The fatal check leaves this call before the loop could index past the shorter list. It does
  // not end the calling test, which goes on to its next check.
  ASSERT_EQ(a.kids.size(), b.kids.size()) << a.name;
  for (size_t i = 0; i < a.kids.size(); ++i) expect_same_tree(a.kids[i], b.kids[i]);
}

// The arguments are type code and precision, with an optional scale third: code 7 of length 4
// here, code 2 of length 10 and 20 below.
const ptype INT = qzp::pt_scalar(7, 4);
const ptype VC10 = qzp::pt_scalar(2, 10);
const ptype VC20 = qzp::pt_scalar(2, 20);

// One of every kind, nested.
std::vector<ptype> all_kinds() {
  // Besides one plain case per kind, the list has an index table with a key and one without, a
  // class that nests array, record and static array, and an unnamed record with no fields.
  return {
      INT,
      qzp::pt_scalar(9, 38, 129),
      qzp::pt_array("QZ_INTARR", INT),
      qzp::pt_sarray("SA", 10, VC20),
      qzp::pt_record("QZ_REC2", {INT, VC20}),
      qzp::pt_class("QZ_POINT", {INT, INT}),
      qzp::pt_indtab("QZ_MAP", 3, &VC10, INT, 77),
      qzp::pt_indtab("BYPOS", 1, nullptr, qzp::pt_record("R", {INT}), 5),
      qzp::pt_class("DEEP", {qzp::pt_array("A", qzp::pt_record("R", {qzp::pt_sarray("S", 2, INT), VC10})),
                             qzp::pt_scalar(12, 0, 0), qzp::pt_scalar(2, 512, 6)}),
      qzp::pt_record("", {}),
  };
}

}  // namespace

// The path is describe form, tree, parameter form, then the peer's reader. An error that packing
// and unpacking shared would still show, because the peer's codec stands at both ends.
TEST(ObjType, PeerFormsRoundTripEveryKind) {
  for (const ptype& p : all_kinds()) {
    // The unnamed entries are traced by their type code instead.
    SCOPED_TRACE(p.name.empty() ? std::to_string(p.code) : p.name);
    tree t(p);
    ASSERT_EQ(t.rc, DPI_SUCCESS);
    const bytes form = packed(t.t);
    qzp::reader r(form);
    bool ok = true;
    const ptype back = qzp::read_param_form(r, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.at, form.size());
    expect_same_tree(back, sent(p));
    EXPECT_EQ(signature(t.t), qzp::signature_of(p));
  }
}

// Sizes are written as sums of name length, fixed part and children. The array "AB" packs to 2 +
// 18 + 12 = 32 bytes, while its signature is 2 + 6 = 8, as signatures carry no names. The class
// packs to 2 + 14 without its fields, yet its signature counts them: 5 + 12.
TEST(ObjType, PackedSizesAndGoldens) {
  struct row {
    ptype p;
    size_t packed, sig;
  } rows[] = {
      {INT, 12, 6},
      {qzp::pt_array("AB", INT), 2 + 18 + 12, 2 + 6},
      {qzp::pt_sarray("ABC", 4, INT), 3 + 18 + 12, 6 + 6},
      {qzp::pt_record("R", {INT, INT}), 1 + 16 + 24, 16},
      {qzp::pt_class("PT", {INT, INT}), 2 + 14, 5 + 12},
      {qzp::pt_indtab("MAP", 3, &VC10, INT), 3 + 24, 9 + 6 + 6},
      {qzp::pt_indtab("POS", 2, nullptr, INT), 3 + 24, 9 + 6},
  };
  for (const row& c : rows) {
    tree t(c.p);
    ASSERT_EQ(t.rc, DPI_SUCCESS);
    EXPECT_EQ(packed(t.t).size(), c.packed) << c.p.name;
    EXPECT_EQ(dpi_calc_type_desc_len(&t.t), c.sig) << c.p.name;
  }
  tree rec(qzp::pt_record("R", {INT, INT}));
  // Words are stored low byte first: code 121, field count 2, then 7, 4, 0 for each INT, so 4 + 2
  // * 6 = 16 bytes.
  const bytes want = {121, 0, 2, 0, 7, 0, 4, 0, 0, 0, 7, 0, 4, 0, 0, 0};
  EXPECT_EQ(signature(rec.t), want);
}

TEST(ObjType, DecScale129AndDeclaredLengths) {
  tree dec(qzp::pt_record("R", {qzp::pt_scalar(9, 38, 129), qzp::pt_scalar(9, 10, 2)}));
  ASSERT_EQ(dec.rc, DPI_SUCCESS);
  // Below level 2 a DEC with scale 129 is written as precision 20, scale 0; from level 2 on it
  // keeps 38 and 129.
  for (u16 level : {u16{1}, u16{2}}) {
    const bytes f = packed(dec.t, level);
    qzp::reader r(f);
    bool ok = true;
    const ptype back = qzp::read_param_form(r, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(back.kids[0].prec, level < 2 ? 20 : 38);
    EXPECT_EQ(back.kids[0].scale, level < 2 ? 0 : 129);
    EXPECT_EQ(back.kids[1].prec, 10);  // other DECs unchanged
    EXPECT_EQ(back.kids[1].scale, 2);
  }
  tree c(qzp::pt_class("C", {qzp::pt_scalar(2, 512, 6), qzp::pt_scalar(2, 50), qzp::pt_scalar(0, 8), INT}));
  ASSERT_EQ(c.rc, DPI_SUCCESS);
  // The declared length follows the precision for character types (50 and 8), but is 0 for the one
  // with scale 6, despite its precision of 512, and 0 for INT.
  const i32 want[] = {0, 50, 8, 0};
  for (i32 i = 0; i < 4; ++i) EXPECT_EQ(dpi_get_obj_nth_fld_type(&c.t, i)->char_len, want[i]) << i;
  // The signature's length word of a character type with scale 7 is its
  // declared length.
  tree v(qzp::pt_record("R", {qzp::pt_scalar(2, 200, 7)}));
  dpi_get_obj_nth_fld_type(&v.t, 0);
  auto* f = const_cast<dpi_dtype*>(dpi_get_obj_nth_fld_type(&v.t, 0));
  // The precision stays 200, so a signature equal to that of a length 50 field proves that the
  // length word comes from char_len. The look-up returns a pointer to const into the tree, hence
  // the cast above.
  f->char_len = 50;
  EXPECT_EQ(signature(v.t), qzp::signature_of(qzp::pt_record("R", {qzp::pt_scalar(2, 50, 7)})));
}

// Classes and records look the index up and give null outside 0 to count - 1. Arrays and index
// tables have one element type and return it whatever the index, so 99 works. A scalar is its own
// field 0 and has no other.
TEST(ObjType, NthField) {
  tree cls(qzp::pt_class("C3", {INT, VC10, VC20}));
  tree arr(qzp::pt_array("A", VC10));
  tree map(qzp::pt_indtab("M", 3, &VC10, INT));
  tree rec(qzp::pt_record("R", {INT, VC20}));
  tree sc(INT);
  EXPECT_EQ(dpi_get_obj_nth_fld_type(&cls.t, 1)->prec, 10);
  EXPECT_EQ(dpi_get_obj_nth_fld_type(&cls.t, 2)->prec, 20);
  EXPECT_EQ(dpi_get_obj_nth_fld_type(&cls.t, 3), nullptr);
  EXPECT_EQ(dpi_get_obj_nth_fld_type(&cls.t, 5), nullptr);
  EXPECT_EQ(dpi_get_obj_nth_fld_type(&arr.t, 0)->prec, 10);
  EXPECT_EQ(dpi_get_obj_nth_fld_type(&arr.t, 99)->prec, 10);
  // Type 7 is the element; the key would have been type 2.
  EXPECT_EQ(dpi_get_obj_nth_fld_type(&map.t, 7)->type, 7);
  EXPECT_EQ(dpi_get_obj_nth_fld_type(&rec.t, 1)->prec, 20);
  EXPECT_EQ(dpi_get_obj_nth_fld_type(&rec.t, 2), nullptr);
  EXPECT_EQ(dpi_get_obj_nth_fld_type(&rec.t, -1), nullptr);
  EXPECT_EQ(dpi_get_obj_nth_fld_type(&sc.t, 0), &sc.t);
  EXPECT_EQ(dpi_get_obj_nth_fld_type(&sc.t, 1), nullptr);
}

// Names, precision, scale, it_w4 and the key's type do not count: a map keyed by VC10 equals one
// keyed by INT. Field order and number, element types, the length of a static array and the kind
// of collection do.
TEST(ObjType, ShapeEquality) {
  const ptype big = qzp::pt_scalar(7, 9, 3);
  struct row {
    ptype a, b;
    i32 same;
  } rows[] = {
      {qzp::pt_record("R1", {INT, VC10}), qzp::pt_record("OTHER", {big, VC20}), 1},
      {qzp::pt_class("C1", {INT, VC10}), qzp::pt_class("C2", {big, VC20}), 1},
      {qzp::pt_record("R", {INT, VC10}), qzp::pt_record("R", {VC10, INT}), 0},
      {qzp::pt_record("R", {INT}), qzp::pt_record("R", {INT, INT}), 0},
      {qzp::pt_class("C", {INT}), qzp::pt_class("C", {INT}, 2), 0},
      {qzp::pt_sarray("S", 3, INT), qzp::pt_sarray("S", 4, INT), 0},
      {qzp::pt_sarray("S", 3, INT), qzp::pt_sarray("T", 3, big), 1},
      {qzp::pt_array("A", INT), qzp::pt_array("A", VC10), 0},
      {qzp::pt_array("A", INT), qzp::pt_sarray("A", 0, INT), 0},
      {qzp::pt_indtab("M", 3, &VC10, INT), qzp::pt_indtab("N", 3, &INT, big, 9), 1},
      {qzp::pt_indtab("M", 3, &VC10, INT), qzp::pt_indtab("M", 1, nullptr, INT), 0},
      {qzp::pt_indtab("M", 1, nullptr, INT), qzp::pt_indtab("M", 1, nullptr, VC10), 0},
      {qzp::pt_indtab("M", 1, nullptr, INT), qzp::pt_class("M", {INT}), 0},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    tree a(rows[i].a), b(rows[i].b);
    EXPECT_EQ(dpi_type_is_same(&a.t, &b.t), rows[i].same) << i;
    // Equality must not depend on the order of the arguments.
    EXPECT_EQ(dpi_type_is_same(&b.t, &a.t), rows[i].same) << i;
  }
  // A class stored as BLOB equals its CLASS, not a plain BLOB.
  tree cls(qzp::pt_class("PT", {INT, INT}));
  dpi_dtype blob{};
  // The copy owns its nodes, so type and scale can be changed here without touching cls, and both
  // can be released.
  ASSERT_EQ(dpi_copy_dtype_with_new_desc(&blob, &cls.t), DPI_SUCCESS);
  blob.type = 12;
  blob.scale = 5;
  // Same code 12, but no obj_type behind it: that pointer is what tells a stored class from an
  // ordinary BLOB.
  const dpi_dtype plain{12, 0, 0, nullptr, 0};
  EXPECT_EQ(dpi_type_is_same(&blob, &cls.t), 1);
  EXPECT_EQ(dpi_type_is_same(&cls.t, &blob), 1);
  EXPECT_EQ(dpi_type_is_same(&blob, &plain), 0);
  EXPECT_EQ(signature(blob), signature(cls.t));
  // No holder owns this copy. The release must go by obj_type, since the type code now says BLOB,
  // and must clear the pointer.
  dpi_free_type_desc(&blob);
  EXPECT_EQ(blob.obj_type, nullptr);
}

TEST(ObjType, AdjustCheck) {
  auto sig = [](std::initializer_list<u16> w) {
    bytes b;
    // Each word goes low byte first, as in a real signature: 120 becomes 120, 0.
    for (u16 v : w) b.push_back(static_cast<u8>(v)), b.push_back(static_cast<u8>(v >> 8));
    return b;
  };
  // For a VARCHAR the scale picks the rule. Scale 7 wants code 2 and the exact length; scale 8
  // wants code 0 or 1. Scale 0 wants a multiple of the length: 30 * 4 = 120 when cp is 1, 30 * 2 =
  // 60 when cp is 10. At the top the expected length is 32767 itself: 8191 takes 32767, not 32764,
  // while 8190 still takes 8190 * 4 = 32760.
  struct row {
    ptype type;
    bytes sig;
    i32 cp, want;
  } rows[] = {
      {qzp::pt_scalar(2, 30, 7), sig({2, 30, 0}), 1, 1},
      {qzp::pt_scalar(2, 30, 7), sig({1, 30, 0}), 1, 0},
      {qzp::pt_scalar(2, 30, 7), sig({2, 31, 0}), 1, 0},
      {qzp::pt_scalar(2, 30, 8), sig({0, 30, 0}), 1, 1},
      {qzp::pt_scalar(2, 30, 8), sig({1, 30, 0}), 1, 1},
      {qzp::pt_scalar(2, 30, 8), sig({2, 30, 0}), 1, 0},
      {qzp::pt_scalar(2, 30, 0), sig({2, 120, 0}), 1, 1},
      {qzp::pt_scalar(2, 30, 0), sig({19, 120, 0}), 1, 1},  // code not checked
      {qzp::pt_scalar(2, 30, 0), sig({2, 60, 0}), 1, 0},
      {qzp::pt_scalar(2, 30, 0), sig({2, 60, 0}), 10, 1},
      {qzp::pt_scalar(2, 30, 0), sig({2, 120, 1}), 1, 0},
      {qzp::pt_scalar(2, 8191, 0), sig({2, 32767, 0}), 1, 1},
      {qzp::pt_scalar(2, 8190, 0), sig({2, 32760, 0}), 1, 1},
      {qzp::pt_scalar(2, 16383, 0), sig({2, 32767, 0}), 10, 1},
      {qzp::pt_scalar(2, 16382, 0), sig({2, 32764, 0}), 10, 1},
      {INT, sig({7, 4, 0}), 1, 1},
      {INT, sig({8, 4, 0}), 1, 0},
      {INT, sig({7, 4}), 1, 0},  // ends early
      {qzp::pt_scalar(12, 0, 0), sig({12, 0, 0}), 1, 1},
      {qzp::pt_scalar(12, 0, 0), sig({12, 1, 0}), 1, 0},
      {qzp::pt_record("R", {INT, qzp::pt_scalar(2, 10, 7)}), sig({121, 2, 7, 4, 0, 2, 10, 0}), 1, 1},
      {qzp::pt_record("R", {INT}), sig({121, 2, 7, 4, 0}), 1, 0},
      {qzp::pt_array("A", INT), sig({117, 7, 4, 0}), 1, 1},
      {qzp::pt_array("A", INT), sig({122, 7, 4, 0}), 1, 0},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    tree t(rows[i].type);
    ASSERT_EQ(t.rc, DPI_SUCCESS);
    EXPECT_EQ(dpi_can_adjust_obj_data(rows[i].sig.data(), static_cast<u32>(rows[i].sig.size()), &t.t, rows[i].cp),
              rows[i].want)
        << i;
  }
  // A composite signature without VARCHARs (whose rules take the foreign
  // length and scale words) is accepted by its own tree, refused when cut
  // or when a count or table word differs.
  const ptype vc7 = qzp::pt_scalar(9, 10, 2);
  const std::vector<ptype> own = {
      qzp::pt_sarray("SA", 10, vc7), qzp::pt_record("R", {INT, vc7}), qzp::pt_indtab("M", 3, &INT, vc7, 77),
      qzp::pt_indtab("P", 2, nullptr, qzp::pt_class("C", {INT}), 1),
      qzp::pt_class("DEEP", {qzp::pt_array("A", qzp::pt_record("R", {qzp::pt_sarray("S", 2, INT)})),
                             qzp::pt_scalar(12, 0, 0)})};
  for (const ptype& p : own) {
    tree t(p);
    bytes s = signature(t.t);
    EXPECT_EQ(dpi_can_adjust_obj_data(s.data(), static_cast<u32>(s.size()), &t.t, 1), 1) << p.name;
    // Every shorter length is tried, zero included. The buffer itself stays whole, so a check that
    // read past n would find matching bytes and wrongly accept.
    for (size_t n = 0; n < s.size(); ++n)
      EXPECT_EQ(dpi_can_adjust_obj_data(s.data(), static_cast<u32>(n), &t.t, 1), 0) << p.name << " " << n;
  }
  tree sa(qzp::pt_sarray("S", 3, INT));
  bytes s = signature(sa.t);
  // Bytes 0 and 1 are the type code; byte 2 is the low byte of the element count, which goes from
  // 3 to 4.
  s[2] = 4;
  EXPECT_EQ(dpi_can_adjust_obj_data(s.data(), static_cast<u32>(s.size()), &sa.t, 1), 0);
  tree map(qzp::pt_indtab("M", 3, &VC10, INT, 77));
  s = signature(map.t);
  s[5] = 78;  // it_w4
  EXPECT_EQ(dpi_can_adjust_obj_data(s.data(), static_cast<u32>(s.size()), &map.t, 1), 0);
  // Taken afresh, because the changed it_w4 would already cause a refusal and hide the effect of
  // the flag.
  s = signature(map.t);
  s[2] = 0;  // object-class flag for an index table
  EXPECT_EQ(dpi_can_adjust_obj_data(s.data(), static_cast<u32>(s.size()), &map.t, 1), 0);
}

TEST(ObjType, BadDescribeForms) {
  // Every cut of every form is refused, with nothing left behind.
  for (const ptype& p : all_kinds()) {
    const bytes b = qzp::describe_form(p);
    for (size_t n = 0; n < b.size(); ++n) {
      dpi_dtype t{};
      u32 off = 0;
      EXPECT_EQ(dpi_type_unpack(b.data(), static_cast<u32>(n), &off, &t), DPI_ERR_INVALID_COMM_MSG) << p.name << n;
      EXPECT_EQ(t.obj_type, nullptr);
      // A refused form leaves the caller's offset where it was, even when the cut lies deep inside
      // a nested type.
      EXPECT_EQ(off, 0u);
    }
  }
  // An unknown type code in a field fails the whole tree with its own error. A name may have 128
  // bytes; 129 is a malformed message.
  struct row {
    ptype p;
    i32 rc;
  } rows[] = {
      {qzp::pt_record("R", {INT, qzp::pt_scalar(4, 1)}), DPI_ERR_UNKNOWN_DTYPE},
      {qzp::pt_class("C", {qzp::pt_scalar(200, 1)}), DPI_ERR_UNKNOWN_DTYPE},
      {qzp::pt_record(std::string(128, 'N'), {INT}), DPI_SUCCESS},
      {qzp::pt_record(std::string(129, 'N'), {INT}), DPI_ERR_INVALID_COMM_MSG},
  };
  for (const row& c : rows) {
    tree t(c.p);
    EXPECT_EQ(t.rc, c.rc) << c.p.name.size();
    if (c.rc == DPI_SUCCESS) {
      // The longest name must fit together with its terminator, so all 128 characters come back.
      EXPECT_EQ(std::strlen(dpi_obj_of(&t.t)->name), c.p.name.size());
    }
  }
  // Nesting: 63 arrays around a scalar pass, 64 do not.
  for (int depth : {63, 64}) {
    // Built from the inside out. The scalar counts as a level too: 63 arrays make 64 levels, which
    // is the deepest tree accepted.
    ptype p = INT;
    for (int i = 0; i < depth; ++i) p = qzp::pt_array("A", p);
    tree t(p);
    EXPECT_EQ(t.rc, depth == 63 ? DPI_SUCCESS : DPI_ERR_INVALID_COMM_MSG);
  }
  // A record whose count promises more fields than follow.
  qzp::writer w;
  // Written by hand, since the count must disagree with the contents: 60000 fields are announced
  // and a single INT follows.
  w.i32(121).u16(1).raw("R");
  for (int i = 0; i < 16; ++i) w.u8(0);
  w.u16(60000);
  qzp::put_describe(w, INT);
  dpi_dtype t{};
  u32 off = 0;
  EXPECT_EQ(dpi_type_unpack(w.b.data(), static_cast<u32>(w.b.size()), &off, &t), DPI_ERR_INVALID_COMM_MSG);
}

TEST(ObjType, DeepCopyAndFailingAllocations) {
  for (const ptype& p : all_kinds()) {
    tree src(p);
    ASSERT_EQ(src.rc, DPI_SUCCESS);
    // Reading under failing allocations: -70017, nothing kept.
    for (i32 n = 1;; ++n) {
      // The n-th allocation from here fails. Raising n by one each round hits every allocation in
      // turn, until a round needs fewer than n and succeeds; a scalar, which has no nodes, can
      // pass at once.
      dpi_obj_alloc_fail_in(n);
      tree t(p);
      // Switched off before anything else runs, so that a leftover countdown cannot fail an
      // unrelated allocation.
      dpi_obj_alloc_fail_in(0);
      if (t.rc == DPI_SUCCESS) break;
      ASSERT_EQ(t.rc, DPI_ERR_OUT_OF_MEMORY) << p.name << n;
      EXPECT_EQ(t.t.obj_type, nullptr);
    }
    // Copying: the copy owns its nodes and writes the same bytes.
    for (i32 n = 1;; ++n) {
      dpi_dtype copy{};
      dpi_obj_alloc_fail_in(n);
      const i32 rc = dpi_copy_dtype_with_new_desc(&copy, &src.t);
      dpi_obj_alloc_fail_in(0);
      if (rc == DPI_SUCCESS) {
        // A scalar has a null obj_type in both source and copy, so the pointers differ only for
        // object types.
        if (dpi_dtype_is_obj_low(p.code) != 0) {
          EXPECT_NE(copy.obj_type, src.t.obj_type);
        }
        EXPECT_EQ(packed(copy), packed(src.t));
        EXPECT_EQ(signature(copy), signature(src.t));
        EXPECT_EQ(dpi_type_is_same(&copy, &src.t), 1);
        if (copy.obj_type != nullptr) {
          EXPECT_STREQ(dpi_obj_of(&copy)->name, dpi_obj_of(&src.t)->name);
          EXPECT_EQ(dpi_obj_of(&copy)->schema_name[0], '\0');
        }
        // The copy has no holder and is released by hand. Failed rounds need no release: they must
        // leave obj_type null.
        dpi_free_type_desc(&copy);
        break;
      }
      ASSERT_EQ(rc, DPI_ERR_OUT_OF_MEMORY) << p.name << n;
      EXPECT_EQ(copy.obj_type, nullptr);
    }
  }
  // A non-null start value, never dereferenced, shows that the refused call itself sets the result
  // to null.
  dpi_obj_type* out = reinterpret_cast<dpi_obj_type*>(1);
  const dpi_dtype scalar{7, 4, 0, nullptr, 0};
  EXPECT_EQ(dpi_clone_obj_desc(&scalar, nullptr, &out), EC_INVALID_DATA_TYPE);
  EXPECT_EQ(out, nullptr);
}

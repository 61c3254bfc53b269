// Composite kinds and type sameness, with fake composite information: the
// built-in class ids and names, inheritance and array walks, the slot
// lists of flattened values, and the sameness rules as one table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "qz/nstr.h"
#include "qz/ntype.h"
#include "support/qzenv.h"

namespace {

// Holds one ini setting at a value for the length of a scope. The old value is read in the
// initialiser list, before the body overwrites it, and the destructor puts it back even when an
// ASSERT leaves the test early. Settings are shared by the tests of the process, so a plain
// ini_set_value would leak into later ones.
struct ini_guard {
  u32 index;
  i32 old;
  ini_guard(u32 i, i32 v) : index(i), old(ini_get_value2(nullptr, i)) { ini_set_value(i, v); }
  ~ini_guard() { ini_set_value(index, old); }
};

// Fields not given here are zero or null, so a test that needs cinfo, class_id or clen has to set
// it afterwards.
ntype desc(u16 code, u16 len = 0, u16 scale = 0) {
  ntype t{};
  t.code = code;
  t.len = len;
  t.scale = scale;
  return t;
}

// The descriptor points at the caller's class information and does not copy it: c must outlive the
// descriptor, and a later change to c shows through it.
ntype cls_desc(const ntype_class_info* c) {
  ntype t = desc(NTYPE_CLASS);
  t.cinfo = const_cast<ntype_class_info*>(c);
  return t;
}

// Here the class id sits in the descriptor itself and the scale marks the BLOB as an object. cinfo
// stays null, unlike in cls_desc, where the id is reached through cinfo.
ntype obj_blob(u32 id) {
  ntype t = desc(NTYPE_BLOB, 0, NTYPE_SCALE_OBJ_BLOB);
  t.class_id = id;
  return t;
}

// The families have separate lookups, so one name can give different ids: "st_point" is 0xE000065
// in the first and 0xE000072 in the second. A name of another family and a null name both give -1.
TEST(NtypeClass, BuiltInNamesFollowCaseSetting) {
  EXPECT_EQ(ntype_get_geo_clsid_by_name(nullptr, "st_point"), 0xE000065);
  EXPECT_EQ(ntype_get_geo2_clsid_by_name(nullptr, "st_point"), 0xE000072);
  EXPECT_EQ(ntype_get_geo2_clsid_by_name(nullptr, "ST_BOX3D"), 0xE000083);
  EXPECT_EQ(ntype_get_geo_clsid_by_name(nullptr, "ST_MULTIPOLYGON"), 0xE00006F);
  EXPECT_EQ(ntype_get_pointcloud_clsid_by_name(nullptr, "pcpatch"), 0xE000088);
  EXPECT_EQ(ntype_get_sdo_clsid_by_name(nullptr, "sdoaggrtype"), 0xE000095);
  EXPECT_EQ(ntype_get_sdo_clsid_by_name(nullptr, "ST_POINT"), -1);
  EXPECT_EQ(ntype_get_geo_clsid_by_name(nullptr, nullptr), -1);
  // From here to the end of the test the case of a name counts: the lower-case spelling that was
  // found above now gives -1, and the upper-case one still matches.
  ini_guard g(INI_GLOBAL_STR_CASE_SENSITIVE, 1);
  EXPECT_EQ(ntype_get_geo_clsid_by_name(nullptr, "st_point"), -1);
  EXPECT_EQ(ntype_get_geo2_clsid_by_name(nullptr, "st_point"), -1);
  EXPECT_EQ(ntype_get_geo2_clsid_by_name(nullptr, "ST_POINT"), 0xE000072);
}

// The same questions are asked of both forms a spatial value can have, first the object BLOB with
// its own class id, then the CLASS descriptor with class information.
TEST(NtypeClass, SpatialAndBlobPredicates) {
  ntype geog = obj_blob(0xE000081), plain = desc(NTYPE_BLOB), box = obj_blob(0xE000082), sdo = obj_blob(0xE00008E);
  EXPECT_EQ(ntype_is_geo2_geography_blob(&geog), 1);
  EXPECT_EQ(ntype_is_spatial(&geog), 1);
  EXPECT_EQ(ntype_is_nonspatial_blob(&geog), 0);
  EXPECT_EQ(ntype_is_nonspatial_blob(&plain), 1);
  EXPECT_EQ(ntype_is_class_nonspatial_blob(&plain), 0);
  EXPECT_EQ(ntype_is_spatial(&box), 1);
  // The two predicates are not opposites: a box BLOB counts as spatial and also as a nonspatial
  // BLOB, while the geography BLOB above is spatial only.
  EXPECT_EQ(ntype_is_nonspatial_blob(&box), 1);
  EXPECT_EQ(ntype_is_spatial_sdo_blob(&sdo), 1);
  EXPECT_EQ(ntype_is_spatial(&sdo), 1);
  // The wider BLOB predicate takes the box id in, the geometry one leaves it out.
  EXPECT_EQ(ntype_is_geo2_blob(&box), 1);
  EXPECT_EQ(ntype_is_geo2_geometry_blob(&box), 0);

  ntype_class_info c{};
  ntype t = cls_desc(&c);
  // The ids sit at the edges of the ranges, where an off-by-one would show. 0xE000064 and
  // 0xE00006F are geo and 0xE000070 is in no family; 0xE000071 and 0xE000080 are geometries;
  // 0xE000081 is geo2 but not a geometry; 0xE000082 is the box, which the geo2 class predicate
  // leaves out although the BLOB predicate above accepts it. The geo ids are not counted as
  // spatial.
  struct {
    u32 id;
    i32 geo, geo2, geo2_geom, box, spatial;
  } ids[] = {
      {0xE000064, 1, 0, 0, 0, 0}, {0xE00006F, 1, 0, 0, 0, 0}, {0xE000070, 0, 0, 0, 0, 0},
      {0xE000071, 0, 1, 1, 0, 1}, {0xE000080, 0, 1, 1, 0, 1}, {0xE000081, 0, 1, 0, 0, 1},
      {0xE000082, 0, 0, 0, 1, 1}, {0xE000084, 0, 0, 0, 0, 0}, {0xE00008E, 0, 0, 0, 0, 1},
  };
  for (const auto& e : ids) {
    // t points at c, so changing the id here turns the same descriptor into the next class.
    c.class_id = e.id;
    EXPECT_EQ(ntype_is_geo_cls(&t), e.geo) << std::hex << e.id;
    EXPECT_EQ(ntype_is_geo2_cls(&t), e.geo2) << std::hex << e.id;
    EXPECT_EQ(ntype_is_geo2_geometry_cls(&t), e.geo2_geom) << std::hex << e.id;
    EXPECT_EQ(ntype_is_geo2_box_cls(&t), e.box) << std::hex << e.id;
    EXPECT_EQ(ntype_is_spatial(&t), e.spatial) << std::hex << e.id;
  }
  c.class_id = 0xE000088;
  EXPECT_EQ(ntype_is_pointcloud_pcpatch_cls(&t), 1);
  // A CLASS descriptor with null class information is the unsure case; t, which has its
  // information, is not.
  ntype nocls = desc(NTYPE_CLASS);
  EXPECT_EQ(ntype_is_unsure_pltype(&nocls), 1);
  EXPECT_EQ(ntype_is_unsure_pltype(&t), 0);
  EXPECT_EQ(ntype_belong_collection(0xE000072), 1);
  EXPECT_EQ(ntype_belong_collection(0xE000079), 0);

  // The scale tells the two JSON forms apart. With a second argument of 0 just 0x4000 counts as
  // jsonb; with a nonzero one (1 and 7 are tried) 0x2000 counts too. A BLOB with scale 0 does not
  // count even then.
  ntype j = desc(NTYPE_BLOB, 0, 0x2000), jb = desc(NTYPE_BLOB, 0, 0x4000);
  EXPECT_EQ(ntype_is_jsonb(&jb, 0), 1);
  EXPECT_EQ(ntype_is_jsonb(&j, 0), 0);
  EXPECT_EQ(ntype_is_jsonb(&j, 1), 1);
  EXPECT_EQ(ntype_is_jsonb(&j, 7), 1);
  EXPECT_EQ(ntype_is_jsonb(&plain, 7), 0);
  // t is now a CLASS with the id that geog carries in its descriptor, so the two forms are matched
  // by id; the box id differs.
  c.class_id = 0xE000081;
  EXPECT_EQ(ntype_is_same_class_blob(&t, &geog), 1);
  EXPECT_EQ(ntype_is_same_class_blob(&t, &box), 0);
}

// First the collection predicates, which tell a varray from a nested table by the kind in the
// collection information, then the walks along base links and super lists.
TEST(NtypeClass, CollectionsAndInheritance) {
  ntype_cltn_info va{};
  va.kind = NTYPE_CLTN_VARRAY;
  va.elem = desc(NTYPE_UNKNOWN);
  ntype_class_info cl{};
  cl.class_id = NTYPE_CLSID_COLLECTION;
  cl.cltn = &va;
  ntype t = cls_desc(&cl);
  EXPECT_EQ(ntype_is_collection(&t), 1);
  EXPECT_EQ(ntype_is_varray(&t), 1);
  EXPECT_EQ(ntype_is_nsttab(&t), 0);
  EXPECT_EQ(ntype_is_any_cltn(&t), 1);

  // root <- mid <- leaf, the leaf listing its supers.
  ntype_class_info root{}, mid{}, leaf{}, other{};
  root.class_id = 0xE000100;
  mid.class_id = 0xE000101;
  mid.base = &root;
  leaf.class_id = 0xE000102;
  leaf.base = &mid;
  // The supers stand nearest first, in the same order as the base links give them, and n_supers
  // has to match the length of the array.
  const ntype_class_info* supers[] = {&mid, &root};
  leaf.supers = supers;
  leaf.n_supers = 2;
  other.class_id = 0xE000200;
  ntype tl = cls_desc(&leaf), tm = cls_desc(&mid), tr = cls_desc(&root), to = cls_desc(&other);
  // The level is the number of steps up from the first type to the second: leaf to mid is 1, leaf
  // to root is 2. 0 means that the second is no super of the first, be it unrelated, a subclass,
  // or not a class at all.
  EXPECT_EQ(ntype_get_super_class_level(&tl, &tm), 1);
  EXPECT_EQ(ntype_get_super_class_level(&tl, &tr), 2);
  EXPECT_EQ(ntype_get_super_class_level(&tl, &to), 0);
  EXPECT_EQ(ntype_get_super_class_level(&tr, &tl), 0);
  ntype i = desc(NTYPE_INT);
  EXPECT_EQ(ntype_get_super_class_level(&tl, &i), 0);
  // A base link back to itself ends the walk.
  ntype_class_info self{};
  self.class_id = 0xE000300;
  self.base = &self;
  ntype ts = cls_desc(&self);
  EXPECT_EQ(ntype_get_super_class_level(&ts, &tr), 0);

  // The argument order is the reverse of the level function's: the possible super comes first, the
  // class under it second.
  EXPECT_EQ(ntype_cls_is_super_cls(nullptr, &root, &leaf), 1);
  EXPECT_EQ(ntype_cls_is_super_cls(nullptr, &leaf, &root), 0);
  // The built-in object class counts as a super of an ordinary class although no base link or
  // super list leads to it.
  ntype_class_info obj{};
  obj.class_id = NTYPE_CLSID_OBJECT;
  EXPECT_EQ(ntype_cls_is_super_cls(nullptr, &obj, &other), 1);
  EXPECT_EQ(ntype_cls_is_super_cls(nullptr, &obj, &cl), 0);  // no class hook
}

// Arrays are nested through the elem of their information: arr_arr holds arr_int, which holds an
// INT. The elem copies are descriptors, but their cinfo still points at the locals here.
TEST(NtypeClass, ArrayDimensionsAndElements) {
  ntype_arr_info inner{}, outer{}, of_cls{};
  inner.elem = desc(NTYPE_INT, 4);
  inner.schema_id = 77;
  ntype arr_int = desc(NTYPE_ARR);
  arr_int.cinfo = &inner;
  outer.elem = arr_int;
  ntype arr_arr = desc(NTYPE_ARR);
  arr_arr.cinfo = &outer;
  ntype_class_info c{};
  of_cls.elem = cls_desc(&c);
  ntype arr_cls = desc(NTYPE_ARR);
  arr_cls.cinfo = &of_cls;
  ntype cl = cls_desc(&c);
  EXPECT_EQ(ntype_get_array_dimension(&arr_arr), 2);
  EXPECT_EQ(ntype_get_array_dimension(&arr_int), 1);
  // A class adds a dimension of its own: an array of classes has 1 + 1 = 2, and the class alone
  // has 1. A null type has 0.
  EXPECT_EQ(ntype_get_array_dimension(&arr_cls), 2);
  EXPECT_EQ(ntype_get_array_dimension(&cl), 1);
  EXPECT_EQ(ntype_get_array_dimension(nullptr), 0);
  ntype out;
  // The last argument is how many array levels to strip. From arr_arr, 2 reaches the INT and 1 the
  // inner array; 3 goes past the innermost element and is an error.
  ASSERT_EQ(ntype_get_array_element_ntype(&arr_arr, &out, 2), 0);
  EXPECT_EQ(out.code, NTYPE_INT);
  ASSERT_EQ(ntype_get_array_element_ntype(&arr_arr, &out, 1), 0);
  EXPECT_EQ(out.code, NTYPE_ARR);
  EXPECT_EQ(ntype_get_array_element_ntype(&arr_arr, &out, 3), EC_INVALID_DATA_TYPE);
  // The schema id is taken from the array information; a type without such information gives -1.
  EXPECT_EQ(ntype_get_pltype_schid(&arr_int), 77);
  ntype i = desc(NTYPE_INT);
  EXPECT_EQ(ntype_get_pltype_schid(&i), -1);
}

// A record of fields built in a vector-backed chain.
struct record {
  std::vector<ntype_fld> flds;
  ntype_rec_info info{};
  ntype type{};
  // flds gets its full size before the links are set and does not grow afterwards, because the
  // next pointers and info.flds point into its storage. type.cinfo points at the info member as
  // well, so a record has to stay where it was built while its type is in use.
  explicit record(std::vector<ntype> types) : flds(types.size()) {
    for (size_t k = 0; k < types.size(); ++k) {
      flds[k] = ntype_fld{};
      flds[k].type = types[k];
      // The last field gets a null link, which ends the chain; the count in info is kept equal to
      // its length.
      flds[k].next = k + 1 < types.size() ? &flds[k + 1] : nullptr;
    }
    info.n_flds = static_cast<u16>(flds.size());
    info.flds = flds.empty() ? nullptr : flds.data();
    type = desc(NTYPE_RECORD);
    type.cinfo = &info;
  }
};

// Gives the slot tests a fresh environment and heap. The calls that build slot lists receive this
// heap, so the tests do not free list entries themselves. A failed creation stops in SetUp, and
// the test body is then not run.
struct heap_fixture : ::testing::Test {
  qzenv env = qz_test::make_env();
  mem_heap* heap = nullptr;
  void SetUp() override {
    heap = mem_heap_create_low2(&env, nullptr, nullptr, 0, nullptr, __FILE__, __LINE__, 0, 0);
    ASSERT_NE(heap, nullptr);
  }
  void TearDown() override { mem_heap_free(&env, heap); }
};

// Collects the offsets in list order, so a comparison with a vector checks the order of the slots
// as well as their places.
std::vector<u32> offsets(const ntype_slot_list& l) {
  std::vector<u32> v;
  for (const ntype_slot* n = l.first; n; n = n->next) v.push_back(n->word_off);
  return v;
}

using NtypeSlots = heap_fixture;

// Offsets count words, not bytes. The INT takes word 0, so the string starts at word 1; the
// VARCHAR and the BIGINT fill the other 12 words, which gives 13. The argument number 3 is copied
// into the slot.
TEST_F(NtypeSlots, RecordFlattensToWordOffsets) {
  record r({desc(NTYPE_INT, 4), desc(NTYPE_VARCHAR, 20), desc(NTYPE_BIGINT, 8)});
  ntype_slot_list strs{};
  u32 off = 0;
  ASSERT_EQ(ntype_get_arg_str_off(&env, &r.type, 3, &off, &strs, heap), 0);
  EXPECT_EQ(off, 13u);
  ASSERT_EQ(strs.count, 1u);
  EXPECT_EQ(strs.first->word_off, 1u);
  EXPECT_EQ(strs.first->arg, 3u);
  EXPECT_EQ(strs.first, strs.last);

  // SARR of 2 such records, then an ARR and a CLASS field: object slots.
  ntype_sarr_info si{};
  si.elem = r.type;
  si.count = 2;
  ntype sarr = desc(NTYPE_SARR);
  sarr.cinfo = &si;
  ntype_class_info c{};
  record outer({sarr, desc(NTYPE_ARR), cls_desc(&c), desc(NTYPE_CLOB)});
  ntype_slot_list objs{}, strs2{};
  // Counting starts again from 0, so the offsets below are relative to the start of outer.
  off = 0;
  ASSERT_EQ(ntype_get_obj_off(&env, &outer.type, &off, &objs, &strs2, heap), 0);
  // One inner record is 13 words, so the strings of the two copies are at 1 and 13 + 1 = 14. The
  // array ends at word 26; the ARR and the CLASS take one word each, 26 and 27. The CLOB is listed
  // with the strings at 28 and takes 10 words, which makes the total 38.
  EXPECT_EQ(offsets(strs2), (std::vector<u32>{1, 14, 28}));
  EXPECT_EQ(offsets(objs), (std::vector<u32>{26, 27}));
  EXPECT_EQ(off, 38u);
  // The list is linked backwards too: before the last of the three entries comes the one at 14.
  EXPECT_EQ(strs2.last->prev->word_off, 14u);
}

// The limit applies to the list and not to a single call. Three strings fill it exactly; a fourth,
// added by a second call on the same list, is refused and leaves the count at 3.
TEST_F(NtypeSlots, TooManyObjects) {
  ini_guard g(INI_NTYPE_MAX_OBJ_NUM, 3);
  record r({desc(NTYPE_VARCHAR, 1), desc(NTYPE_VARCHAR, 1), desc(NTYPE_VARCHAR, 1)});
  ntype_slot_list strs{};
  u32 off = 0;
  ASSERT_EQ(ntype_get_arg_str_off(&env, &r.type, 0, &off, &strs, heap), 0);
  ntype one = desc(NTYPE_CHAR, 1);
  EXPECT_EQ(ntype_get_arg_str_off(&env, &one, 0, &off, &strs, heap), EC_TOO_MANY_OBJECTS);
  EXPECT_EQ(strs.count, 3u);
}

TEST_F(NtypeSlots, StaticCompositeInitAndClear) {
  record r({desc(NTYPE_INT, 4), desc(NTYPE_VARCHAR, 100), desc(NTYPE_VARCHAR, 100)});
  // Room for 21 words of 8 bytes: one for the INT and ten for each string header. The strings
  // therefore start at word 1, byte 8, and word 11, byte 88, and the buffer is aligned so that it
  // can be read as nstr there.
  alignas(8) u8 data[8 * 21];
  // The fill pattern is neither zero nor a usable pointer, so the checks below pass only if the
  // init really wrote those fields.
  std::memset(data, 0xAB, sizeof data);
  const u32 offs[] = {1, 11};
  rt_memobj* mo = nullptr;
  ntype_static_comp_init_data(nullptr, mo, 2, offs, data, 0);
  auto* s1 = reinterpret_cast<nstr*>(data + 8);
  auto* s2 = reinterpret_cast<nstr*>(data + 88);
  EXPECT_EQ(s1->state, 0u);
  EXPECT_EQ(s1->data, s1->buf);
  EXPECT_EQ(s2->memobj, nullptr);
  // Short values live inline: clearing them leaves NULL values.
  s1->state = 1;
  s1->len = 3;
  std::memcpy(s1->buf, "abc", 3);
  ntype_static_comp_clear_data(&env, mo, &r.type, data);
  EXPECT_EQ(s1->state, 0u);
  EXPECT_EQ(s1->len, 0u);
  // Null data is accepted and there is nothing to clear.
  ntype_static_comp_clear_data(&env, mo, &r.type, nullptr);
  s2->state = 1;
  s2->len = 2;
  // The upper bits of an offset can carry a tag, which has to be masked off: 11 | 0xE0000000 still
  // means word 11, so s2 is cleared.
  const u32 tagged[] = {11u | 0xE0000000u};
  ntype_static_comp_clear_data_2(&env, mo, 1, tagged, data);
  EXPECT_EQ(s2->state, 0u);
}

// ---- Sameness ------------------------------------------------------------------

struct same_case {
  ntype a, b;
  // The expected answers, in this order, of ntype_is_same, ntype_is_same_low with a last argument
  // of 0, and ntype_is_same_complete.
  i32 loose, strict, complete;
};

TEST(NtypeSame, Table) {
  // Neighbouring rows differ in one property to show which rule it touches. Strings of length 10
  // with scale 0 and 8 pass the loose and complete rules and fail the strict one. Code 7 against 6
  // is the same except under the complete rule, but 7 against 8 differs under all three. Decimals
  // (10,2) and (10,3) fail just the complete rule.
  const same_case cases[] = {
      {desc(2, 10, 0), desc(2, 10, 7), 1, 1, 1},
      {desc(2, 512, 6), desc(2, 512, 0), 0, 0, 0},
      {desc(2, 10, 0), desc(2, 10, 8), 1, 0, 1},
      {desc(0, 10), desc(2, 10), 1, 1, 0},
      {desc(0, 10), desc(2, 10, 8), 1, 1, 0},
      {desc(7, 4), desc(6, 2), 1, 1, 0},
      {desc(7, 4), desc(8, 8), 0, 0, 0},
      {desc(16, 8, 3), desc(16, 8, 6), 1, 1, 0},
      {desc(16, 8, 6), desc(26, 9, 6), 1, 0, 0},
      {desc(23, 10, 6), desc(27, 11, 9), 1, 0, 0},
      {desc(9, 10, 2), desc(25, 10, 2), 1, 1, 0},
      {desc(9, 10, 2), desc(9, 10, 2), 1, 1, 1},
      {desc(9, 10, 2), desc(9, 10, 3), 1, 1, 0},
      {desc(18, 10), desc(2, 10), 1, 1, 0},
      {desc(2, 10), desc(17, 10), 1, 1, 0},
      {desc(20, 12, 0x120), desc(20, 12, 0x120), 1, 1, 1},
      {desc(20, 12, 0x120), desc(20, 12, 0x020), 0, 0, 0},
      {desc(54), desc(121), 1, 1, 0},
      {desc(12, 3, 0x115), desc(12, 3, 0x015), 1, 1, 0},
      {desc(12, 3, 0x115), desc(12, 4, 0x115), 1, 1, 0},
      {desc(12, 3, 0x115), desc(12, 3, 0x1115), 0, 0, 0},
      {desc(12, 0, 0x2000), desc(12, 0, 0x4000), 0, 0, 0},
      {desc(12), desc(12), 1, 1, 1},
      {obj_blob(0xE000100), obj_blob(0xE000100), 1, 1, 1},
      {obj_blob(0xE000100), obj_blob(0xE000101), 0, 0, 0},
      {desc(13, 1), desc(7, 4), 0, 0, 0},
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const same_case& c = cases[k];
    EXPECT_EQ(ntype_is_same(nullptr, &c.a, &c.b), c.loose) << k;
    // The loose rule has to be symmetric; the other two are asked in one direction.
    EXPECT_EQ(ntype_is_same(nullptr, &c.b, &c.a), c.loose) << k << " swapped";
    EXPECT_EQ(ntype_is_same_low(nullptr, &c.a, &c.b, 0), c.strict) << k;
    EXPECT_EQ(ntype_is_same_complete(nullptr, &c.a, &c.b), c.complete) << k;
  }
  // Blank-significant strings: CHAR and VARCHAR differ in the strict rule.
  ntype ch = desc(0, 10), vc = desc(2, 10);
  // This is a variable of the whole process and no guard restores it. It is set back by hand
  // below, and the checks between are EXPECTs, so that a failure does not skip the reset.
  global_dta_var.blank_significant = 1;
  EXPECT_EQ(ntype_is_same_low(nullptr, &ch, &vc, 0), 0);
  EXPECT_EQ(ntype_is_same(nullptr, &ch, &vc), 1);
  global_dta_var.blank_significant = 0;
  EXPECT_EQ(ntype_is_same_low(nullptr, &ch, &vc, 0), 1);
}

TEST(NtypeSame, CompositesWithoutHooks) {
  // r1 and r2 pair code 7 with 6 and a string with a string of scale 7: the same loosely, not
  // completely. r3 has one field less, which is enough to differ.
  record r1({desc(7, 4), desc(2, 10)}), r2({desc(6, 2), desc(2, 10, 7)}), r3({desc(7, 4)});
  EXPECT_EQ(ntype_is_same(nullptr, &r1.type, &r2.type), 1);
  EXPECT_EQ(ntype_is_same(nullptr, &r1.type, &r3.type), 0);
  EXPECT_EQ(ntype_is_same_complete_ex(nullptr, &r1.type, &r2.type), 0);
  record r1b({desc(7, 4), desc(2, 10)});
  EXPECT_EQ(ntype_is_same_complete_ex(nullptr, &r1.type, &r1b.type), 1);
  // Field names are part of the complete comparison. They match here because case is ignored until
  // the setting below is switched on.
  r1b.flds[0].name = "A";
  r1.flds[0].name = "a";
  EXPECT_EQ(ntype_is_same_complete_ex(nullptr, &r1.type, &r1b.type), 1);
  {
    ini_guard g(INI_GLOBAL_STR_CASE_SENSITIVE, 1);
    EXPECT_EQ(ntype_is_same_complete_ex(nullptr, &r1.type, &r1b.type), 0);
  }
  // The guard is gone, so the names match again and attr3 is the one difference left.
  r1b.flds[1].attr3 = 5;
  EXPECT_EQ(ntype_is_same_complete_ex(nullptr, &r1.type, &r1b.type), 0);
  {
    // Field pairs by the complete rule under RECORD_COMPARE_MODE.
    ini_guard g(INI_RECORD_COMPARE_MODE, 1);
    EXPECT_EQ(ntype_is_same(nullptr, &r1.type, &r2.type), 0);
  }

  // Classes: equal ids are the same; collections compare their elements.
  ntype_cltn_info ca{}, cb{};
  ca.kind = cb.kind = NTYPE_CLTN_VARRAY;
  ca.elem = cb.elem = desc(7, 4);
  ca.limit = 10;
  cb.limit = 10;
  ntype_class_info a{}, b{};
  a.class_id = b.class_id = NTYPE_CLSID_COLLECTION;
  a.cltn = &ca;
  b.cltn = &cb;
  ntype ta = cls_desc(&a), tb = cls_desc(&b);
  // a and b are separate objects with equal contents, so the answer cannot come from a shared
  // pointer.
  EXPECT_EQ(ntype_is_same(nullptr, &ta, &tb), 1);
  cb.limit = 11;
  EXPECT_EQ(ntype_is_same(nullptr, &ta, &tb), 0);
  // The limit is put back first, so that the element type alone makes the next comparison fail.
  cb.limit = 10;
  cb.elem = desc(7, 4);
  cb.elem.code = NTYPE_BIGINT;
  EXPECT_EQ(ntype_is_same(nullptr, &ta, &tb), 0);
  // Object BLOB collections with different information differ without the
  // class hook; the same information is the same.
  ntype ba = obj_blob(NTYPE_CLSID_COLLECTION), bb = obj_blob(NTYPE_CLSID_COLLECTION);
  ba.cinfo = &a;
  bb.cinfo = &b;
  EXPECT_EQ(ntype_is_same(nullptr, &ba, &bb), 0);
  bb.cinfo = &a;
  EXPECT_EQ(ntype_is_same(nullptr, &ba, &bb), 1);
  // Cursor types: the strict rule needs both row descriptions.
  ntype_class_info cur{};
  cur.class_id = NTYPE_CLSID_CURSOR;
  ntype c1 = cls_desc(&cur), c2 = cls_desc(&cur);
  EXPECT_EQ(ntype_csr_is_same(nullptr, &c1, &c2), 1);
  EXPECT_EQ(ntype_csr_is_same_ex(nullptr, &c1, &c2), 0);

  // This form takes bare type codes. Code 117 is not the same even as itself.
  EXPECT_EQ(ntype_is_same_ex(117, 117), 0);
  EXPECT_EQ(ntype_is_same_ex(0, 2), 1);
  EXPECT_EQ(ntype_is_same_ex(16, 26), 1);
  EXPECT_EQ(ntype_is_same_ex(7, 8), 0);
  EXPECT_EQ(ntype_is_same_ex(54, 8), 1);
}

TEST(NtypeSame, Assignment) {
  // t is the target and s the source, so the order matters: code 7 takes a source of code 6, and
  // code 5 does not take 6. A VARCHAR target needs at least the source's length, a CHAR target
  // exactly its length. Decimal (10,2) takes (5,1) but not (10,3); (0,0) takes any of these as a
  // target, yet as a source it does not fit (10,2).
  struct {
    ntype t, s;
    i32 fits;
  } cases[] = {
      {desc(2, 10), desc(2, 5), 1},
      {desc(2, 10), desc(2, 20), 0},
      {desc(9, 10, 2), desc(9, 8, 2), 1},
      {desc(9, 10, 2), desc(9, 5, 1), 1},
      {desc(9, 10, 2), desc(9, 10, 3), 0},
      {desc(9, 0, 0), desc(9, 10, 3), 1},
      {desc(9, 10, 2), desc(9, 0, 0), 0},
      {desc(9, 10, 129), desc(9, 11, 129), 1},  // both 3 decimal digits
      {desc(9, 10, 129), desc(9, 14, 129), 0},
      {desc(9, 10, 129), desc(9, 5, 0), 0},
      {desc(0, 10), desc(0, 10), 1},
      {desc(0, 10), desc(0, 9), 0},
      {desc(0, 10), desc(2, 10), 0},
      {desc(5, 1), desc(3, 1), 1},
      {desc(5, 1), desc(6, 2), 0},
      {desc(7, 4), desc(6, 2), 1},
      {desc(16, 8, 6), desc(16, 8, 3), 1},
      {desc(16, 8, 3), desc(16, 8, 6), 0},
      {desc(12, 3, 0x115), desc(12, 4, 0x115), 0},
      {desc(7, 4), desc(8, 8), 0},
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k)
    EXPECT_EQ(ntype_is_same_for_assign(nullptr, &cases[k].t, &cases[k].s), cases[k].fits) << k;
  ntype vcc{}, vsrc = desc(2, 30);
  // The limit is clen, not len: a source of 30 would fit into 80 but is refused because it exceeds
  // 20, and one of 20 is accepted.
  vcc.code = 2, vcc.len = 80, vcc.scale = 7, vcc.clen = 20;
  EXPECT_EQ(ntype_is_same_for_assign(nullptr, &vcc, &vsrc), 0);
  vsrc.len = 20;
  EXPECT_EQ(ntype_is_same_for_assign(nullptr, &vcc, &vsrc), 1);
  // Parameters follow a tighter rule: even a VARCHAR of equal length does not match a CHAR. A null
  // type gives 0.
  ntype u = desc(54), ch = desc(0, 10), v = desc(2, 10);
  EXPECT_EQ(ntype_is_same_for_pln_param(nullptr, &ch, &u), 0);
  EXPECT_EQ(ntype_is_same_for_pln_param(nullptr, &ch, &v), 0);
  EXPECT_EQ(ntype_is_same_for_pln_param(nullptr, &v, &v), 1);
  EXPECT_EQ(ntype_is_same_for_pln_param(nullptr, nullptr, &v), 0);
}

}  // namespace

// Composite kinds: classes (cursor types, collections, the built-in
// spatial, SDO and point-cloud classes), records and arrays; the walks over
// inheritance and array levels, and the string and object slots of a
// flattened composite value.
#include <strings.h>

#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "npar/ntype.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mem.h"
#include "qz/nstr.h"
#include "qz/ntype.h"

namespace {

// Predicates built on this answer 0 for a null descriptor, another code or a CLASS without
// information, because each gives a null result here.
const ntype_class_info* cls_of(const ntype* t) {
  return t && t->code == NTYPE_CLASS ? static_cast<const ntype_class_info*>(t->cinfo) : nullptr;
}

bool cls_id_is(const ntype* t, u32 id) {
  const ntype_class_info* c = cls_of(t);
  return c && c->class_id == id;
}

bool cls_id_in(const ntype* t, u32 first, u32 last) {
  const ntype_class_info* c = cls_of(t);
  return c && c->class_id >= first && c->class_id <= last;
}

bool is_obj_blob(const ntype* t) { return t->code == NTYPE_BLOB && t->scale == NTYPE_SCALE_OBJ_BLOB; }
u32 blob_id(const ntype* t) { return static_cast<u32>(t->class_id); }
bool blob_id_in(const ntype* t, u32 first, u32 last) {
  return is_obj_blob(t) && blob_id(t) >= first && blob_id(t) <= last;
}

// The range ends are inclusive and must move with the name tables: GEO_NAMES has 12 entries, so
// its last id is the first plus 11, and GEO2_NAMES has 19, hence plus 18.
constexpr u32 GEO_LAST = NTYPE_CLSID_GEO_FIRST + 11;
constexpr u32 GEO2_GEOMETRY_LAST = 0xE000080u;
constexpr u32 GEO2_LAST = NTYPE_CLSID_GEO2_FIRST + 18;
constexpr u32 SDO_LAST = NTYPE_CLSID_SDO_FIRST + 8;

bool in_geo2_or_sdo(u32 id) {
  return (id >= NTYPE_CLSID_GEO2_FIRST && id <= GEO2_LAST) || (id >= NTYPE_CLSID_SDO_FIRST && id <= SDO_LAST);
}
bool is_box_id(u32 id) { return id == NTYPE_CLSID_GEO2_BOX2D || id == NTYPE_CLSID_GEO2_BOX3D; }

const ntype_cltn_info* cltn_of(const ntype* t) {
  const ntype_class_info* c = cls_of(t);
  return c && c->class_id == NTYPE_CLSID_COLLECTION ? c->cltn : nullptr;
}

struct id_name {
  u32 id;
  const char* name;
};

// The two geometry families share names but not ids: ST_POINT is 0xE000065 here and 0xE000072 in
// GEO2_NAMES, so the caller chooses the family by choosing the lookup function.
const id_name GEO_NAMES[] = {
    {0xE000064, "ST_GEOMETRY"},    {0xE000065, "ST_POINT"},          {0xE000066, "ST_CURVE"},
    {0xE000067, "ST_LINESTRING"},  {0xE000068, "ST_SURFACE"},        {0xE000069, "ST_POLYGON"},
    {0xE00006A, "ST_GEOMCOLLECTION"}, {0xE00006B, "ST_MULTIPOINT"},  {0xE00006C, "ST_MULTICURVE"},
    {0xE00006D, "ST_MULTILINESTRING"}, {0xE00006E, "ST_MULTISURFACE"}, {0xE00006F, "ST_MULTIPOLYGON"},
};

const id_name GEO2_NAMES[] = {
    {0xE000071, "ST_GEOMETRY"},        {0xE000072, "ST_POINT"},           {0xE000073, "ST_LINESTRING"},
    {0xE000074, "ST_POLYGON"},         {0xE000075, "ST_MULTIPOINT"},      {0xE000076, "ST_MULTILINESTRING"},
    {0xE000077, "ST_MULTIPOLYGON"},    {0xE000078, "ST_GEOMETRYCOLLECTION"}, {0xE000079, "ST_CIRCULARSTRING"},
    {0xE00007A, "ST_COMPOUNDCURVE"},   {0xE00007B, "ST_CURVEPOLYGON"},    {0xE00007C, "ST_MULTICURVE"},
    {0xE00007D, "ST_MULTISURFACE"},    {0xE00007E, "ST_POLYHEDRALSURFACE"}, {0xE00007F, "ST_TRIANGLE"},
    {0xE000080, "ST_TIN"},             {0xE000081, "ST_GEOGRAPHY"},       {0xE000082, "ST_BOX2D"},
    {0xE000083, "ST_BOX3D"},
};

const id_name PC_NAMES[] = {{0xE000087, "PCPOINT"}, {0xE000088, "PCPATCH"}};

const id_name SDO_NAMES[] = {
    {0xE00008E, "SDO_GEOMETRY"},       {0xE00008F, "SDO_POINT_TYPE"},   {0xE000090, "SDO_ELEM_INFO_ARRAY"},
    {0xE000091, "SDO_ORDINATE_ARRAY"}, {0xE000092, "SDO_GEOMETRY_ARRAY"}, {0xE000093, "SDO_DIM_ELEMENT"},
    {0xE000094, "SDO_DIM_ARRAY"},      {0xE000095, "SDOAGGRTYPE"},
};

// Returns the id as a signed value, or -1 for a null or unknown name; the table ids are all
// positive as i32, so the two cannot be confused. The ini setting is read on each call: when it is
// 1, st_point does not match ST_POINT, otherwise it does.
template <size_t N>
i32 id_by_name(qzenv* env, const id_name (&table)[N], const char* name) {
  if (!name) return -1;
  bool exact = ini_get_value2(env, INI_GLOBAL_STR_CASE_SENSITIVE) == 1;
  for (const id_name& e : table)
    if ((exact ? std::strcmp(e.name, name) : strcasecmp(e.name, name)) == 0) return static_cast<i32>(e.id);
  return -1;
}

// Class information of a CLASS or of an object BLOB that carries it.
const ntype_class_info* any_cls_of(const ntype* t) {
  if (t->code == NTYPE_CLASS || is_obj_blob(t)) return static_cast<const ntype_class_info*>(t->cinfo);
  return nullptr;
}

// ---- Slot walks -------------------------------------------------------------------

constexpr u32 NSTR_WORDS = 10;

// The limit applies to each slot list separately and is read again at every append. A setting of 0
// or less selects the default.
u32 max_slots(qzenv* env) {
  i32 v = ini_get_value2(env, INI_NTYPE_MAX_OBJ_NUM);
  return v > 0 ? static_cast<u32>(v) : NTYPE_MAX_OBJ_NUM_DEFAULT;
}

// Appends at the tail, so the list keeps the order of the walk. Nodes belong to the heap and are
// valid only while it lives; a failure leaves the earlier nodes linked and counted.
i32 slot_append(qzenv* env, ntype_slot_list* list, u32 off, u32 arg, mem_heap* heap) {
  if (list->count >= max_slots(env)) return EC_TOO_MANY_OBJECTS;
  auto* n = static_cast<ntype_slot*>(mem_heap_alloc_low(env, heap, sizeof(ntype_slot), 0, __FILE__, __LINE__));
  if (!n) return EC_OUT_OF_MEMORY;
  n->word_off = off;
  n->arg = arg;
  n->prev = list->last;
  n->next = nullptr;
  n->reserved = 0;
  if (list->last)
    list->last->next = n;
  else
    list->first = n;
  list->last = n;
  ++list->count;
  return 0;
}

// One walk: objs NULL lists strings only (ARR and CLASS leaves advance by
// their node words like any other).
i32 walk(qzenv* env, const ntype* t, u32 arg, u32* off, ntype_slot_list* objs, ntype_slot_list* strs, mem_heap* heap,
         u32 depth) {
  if (depth > 64) return EC_TOO_MANY_OBJECTS;  // a cycle in the host's information
  if (t->code == NTYPE_SARR) {
    auto* info = static_cast<const ntype_sarr_info*>(t->cinfo);
    if (!info) return 0;
    // The element descriptor is shared, but each element has its own place, so it is walked count
    // times. Three strings starting at word 0 give slots 0, 10 and 20 and leave off at 30.
    for (u32 i = 0; i < info->count; ++i) {
      i32 rc = walk(env, &info->elem, arg, off, objs, strs, heap, depth + 1);
      if (rc) return rc;
    }
    return 0;
  }
  if (t->code == NTYPE_RECORD) {
    auto* info = static_cast<const ntype_rec_info*>(t->cinfo);
    if (!info) return 0;
    const ntype_fld* f = info->flds;
    for (u32 i = 0; i < info->n_flds && f; ++i, f = f->next) {
      i32 rc = walk(env, &f->type, arg, off, objs, strs, heap, depth + 1);
      if (rc) return rc;
    }
    return 0;
  }
  // The bound keeps the code inside the per-code flag table. In a string-only walk the slot is
  // tagged with the caller's arg; when objects are listed too, the tag is 0.
  if (t->code < 123 && ntype_represent_nstr_flag_arr[t->code]) {
    i32 rc = slot_append(env, strs, *off, objs ? 0 : arg, heap);
    if (rc) return rc;
    *off += NSTR_WORDS;
    return 0;
  }
  // With an object list, an array or class leaf is recorded as one word and not entered. A record
  // of string, class, string starting at 0 gives strings at 0 and 11, an object at 10 and an end
  // at 21.
  if (objs && (t->code == NTYPE_ARR || t->code == NTYPE_CLASS)) {
    i32 rc = slot_append(env, objs, *off, 0, heap);
    if (rc) return rc;
    *off += 1;
    return 0;
  }
  *off += static_cast<u32>(ntype_get_length(t));
  return 0;
}

// Offsets count 8-byte words, so word 10 is byte 80. The 64-bit factor keeps a large offset from
// wrapping.
nstr* nstr_at(void* data, u32 word_off) { return reinterpret_cast<nstr*>(static_cast<u8*>(data) + 8ull * word_off); }

}  // namespace

QZ_API i32 ntype_is_cursor(const ntype* t) { return cls_id_is(t, NTYPE_CLSID_CURSOR); }
QZ_API i32 ntype_is_collection(const ntype* t) { return cls_id_is(t, NTYPE_CLSID_COLLECTION); }
QZ_API i32 ntype_is_varray(const ntype* t) {
  const ntype_cltn_info* c = cltn_of(t);
  return c && c->kind == NTYPE_CLTN_VARRAY;
}
QZ_API i32 ntype_is_nsttab(const ntype* t) {
  const ntype_cltn_info* c = cltn_of(t);
  return c && c->kind == NTYPE_CLTN_NSTTAB;
}
QZ_API i32 ntype_is_indtab(const ntype* t) {
  const ntype_cltn_info* c = cltn_of(t);
  return c && c->kind == NTYPE_CLTN_INDTAB;
}
QZ_API i32 ntype_is_any_cltn(const ntype* t) {
  const ntype_cltn_info* c = cltn_of(t);
  return c && c->elem.code == NTYPE_UNKNOWN;
}
QZ_API i32 ntype_is_anytp(const ntype* t) { return cls_id_is(t, NTYPE_CLSID_ANYTYPE); }
QZ_API i32 ntype_is_anydts(const ntype* t) { return cls_id_is(t, NTYPE_CLSID_ANYDATASET); }
QZ_API i32 ntype_is_unsure_pltype(const ntype* t) { return t->code == NTYPE_CLASS && !t->cinfo; }
QZ_API i32 ntype_is_geo_cls(const ntype* t) { return cls_id_in(t, NTYPE_CLSID_GEO_FIRST, GEO_LAST); }
// Stops at geography and so leaves out the two box classes, whereas ntype_is_geo2_blob runs to
// GEO2_LAST and includes them.
QZ_API i32 ntype_is_geo2_cls(const ntype* t) { return cls_id_in(t, NTYPE_CLSID_GEO2_FIRST, NTYPE_CLSID_GEO2_GEOGRAPHY); }
QZ_API i32 ntype_is_geo2_geometry_cls(const ntype* t) { return cls_id_in(t, NTYPE_CLSID_GEO2_FIRST, GEO2_GEOMETRY_LAST); }
QZ_API i32 ntype_is_geo2_geography_cls(const ntype* t) { return cls_id_is(t, NTYPE_CLSID_GEO2_GEOGRAPHY); }
QZ_API i32 ntype_is_geo2_box_cls(const ntype* t) {
  if (t->code == NTYPE_BLOB) return is_box_id(blob_id(t));
  return cls_id_in(t, NTYPE_CLSID_GEO2_BOX2D, NTYPE_CLSID_GEO2_BOX3D);
}
QZ_API i32 ntype_is_spatial_sdo_cls(const ntype* t) { return cls_id_is(t, NTYPE_CLSID_SDO_GEOMETRY); }
QZ_API i32 ntype_is_spatial_sdoaggrtype_cls(const ntype* t) { return cls_id_is(t, NTYPE_CLSID_SDOAGGRTYPE); }
QZ_API i32 ntype_is_pointcloud_pcpoint_cls(const ntype* t) { return cls_id_is(t, NTYPE_CLSID_PCPOINT); }
QZ_API i32 ntype_is_pointcloud_pcpatch_cls(const ntype* t) { return cls_id_is(t, NTYPE_CLSID_PCPATCH); }
QZ_API i32 ntype_is_geo_blob(const ntype* t) { return blob_id_in(t, NTYPE_CLSID_GEO_FIRST, GEO_LAST); }
QZ_API i32 ntype_is_geo2_blob(const ntype* t) { return blob_id_in(t, NTYPE_CLSID_GEO2_FIRST, GEO2_LAST); }
QZ_API i32 ntype_is_geo2_geometry_blob(const ntype* t) {
  return blob_id_in(t, NTYPE_CLSID_GEO2_FIRST, GEO2_GEOMETRY_LAST);
}
QZ_API i32 ntype_is_geo2_geography_blob(const ntype* t) {
  return blob_id_in(t, NTYPE_CLSID_GEO2_GEOGRAPHY, NTYPE_CLSID_GEO2_GEOGRAPHY);
}
QZ_API i32 ntype_is_spatial_sdo_blob(const ntype* t) {
  return blob_id_in(t, NTYPE_CLSID_SDO_GEOMETRY, NTYPE_CLSID_SDO_GEOMETRY);
}
QZ_API i32 ntype_is_spatial_sdoaggrtype_blob(const ntype* t) {
  return blob_id_in(t, NTYPE_CLSID_SDOAGGRTYPE, NTYPE_CLSID_SDOAGGRTYPE);
}
QZ_API i32 ntype_is_pointcloud_pcpoint_blob(const ntype* t) {
  return blob_id_in(t, NTYPE_CLSID_PCPOINT, NTYPE_CLSID_PCPOINT);
}
QZ_API i32 ntype_is_pointcloud_pcpatch_blob(const ntype* t) {
  return blob_id_in(t, NTYPE_CLSID_PCPATCH, NTYPE_CLSID_PCPATCH);
}

// Covers the second geometry family, boxes and SDO geometry, as CLASS or BLOB. The first family,
// the point-cloud classes and SDOAGGRTYPE do not count as spatial here.
QZ_API i32 ntype_is_spatial(const ntype* t) {
  return ntype_is_geo2_cls(t) || ntype_is_geo2_geometry_blob(t) || ntype_is_geo2_geography_blob(t) ||
         ntype_is_spatial_sdo_cls(t) || ntype_is_spatial_sdo_blob(t) || ntype_is_geo2_box_cls(t);
}

// A box BLOB counts as nonspatial although ntype_is_spatial accepts it too, so the two tests are
// not opposites. Ids of the first geometry family also count as nonspatial.
QZ_API i32 ntype_is_nonspatial_blob(const ntype* t) {
  if (t->code != NTYPE_BLOB && t->code != NTYPE_CLOB) return 0;
  u32 id = blob_id(t);
  return !in_geo2_or_sdo(id) || is_box_id(id);
}

QZ_API i32 ntype_is_class_nonspatial_blob(const ntype* t) { return is_obj_blob(t) && ntype_is_nonspatial_blob(t); }

QZ_API i32 ntype_is_jsonb(const ntype* t, i32 kind) {
  if (t->code != NTYPE_BLOB) return 0;
  if (kind == 0) return t->scale == NTYPE_SCALE_JSONB;
  if (kind == 1) return t->scale == NTYPE_SCALE_JSON;
  return t->scale == NTYPE_SCALE_JSONB || t->scale == NTYPE_SCALE_JSON;
}

QZ_API i32 ntype_is_same_class_blob(const ntype* cls, const ntype* blob) {
  const ntype_class_info* c = cls_of(cls);
  return c && is_obj_blob(blob) && c->class_id == blob_id(blob);
}

QZ_API i32 ntype_get_geo_clsid_by_name(qzenv* env, const char* name) { return id_by_name(env, GEO_NAMES, name); }
QZ_API i32 ntype_get_geo2_clsid_by_name(qzenv* env, const char* name) { return id_by_name(env, GEO2_NAMES, name); }
QZ_API i32 ntype_get_pointcloud_clsid_by_name(qzenv* env, const char* name) { return id_by_name(env, PC_NAMES, name); }
QZ_API i32 ntype_get_sdo_clsid_by_name(qzenv* env, const char* name) { return id_by_name(env, SDO_NAMES, name); }

// Runs from ST_POINT to ST_GEOMETRYCOLLECTION of the second family; the general ST_GEOMETRY just
// below and the curve and surface classes above are outside.
QZ_API i32 ntype_belong_collection(u32 id) { return id >= 0xE000072u && id <= 0xE000078u; }

// Asks whether x is a superclass of y. Apart from the NTYPE_CLSID_OBJECT branch, equal ids are not
// enough unless y lists itself, so callers that accept the same class compare ids themselves.
QZ_API i32 ntype_cls_is_super_cls(qzenv* env, const ntype_class_info* x, const ntype_class_info* y) {
  if (!x || !y) return 0;
  if (x->class_id == NTYPE_CLSID_OBJECT) {
    if (y->class_id > 0xDFFFFFFu) return 1;
    if (y->class_id != NTYPE_CLSID_COLLECTION) return 0;
    auto fn = reinterpret_cast<dta_class_query_fn>(global_dta_hook.slot[DTA_HOOK_CLASS_QUERY]);
    if (!fn) return 0;
    // Only the low 16 bits of each answer count. The collection qualifies when query 4 returns
    // something other than 0xFFFF and query 6 returns exactly 0xFFFF.
    return static_cast<u16>(fn(env, y, 4)) != 0xFFFFu && static_cast<u16>(fn(env, y, 6)) == 0xFFFFu;
  }
  // supers is searched as a flat list without recursion, so an ancestor is found only if y itself
  // lists it, however distant it is.
  for (u32 i = 0; i < y->n_supers && y->supers; ++i)
    if (y->supers[i] && y->supers[i]->class_id == x->class_id) return 1;
  return 0;
}

// Follows the base chain and not the supers list. A direct base gives 1, its base 2; 0 stands for
// no relation, missing information and the same class alike.
QZ_API i32 ntype_get_super_class_level(const ntype* a, const ntype* b) {
  const ntype_class_info* ca = any_cls_of(a);
  const ntype_class_info* cb = any_cls_of(b);
  if (!ca || !cb) return 0;
  i32 steps = 1;
  for (const ntype_class_info* c = ca->base; c; c = c->base, ++steps) {
    if (c->class_id == cb->class_id) return steps;
    if (c->base == c) break;
  }
  return 0;
}

namespace {

const ntype* elem_of(const ntype* t) {
  if (t->code == NTYPE_ARR) {
    auto* info = static_cast<const ntype_arr_info*>(t->cinfo);
    return info ? &info->elem : nullptr;
  }
  if (t->code == NTYPE_SARR) {
    auto* info = static_cast<const ntype_sarr_info*>(t->cinfo);
    return info ? &info->elem : nullptr;
  }
  return nullptr;
}

}  // namespace

// A class counts as one further level: an array of arrays of class gives 3, an array of INT 1, and
// a class alone 1.
QZ_API i32 ntype_get_array_dimension(const ntype* t) {
  if (!t) return 0;
  if (t->code == NTYPE_CLASS) return 1;
  if (t->code != NTYPE_ARR && t->code != NTYPE_SARR) return 0;
  i32 dim = 1;
  const ntype* e = elem_of(t);
  for (u32 guard = 0; e && guard < 256; ++guard) {
    if (e->code == NTYPE_ARR || e->code == NTYPE_SARR) {
      ++dim;
      e = elem_of(e);
      continue;
    }
    if (e->code == NTYPE_CLASS) ++dim;
    break;
  }
  return dim;
}

// Goes down n array levels; for an array of arrays, n of 1 gives the inner array. A class is not
// entered although ntype_get_array_dimension counts it, so passing that count for an array of
// class fails. An n below 1 or too deep zeroes out and returns the error.
QZ_API i32 ntype_get_array_element_ntype(const ntype* t, ntype* out, i32 n) {
  const ntype* e = t;
  for (i32 i = 0; i < n && e; ++i) e = elem_of(e);
  if (!e || n < 1) {
    std::memset(out, 0, sizeof *out);
    return EC_INVALID_DATA_TYPE;
  }
  *out = *e;
  return 0;
}

QZ_API i64 ntype_get_pltype_schid(const ntype* t) {
  if (!t->cinfo) return -1;
  switch (t->code) {
    case NTYPE_ARR: return static_cast<const ntype_arr_info*>(t->cinfo)->schema_id;
    case NTYPE_SARR: return static_cast<const ntype_sarr_info*>(t->cinfo)->schema_id;
    case NTYPE_RECORD: return static_cast<const ntype_rec_info*>(t->cinfo)->schema_id;
    case NTYPE_CLASS: return static_cast<const ntype_class_info*>(t->cinfo)->schema_id;
    default: return -1;
  }
}

// word_off is both input and output: the walk starts at its value and leaves the next free word,
// so calls for successive arguments can share one counter and list. After an error both may
// already have moved on.
QZ_API i32 ntype_get_arg_str_off(qzenv* env, const ntype* t, u32 arg, u32* word_off, ntype_slot_list* strs,
                                 mem_heap* heap) {
  i32 rc = mem_heap_mem_overflow(heap) ? EC_OUT_OF_MEMORY : walk(env, t, arg, word_off, nullptr, strs, heap, 0);
  if (rc) qzerr_stk_push(env, rc, "ntype_get_arg_str_off", 0);
  return rc;
}

// Unlike in ntype_get_arg_str_off, arrays and classes take a single word here, so offsets from the
// two functions can differ for the same type.
QZ_API i32 ntype_get_obj_off(qzenv* env, const ntype* t, u32* word_off, ntype_slot_list* objs, ntype_slot_list* strs,
                             mem_heap* heap) {
  i32 rc = mem_heap_mem_overflow(heap) ? EC_OUT_OF_MEMORY : walk(env, t, 0, word_off, objs, strs, heap, 0);
  if (rc) qzerr_stk_push(env, rc, "ntype_get_obj_off", 0);
  return rc;
}

QZ_API void ntype_static_comp_init_data(void*, rt_memobj* owner, u32 count, const u32* offsets, void* data,
                                        i32 with_owner) {
  if (!data || !offsets) return;
  for (u32 i = 0; i < count; ++i) {
    nstr* s = nstr_at(data, offsets[i]);
    s->state = DOP_STATE_NULL;
    s->len = 0;
    s->n_blank = 0;
    // The pointer refers to the string's own buffer, so a bytewise copy or move of the data leaves
    // it pointing at the old place.
    s->data = s->buf;
    s->memobj = with_owner ? owner : nullptr;
  }
}

// Finds the strings by walking the type from word 0, so data must be the start of a composite laid
// out by the same rules as ntype_get_obj_off. Objects are listed but left untouched.
QZ_API void ntype_static_comp_clear_data(qzenv* env, rt_memobj* mo, const ntype* t, void* data) {
  if (!data) return;
  alignas(16) u8 buf[1024];
  mem_heap* heap = mem_heap_create_low2(env, nullptr, nullptr, sizeof buf, buf, __FILE__, __LINE__, 0, 0);
  if (!heap) return;
  ntype_slot_list objs{}, strs{};
  u32 off = 0;
  (void)ntype_get_obj_off(env, t, &off, &objs, &strs, heap);
  for (ntype_slot* n = strs.first; n; n = n->next) {
    nstr* s = nstr_at(data, n->word_off);
    if (!DOP_IS_NULL(s->state)) nstr_clear(env, mo, s);
  }
  mem_heap_free(env, heap);
}

QZ_API void ntype_static_comp_clear_data_2(qzenv* env, rt_memobj* mo, u32 count, const u32* offsets, void* data) {
  if (!data || !count || !offsets) return;
  for (u32 i = 0; i < count; ++i) {
    // The top three bits of an offset are masked off and play no part in the position.
    nstr* s = nstr_at(data, offsets[i] & 0x1FFFFFFFu);
    nstr_clear(env, s->memobj ? s->memobj : mo, s);
  }
}

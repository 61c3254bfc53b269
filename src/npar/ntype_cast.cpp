// Cast checks and conversion costs: whether a value of one type may be
// cast to another (objects, spatial classes, JSON, vectors and BFILE by
// their own rules, the rest by the cast table) and what a conversion costs.
#include <initializer_list>

#include "npar/ntype.h"
#include "qz/ntype.h"

namespace {

// The cost marker of a conversion that cannot be made (not an error code).
enum : i32 { NOT_CONVERTIBLE = -2 };
constexpr i32 JSON_COST = 1000000;

bool is_char(u16 c) { return c <= NTYPE_VARCHAR; }
// Only the low byte of scale marks a vector, so the higher bits may differ between vectors. The
// other BLOB kinds compare the whole scale.
bool is_vector(const ntype* t) { return t->code == NTYPE_BLOB && (t->scale & 0xFFu) == NTYPE_SCALE_VECTOR; }
bool is_obj_blob(const ntype* t) { return t->code == NTYPE_BLOB && t->scale == NTYPE_SCALE_OBJ_BLOB; }
bool is_json_any(const ntype* t) {
  return t->code == NTYPE_BLOB && (t->scale == NTYPE_SCALE_JSON || t->scale == NTYPE_SCALE_JSONB);
}
bool is_builtin_only(u32 id) { return id >= 6 && id <= 8; }
bool is_geo2_geometry(u32 id) { return id >= NTYPE_CLSID_GEO2_FIRST && id <= 0xE000080u; }

const ntype_class_info* info(const ntype* t) { return static_cast<const ntype_class_info*>(t->cinfo); }
// A BLOB stores its class id in the descriptor, while other codes reach it through cinfo. Without
// class information the id is 0.
u32 cls_id(const ntype* t) {
  if (t->code == NTYPE_BLOB) return static_cast<u32>(t->class_id);
  const ntype_class_info* c = info(t);
  return c ? c->class_id : 0;
}

// x is the candidate superclass and y the derived class, so order matters, and callers try both
// ways when either direction will do. Missing class information on either side gives false.
bool ancestor(qzenv* env, const ntype* x, const ntype* y) { return ntype_cls_is_super_cls(env, info(x), info(y)); }

// The two geometry and geography allowances of the second spatial family.
bool geo_allowance(u32 target, u32 source) {
  return (target == NTYPE_CLSID_GEO2_FIRST && source == NTYPE_CLSID_GEO2_GEOGRAPHY) ||
         (target == NTYPE_CLSID_GEO2_GEOGRAPHY && is_geo2_geometry(source));
}

// Collections of two descriptors (class information with a collection).
bool cltn_same(qzenv* env, const ntype* a, const ntype* b) {
  return info(a) && info(b) && ntype_cltn_is_same(env, info(a), info(b));
}

}  // namespace

QZ_API i32 ntype_can_be_spatial_string(const ntype* t) {
  return t->code == NTYPE_CHAR || t->code == NTYPE_VARCHAR2 || (t->code == NTYPE_VARCHAR && !ntype_is_bfile(t)) ||
         t->code == NTYPE_CLOB;
}

QZ_API i32 ntype_can_be_vector_string(const ntype* t) { return ntype_can_be_spatial_string(t); }

// Does not check that one side is a vector: a VARCHAR and an INT pass here. Callers must test that
// first, as ntype_check_cast_ex does.
QZ_API i32 ntype_can_cast_vector(const ntype* s, const ntype* t) {
  return (is_vector(s) && is_vector(t)) || ntype_can_be_vector_string(s) || ntype_can_be_vector_string(t) ||
         is_json_any(s) || is_json_any(t) || s->code == NTYPE_NULL || t->code == NTYPE_NULL;
}

QZ_API i32 ntype_can_cast_json(const ntype* d) {
  return is_json_any(d) || d->code == NTYPE_BOOLEAN || ntype_can_be_json_string(d) || ntype_is_digit(d->code) ||
         (d->code >= NTYPE_DATE && d->code <= NTYPE_DATETIME) || is_vector(d);
}

// a is the source id and b the target. A geometry class may go to itself, to the general geometry
// class or to geography, while geography may go to any geometry class. So polygon to geography
// passes and polygon to point does not.
QZ_API i32 ntype_can_cast_spatial_clsid(u32 a, u32 b) {
  if (a == b || is_geo2_geometry(a)) return a == b || b == NTYPE_CLSID_GEO2_FIRST || b == NTYPE_CLSID_GEO2_GEOGRAPHY;
  return a == NTYPE_CLSID_GEO2_GEOGRAPHY && is_geo2_geometry(b);
}

QZ_API i32 ntype_can_cast_spatial(qzenv* env, const ntype* s, const ntype* t, i32 object_mode) {
  if (ntype_can_be_spatial_string(t)) return 1;
  if (ntype_can_be_spatial_string(s) && !ntype_is_spatial_sdo_cls(t) && !ntype_is_spatial_sdo_blob(t)) return 1;
  if (s->code == NTYPE_CLASS && t->code == NTYPE_CLASS) return ancestor(env, s, t) || ancestor(env, t, s);
  if (t->code == NTYPE_CLASS && s->code == NTYPE_BLOB) {
    if (s->scale != NTYPE_SCALE_OBJ_BLOB) return 0;
    if (ntype_can_cast_spatial_clsid(cls_id(s), cls_id(t))) return 1;
    // Going down from a base class to a derived one is allowed only in object mode 1.
    return object_mode == 1 && ancestor(env, s, t);
  }
  if (s->code == NTYPE_CLASS && is_obj_blob(t))
    return cls_id(s) == cls_id(t) || ancestor(env, s, t) || ancestor(env, t, s);
  return 0;
}

QZ_API i32 ntype_need_cast4(const ntype* a, const ntype* b) {
  if (!ntype_is_spatial(a) && !ntype_is_spatial(b)) return 0;
  if (ntype_can_be_spatial_string(a) || ntype_can_be_spatial_string(b)) return 1;
  auto id_of = [](const ntype* t, u32* id) {
    if (t->code == NTYPE_BLOB) {
      *id = static_cast<u32>(t->class_id);
      return true;
    }
    if (t->code == NTYPE_CLASS && t->cinfo) {
      *id = static_cast<const ntype_class_info*>(t->cinfo)->class_id;
      return true;
    }
    return false;
  };
  u32 ia = 0, ib = 0;
  if (!id_of(a, &ia) || !id_of(b, &ib)) return 0;
  // The same class held as CLASS on one side and as BLOB on the other needs a cast; with equal
  // codes it does not.
  if (ia == ib) return a->code != b->code;
  return (is_geo2_geometry(ia) && ib == NTYPE_CLSID_GEO2_GEOGRAPHY) ||
         (is_geo2_geometry(ib) && ia == NTYPE_CLSID_GEO2_GEOGRAPHY);
}

QZ_API i32 ntype_need_cast2(u16 code, u16 other) {
  return is_char(other) && (code == NTYPE_INT || code == NTYPE_BIGINT || code == NTYPE_DEC);
}

QZ_API i32 ntype_need_cast_char_for_assign(const ntype* t, const ntype* s) {
  if (t->code != NTYPE_CHAR && t->code != NTYPE_VARCHAR2) return 0;
  // CHAR(10) to VARCHAR2(10) needs no cast, CHAR(10) to VARCHAR2(20) does: only the declared
  // lengths count, not which of the two codes is used.
  if (s->code == NTYPE_CHAR || s->code == NTYPE_VARCHAR2) return s->len != t->len;
  return 1;
}

QZ_API i32 ntype_cast_is_equ(const ntype* t, const ntype* s) {
  if (!is_char(s->code)) return 0;
  if (is_char(t->code)) return t->len >= s->len;
  return t->code == NTYPE_DEC || t->code == NTYPE_DOUBLE || t->code == NTYPE_DEC_INT || t->code == NTYPE_DEC_INT64;
}

QZ_API i32 ntype_fix_clen_to_vchar(qzenv*, ntype* d) {
  if (!is_char(d->code) || d->scale != NTYPE_SCALE_CHAR_LEN_FIX) return 0;
  d->code = NTYPE_VARCHAR;
  d->scale = 0;
  return 1;
}

// The tests run from the special kinds to the plain ones, and later tests rely on earlier ones
// having returned, so their order is part of the rule. The target comes first here, while
// ntype_can_cast_vector and ntype_can_cast_spatial take the source first.
QZ_API i32 ntype_check_cast_ex(qzenv* env, const ntype* t, const ntype* s, i32 restricted, i32 object_mode) {
  auto obj_kind = [](const ntype* x) { return x->code == NTYPE_BLOB || x->code == NTYPE_CLASS; };
  // Comes before the NULL test, so in object mode 1 even a NULL source is refused.
  if (object_mode == 1 && (!obj_kind(t) || !obj_kind(s))) return 0;
  if (t->code == NTYPE_NULL || s->code == NTYPE_NULL || t->code == NTYPE_UNKNOWN || s->code == NTYPE_UNKNOWN)
    return 1;
  if (is_vector(t) || is_vector(s)) return ntype_can_cast_vector(s, t);
  if (ntype_is_same(env, s, t)) return 1;
  if (ntype_is_spatial(s) || ntype_is_spatial(t)) return ntype_can_cast_spatial(env, s, t, object_mode);
  if (t->code == 116 || s->code == 116) return 0;
  if (t->code == NTYPE_CLASS && s->code == NTYPE_CLASS) return ancestor(env, t, s) || ancestor(env, s, t);
  if (t->code == NTYPE_BLOB && s->code == NTYPE_CLASS) {
    if (t->scale != NTYPE_SCALE_OBJ_BLOB) return 0;
    u32 h = cls_id(s), g = cls_id(t);
    // Collections ignore ancestry: both sides must be collections and hold the same collection
    // type.
    if (h == NTYPE_CLSID_COLLECTION) return g == NTYPE_CLSID_COLLECTION && t->cinfo && cltn_same(env, t, s);
    if (is_builtin_only(g)) return h == g;
    if (h == g) return 1;
    return ancestor(env, t, s) || ancestor(env, s, t);
  }
  if (t->code == NTYPE_CLASS && s->code == NTYPE_BLOB) {
    if (s->scale != NTYPE_SCALE_OBJ_BLOB) return 0;
    u32 h = cls_id(t), l = cls_id(s);
    if (h == NTYPE_CLSID_COLLECTION) return l == NTYPE_CLSID_COLLECTION && s->cinfo && cltn_same(env, t, s);
    if (is_builtin_only(l)) return h == l;
    if (h == l || ancestor(env, t, s)) return 1;
    if (object_mode == 1 && ancestor(env, s, t)) return 1;
    return geo_allowance(h, l);
  }
  // BFILE is stored under the VARCHAR code, so both BFILE tests must come before the character
  // rules, which would otherwise accept a class or a CLOB.
  if (ntype_is_bfile(t)) return ntype_is_bfile(s) || ntype_is_empty_str(env, s);
  if (ntype_is_bfile(s)) return 0;
  if (is_char(t->code) && (s->code == NTYPE_CLASS || is_obj_blob(s))) return 1;
  if (is_char(s->code) && (t->code == NTYPE_CLASS || t->code == NTYPE_BLOB || t->code == NTYPE_CLOB)) return 1;
  if (t->code == NTYPE_CLASS || s->code == NTYPE_CLASS) return 0;
  if (is_char(t->code) && s->code == NTYPE_CLOB) return 1;
  if (t->code == NTYPE_BLOB && ntype_is_binary(s->code) && t->scale != NTYPE_SCALE_OBJ_BLOB) return 1;
  if ((s->code == NTYPE_BIT || s->code == NTYPE_BOOLEAN) && ntype_is_interval(t->code)) return 0;
  // An array or record that reaches this point has already failed ntype_is_same, and there is no
  // cast element by element or field by field.
  for (u16 c : {t->code, s->code})
    if (c == NTYPE_ARR || c == NTYPE_RECORD || c == NTYPE_SARR || c == 4) return 0;
  if (is_obj_blob(t) && is_obj_blob(s)) {
    u32 g = cls_id(t), l = cls_id(s);
    if (g == l) return g != NTYPE_CLSID_COLLECTION || (t->cinfo && s->cinfo && cltn_same(env, t, s));
    if (is_builtin_only(g)) return 0;
    if (ancestor(env, t, s)) return 1;
    if (object_mode == 1 && ancestor(env, s, t)) return 1;
    return geo_allowance(g, l);
  }
  if ((is_obj_blob(t) && s->code == NTYPE_BLOB) || (is_obj_blob(s) && t->code == NTYPE_BLOB)) return 0;
  if (is_json_any(t)) return ntype_can_cast_json(s);
  if (is_json_any(s)) return ntype_can_cast_json(t);
  if (t->code >= 29 || s->code >= 29) return 0;
  i32 m = ntype_cast_map[t->code][s->code];
  // A table entry of 1 allows the cast in both modes, 2 allows it only when the caller is not
  // restricted, and other values forbid it.
  return restricted ? m == 1 : (m == 1 || m == 2);
}

QZ_API i32 ntype_check_cast(qzenv* env, const ntype* t, const ntype* s, i32 restricted) {
  return ntype_check_cast_ex(env, t, s, restricted, 0);
}

QZ_API i32 ntype_get_cpt_value_low(u16 t, u16 s, i32 selector) {
  if (s == NTYPE_NULL) return 0;
  if (t == 120 && s == 120) return 0;
  // Keeps both codes within the cost tables before they are indexed; the limit is 30 here, one
  // more than in the cast check.
  if (t >= 30 || s >= 30) return NOT_CONVERTIBLE;
  return (selector & 0xFF) == 'i' ? ntype_cpt_map[t][s] : ntype_cpt_map2[t][s];
}

QZ_API i32 ntype_get_cpt_value(qzenv* env, const ntype* t, const ntype* s, i32 selector) {
  // BFILE is priced before the table lookup, which sees only the VARCHAR code and would price it
  // as an ordinary string.
  if (ntype_is_bfile(t)) return (ntype_is_bfile(s) || s->code == NTYPE_NULL) ? 0 : NOT_CONVERTIBLE;
  if (ntype_is_bfile(s)) return NOT_CONVERTIBLE;
  if (is_json_any(s)) {
    // Two JSON types that ntype_is_same accepts are free; JSON against JSONB costs the flat price.
    // A target outside the JSON rules falls through to the tests below.
    if (is_json_any(t)) return ntype_is_same(env, t, s) ? 0 : JSON_COST;
    if (ntype_can_cast_json(t)) return JSON_COST;
  }
  if (is_vector(t) || is_vector(s)) {
    if (is_vector(t) && is_vector(s)) return 0;
    if (ntype_can_cast_vector(s, t)) return JSON_COST;
    // The vector side is itself a BLOB, so a pair the vector rule refuses ends here instead of
    // being priced as a plain BLOB by the table.
    if (t->code == NTYPE_BLOB || s->code == NTYPE_BLOB) return NOT_CONVERTIBLE;
  }
  return ntype_get_cpt_value_low(t->code, s->code, selector);
}

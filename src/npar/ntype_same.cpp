// Type sameness: loose, complete and strict comparison of two type
// descriptors (composite types recursively through their information
// records), and whether a source type is assignable without conversion.
#include <strings.h>

#include <cstring>

#include "cfg_dll/ini_catalogue_gen.h"
#include "npar/ntype.h"
#include "qz/ini.h"
#include "qz/ntype.h"

namespace {

bool is_char(u16 c) { return c <= NTYPE_VARCHAR; }
// The DEC codes are interchangeable in the loose comparison; precision and scale are weighed
// elsewhere.
bool is_dec(u16 c) { return c == NTYPE_DEC || c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64; }
bool is_ts(u16 c) { return c == NTYPE_DATETIME || c == NTYPE_DATETIME2; }
bool is_tstz(u16 c) { return c == NTYPE_DATETIME_TZ || c == NTYPE_DATETIME2_TZ; }
// Masking to the low byte keeps a vector recognisable whatever kind and form its high byte
// carries.
bool is_vector(const ntype* t) { return t->code == NTYPE_BLOB && (t->scale & 0xFFu) == NTYPE_SCALE_VECTOR; }
bool is_obj_blob(const ntype* t) { return t->code == NTYPE_BLOB && t->scale == NTYPE_SCALE_OBJ_BLOB; }
bool is_clen(const ntype* t) { return t->scale == NTYPE_SCALE_CHAR_LEN || t->scale == NTYPE_SCALE_CHAR_LEN_FIX; }
// Undoes the packing of ntype_set_and_check_prec: a second number of 0x12 reads back as kind 2 and
// form 1.
u32 vec_kind(const ntype* t) { return (t->scale >> 8) & 0xFu; }
u32 vec_form(const ntype* t) { return (t->scale >> 12) & 0xFu; }

// cinfo is untyped and its real type follows from the code, so call this for CLASS descriptors and
// object BLOBs; records and arrays keep other structures there.
const ntype_class_info* cls_of(const ntype* t) { return static_cast<const ntype_class_info*>(t->cinfo); }

dta_class_query_fn class_query() {
  // The slot can be empty, so the result has to be tested before it is called.
  return reinterpret_cast<dta_class_query_fn>(global_dta_hook.slot[DTA_HOOK_CLASS_QUERY]);
}
dta_class_of_id_fn class_of_id() {
  return reinterpret_cast<dta_class_of_id_fn>(global_dta_hook.slot[DTA_HOOK_CLASS_OF_ID]);
}

// A CLASS descriptor whose class the host knows as a cursor type.
bool hook_says_cursor(qzenv* env, const ntype_class_info* c) {
  dta_class_of_id_fn fn = class_of_id();
  // The hook must hand back this very record, not merely one with the same id. Without a hook
  // nothing counts as a cursor, and the class follows the ordinary id and collection rules.
  return fn && c && fn(env, c->class_id) == c;
}

// Two object BLOBs: equal ids (collections with different information
// through the class hook), or different ids the hook relates.
i32 obj_blob_same(qzenv* env, const ntype* a, const ntype* b) {
  u32 ida = static_cast<u32>(a->class_id), idb = static_cast<u32>(b->class_id);
  dta_class_query_fn fn = class_query();
  if (ida == idb) {
    // Equal ids settle the matter except for collections, where one shared id covers different
    // element types and the information records have to decide.
    if (ida != NTYPE_CLSID_COLLECTION || a->cinfo == b->cinfo) return 1;
    if (!fn || !a->cinfo || !b->cinfo) return 0;
    return fn(env, cls_of(a), 4) == fn(env, cls_of(b), 4);
  }
  if (!fn || !a->cinfo) return 0;
  // Just a's record is put to the hook and compared with b's id, so swapping the arguments can
  // change the answer.
  return static_cast<u32>(fn(env, cls_of(a), 4)) == idb;
}

ntype_fld_list rec_list(const ntype* t) {
  // The result borrows the record's field chain without copying it, so it must not outlive the
  // descriptor. A missing record gives an empty list.
  ntype_fld_list l{};
  auto* info = static_cast<const ntype_rec_info*>(t->cinfo);
  if (info) {
    l.n_flds = info->n_flds;
    l.flds = info->flds;
  }
  return l;
}

const ntype* sarr_elem(const ntype* t, u16* count) {
  auto* info = static_cast<const ntype_sarr_info*>(t->cinfo);
  // count stays unwritten on this path, which is why callers set it to 0 beforehand.
  if (!info) return nullptr;
  *count = info->count;
  return &info->elem;
}

const ntype* arr_elem(const ntype* t) {
  auto* info = static_cast<const ntype_arr_info*>(t->cinfo);
  return info ? &info->elem : nullptr;
}

bool names_equal(qzenv* env, const char* a, const char* b) {
  // Field names follow the same case rule as the global string setting.
  if (ini_get_value2(env, INI_GLOBAL_STR_CASE_SENSITIVE) == 1) return std::strcmp(a, b) == 0;
  return strcasecmp(a, b) == 0;
}

typedef i32 (*same_fn)(qzenv*, const ntype*, const ntype*);

// Both lists missing: same; one missing or different counts: not.
i32 lists_same(qzenv* env, const ntype_fld_list* la, const ntype_fld_list* lb, bool strict, same_fn pair) {
  // With strict set, pair is never called and may be null. Two lists of zero fields are the same,
  // because the loop does not run.
  if (!la && !lb) return 1;
  if (!la || !lb || la->n_flds != lb->n_flds) return 0;
  const ntype_fld* fa = la->flds;
  const ntype_fld* fb = lb->flds;
  for (u32 i = 0; i < la->n_flds; ++i, fa = fa->next, fb = fb->next) {
    // A chain can end before n_flds is reached; the lists are then the same only if both end at
    // this position.
    if (!fa || !fb) return fa == fb;
    if (strict ? !ntype_field_is_same_ex(env, fa, fb) : !pair(env, &fa->type, &fb->type)) return 0;
  }
  return 1;
}

}  // namespace

QZ_API i32 ntype_char_is_same(qzenv* env, u16 a, u16 b) {
  bool blanks = global_dta_var.blank_significant == 1 || dta_var_get_space_compare_mode(env) == 1;
  if (!blanks) return 1;
  // With significant blanks the line runs between VARCHAR and the other character codes: CHAR and
  // VARCHAR2 still match each other, CHAR and VARCHAR do not.
  return (a == NTYPE_VARCHAR) == (b == NTYPE_VARCHAR);
}

QZ_API i32 ntype_is_same_low(qzenv* env, const ntype* a, const ntype* b, i32 loose) {
  // An unknown type acts as a wildcard, also with loose = 0. Callers that cannot accept this test
  // for it first, as ntype_is_same_for_pln_param does.
  if (a->code == NTYPE_UNKNOWN || b->code == NTYPE_UNKNOWN) return 1;
  if (a->code == b->code) {
    switch (a->code) {
      case NTYPE_VARCHAR: {
        u16 sa = a->scale, sb = b->scale;
        // Scale 0 pairs with 7 or 9 in either order. 7 against 9 gets past this line and then
        // depends on the bfile test and on loose.
        if (sa == sb || (sa == 0 && (sb == 7 || sb == 9)) || (sb == 0 && (sa == 7 || sa == 9))) return 1;
        if (ntype_is_bfile(a) || ntype_is_bfile(b)) return 0;
        return loose ? 1 : 0;
      }
      case NTYPE_BLOB:
        if (is_vector(a) && is_vector(b)) {
          if (vec_form(a) != vec_form(b)) return 0;
          // A zero length or zero kind on either side is open and matches anything, so length 0,
          // kind 0 pairs with length 128, kind 2 as long as the forms agree.
          bool dims = a->len == 0 || b->len == a->len || b->len == 0;
          bool kinds = vec_kind(a) == vec_kind(b) || vec_kind(a) == 0 || vec_kind(b) == 0;
          if (dims && kinds) return 1;
        }
        if (a->scale != b->scale) return 0;
        if (a->scale != NTYPE_SCALE_OBJ_BLOB) return 1;
        return obj_blob_same(env, a, b);
      case NTYPE_INTERVAL_YM:
      case NTYPE_INTERVAL_DT: return a->scale == b->scale;
      case NTYPE_ARR: {
        // The same record, or none on both sides, needs no descent; past this point a missing one
        // means different.
        if (a->cinfo == b->cinfo) return 1;
        const ntype* ea = arr_elem(a);
        const ntype* eb = arr_elem(b);
        if (!ea || !eb) return 0;
        return ntype_get_array_dimension(a) == ntype_get_array_dimension(b) && ntype_is_same(env, ea, eb);
      }
      case NTYPE_CLASS: {
        const ntype_class_info* ca = cls_of(a);
        const ntype_class_info* cb = cls_of(b);
        if (!ca || !cb) return ca == cb;
        if (ca->class_id != cb->class_id) return 0;
        // Cursors are sorted out before collections and compared by row information; for classes
        // that are neither, the equal id is enough.
        if (hook_says_cursor(env, ca)) return ntype_csr_is_same(env, a, b);
        if (ca->class_id == NTYPE_CLSID_COLLECTION) return ntype_cltn_is_same(env, ca, cb);
        return 1;
      }
      case NTYPE_RECORD: {
        if (a->cinfo == b->cinfo) return 1;
        if (!a->cinfo || !b->cinfo) return 0;
        ntype_fld_list la = rec_list(a), lb = rec_list(b);
        // How closely the fields must agree depends on INI_RECORD_COMPARE_MODE, so even this loose
        // comparison can demand equal lengths inside a record.
        return ntype_fields_is_same(env, &la, &lb);
      }
      case NTYPE_SARR: {
        if (a->cinfo == b->cinfo) return 1;
        u16 na = 0, nb = 0;
        const ntype* ea = sarr_elem(a, &na);
        const ntype* eb = sarr_elem(b, &nb);
        return ea && eb && na == nb && ntype_is_same(env, ea, eb);
      }
      // Length and precision play no part for the remaining codes: DEC(5,2) and DEC(10,0) are the
      // same here.
      default: return 1;
    }
  }
  u16 ac = a->code, bc = b->code;
  if (is_char(ac) && is_char(bc)) {
    if (ntype_is_bfile(a) || ntype_is_bfile(b)) return 0;
    bool a_char = ac == NTYPE_CHAR || ac == NTYPE_VARCHAR2, b_char = bc == NTYPE_CHAR || bc == NTYPE_VARCHAR2;
    // A character-counted VARCHAR of fixed length behaves like a CHAR, so this pair matches even
    // when loose is 0.
    if ((a_char && b->scale == NTYPE_SCALE_CHAR_LEN_FIX) || (b_char && a->scale == NTYPE_SCALE_CHAR_LEN_FIX)) return 1;
    if (loose) return 1;
    return ntype_char_is_same(env, ac, bc);
  }
  // Among the character codes just VARCHAR pairs with the binary codes; CHAR against binary falls
  // through to 0. The next line covers the reverse order.
  if ((ac == NTYPE_VARCHAR || ntype_is_binary(ac)) && ntype_is_binary(bc)) return 1;
  if (ntype_is_binary(ac) && bc == NTYPE_VARCHAR) return 1;
  if (ntype_is_present_by_integer(ac) && ntype_is_present_by_integer(bc)) return 1;
  if (is_dec(ac) && is_dec(bc)) return 1;
  // The two codes of a pair differ in fraction precision and stored length, so they match only
  // loosely.
  if ((is_ts(ac) && is_ts(bc)) || (is_tstz(ac) && is_tstz(bc))) return loose ? 1 : 0;
  return 0;
}

QZ_API i32 ntype_is_same(qzenv* env, const ntype* a, const ntype* b) { return ntype_is_same_low(env, a, b, 1); }

QZ_API i32 ntype_check_if_neccessary(const ntype* a, const ntype* b, i32* answer) {
  // Expects equal codes, which the callers check. A return of 0 means *answer is final; 1 means
  // length and scale could not decide and the caller must run the full comparison, ignoring
  // *answer.
  bool len_eq = a->len == b->len, ls_eq = len_eq && a->scale == b->scale;
  *answer = 1;
  switch (a->code) {
    case 0:
    case 1:
    case 17:
    case 18:
    case 19: *answer = len_eq; return 0;
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
    case 10:
    case 11:
    case 13:
    case 14:
    // For these codes equality of the code is the whole answer.
    case 28: return 0;
    case 2:
      // Different lengths settle a VARCHAR at once; equal ones leave the scale rules still to be
      // applied.
      if (len_eq) return 1;
      *answer = 0;
      return 0;
    case 9:
    case 24:
    case 25: *answer = ls_eq; return 0;
    case 12:
      if (!ls_eq) {
        *answer = 0;
        return 0;
      }
      // Object BLOBs share one scale value, so their class ids still have to be compared.
      return is_obj_blob(a) ? 1 : 0;
    case 15:
    case 16:
    case 20:
    case 21:
    case 22:
    case 23:
    case 26:
    // For times, date-times and intervals the scale carries the precision; len is not consulted.
    case 27: *answer = a->scale == b->scale; return 0;
    case 117:
    case 119:
    case 121:
    case 122: return 1;
    default:
      if (ls_eq) return 1;
      *answer = 0;
      return 0;
  }
}

QZ_API i32 ntype_is_same_complete(qzenv* env, const ntype* a, const ntype* b) {
  if (a->code != b->code) return 0;
  i32 answer = 0;
  if (!ntype_check_if_neccessary(a, b, &answer)) return answer;
  // The arguments are swapped here, which matters for object BLOBs: it is b's record that goes to
  // the class hook.
  return ntype_is_same(env, b, a);
}

QZ_API i32 ntype_fields_is_same(qzenv* env, const ntype_fld_list* la, const ntype_fld_list* lb) {
  same_fn pair = ini_get_value2(env, INI_RECORD_COMPARE_MODE) ? ntype_is_same_complete : ntype_is_same;
  return lists_same(env, la, lb, false, pair);
}

QZ_API i32 ntype_csr_is_same(qzenv* env, const ntype* a, const ntype* b) {
  // Cursors without row information on one side match any cursor; the strict variant answers 0 in
  // that case.
  if (a->rowinfo && b->rowinfo)
    return ntype_fields_is_same(env, static_cast<const ntype_fld_list*>(a->rowinfo),
                                static_cast<const ntype_fld_list*>(b->rowinfo));
  return 1;
}

QZ_API i32 ntype_cltn_is_same(qzenv* env, const ntype_class_info* ca, const ntype_class_info* cb) {
  const ntype_cltn_info* a = ca ? ca->cltn : nullptr;
  const ntype_cltn_info* b = cb ? cb->cltn : nullptr;
  if (!a || !b) return a == b;
  // An element type not yet known matches any other. Known ones must agree completely, even though
  // this serves the loose comparison.
  if (a->elem.code != NTYPE_UNKNOWN && b->elem.code != NTYPE_UNKNOWN && !ntype_is_same_complete(env, &a->elem, &b->elem))
    return 0;
  if (a->kind != b->kind) return 0;
  // What else counts depends on the kind: a VARRAY compares its limit, an INDTAB its key type, and
  // other kinds are done.
  if (a->kind == NTYPE_CLTN_VARRAY) return a->limit == b->limit;
  if (a->kind == NTYPE_CLTN_INDTAB) return ntype_is_same(env, &a->key, &b->key);
  return 1;
}

QZ_API i32 ntype_is_same_complete_ex(qzenv* env, const ntype* a, const ntype* b) {
  if (a->code != b->code) return 0;
  i32 answer = 0;
  if (!ntype_check_if_neccessary(a, b, &answer)) return answer;
  // Composites need the strict walk down to their fields and elements; sending them to
  // ntype_is_same_low would compare those loosely.
  if (a->code == NTYPE_ARR || a->code == NTYPE_CLASS || a->code == NTYPE_RECORD || a->code == NTYPE_SARR)
    return ntype_is_same_complete_ex_comp(env, a, b);
  return ntype_is_same_low(env, a, b, 0);
}

QZ_API i32 ntype_is_same_complete_ex_comp(qzenv* env, const ntype* a, const ntype* b) {
  switch (a->code) {
    case NTYPE_ARR: {
      if (a->cinfo == b->cinfo) return 1;
      const ntype* ea = arr_elem(a);
      const ntype* eb = arr_elem(b);
      if (!ea || !eb) return 0;
      return ntype_get_array_dimension(a) == ntype_get_array_dimension(b) && ntype_is_same_complete_ex(env, ea, eb);
    }
    case NTYPE_CLASS: {
      const ntype_class_info* ca = cls_of(a);
      const ntype_class_info* cb = cls_of(b);
      // Two CLASS descriptors without information are not the same here, although the loose
      // comparison accepts them.
      if (!ca || !cb || ca->class_id != cb->class_id) return 0;
      if (hook_says_cursor(env, ca)) return ntype_csr_is_same_ex(env, a, b);
      if (ca->class_id == NTYPE_CLSID_COLLECTION) return ntype_cltn_is_same_ex(env, ca, cb);
      return 1;
    }
    case NTYPE_RECORD: {
      if (!a->cinfo || !b->cinfo) return a->cinfo == b->cinfo;
      ntype_fld_list la = rec_list(a), lb = rec_list(b);
      return ntype_fields_is_same_ex(env, &la, &lb);
    }
    case NTYPE_SARR: {
      // There is no shortcut for equal pointers, so a missing record gives 0 even when both sides
      // lack it.
      u16 na = 0, nb = 0;
      const ntype* ea = sarr_elem(a, &na);
      const ntype* eb = sarr_elem(b, &nb);
      return ea && eb && na == nb && ntype_is_same_complete_ex(env, ea, eb);
    }
    default: return 0;
  }
}

QZ_API i32 ntype_field_is_same_ex(qzenv* env, const ntype_fld* a, const ntype_fld* b) {
  // Names are compared only when both fields have one; a nameless field can match a named one.
  if (a->name && b->name && !names_equal(env, a->name, b->name)) return 0;
  if (a->attr0 != b->attr0 || a->attr1 != b->attr1 || a->attr2 != b->attr2 || a->attr3 != b->attr3 ||
      a->attr4 != b->attr4 || a->attr5 != b->attr5 || a->attr6 != b->attr6)
    return 0;
  // Attachments are compared by presence, not by content.
  if (!a->attach0 != !b->attach0 || !a->attach1 != !b->attach1) return 0;
  return ntype_is_same_complete_ex(env, &a->type, &b->type);
}

QZ_API i32 ntype_fields_is_same_ex(qzenv* env, const ntype_fld_list* la, const ntype_fld_list* lb) {
  return lists_same(env, la, lb, true, nullptr);
}

QZ_API i32 ntype_csr_is_same_ex(qzenv* env, const ntype* a, const ntype* b) {
  if (!a->rowinfo || !b->rowinfo) return 0;
  return ntype_fields_is_same_ex(env, static_cast<const ntype_fld_list*>(a->rowinfo),
                                 static_cast<const ntype_fld_list*>(b->rowinfo));
}

QZ_API i32 ntype_cltn_is_same_ex(qzenv* env, const ntype_class_info* ca, const ntype_class_info* cb) {
  const ntype_cltn_info* a = ca ? ca->cltn : nullptr;
  const ntype_cltn_info* b = cb ? cb->cltn : nullptr;
  if (!a || !b) return a == b;
  // An unknown element type is no wildcard here, because ntype_is_same_complete_ex asks for equal
  // codes first.
  if (!ntype_is_same_complete_ex(env, &a->elem, &b->elem) || a->kind != b->kind) return 0;
  if (a->kind == NTYPE_CLTN_VARRAY && a->limit != b->limit) return 0;
  if (a->kind == NTYPE_CLTN_INDTAB && !ntype_is_same_complete_ex(env, &a->key, &b->key)) return 0;
  return 1;
}

QZ_API i32 ntype_is_same_for_assign(qzenv* env, const ntype* t, const ntype* s) {
  // t is the target and s the source. Loose sameness is the entry condition; the switch then keeps
  // out sources that the target could not take unchanged.
  if (!ntype_is_same(env, s, t)) return 0;
  if (t->code > 27) return 1;
  switch (t->code) {
    case NTYPE_CHAR:
    case NTYPE_VARCHAR2:
    // Fixed-length targets need the exact length: CHAR(5) into CHAR(10) is refused here.
    case NTYPE_BINARY: return s->code == t->code && s->len == t->len;
    case NTYPE_VARCHAR:
    case NTYPE_VARBINARY:
      if (t->scale == NTYPE_SCALE_CHAR_LEN_FIX)
        return s->scale == NTYPE_SCALE_CHAR_LEN_FIX && s->clen == t->clen;
      // A source measured in bytes is compared by its byte length, which is an upper bound for its
      // characters: 10 bytes never hold more than 10 characters.
      if (is_clen(t)) return t->clen >= (is_clen(s) ? s->clen : s->len);
      return t->len >= s->len;
    case NTYPE_BIT: return s->code == NTYPE_BIT;
    case NTYPE_BOOLEAN: return s->code == NTYPE_BOOLEAN;
    case NTYPE_TINYINT: return s->code == NTYPE_BIT || s->code == NTYPE_TINYINT;
    // Integers may widen but not narrow. INT below takes whatever passed the sameness test.
    case NTYPE_SMALLINT: return s->code == NTYPE_BIT || s->code == NTYPE_TINYINT || s->code == NTYPE_SMALLINT;
    case NTYPE_INT: return 1;
    case NTYPE_DEC:
    case NTYPE_DEC_INT:
    case NTYPE_DEC_INT64: {
      bool tf = t->scale == NTYPE_SCALE_FLOAT, sf = s->scale == NTYPE_SCALE_FLOAT;
      // Binary digits become decimal ones by the factor log10(2), truncated: precisions 10 and 13
      // both give 3 and match, 14 gives 4 and does not.
      if (sf) return tf && static_cast<i32>(t->len * 0.30103) == static_cast<i32>(s->len * 0.30103);
      if (tf) return 0;
      // A target without declared precision takes any remaining source; the reverse is refused on
      // the next line, as such a source may exceed declared limits.
      if (t->len == 0 && t->scale == 0) return 1;
      if (s->len == 0 && s->scale == 0) return 0;
      if (t->scale < s->scale) return 0;
      if (t->len == 0) return 1;
      if (s->len == 0) return 0;
      // The digits before the point must fit as well: DEC(10,2) has 8, so DEC(9,1) with 8 is
      // accepted and DEC(9,0) with 9 is refused.
      return t->len - t->scale >= s->len - s->scale;
    }
    case NTYPE_BLOB:
      if (is_vector(t) && is_vector(s)) return t->len == s->len;
      return 1;
    case NTYPE_TIME:
    case NTYPE_DATETIME:
    case NTYPE_DATETIME2:
    case NTYPE_TIME_TZ:
    case NTYPE_DATETIME_TZ:
    // Fewer or equal fraction digits in the source fit without rounding. The mask drops the upper
    // scale bits, as fraction_precision does in ntype_pred.cpp.
    case NTYPE_DATETIME2_TZ: return (t->scale & 0xFFFu) >= (s->scale & 0xFFFu);
    default: return 1;
  }
}

QZ_API i32 ntype_is_same_for_pln_param(qzenv* env, const ntype* t, const ntype* s) {
  if (!t || !s) return 0;
  if (is_char(t->code)) {
    // Stricter than plain assignment: a character parameter takes no other character code, and
    // unknown types are refused on both sides instead of acting as wildcards.
    if ((is_char(s->code) && s->code != t->code) || s->code == NTYPE_UNKNOWN) return 0;
  } else if (t->code == NTYPE_UNKNOWN || s->code == NTYPE_UNKNOWN) {
    return 0;
  }
  return ntype_is_same_for_assign(env, t, s);
}

QZ_API i32 ntype_is_same_ex(u16 a, u16 b) {
  if (a == NTYPE_UNKNOWN || b == NTYPE_UNKNOWN) return 1;
  // With codes alone the element types cannot be seen, so two arrays are reported as different and
  // left to a comparison of the descriptors.
  if (a == b) return a != NTYPE_ARR && a != NTYPE_SARR;
  if (is_char(a) && is_char(b)) return 1;
  if (ntype_is_binary(a) && ntype_is_binary(b)) return 1;
  if (ntype_is_present_by_integer(a) && ntype_is_present_by_integer(b)) return 1;
  if (is_dec(a) && is_dec(b)) return 1;
  return (is_ts(a) && is_ts(b)) || (is_tstz(a) && is_tstz(b));
}

// Type descriptors: sizes that depend on the descriptor (composites,
// display and stored lengths), the builders (from a typed value, the
// normalised fixed length, the compact array form) and the four
// pseudo-field descriptors a host builds at start.
#include <cstring>

#include "dta/dta_var.h"
#include "knl/mem2.h"
#include "npar/ntype.h"
#include "qz/errcodes.h"

// Null until ntype_oid_rowinfo_type_init publishes the table and null again after the deinit, so
// readers must be ready for null.
ntype* global_ntype_objtab_tp = nullptr;

namespace {

// The high byte names the fields, then come four bits of leading precision and four of fraction: 1
// * 256 + 2 * 16 + 6 = 294.
constexpr u16 DEF_YM_TYPE_WORD = 294;   // YEAR TO MONTH, leading precision 2, fraction 6
constexpr u16 DEF_DT_TYPE_WORD = 1574;  // DAY TO SECOND, 2, 6

i32 words_of(const ntype* t, u32 depth);

// RECORD: the sum over its fields; SARR: count times the element's words.
// Both are cut to 16 bits; a chain deeper than the field count ends early.
i32 composite_words(const ntype* t, u32 depth) {
  // A composite without cinfo counts as 0 words. The depth limit ends the recursion for types
  // nested too deeply or containing themselves.
  if (t->cinfo == nullptr || depth > 64) return 0;
  if (t->code == NTYPE_RECORD) {
    const ntype_rec_info* r = static_cast<const ntype_rec_info*>(t->cinfo);
    u32 sum = 0, n = 0;
    for (const ntype_fld* f = r->flds; f != nullptr && n < r->n_flds; f = f->next, ++n)
      sum += static_cast<u32>(words_of(&f->type, depth + 1));
    return static_cast<u16>(sum);
  }
  const ntype_sarr_info* s = static_cast<const ntype_sarr_info*>(t->cinfo);
  // The product is cut as well: 300 elements of 300 words make 90000, which comes back as 24464.
  return static_cast<u16>(static_cast<u32>(s->count) * static_cast<u32>(words_of(&s->elem, depth + 1)));
}

i32 words_of(const ntype* t, u32 depth) {
  if (t->code == NTYPE_RECORD || t->code == NTYPE_SARR) return composite_words(t, depth);
  return ntype_get_length_low(t->code);
}

// Decimal display length: FLOAT(p) p + 1 (binary digits, the integer part
// of p + 1 + 0.60206); DEC(p, s) p + 2; NUMBER without precision 130.
i32 dec_chars(const ntype* t) {
  // The cast drops the fraction, so FLOAT(126) gives 127.
  if (t->scale == NTYPE_SCALE_FLOAT) return static_cast<i32>(t->len + 1 + 0.60206);
  return t->len == 0 ? 130 : t->len + 2;
}

i32 binary_chars(const ntype* t) {
  // Two characters for a byte plus two more, so length 16 gives 34, bounded by the configured
  // string limit.
  const i32 hex = 2 * (static_cast<i32>(t->len) + 1);
  const i32 cap = global_dta_var.str_len_limit;
  return hex < cap ? hex : cap;
}

}  // namespace

QZ_API i32 ntype_get_length2(const ntype* type) { return words_of(type, 0); }

QZ_API i32 ntype_get_char_len(const ntype* type) {
  const ntype_facts* f = ntype_facts_of(type->code);
  if (f == nullptr) return 0;
  // The facts entry is either a marker or the length itself. The declared marker must be caught
  // before the plain return, or it would be handed out as a length.
  if (f->chars == NTYPE_LEN_DECLARED) return type->len;
  if (f->chars != NTYPE_CHARS_COMPUTED) return f->chars;
  return ntype_is_binary(type->code) ? binary_chars(type) : dec_chars(type);
}

QZ_API i32 ntype_get_max_len(const ntype* type) {
  const ntype_facts* f = ntype_facts_of(type->code);
  if (f == nullptr) return 0;
  return f->max == NTYPE_LEN_DECLARED ? type->len : f->max;
}

QZ_API void ntype_set_len(ntype* type, u16 len) { type->len = len; }
// Precision shares the len field with the length, so this and ntype_set_len overwrite each other.
QZ_API void ntype_set_prec(ntype* type, u16 prec) { type->len = prec; }
QZ_API void ntype_set_ntype(ntype_code* code_out, u16 code) { *code_out = code; }

QZ_API void ntype_get_data_ntype(u16 code, const void* value, ntype* out) {
  std::memset(out, 0, sizeof *out);
  out->code = code;
  out->len = code < 29 ? ntype_default_len_arr[code] : 0;
  // A null pointer is treated like a NULL value, so the cases below read the value only after
  // is_null has been tested.
  const u32 state = value == nullptr ? DOP_STATE_NULL : static_cast<const dop_data*>(value)->state;
  const bool is_null = DOP_IS_NULL(state);
  switch (code) {
    case NTYPE_DEC:
    case NTYPE_DEC_INT:
    case NTYPE_DEC_INT64:
      // A NULL has no digits to measure, so all three decimal codes become DEC without precision.
      if (is_null) {
        out->code = NTYPE_DEC;
        out->len = 0;
      } else {
        // xdec: sign, digit count, scale, ...
        const u8* dec = static_cast<const dop_dec*>(value)->value;
        out->len = dec[1];
        out->scale = dec[2];
      }
      break;
    case NTYPE_TIME:
      out->scale = 0;
      break;
    case NTYPE_DATETIME:
    case NTYPE_DATETIME2:
      out->scale = 6;
      break;
    case NTYPE_INTERVAL_YM: {
      u32 word = DEF_YM_TYPE_WORD;
      // The interval's type word lies behind its number fields, at byte 8 here and byte 20 for the
      // day form. A NULL keeps the default word.
      if (!is_null) std::memcpy(&word, static_cast<const dop_ivym*>(value)->value + 8, 4);
      out->scale = static_cast<u16>(word);
      break;
    }
    case NTYPE_INTERVAL_DT: {
      u32 word = DEF_DT_TYPE_WORD;
      if (!is_null) std::memcpy(&word, static_cast<const dop_ivdt*>(value)->value + 20, 4);
      out->scale = static_cast<u16>(word);
      break;
    }
    default:
      break;
  }
}

namespace {

// These types use len, scale or cinfo for more than a size: precision and scale for decimals, the
// kind for BLOB. Normalising would destroy that.
bool adjust_leaves_alone(const ntype* t) {
  const u16 c = t->code;
  if (c >= NTYPE_ARR && c <= NTYPE_SARR) return true;
  if (ntype_is_bfile(t) || ntype_varchar_is_char(t) || ntype_is_xmltype(t)) return true;
  if (c == NTYPE_VARBINARY && t->scale == NTYPE_SCALE_VARBIN_KEEP) return true;
  return c == NTYPE_DEC || c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64 || c == NTYPE_BLOB;
}

}  // namespace

QZ_API void ntype_adjust(qzenv*, ntype* type) {
  if (adjust_leaves_alone(type)) return;
  switch (type->code) {
    case NTYPE_TIME: case NTYPE_DATETIME: case NTYPE_INTERVAL_YM: case NTYPE_INTERVAL_DT: case NTYPE_TIME_TZ:
    case NTYPE_DATETIME_TZ: case NTYPE_DATETIME2: case NTYPE_DATETIME2_TZ:
      type->len = ntype_facts_arr[type->code].length;  // scale kept
      return;
    default:
      break;
  }
  // The scale marks a length counted in characters here and must survive the clearing below.
  if (type->code <= NTYPE_VARCHAR && (type->scale == NTYPE_SCALE_CHAR_LEN || type->scale == NTYPE_SCALE_CHAR_LEN_FIX))
    return;
  type->scale = 0;
  switch (type->code) {
    case NTYPE_VARCHAR:
    case NTYPE_VARBINARY:
      // A variable-length type gets at least length 1. CHAR is not listed, so its length 0 stays
      // and still means unsized.
      if (type->len == 0) type->len = 1;
      return;
    case NTYPE_TINYINT: case NTYPE_SMALLINT: case NTYPE_INT: case NTYPE_REAL: case NTYPE_BIGINT: case NTYPE_DOUBLE:
    case NTYPE_DATE: case NTYPE_ROWID:
      type->len = ntype_facts_arr[type->code].length;
      return;
    default:
      return;
  }
}

// Packs the element into the array descriptor: its code goes to scale, its length and scale into
// the bits of cinfo. VARCHAR(50) with scale 0 gives 50 << 16 = 0x320000. Unless scale is
// NTYPE_CLASS, cinfo is a number and must not be followed as a pointer.
QZ_API void ntype_set_array_ntype(ntype* type, const ntype* element, u16 n) {
  type->code = NTYPE_ARR;
  type->len = n;
  type->scale = element->code;
  if (element->code == NTYPE_CLASS)
    type->cinfo = element->cinfo;
  else
    type->cinfo = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<u32>(element->len) << 16 | element->scale));
}

// Returns a pointer into the shared table, so the caller must neither free it nor use it after the
// deinit.
QZ_API ntype* ntype_get_oid_or_rowinfo_tp(u16 field_no, i32 flag) {
  ntype* tab = __atomic_load_n(&global_ntype_objtab_tp, __ATOMIC_ACQUIRE);
  if (tab == nullptr) return nullptr;
  if (field_no == 0xFFF1) return &tab[2];
  if (field_no == 0xFFF2) return flag != 0 ? &tab[1] : &tab[0];
  return &tab[3];
}

QZ_API i32 ntype_oid_rowinfo_type_init(qzenv* env) {
  ntype* tab = static_cast<ntype*>(mem_malloc_ex(env, 4 * sizeof(ntype), __FILE__, __LINE__));
  if (tab == nullptr) return EC_OUT_OF_MEMORY;
  std::memset(tab, 0, 4 * sizeof(ntype));
  tab[0].code = NTYPE_VARBINARY;
  tab[0].len = 16;
  tab[1].code = NTYPE_VARBINARY;
  tab[1].len = 1024;
  tab[2].code = NTYPE_BLOB;
  tab[2].len = 0x8000;
  tab[3].code = NTYPE_ROWID;
  tab[3].len = 12;
  // Published after all four entries are filled; the release store pairs with the acquire load in
  // the getter, so a reader sees complete descriptors.
  __atomic_store_n(&global_ntype_objtab_tp, tab, __ATOMIC_RELEASE);
  return 0;
}

QZ_API void nytpe_oid_rowinfo_type_deinit(qzenv* env) {
  // The exchange hands the pointer to a single caller, so a repeated deinit frees nothing. Readers
  // must be finished by then.
  ntype* tab = __atomic_exchange_n(&global_ntype_objtab_tp, static_cast<ntype*>(nullptr), __ATOMIC_ACQ_REL);
  if (tab != nullptr) mem_free(env, tab);
}

/*
 * qz/ntype.h - the type rules of a SQL compiler over the type descriptors
 * of qz/types.h: type names and declarations, precision and length rules,
 * the composite kinds (classes, records, arrays) with the built-in class
 * ids, and the sameness of two descriptors.
 *
 * Conventions: `env` may be NULL (no session: the process-wide settings,
 * all 0 in the client library, apply).  Functions answering a question
 * return 1 or 0.  Nothing here allocates except the slot walks, which
 * allocate from the heap they are given.
 */
#ifndef QZ_NTYPE_H
#define QZ_NTYPE_H

#include "qz/types.h"

QZ_BEGIN_DECLS

struct mem_heap;

/* ---- Composite information (owned by a host's procedural-language layer) --- */

/* Collection kinds. */
#define NTYPE_CLTN_VARRAY 1
#define NTYPE_CLTN_NSTTAB 2
#define NTYPE_CLTN_INDTAB 3

typedef struct ntype_cltn_info {
  ntype key;   /* index tables */
  ntype elem;
  u32 kind;    /* NTYPE_CLTN_* */
  u32 limit;   /* VARRAY limit */
} ntype_cltn_info;

/* Class information of CLASS (119) descriptors. */
typedef struct ntype_class_info {
  const char* name;
  const char* disp_name;
  u32 class_id;
  u32 schema_id;
  u32 base_id;                            /* 0: none */
  const struct ntype_class_info* base;    /* NULL: none */
  const struct ntype_class_info* const* supers; /* n_supers ancestors */
  u32 n_supers;
  const ntype_cltn_info* cltn;            /* collections */
} ntype_class_info;

/* Row description of a cursor type (the descriptor's rowinfo). */
typedef struct ntype_fld_list {
  u16 n_flds;
  ntype_fld* flds;
} ntype_fld_list;

/* Built-in class ids. */
#define NTYPE_CLSID_CURSOR 2
#define NTYPE_CLSID_COLLECTION 4
#define NTYPE_CLSID_OBJECT 5
#define NTYPE_CLSID_ANYTYPE 6
#define NTYPE_CLSID_ANYDATASET 8
#define NTYPE_CLSID_GEO_FIRST 0xE000064u     /* 12 ids of the first spatial family */
#define NTYPE_CLSID_GEO2_FIRST 0xE000071u    /* 19 ids of the second family */
#define NTYPE_CLSID_GEO2_GEOGRAPHY 0xE000081u
#define NTYPE_CLSID_GEO2_BOX2D 0xE000082u
#define NTYPE_CLSID_GEO2_BOX3D 0xE000083u
#define NTYPE_CLSID_PCPOINT 0xE000087u
#define NTYPE_CLSID_PCPATCH 0xE000088u
#define NTYPE_CLSID_SDO_FIRST 0xE00008Eu     /* 9 ids of the SDO family */
#define NTYPE_CLSID_SDO_GEOMETRY 0xE00008Eu
#define NTYPE_CLSID_SDOAGGRTYPE 0xE000095u

/* Most string or object slots a composite value may list: the parameter
 * NTYPE_MAX_OBJ_NUM, its default while the parameter record is unset. */
#define NTYPE_MAX_OBJ_NUM_DEFAULT 1000000

/* Largest text the declaration printers write, terminator included (a
 * quoted schema and a class name of up to 128 bytes; longer class names
 * are cut). */
#define NTYPE_NAME_BUF_LEN 160

/* ---- Type names --------------------------------------------------------------- */

/* Code of a type keyword (case ignored), or -1; a first letter outside
 * A..V gives -1 at once.  NULL gives -1. */
QZ_API i32 ntype_from_name(const char* name);
/* Interval sub-kind of an interval type name (0 YEAR .. 12 SECOND), 13 for
 * any other text. */
QZ_API i32 ntype_interval_qua_from_name(const char* name);
/* 1 for "FLOAT", "DOUBLE PRECISION" and "REAL" (case ignored), else 0. */
QZ_API i32 ntype_name_is_ora_float(const char* name);
/* DEC for a float name when NUMBER_MODE is 1, else ntype_from_name. */
QZ_API i32 ntype_from_name_for_sys(struct qzenv* env, const char* name);
/* 1 when COMPATIBLE_MODE is 3 and the name is DECIMAL, NUMERIC or DEC. */
QZ_API i32 ntype_name_is_sqlserver_decimal(struct qzenv* env, const char* name);
/* Whether a declared name agrees with NUMBER_MODE. */
QZ_API i32 ntype_number_mode_match(struct qzenv* env, const ntype* type, const char* name);
/* Constant name of a code ("UNKNOWN DATATYPE" for codes without one). */
QZ_API const char* sqltype_to_name(struct qzenv* env, u16 code);
/* Name of a descriptor: BFILE, FLOAT, DOUBLE, VECTOR, WITH LOCAL TIME ZONE,
 * interval sub-kinds and a class's display name are told apart. */
QZ_API const char* ntype_to_name(struct qzenv* env, const ntype* type);
/* Writes the declaration of a descriptor ("DEC(10, 2)", "VARCHAR(20 CHAR)")
 * into buf, which must hold NTYPE_NAME_BUF_LEN bytes: 0, or
 * EC_UNSUPPORTED_SQL_TYPE (buf then holds an empty text). */
QZ_API i32 ntype_to_typedef_name(struct qzenv* env, const ntype* type, char* buf);
/* Writes "VARCHAR(%d)" with the original length (in characters when it
 * equals the length and LENGTH_IN_CHAR is 1) into buf of at least 24
 * bytes; returns 0. */
QZ_API i32 ntype_get_char_org_len(struct qzenv* env, u16 code, u16 len, u16 org_len, char* buf);
/* Type text of a parameter into dst (NTYPE_NAME_BUF_LEN bytes); *named is 1
 * for a named composite type.  0 or EC_UNSUPPORTED_SQL_TYPE. */
QZ_API i32 ntype_get_para_type_str(struct qzenv* env, const ntype* type, char* dst, i32* named, i32 use_name,
                                   u16 org_len);
/* "DATE" for DATE, "TIME" for the time kinds, else "TIMESTAMP". */
QZ_API const char* ntype_get_lt_timestamp_prefix(void* reserved, u16 code);

/* ---- Precision and length rules -------------------------------------------------- */

/* Checks the numbers written after a type keyword and stores them into the
 * descriptor (code, length and scale words).  `name` is the keyword as
 * written in a writable buffer of at least 5 bytes (FLOAT(p) below 25
 * against DOUBLE rewrites it to "REAL"); `lob_len` allows a length on
 * BLOB and TEXT; `count` numbers (0..2) were written, `star` when the first
 * was '*'.  0, or EC_INVALID_DATA_TYPE, EC_PRECISION_IS_OUT_OF_RANGE,
 * EC_PRECISION_SHOULD_0, EC_SCALE_EXCEED_PRECISION,
 * EC_INVALID_VECTOR_TYPE_DEFINITION_INVALID. */
QZ_API i32 ntype_set_and_check_prec(struct qzenv* env, ntype* type, char* name, i32 lob_len, i32 first,
                                    i32 second, i32 count, i32 star);
/* Bytes a column of `chars` characters needs in the database's character
 * set, at most 0x7FFF. */
QZ_API u16 ntype_length_char2byte(struct qzenv* env, u16 chars);

/* ---- Result types of operators ------------------------------------------------------- */

/* Operators: their character codes, and these. */
#define NTYPE_OP_CONCAT 1000
#define NTYPE_OP_SHIFT1 1011
#define NTYPE_OP_SHIFT2 1012

/* Element size of a VECTOR element kind (data-layer hook slot 39): 0 with
 * *size, or a negative code. */
#define DTA_HOOK_VECTOR_ELEM 39
typedef i32 (*dta_vector_elem_fn)(struct qzenv* env, u32 elem_kind, i32* size);

/* Result type of a op b into *result (and into *second, when given, the
 * type the other operand converts to); both are cleared first.  `str_plus`
 * 1 makes '+' on two strings a concatenation; `exact` 1 asks for exact
 * decimal result types.  0, EC_DATA_TYPE_MISMATCH, EC_DATA_OVERFLOW (an
 * interval type word that does not fit) or the vector hook's error. */
QZ_API i32 ntype_match(struct qzenv* env, const ntype* a, const ntype* b, i32 op, ntype* result, ntype* second,
                       void* reserved, i32 str_plus, i32 exact);
/* The rules for two numeric operands, a date-time operand, intervals, two
 * binaries, a VECTOR operand and string concatenation (mode: the
 * compatibility mode). */
QZ_API i32 ntype_match_for_digit(struct qzenv* env, const ntype* a, const ntype* b, i32 op, i32 exact, ntype* result);
QZ_API i32 ntype_match_for_date(struct qzenv* env, const ntype* a, const ntype* b, i32 op, ntype* result,
                                ntype* second, void* reserved);
QZ_API i32 ntype_match_for_interval(const ntype* a, const ntype* b, i32 op, ntype* result, void* reserved);
QZ_API i32 ntype_match_for_binary(const ntype* a, const ntype* b, i32 op, ntype* result);
QZ_API i32 ntype_match_for_vector(struct qzenv* env, const ntype* a, const ntype* b, i32 op, ntype* result,
                                  ntype* second);
QZ_API i32 ntype_match_for_string_concat(struct qzenv* env, const ntype* a, const ntype* b, i32 mode, ntype* result);
/* Concatenation of a character kind c with x, and of a character kind with
 * a length in characters c with x. */
QZ_API i32 ntype_match_strcon_for_char(struct qzenv* env, const ntype* c, const ntype* x, ntype* result);
QZ_API i32 ntype_match_strcon_for_clen_low(struct qzenv* env, const ntype* c, const ntype* x, ntype* result);
/* 0 when the operator applies to a value of the result type, else
 * EC_DATA_TYPE_MISMATCH. */
QZ_API i32 ntype_match_check_with_op(struct qzenv* env, const ntype* result, i32 op);
/* '+' on two strings: VARCHAR of the summed lengths (capped by the in-row
 * limit) in modes 1 and 3 or with flag 1, else an open DEC. */
QZ_API void ntype_match_set_str_plus_str_ntype(struct qzenv* env, const ntype* a, const ntype* b, ntype* result,
                                               i32 flag);
/* The integer code holding a number of s->len digits, or the larger code n
 * has; decimals give an open DEC. */
QZ_API void ntype_get_calc_result_for_int_chr(struct qzenv* env, const ntype* n, const ntype* s, ntype* result);
/* DEC of int_digits integer digits and `scale` fitted into precision 38
 * (rule 0 for products, 1 for quotients). */
QZ_API void ntype_adjust_dec_define(i32 int_digits, i32 scale, ntype* result, i32 rule);
/* The interval type word with its leading precision raised to 9 when it is
 * 8 or less. */
QZ_API u32 ntype_interval_expand_prec(u32 type);
/* The larger of the two scale words. */
QZ_API u16 ntype_get_max_prec(const ntype* a, const ntype* b);

/* ---- Composite, class, spatial, JSON and vector kinds ---------------------------------- */

/* Host hooks of the class rules (slots of global_dta_hook).  Slot 5: the
 * class information of a class id (cursor types are recognised by it);
 * slot 14: a class-hierarchy query on class information with a selector
 * (-1: no answer). */
#define DTA_HOOK_CLASS_OF_ID 5
#define DTA_HOOK_CLASS_QUERY 14
typedef const ntype_class_info* (*dta_class_of_id_fn)(struct qzenv* env, u32 class_id);
typedef i32 (*dta_class_query_fn)(struct qzenv* env, const ntype_class_info* cls, i32 selector);

/* A slot list: the count and a doubly linked chain of nodes allocated from
 * a heap. */
typedef struct ntype_slot {
  u32 word_off; /* offset in 8-byte words */
  u32 arg;      /* argument index */
  struct ntype_slot* prev;
  struct ntype_slot* next;
  u64 reserved;
} ntype_slot;

typedef struct ntype_slot_list {
  u32 count;
  ntype_slot* first;
  ntype_slot* last;
} ntype_slot_list;

/* Predicates on a descriptor (1 or 0).  The class id of a CLASS is its
 * class information's; that of an object BLOB (scale 5) its class_id word. */
QZ_API i32 ntype_is_cursor(const ntype* type);            /* CLASS id 2 */
QZ_API i32 ntype_is_collection(const ntype* type);        /* CLASS id 4 */
QZ_API i32 ntype_is_varray(const ntype* type);            /* collection of kind 1 */
QZ_API i32 ntype_is_nsttab(const ntype* type);            /* ... kind 2 */
QZ_API i32 ntype_is_indtab(const ntype* type);            /* ... kind 3 */
QZ_API i32 ntype_is_any_cltn(const ntype* type);          /* collection of element code 54 */
QZ_API i32 ntype_is_anytp(const ntype* type);             /* CLASS id 6 */
QZ_API i32 ntype_is_anydts(const ntype* type);            /* CLASS id 8 */
QZ_API i32 ntype_is_unsure_pltype(const ntype* type);     /* CLASS without class information */
QZ_API i32 ntype_is_geo_cls(const ntype* type);           /* first spatial family */
QZ_API i32 ntype_is_geo2_cls(const ntype* type);          /* 0xE000071..0xE000081 */
QZ_API i32 ntype_is_geo2_geometry_cls(const ntype* type); /* 0xE000071..0xE000080 */
QZ_API i32 ntype_is_geo2_geography_cls(const ntype* type);
QZ_API i32 ntype_is_geo2_box_cls(const ntype* type);      /* CLASS or BLOB of a box id */
QZ_API i32 ntype_is_spatial_sdo_cls(const ntype* type);
QZ_API i32 ntype_is_spatial_sdoaggrtype_cls(const ntype* type);
QZ_API i32 ntype_is_pointcloud_pcpoint_cls(const ntype* type);
QZ_API i32 ntype_is_pointcloud_pcpatch_cls(const ntype* type);
QZ_API i32 ntype_is_geo_blob(const ntype* type);
QZ_API i32 ntype_is_geo2_blob(const ntype* type);         /* the 19 ids of the second family */
QZ_API i32 ntype_is_geo2_geometry_blob(const ntype* type);
QZ_API i32 ntype_is_geo2_geography_blob(const ntype* type);
QZ_API i32 ntype_is_spatial_sdo_blob(const ntype* type);
QZ_API i32 ntype_is_spatial_sdoaggrtype_blob(const ntype* type);
QZ_API i32 ntype_is_pointcloud_pcpoint_blob(const ntype* type);
QZ_API i32 ntype_is_pointcloud_pcpatch_blob(const ntype* type);
/* Second-family classes, their geometry and geography BLOBs, SDO geometry
 * classes and BLOBs, and the boxes. */
QZ_API i32 ntype_is_spatial(const ntype* type);
/* BLOB or TEXT whose class id is outside the second and SDO families, or a
 * box id; the _class_ form for object BLOBs only. */
QZ_API i32 ntype_is_nonspatial_blob(const ntype* type);
QZ_API i32 ntype_is_class_nonspatial_blob(const ntype* type);
/* BLOB with scale 0x4000 for kind 0, 0x2000 for kind 1, either otherwise. */
QZ_API i32 ntype_is_jsonb(const ntype* type, i32 kind);
/* A CLASS and an object BLOB of the same class id. */
QZ_API i32 ntype_is_same_class_blob(const ntype* cls, const ntype* blob);

/* Class id of a built-in class name, or -1 (case ignored unless
 * GLOBAL_STR_CASE_SENSITIVE is 1). */
QZ_API i32 ntype_get_geo_clsid_by_name(struct qzenv* env, const char* name);
QZ_API i32 ntype_get_geo2_clsid_by_name(struct qzenv* env, const char* name);
QZ_API i32 ntype_get_pointcloud_clsid_by_name(struct qzenv* env, const char* name);
QZ_API i32 ntype_get_sdo_clsid_by_name(struct qzenv* env, const char* name);
/* 0xE000072..0xE000078. */
QZ_API i32 ntype_belong_collection(u32 class_id);
/* Whether class x is an ancestor of class y (the root object class of every
 * class above 0xDFFFFFF; of a collection by the class-query hook). */
QZ_API i32 ntype_cls_is_super_cls(struct qzenv* env, const ntype_class_info* x, const ntype_class_info* y);
/* Inheritance steps from a up to b (1: b is a's direct base), 0 when b is
 * no ancestor or either is neither a CLASS nor an object BLOB with class
 * information. */
QZ_API i32 ntype_get_super_class_level(const ntype* a, const ntype* b);
/* Nested array levels (a CLASS counts 1). */
QZ_API i32 ntype_get_array_dimension(const ntype* type);
/* Copies the element descriptor n levels down (n >= 1); 0, or
 * EC_INVALID_DATA_TYPE with *out zeroed when there is no such level. */
QZ_API i32 ntype_get_array_element_ntype(const ntype* type, ntype* out, i32 n);
/* Schema id of ARR, CLASS, RECORD and SARR; -1 otherwise. */
QZ_API i64 ntype_get_pltype_schid(const ntype* type);
/* Appends the string slots of a value of `type` (word offsets from
 * *word_off, which advances) to `strs`, nodes from `heap`: 0,
 * EC_OUT_OF_MEMORY or EC_TOO_MANY_OBJECTS (a list would pass
 * NTYPE_MAX_OBJ_NUM entries), pushed on env's error stack. */
QZ_API i32 ntype_get_arg_str_off(struct qzenv* env, const ntype* type, u32 arg, u32* word_off, ntype_slot_list* strs,
                                 struct mem_heap* heap);
/* The same walk listing ARR and CLASS slots in `objs` and string slots in
 * `strs`. */
QZ_API i32 ntype_get_obj_off(struct qzenv* env, const ntype* type, u32* word_off, ntype_slot_list* objs,
                             ntype_slot_list* strs, struct mem_heap* heap);
/* Makes the string nodes at data + 8 x offsets[i] empty NULL values owned
 * by `owner` (with_owner) or by nobody. */
QZ_API void ntype_static_comp_init_data(void* reserved, struct rt_memobj* owner, u32 count, const u32* offsets,
                                        void* data, i32 with_owner);
/* Empties every non-NULL string slot of a value of `type` through mo. */
QZ_API void ntype_static_comp_clear_data(struct qzenv* env, struct rt_memobj* mo, const ntype* type, void* data);
/* Empties the string nodes at the low 29 bits of each offset, through
 * their own memory object or mo. */
QZ_API void ntype_static_comp_clear_data_2(struct qzenv* env, struct rt_memobj* mo, u32 count, const u32* offsets,
                                           void* data);

/* ---- Type sameness (1 same, 0 not) ------------------------------------------------------- */

/* The base rule; loose 1 is ntype_is_same. */
QZ_API i32 ntype_is_same_low(struct qzenv* env, const ntype* a, const ntype* b, i32 loose);
QZ_API i32 ntype_is_same(struct qzenv* env, const ntype* a, const ntype* b);
/* For two descriptors of the same code: 1 when a deeper check is needed,
 * else 0 with the answer in *answer. */
QZ_API i32 ntype_check_if_neccessary(const ntype* a, const ntype* b, i32* answer);
/* Equal codes, equal lengths, precisions and scales where they matter. */
QZ_API i32 ntype_is_same_complete(struct qzenv* env, const ntype* a, const ntype* b);
/* Field lists (RECORD fields, cursor row descriptions), cursors and
 * collections under the loose rule. */
QZ_API i32 ntype_fields_is_same(struct qzenv* env, const ntype_fld_list* a, const ntype_fld_list* b);
QZ_API i32 ntype_csr_is_same(struct qzenv* env, const ntype* a, const ntype* b);
QZ_API i32 ntype_cltn_is_same(struct qzenv* env, const ntype_class_info* a, const ntype_class_info* b);
/* The strict family: field names and attributes too. */
QZ_API i32 ntype_is_same_complete_ex(struct qzenv* env, const ntype* a, const ntype* b);
QZ_API i32 ntype_is_same_complete_ex_comp(struct qzenv* env, const ntype* a, const ntype* b);
QZ_API i32 ntype_fields_is_same_ex(struct qzenv* env, const ntype_fld_list* a, const ntype_fld_list* b);
QZ_API i32 ntype_field_is_same_ex(struct qzenv* env, const ntype_fld* a, const ntype_fld* b);
QZ_API i32 ntype_csr_is_same_ex(struct qzenv* env, const ntype* a, const ntype* b);
QZ_API i32 ntype_cltn_is_same_ex(struct qzenv* env, const ntype_class_info* a, const ntype_class_info* b);
/* Whether a value of `source` fits `target` without conversion. */
QZ_API i32 ntype_is_same_for_assign(struct qzenv* env, const ntype* target, const ntype* source);
QZ_API i32 ntype_is_same_for_pln_param(struct qzenv* env, const ntype* target, const ntype* source);
/* The family test on codes alone. */
QZ_API i32 ntype_is_same_ex(u16 a, u16 b);
/* Whether two different character codes count as the same. */
QZ_API i32 ntype_char_is_same(struct qzenv* env, u16 a, u16 b);

/* ---- Comparison and CASE result types; casts and conversion costs ------------------- */

/* The type tables (rows and columns type codes 0..28; the cost tables
 * 0..29).  Writable: a host adjusts them once at start with
 * ntype_priority_adjust, before other threads read them.  Cells of the
 * code tables hold a type code, 29 for none; the cast table 0 refused, 1
 * allowed, 2 allowed unless restricted (rows targets, columns sources);
 * the cost tables a cost, -2 not convertible (the second is all 0 until
 * ntype_priority_adjust fills it). */
QZ_API_DATA i32 ntype_cmp_map[29][29];
QZ_API_DATA i32 dtype_case_map[29][29];
QZ_API_DATA i32 ntype_cast3_digit_cmp_map[29][29];
QZ_API_DATA i32 ntype_cast_map[29][29];
QZ_API_DATA i32 ntype_cpt_map[30][30];
QZ_API_DATA i32 ntype_cpt_map2[30][30];

/* Common comparison type of a and b into *result: 0,
 * EC_DATA_TYPE_MISMATCH, EC_INCOMPARABLE_DATA_TYPE or the vector hook's
 * error. */
QZ_API i32 ntype_of_cmp(struct qzenv* env, const ntype* a, const ntype* b, ntype* result);
/* Common CASE type of two branches: 0 or EC_INVALID_DATA_TYPE. */
QZ_API i32 ntype_of_case(struct qzenv* env, const ntype* a, const ntype* b, i32 mode_flag, ntype* result);
/* JSON comparison rule under JSON_MODE: 0 (with *as_jsonb 1 for a JSONB
 * comparison) or EC_INCOMPARABLE_DATA_TYPE. */
QZ_API i32 ntype_of_cmp_is_json(struct qzenv* env, const ntype* a, const ntype* b, i32* as_jsonb);
/* Scale word of a date-time comparison type of `code`. */
QZ_API u16 ntype_get_cmp_dt_prec(struct qzenv* env, u16 code, u16 scale_a, u16 scale_b);
/* Sets the interval type word of *result from a and b. */
QZ_API void ntype_get_interval_prec(const ntype* a, const ntype* b, ntype* result);
/* The CASE precision rules of date-times and intervals. */
QZ_API void ntype_adjust_datetime_prec(const ntype* a, const ntype* b, ntype* result);
QZ_API u16 ntype_adjust_interval_prec(u16 word_a, u16 word_b, u16 default_sub_kind);
/* When the narrower-numeric table gives a's code for (a, b): *result takes
 * a's words, *changed (when given) 1, and 1 is returned; else 0 and
 * nothing is written. */
QZ_API i32 ntype_of_digit_cmp(const ntype* a, u16 b_code, ntype* result, i32* changed);
QZ_API i32 ntype_digit_need_cast3(const ntype* a, const ntype* b);
/* The comparison operators a VECTOR takes ('<', '=', '>', 1013, 1014,
 * 1016). */
QZ_API i32 ntype_can_compare_vector(void* reserved, void* reserved2, i32 op);
/* Adjusts the type tables to the settings (binary-to-LOB costs, decimal to
 * binary casts, MySQL numbers to binaries and BOOLEAN comparisons, CASE of
 * strings and TEXT, the second cost table); once, at host start. */
QZ_API void ntype_priority_adjust(struct qzenv* env);

/* 1 when a value of `source` may be cast to `target` (restricted: the
 * numeric-to-interval cells refuse; object_mode 1: objects only). */
QZ_API i32 ntype_check_cast_ex(struct qzenv* env, const ntype* target, const ntype* source, i32 restricted,
                               i32 object_mode);
QZ_API i32 ntype_check_cast(struct qzenv* env, const ntype* target, const ntype* source, i32 restricted);
/* Conversion cost, -2 when not convertible; selector low byte 'i' reads the
 * first cost table, any other the second. */
QZ_API i32 ntype_get_cpt_value(struct qzenv* env, const ntype* target, const ntype* source, i32 selector);
QZ_API i32 ntype_get_cpt_value_low(u16 target, u16 source, i32 selector);
/* The special cast rules of vectors, JSON and spatial classes. */
QZ_API i32 ntype_can_cast_vector(const ntype* source, const ntype* target);
QZ_API i32 ntype_can_cast_json(const ntype* type);
QZ_API i32 ntype_can_cast_spatial(struct qzenv* env, const ntype* source, const ntype* target, i32 object_mode);
QZ_API i32 ntype_can_cast_spatial_clsid(u32 source_id, u32 target_id);
QZ_API i32 ntype_can_be_spatial_string(const ntype* type);
QZ_API i32 ntype_can_be_vector_string(const ntype* type);
/* Whether two spatial operands need a conversion before they meet. */
QZ_API i32 ntype_need_cast4(const ntype* a, const ntype* b);
/* INTEGER, BIGINT or DEC against a character kind. */
QZ_API i32 ntype_need_cast2(u16 code, u16 other);
/* A CHAR target needs a cast from a CHAR of another length and from any
 * other source. */
QZ_API i32 ntype_need_cast_char_for_assign(const ntype* target, const ntype* source);
/* A character source is equivalent to a character target not shorter, and
 * to DEC, DOUBLE and the integer-held decimals. */
QZ_API i32 ntype_cast_is_equ(const ntype* target, const ntype* source);
/* A character descriptor with fixed character storage becomes VARCHAR
 * (scale 0): 1; others are left alone: 0. */
QZ_API i32 ntype_fix_clen_to_vchar(struct qzenv* env, ntype* type);

QZ_END_DECLS

#endif /* QZ_NTYPE_H */

/*
 * qz/types.h - the type system's common ground: data type codes and the
 * type descriptor with its per-code sizes, predicates and overflow checks;
 * the layouts of the typed value node (dop_data) and of the string value
 * (nstr); the data layer's settings record and host hooks; and the parsers
 * of number text into 64-bit integers.
 *
 * Conventions of this family:
 *  - A type code is an unsigned 16-bit number (NTYPE_*); look-ups by code
 *    never fail: an unknown code has size 0, is not fixed and is not a
 *    string kind.
 *  - `env` is the caller's environment record; NULL means "no session"
 *    (the client library passes none), and the process-wide settings apply.
 *  - Text parsers take a byte pointer and an explicit length; the text
 *    need not be NUL-terminated and no byte past the length is read.
 */
#ifndef QZ_TYPES_H
#define QZ_TYPES_H

#include "qz/base.h"

QZ_BEGIN_DECLS

struct qzenv;
struct rt_memobj;

/* ---- Type codes ------------------------------------------------------------ */

typedef u16 ntype_code;

#define NTYPE_CHAR 0
#define NTYPE_VARCHAR2 1 /* CHAR held in variable form */
#define NTYPE_VARCHAR 2
#define NTYPE_BIT 3
#define NTYPE_TINYINT 5
#define NTYPE_SMALLINT 6
#define NTYPE_INT 7
#define NTYPE_BIGINT 8
#define NTYPE_DEC 9
#define NTYPE_REAL 10
#define NTYPE_DOUBLE 11
#define NTYPE_BLOB 12
#define NTYPE_BOOLEAN 13
#define NTYPE_DATE 14
#define NTYPE_TIME 15
#define NTYPE_DATETIME 16
#define NTYPE_BINARY 17
#define NTYPE_VARBINARY 18
#define NTYPE_CLOB 19
#define NTYPE_INTERVAL_YM 20
#define NTYPE_INTERVAL_DT 21
#define NTYPE_TIME_TZ 22
#define NTYPE_DATETIME_TZ 23
#define NTYPE_DEC_INT 24   /* decimal held as a 32-bit integer */
#define NTYPE_DEC_INT64 25 /* decimal held as a 64-bit integer */
#define NTYPE_DATETIME2 26 /* TIMESTAMP with nanoseconds */
#define NTYPE_DATETIME2_TZ 27
#define NTYPE_ROWID 28
#define NTYPE_NULL 29
#define NTYPE_OBJTYPE 41
#define NTYPE_REF 42
#define NTYPE_BTR_POINTER 52
#define NTYPE_MVCC 53
#define NTYPE_UNKNOWN 54
#define NTYPE_ARR 117
#define NTYPE_CLASS 119
#define NTYPE_RECORD 121
#define NTYPE_SARR 122

/* Scale-word markers. */
#define NTYPE_SCALE_FLOAT 129        /* DEC: FLOAT(p), p binary digits */
#define NTYPE_SCALE_CHAR_LEN 7       /* CHAR kinds: length in characters */
#define NTYPE_SCALE_CHAR_LEN_FIX 8   /* ... with fixed character storage */
#define NTYPE_SCALE_BFILE 6          /* VARCHAR(512) with scale 6 is a BFILE */
#define NTYPE_SCALE_VARCHAR_CHAR 9
#define NTYPE_SCALE_XMLTYPE 8        /* TEXT */
#define NTYPE_SCALE_OBJ_BLOB 5       /* BLOB holding an object */
#define NTYPE_SCALE_JSON 0x2000      /* BLOB */
#define NTYPE_SCALE_JSONB 0x4000     /* BLOB */
#define NTYPE_SCALE_VECTOR 21        /* BLOB, low byte */
#define NTYPE_SCALE_LTZ 0x1000       /* TIMESTAMP WITH LOCAL TIME ZONE */
#define NTYPE_SCALE_ORA_DATE 0x2000  /* an Oracle DATE kept as TIMESTAMP */
#define NTYPE_SCALE_VARBIN_KEEP 0x1000

/* CHAR(n) with n above 7 and not this length is held in variable form. */
#define NTYPE_NON_VARCHAR2_LEN 500
/* The same number as a read-only object (500). */
QZ_API_DATA const u16 ntype_non_varchar2_len;

/* The type descriptor (32 bytes). */
typedef struct ntype {
  ntype_code code;
  u16 len;      /* declared length, precision, or the fixed size of the code */
  u16 scale;    /* scale word; meaning by code */
  u16 clen;     /* length in characters (scale 7 or 8), VECTOR's second dimension */
  void* cinfo;  /* composite information: class, record or array */
  void* rowinfo; /* row description of a cursor type */
  u64 class_id; /* class id of an object held as BLOB (low 32 bits) */
} ntype;

/* A field of a record or of a cursor's row description. */
typedef struct ntype_fld {
  i32 attr0;
  i32 attr1;
  ntype type;
  const char* name;
  void* attach0;
  void* attach1;
  i32 attr2, attr3, attr4, attr5, attr6;
  struct ntype_fld* next;
} ntype_fld;

/* Composite information of RECORD (121), static array SARR (122) and ARR
 * (117) descriptors (owned by the host's procedural-language layer). */
typedef struct ntype_rec_info {
  u32 schema_id;
  const char* name;
  u16 n_flds;
  ntype_fld* flds;
} ntype_rec_info;

typedef struct ntype_sarr_info {
  const char* name;
  ntype elem;
  u16 count;
  u32 schema_id;
} ntype_sarr_info;

typedef struct ntype_arr_info {
  const char* name;
  ntype elem;
  u32 schema_id;
} ntype_arr_info;

/* Per-code tables: default lengths (codes 0..28), the fixed-size flag and
 * the string-kind flag (codes 0..122). */
QZ_API_DATA const u16 ntype_default_len_arr[29];
QZ_API_DATA const u8 ntype_represent_fixed_flag_arr[123];
QZ_API_DATA const u8 ntype_represent_nstr_flag_arr[123];
/* The four pseudo-field descriptors (VARBINARY(16), VARBINARY(1024), BLOB
 * 0x8000, ROWID 12); NULL until ntype_oid_rowinfo_type_init. */
QZ_API_DATA ntype* global_ntype_objtab_tp;

/* Per-code sizes; 0 outside each table.  Value node bytes (codes 0..120),
 * node size in 8-byte words (0..120), batch bytes a row (0..54), in-memory
 * value bytes (3..53). */
QZ_API i32 ntype_get_dop_length_by_plsql_type(u16 code);
QZ_API i32 ntype_get_length_low(u16 code);
/* As ntype_get_length_low, with NULL (29) giving 0. */
QZ_API i32 ntype_get_pop_size_by_plsql_type(u16 code);
QZ_API i32 ntype_get_bdta_len_low(u16 code);
QZ_API i32 ntype_get_mem_len_low(u16 code);
/* The same by a descriptor's code: words and batch bytes. */
QZ_API i32 ntype_get_length(const ntype* type);
QZ_API i32 ntype_get_bdta_len(const ntype* type);
/* Words of a value: RECORD the sum over its fields, SARR the element count
 * times the element's words (both cut to 16 bits); others by code.
 * Requires the composite information of RECORD and SARR descriptors. */
QZ_API i32 ntype_get_length2(const ntype* type);
/* Display length in characters (decimals from precision and scale, binary
 * kinds 2 x (length + 1) capped by the data layer's string limit). */
QZ_API i32 ntype_get_char_len(const ntype* type);
/* Largest stored byte length (the declared length for CHAR, VARCHAR,
 * BINARY and VARBINARY; 21 for decimals; 0 for unknown codes). */
QZ_API i32 ntype_get_max_len(const ntype* type);
/* Store the length word, the precision (same word) or a code. */
QZ_API void ntype_set_len(ntype* type, u16 len);
QZ_API void ntype_set_prec(ntype* type, u16 prec);
QZ_API void ntype_set_ntype(ntype_code* code_out, u16 code);
/* Descriptor of a typed value of `code`: zeroed, the code and its default
 * length, decimals with the value's precision and scale (a NULL decimal is
 * DEC with length and scale 0), TIME scale 0, TIMESTAMP scale 6, intervals
 * the value's type word (or 294 and 1574 for NULL).  `value` is a dop_data
 * node of the code (NULL is read as a NULL value). */
QZ_API void ntype_get_data_ntype(u16 code, const void* value, ntype* out);
/* Normalises the length word of a fixed-size descriptor; composite, BFILE,
 * JSON, XMLTYPE, decimal and BLOB descriptors are left alone. */
QZ_API void ntype_adjust(struct qzenv* env, ntype* type);
/* Compact ARR descriptor: code 117, length n, scale the element's code, the
 * information pointer the element's class information (CLASS) or its
 * length << 16 | scale. */
QZ_API void ntype_set_array_ntype(ntype* type, const ntype* element, u16 n);
/* Pseudo-field descriptor: 0xFFF1 the BLOB entry, 0xFFF2 VARBINARY(1024)
 * when flag is set else VARBINARY(16), every other number the ROWID entry;
 * NULL before ntype_oid_rowinfo_type_init. */
QZ_API ntype* ntype_get_oid_or_rowinfo_tp(u16 field_no, i32 flag);
/* Builds the four pseudo-field descriptors with mem_malloc_ex: 0, or
 * EC_OUT_OF_MEMORY leaving global_ntype_objtab_tp NULL. */
QZ_API i32 ntype_oid_rowinfo_type_init(struct qzenv* env);
/* Frees them (nothing when not built). */
QZ_API void nytpe_oid_rowinfo_type_deinit(struct qzenv* env);

/* Code-set predicates: 1 or 0. */
QZ_API i32 ntype_is_pltype(u16 code);               /* 101, 116, 117, 119..122 */
QZ_API i32 ntype_is_present_by_integer(u16 code);   /* 3, 5, 6, 7 */
QZ_API i32 ntype_is_integer(u16 code);              /* 3, 5, 6, 7, 8 */
QZ_API i32 ntype_is_digit(u16 code);                /* 5..11, 24, 25 */
QZ_API i32 ntype_is_interval(u16 code);             /* 20, 21 */
QZ_API i32 ntype_is_binary(u16 code);               /* 17, 18 */
QZ_API i32 ntype_is_time(u16 code);                 /* 15, 22 */
QZ_API i32 ntype_is_date_tz(u16 code);              /* 22, 23, 27 */
/* 14, 15, 16, 26; also 22, 23, 27 when COMPATIBLE_MODE is 1. */
QZ_API i32 ntype_is_datetime(struct qzenv* env, u16 code);
/* ntype_is_datetime but not DATE, or a time-zone kind. */
QZ_API i32 ntype_is_datetime_with_prec(struct qzenv* env, u16 code);
QZ_API i32 ntype_is_define_datetime(u16 code);      /* 16, 26 */
QZ_API i32 ntype_is_define_datetime_tz(u16 code);   /* 23, 27 */
/* TIMESTAMP (16) or DATETIME WITH TIME ZONE (23) with a fractional
 * precision above 6 (low 12 bits of the scale word). */
QZ_API i32 ntype_is_dt2_low(u16 code, u16 scale);
QZ_API i32 ntype_is_dt2(const ntype* type);
QZ_API i32 ntype_is_dt2_tz_low(u16 code, u16 scale);
QZ_API i32 ntype_is_dt2_tz(const ntype* type);
QZ_API i32 ntype_is_packable(u16 code);             /* 1, 2, 7, 8, 9, 11, 14, 17, 18, 24, 25 */
QZ_API i32 ntype_is_packable_vertical(u16 code);    /* all but 12, 19 */
QZ_API i32 ntype_is_number_00(const ntype* type);   /* DEC, length 0, scale 0 */
QZ_API i32 ntype_is_float_dec(struct qzenv* env, const ntype* type);  /* DEC, scale 129 */
QZ_API i32 ntype_is_clen(struct qzenv* env, const ntype* type);       /* 0..2, scale 7 or 8 */
QZ_API i32 ntype_is_fix_clen(struct qzenv* env, const ntype* type);   /* 0..2, scale 8 */
QZ_API i32 ntype_varchar_is_char(const ntype* type);  /* VARCHAR, scale 9 */
QZ_API i32 ntype_is_xmltype(const ntype* type);       /* TEXT, scale 8 */
/* CHAR with a length above 7 other than 500, unless CHAR_FIX_STORAGE is 1. */
QZ_API i32 ntype_is_varchar2(struct qzenv* env, const ntype* type);
/* COMPATIBLE_MODE 2 and a character kind with length and scale 0. */
QZ_API i32 ntype_is_empty_str(struct qzenv* env, const ntype* type);
/* Both integer codes or both character codes, a's length not below b's. */
QZ_API i32 ntype_is_real_compatible(const ntype* a, const ntype* b);
QZ_API i32 ntype_can_be_json_path(u16 code);          /* 0..2, 29, 54 */
QZ_API i32 ntype_can_be_json_string(const ntype* type); /* 0, 1, 19, 29, 54, VARCHAR but BFILE */
/* Codes 1, 2, 12, 18, 19 (not BFILE) with a length above 47. */
QZ_API i32 ntype_can_using_outtext(const ntype* type);
/* VARCHAR, not BFILE, with LENGTH_IN_CHAR set. */
QZ_API i32 ntype_varchar_need_adjust_len(struct qzenv* env, const ntype* type);
/* Low byte of flag 0 and code REAL or DOUBLE. */
QZ_API i32 ntype_param_can_cvt_double_to_dec(u16 code, u32 flag);
/* a is DEC and b is REAL or DOUBLE. */
QZ_API i32 ntype_param_is_double_to_dec(u16 a, u16 b);
/* DATE converted to TIMESTAMP. */
QZ_API i32 ntype_check_date_to_oracle_date(void* reserved, u16 code, u16 target_code);
/* DATE while the Oracle date format is in force. */
QZ_API i32 ntype_check_date_to_oracle_date_for_desc(void* reserved, u16 code);

/* Overflow checks: 0 when the value fits, else EC_DATA_OVERFLOW.  Signed
 * 8, 16 and 32 bits; a double in [-2^63, 2^63); a finite double (NaN
 * passes); a double within the single-precision range. */
QZ_API i32 ntype_is_tint_overflow(i64 value);
QZ_API i32 ntype_is_sint_overflow(i64 value);
QZ_API i32 ntype_is_lint_overflow(i64 value);
QZ_API i32 ntype_is_lint64_overflow(double value);
QZ_API i32 ntype_is_double_overflow(double value);
QZ_API i32 ntype_is_float_overflow(double value);

/* ---- Typed value node ------------------------------------------------------- */

/* State word of a node (and null flag of a batch cell). */
#define DOP_STATE_NULL 0
#define DOP_STATE_VALUE 1
#define DOP_STATE_ZERO 2    /* batch cells: replaced by the class's zero value */
#define DOP_STATE_SPECIAL 3 /* sorts after NULL, carries no value */
#define DOP_STATE_MIN 5
#define DOP_STATE_MAX 6
#define DOP_STATE_NULL2 8
/* NULL is a state that is 0 once bit 3 is cleared. */
#define DOP_IS_NULL(state) (((state) & ~8u) == 0)

/* Every node starts with its state word; the value follows in the layout
 * of the type code its holder keeps.  The typed views below give those
 * layouts (offset 4, or 8 for 8-byte aligned values). */
typedef struct dop_data {
  u32 state;
} dop_data;

typedef struct dop_int { /* 3, 5, 6, 7, 13 */
  u32 state;
  i32 value;
} dop_int;

typedef struct dop_float { /* 10 */
  u32 state;
  float value;
} dop_float;

typedef struct dop_int64 { /* 8 */
  u32 state;
  u32 reserved;
  i64 value;
} dop_int64;

typedef struct dop_double { /* 11 */
  u32 state;
  u32 reserved;
  double value;
} dop_double;

typedef struct dop_dec { /* 9, 24, 25: a 30-byte xdec */
  u32 state;
  u8 value[30];
  u8 reserved[2];
} dop_dec;

typedef struct dop_datetime { /* 14, 15, 16, 22, 23, 26, 27: a 13-byte qztime */
  u32 state;
  u8 value[13];
  u8 reserved[3];
} dop_datetime;

typedef struct dop_ivym { /* 20: a 12-byte interval_ym */
  u32 state;
  u8 value[12];
} dop_ivym;

typedef struct dop_ivdt { /* 21: a 24-byte interval_dt */
  u32 state;
  u8 value[24];
} dop_ivdt;

typedef struct dop_rowid { /* 28: a 16-byte qzrd */
  u32 state;
  u32 reserved;
  u8 value[16];
} dop_rowid;

/* Node size of codes 0..29 (the string kinds are nstr values). */
QZ_API_DATA const u32 dop_node_size_array[30];

/* ---- String, binary and LOB value ------------------------------------------- */

#define NSTR_INLINE_MAX 48 /* longest value held in the inline buffer */

/* The value form of the string kinds (codes 0, 1, 2, 12, 17, 18, 19): the
 * stored bytes followed by n_blank blanks.  Bytes live in `buf` while len
 * is at most 48, else where `data` points. */
typedef struct nstr {
  u32 state;   /* DOP_STATE_* */
  u32 len;     /* stored bytes, trailing blanks excluded */
  u32 n_blank; /* blanks that follow the stored bytes */
  u8 buf[52];
  u8* data;    /* buf, a buffer of a memory object, or lent bytes */
  struct rt_memobj* memobj; /* the value's own memory object (by-self forms) */
} nstr;

/* In-memory LOB locator (the bytes of a BLOB or CLOB nstr). */
#define NSTR_LOB_KIND 0        /* u8: 1 data in row */
#define NSTR_LOB_ID 1          /* u64 blob id, little-endian; all ones: none */
#define NSTR_LOB_DATA_LEN 9    /* u32 length of in-row data */
#define NSTR_LOB_EXT_ID 21     /* u32, all ones when absent */
#define NSTR_LOB_EXT_NO 25     /* u16, all ones when absent */
#define NSTR_LOB_EXT_ROWID 27  /* 12-byte big-endian ROWID */
#define NSTR_LOB_EXT_TAIL 39   /* 8 bytes */
#define NSTR_LOB_HDR_LEN 47    /* in-row data starts here */

/* Writes the absent markers of a locator's extension: all ones at bytes
 * 21..26, the undefined ROWID (node 0xFFFF, partition 0xFFFFFFFF, row -1)
 * at byte 27 and, unless the kind byte is 4, eight zero bytes at byte 39.
 * Requires 47 writable bytes. */
QZ_API void nstr_lob_fill_extend_data_invalid(u8* locator);

/* ---- Data-layer settings and host hooks -------------------------------------- */

/* Settings of the data layer; a host sets them once with dta_dll_var_init. */
typedef struct dta_var {
  i32 bdta_size;          /* rows per batch (BDTA_SIZE); 1000 */
  i32 host_value;         /* 8912; not read */
  i32 blank_significant;  /* 1: trailing blanks count in string comparison */
  i32 inrow_len_limit;    /* 1024 */
  i32 str_len_limit;      /* in-row limit capped at 8187 */
  i32 case_sensitive;     /* 1 */
  u8 fnv1a_hash;          /* 1: FNV-1a hash folds */
  i32 coldata_pool_size;  /* COLDATA_POOL_SIZE */
  i16 db_time_zone;       /* minutes */
  i32 compatible_mode;    /* COMPATIBLE_MODE */
  i32 double_mode;        /* DOUBLE_MODE */
  i32 space_compare_mode; /* SPACE_COMPARE_MODE */
  i32 my_fault_tolerant;  /* process MySQL tolerance */
  i32 float_mode;         /* FLOAT_MODE */
} dta_var;

#define DTA_STR_LEN_LIMIT_MAX 8187
#define DTA_HOOK_SLOTS 45
#define DTA_HOOK_EP_SEQ 19    /* dta_ep_seq_fn */
#define DTA_HOOK_LOB_CHECK 24 /* dta_lob_check_fn */

typedef void (*dta_hook_fn)(void);
/* Slot 24: LOB locator check (flag 1 when a locator is assigned, 0 when it
 * is written or fitted); a negative answer refuses it. */
typedef i32 (*dta_lob_check_fn)(struct qzenv* env, const u8* locator, u32 len, i32 flag);
/* Slot 19: the end-point sequence number of blob ids; -1 for none. */
typedef i32 (*dta_ep_seq_fn)(void);

/* The host callbacks of the data layer, in slot order; all empty in the
 * client library.  Slot types beyond the two named above are the host's. */
typedef struct dta_hook {
  dta_hook_fn slot[DTA_HOOK_SLOTS];
} dta_hook;

QZ_API_DATA dta_var global_dta_var;
QZ_API_DATA dta_hook global_dta_hook;

/* Stores the settings in field order (the string limit is derived: the
 * in-row limit capped at 8187). */
QZ_API void dta_dll_var_init(i32 bdta_size, i32 host_value, i32 blank_significant, i32 inrow_len_limit,
                             i32 case_sensitive, u8 fnv1a_hash, i32 coldata_pool_size, i16 db_time_zone,
                             i32 compatible_mode, i32 double_mode, i32 space_compare_mode, i32 my_fault_tolerant,
                             i32 float_mode);
/* Stores 23 callbacks into slots 0..13, 15..18, 22 and 27..30, in that
 * order; the other slots keep their values. */
QZ_API void dta_dll_hook_init(
    dta_hook_fn s0, dta_hook_fn s1, dta_hook_fn s2, dta_hook_fn s3, dta_hook_fn s4, dta_hook_fn s5, dta_hook_fn s6,
    dta_hook_fn s7, dta_hook_fn s8, dta_hook_fn s9, dta_hook_fn s10, dta_hook_fn s11, dta_hook_fn s12,
    dta_hook_fn s13, dta_hook_fn s15, dta_hook_fn s16, dta_hook_fn s17, dta_hook_fn s18, dta_hook_fn s22,
    dta_hook_fn s27, dta_hook_fn s28, dta_hook_fn s29, dta_hook_fn s30);
/* Stores 44 callbacks into every slot but 27, in slot order; slot 27 keeps
 * its value. */
QZ_API void dta_dll_hook_init_for_exe(
    dta_hook_fn s0, dta_hook_fn s1, dta_hook_fn s2, dta_hook_fn s3, dta_hook_fn s4, dta_hook_fn s5, dta_hook_fn s6,
    dta_hook_fn s7, dta_hook_fn s8, dta_hook_fn s9, dta_hook_fn s10, dta_hook_fn s11, dta_hook_fn s12,
    dta_hook_fn s13, dta_hook_fn s14, dta_hook_fn s15, dta_hook_fn s16, dta_hook_fn s17, dta_hook_fn s18,
    dta_hook_fn s19, dta_hook_fn s20, dta_hook_fn s21, dta_hook_fn s22, dta_hook_fn s23, dta_hook_fn s24,
    dta_hook_fn s25, dta_hook_fn s26, dta_hook_fn s28, dta_hook_fn s29, dta_hook_fn s30, dta_hook_fn s31,
    dta_hook_fn s32, dta_hook_fn s33, dta_hook_fn s34, dta_hook_fn s35, dta_hook_fn s36, dta_hook_fn s37,
    dta_hook_fn s38, dta_hook_fn s39, dta_hook_fn s40, dta_hook_fn s41, dta_hook_fn s42, dta_hook_fn s43,
    dta_hook_fn s44);
/* Settings by getter: the field of global_dta_var, or with a session on the
 * MP node of a DPC system with tenancy the tenant's value of the
 * parameter (BDTA_SIZE, COLDATA_POOL_SIZE, COMPATIBLE_MODE, DOUBLE_MODE,
 * SPACE_COMPARE_MODE, FLOAT_MODE). */
QZ_API i32 dta_var_get_bdta_size(struct qzenv* env);
QZ_API i32 dta_var_get_colbdta_pool_size(struct qzenv* env);
QZ_API i32 dta_var_get_compatible_mode(struct qzenv* env);
QZ_API i32 dta_var_get_double_mode(struct qzenv* env);
QZ_API i32 dta_var_get_space_compare_mode(struct qzenv* env);
QZ_API i32 dta_var_get_float_mode(struct qzenv* env);
/* MySQL tolerance of value adjustment: the tenant's answer under DPC
 * tenancy; without a session state the process value; else 1 when
 * COMPATIBLE_MODE is 4 and bit 0 of the session's strictness word is
 * clear, 0 otherwise. */
QZ_API i32 dta_var_get_my_fault_tolerant(struct qzenv* env);

/* ---- Text to integer ------------------------------------------------------------- */

/* Status codes beside the catalogue codes. */
#define STR2INT_EXPONENT 100 /* exponent form: the decimal parser takes over */

/* The one-pass parser: optional blanks (0x20), one sign, digits, at most
 * one decimal character `dec_char` whose first following digit rounds half
 * away from zero.  *out is 0 on entry and on every error.  0 with the
 * value; STR2INT_EXPONENT for an 'e' or 'E'; EC_DATA_OVERFLOW beyond the
 * signed 64-bit range; EC_INVALID_NUMBER for an empty text, a lone sign or
 * any other character (trailing blanks, tabs and NUL included). */
QZ_API i32 str2int64_low(const char* text, u32 len, char dec_char, i64* out);
/* str2int64_low, and text in exponent form through the decimal parser
 * (rounded; the MySQL tolerance of `env` applies there).  0 with the value,
 * or a negative code with 0. */
QZ_API i32 str2int64_with_nls(struct qzenv* env, const char* text, u32 len, char dec_char, i64* out);
/* str2int64_with_nls with '.' (leading blanks accepted, trailing refused). */
QZ_API i32 str2int64(struct qzenv* env, const char* text, u32 len, i64* out);
/* Blanks and tabs trimmed at both ends, then str2int64_with_nls without a
 * session.  EC_TRY_CONVERT_EMPTY_STRING (109) when nothing is left, 0, or a
 * negative code. */
QZ_API i32 str2int64_with_blank(const char* text, u32 len, char dec_char, i64* out);
/* Text through the decimal parser, rounded to an integer; the code goes to
 * *code: 0, a positive warning, 109 for empty text (0 in COMPATIBLE_MODE 3
 * or 4), or a negative code (0 when the MySQL tolerance of `env` allows).
 * Returns the value (0 on any error). */
QZ_API i64 nstr_to_lint64_with_nls(struct qzenv* env, const char* text, u32 len, char dec_char, i32* code);
QZ_API i64 nstr_to_lint64(struct qzenv* env, const char* text, u32 len, i32* code);
/* As nstr_to_lint64_with_nls without a session; *code 101 when the text
 * had a fraction that the rounding changed. */
QZ_API i64 nstr_to_lint64_for_cmp(const char* text, u32 len, char dec_char, i32* code);
/* The truncating parsers: the fraction is dropped (114 when a dropped digit
 * was not 0), the sign is also reported as '+' or '-', an empty text or a
 * lone sign give 0 with code 0, and overflow is EC_DATA_OVERFLOW_6164
 * (positive) or EC_DATA_OVERFLOW_6165 (negative). */
QZ_API i32 str2int64_directly_low(const char* text, u32 len, char dec_char, i64* out, char* sign);
QZ_API i32 str2int64_directly(struct qzenv* env, const char* text, u32 len, char dec_char, i64* out, char* sign);
QZ_API i32 nstr_to_lint64_with_e_direct(const char* text, u32 len, char dec_char, i64* out, char* sign);
/* Text to double: blanks, sign, digits with '.', an exponent up to 1000;
 * trailing blanks allowed, a NUL ends the text.  0; 109 when the first
 * non-blank byte is NUL or the text is blank; EC_DATA_OVERFLOW;
 * EC_INVALID_NUMBER. */
QZ_API i32 nstr_to_digit(const char* text, u32 len, double* out);

QZ_END_DECLS

#endif /* QZ_TYPES_H */

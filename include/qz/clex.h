/*
 * qz/clex.h - the client SQL lexer: cuts an SQL text into a doubly linked
 * list of words (names and keywords, operators and punctuation, constants,
 * the quote pieces around strings and quoted identifiers, comments and
 * single whitespace characters) that the client inspects and joins back
 * into text.  Two layers: the reentrant scanner with the entry points
 * prefixed dcl, and the clex_ layer that owns the lexer context, the word
 * list and the getters.
 *
 * Conventions of this family:
 *
 *  - Memory.  Words, word lists and grown literal buffers come from the
 *    caller's heap and live until that heap is emptied or freed; nothing is
 *    freed word by word.  The scanner object, its buffers and its copy of
 *    the text come from the C allocator (dclalloc) and are released by
 *    clex_scanner_deinit or dcllex_destroy.
 *  - Results.  The getters answer 1 (success) or 0 (failure) as each one
 *    says; lexer errors are small negative codes (CLEX_ERR_*), recorded with
 *    their message and line in the context's error record.
 *  - Nothing halts and nothing ends the process: a condition the scanner
 *    cannot survive returns DPI_ERR_OUT_OF_MEMORY (memory) or DPI_ERR_SQL_LEX
 *    (anything else) to the caller; its message stays in the scanner for
 *    the trace.
 *  - Threads.  There is no shared state: a context, a scanner and a heap
 *    serve one call, and any number of threads may scan at once.
 *  - Text.  The getters take NUL-terminated texts; dcl_scan_bytes takes a
 *    length and may scan NUL bytes as ordinary characters.
 */
#ifndef QZ_CLEX_H
#define QZ_CLEX_H

#include <stdio.h>

#include "qz/base.h"
#include "qz/dpicodes.h"
#include "qz/mem.h"
#include "qz/os.h"

QZ_BEGIN_DECLS

/* ------------------------------------------------------------------------
 * Words, word lists, the context and its error record
 * ------------------------------------------------------------------------ */

/* Word types. */
#define CLEX_WT_OTHER 0   /* keywords, names, operators, punctuation, identifier bodies, hints */
#define CLEX_WT_INTEGER 1 /* decimal integer that fits a signed 64-bit value */
#define CLEX_WT_HEX 2     /* hexadecimal integer written with 0x */
#define CLEX_WT_REAL 3    /* number with an exponent or a D/F suffix */
#define CLEX_WT_DECIMAL 4 /* number with a point, or an integer of 20 to 40 digits */
#define CLEX_WT_STRING 5  /* body of a single-quoted or q-quoted string */
#define CLEX_WT_DELIM 6   /* quote or bracket pieces around a body */
#define CLEX_WT_COMMENT 7 /* a comment, or one whitespace character */

/* Lexer error codes (the context's error record). */
#define CLEX_ERR_BIT_STRING (-2)   /* "Bit string not terminated properly" */
#define CLEX_ERR_HEX_STRING (-3)   /* "Hexadecimal integer not terminated properly" */
#define CLEX_ERR_STRING (-4)       /* "String  not terminated properly" (two blanks) */
#define CLEX_ERR_IDENT_LENGTH (-5) /* "Invalid length for identifier" */
#define CLEX_ERR_COMMENT (-6)      /* "Comment not terminated properly" */
#define CLEX_ERR_IDENT (-7)        /* "Identifier not terminated properly" */
/* A multi-byte character cut off at the end of a word is the catalogue's
 * EC_STRING_NOT_INTEGRATED (-6819), with an empty message. */

/* Conditions the scanner cannot survive are the client's codes
 * DPI_ERR_OUT_OF_MEMORY ("Out of memory") and DPI_ERR_SQL_LEX ("SQL
 * lexical analysis error") of qz/dpicodes.h. */

/* Bytes of the literal area inside the context; longer literals continue
 * in heap buffers grown by 32,767-byte steps. */
#define CLEX_LIT_INLINE 8192u
#define CLEX_MSG_SIZE 1024u
/* Longest quoted identifier or "@@" name, in bytes. */
#define CLEX_IDENT_MAX 128u

/* One word: the node is followed in the same heap block by its own copy of
 * the text and a NUL (the text may hold NUL bytes within its length after
 * escape decoding). */
typedef struct clex_word {
  char* text;
  uint32_t length;
  uint8_t type;
  struct clex_word* prev;
  struct clex_word* next;
} clex_word;

typedef struct clex_word_lst {
  int32_t count;
  clex_word* first;
  clex_word* last;
} clex_word_lst;

/* The last error of a scan: code 0 and an empty message when none. */
typedef struct clex_error {
  int32_t code;
  char msg[CLEX_MSG_SIZE];
  int32_t line;
  int32_t reserved;
} clex_error;

/* The lexer context: one per scan, owned by the caller (usually on its
 * stack), the scanner's extra data. */
typedef struct clex_ctx {
  struct qzenv* env;
  clex_error error;
  char lit_inline[CLEX_LIT_INLINE];
  char* lit;         /* text of the construct being collected */
  uint32_t lit_len;
  uint32_t lit_cap;
  mem_heap* heap;    /* words, the list and grown literal buffers */
  int32_t comment_depth;
  int32_t continued;  /* the current string had a line continuation */
  char close_delim;   /* closing delimiter of the current q-quoted string */
  int32_t escape;     /* 1: a backslash in a string escapes the next character */
  int32_t nested;     /* non-zero: block comments nest */
  int32_t bquote;     /* 1: back-quotes open identifiers */
  int32_t no_escape_mark; /* non-zero: double-quoted texts come out between single quotes */
  int32_t charset;    /* code-page id for multi-byte characters (1, 10; 0 none) */
  void* buffer;       /* the scanner's buffer of this text */
  clex_word_lst* list;
  int32_t n_const;    /* words of types 1 to 5 appended so far */
} clex_ctx;

/* The scanner object and one input buffer (both opaque). */
typedef struct dcl_scanner dcl_scanner;
typedef struct dcl_buffer dcl_buffer;

/* ------------------------------------------------------------------------
 * Getters
 * ------------------------------------------------------------------------ */

/* Cuts sql into a word list allocated from heap (env is the heap's
 * environment), with nested comments, no escapes, no code page, no
 * back-quoted identifiers.  Returns 1 with *out set; 0 on any failure
 * (NULL argument, lexer error, memory), *out then untouched and what was
 * allocated left in heap. */
QZ_API int32_t clex_get_word_lst(struct qzenv* env, mem_heap* heap, const char* sql, clex_word_lst** out);

/* clex_get_word_lst with multi-byte characters (full-width punctuation,
 * string decoding) read in code page charset; 2 (GBK) is taken as 10
 * (GB18030).  Returns 1 or 0 as clex_get_word_lst. */
QZ_API int32_t clex_get_word_lst_with_charset(struct qzenv* env, mem_heap* heap, const char* sql, int32_t charset,
                                              clex_word_lst** out);

/* clex_get_word_lst with the no-escape-mark, escape and code-page options
 * as given (no back-quotes).  Returns 1 with *out and, when n_const is not
 * NULL, the number of constant words (types 1 to 5) in *n_const; 0 on
 * failure. */
QZ_API int32_t clex_get_word_lst_without_escape_mark(struct qzenv* env, mem_heap* heap, const char* sql,
                                                     int32_t no_escape_mark, int32_t escape, int32_t charset,
                                                     clex_word_lst** out, int32_t* n_const);

/* Scans sql with back-quoted identifiers (turned into double-quoted ones)
 * under a temporary environment and heap of its own, and joins the words
 * into out.  Requires out to hold 2 x strlen(sql) + 1 bytes.  Returns 1;
 * 0 when sql or out is NULL, scanning failed or the joined text would not
 * fit that size (out then unspecified).  Reseeds the process's srand from
 * the clock. */
QZ_API int32_t clex_get_word_lst_with_bquote(const char* sql, char* out);

/* Scans sql with nested comments as nested says and every other option
 * off.  Returns the list as far as it was built (NULL only when the list
 * itself could not be allocated).  The out flags (each may be NULL) are set
 * to 0 first; *failed is 1 on any error, *comment_open 1 for
 * CLEX_ERR_COMMENT, *string_open 1 for CLEX_ERR_STRING, *bad_ident_len 1
 * for CLEX_ERR_IDENT_LENGTH. */
QZ_API clex_word_lst* clex_get_word_lst_ex2(struct qzenv* env, mem_heap* heap, const char* sql,
                                            int32_t* comment_open, int32_t* failed, int32_t nested,
                                            int32_t* string_open, int32_t* bad_ident_len);

/* clex_get_word_lst_ex2; on success every word of type CLEX_WT_COMMENT is
 * unlinked from the list (count, neighbours, first and last updated). */
QZ_API clex_word_lst* clex_get_word_lst_ex(struct qzenv* env, mem_heap* heap, const char* sql,
                                           int32_t* comment_open, int32_t* failed, int32_t nested,
                                           int32_t* string_open, int32_t* bad_ident_len);

/* Copies the texts of all words of list in order into buf and ends it with
 * NUL; buf must hold the sum of the word lengths plus 1.  Returns 1; 0
 * when buf or list is NULL. */
QZ_API int32_t clex_get_sql_by_word_lst(const clex_word_lst* list, char* buf);

/* 1 when the word is a constant (types 1 to 5), else 0; NULL gives 0. */
QZ_API int32_t clex_node_is_const(const clex_word* word);
/* 1 when the word is a comment or whitespace (type 7), else 0; NULL gives 0. */
QZ_API int32_t clex_node_is_comment(const clex_word* word);

/* The first word of list, or the nearest word after or before word, whose
 * type is not CLEX_WT_COMMENT; NULL when there is none (or for NULL). */
QZ_API clex_word* clex_get_first_noncomment_node(const clex_word_lst* list);
QZ_API clex_word* clex_get_next_noncomment_node(const clex_word* word);
QZ_API clex_word* clex_get_prev_noncomment_node(const clex_word* word);

/* ------------------------------------------------------------------------
 * Full-width characters
 * ------------------------------------------------------------------------ */

/* 1 when the two bytes at text are a GB18030 full-width character that
 * stands for an ASCII character, written to *ch (' ' for A1 A1; A3 A1..AF,
 * BA..C0, DB..DE give the second byte minus 0x80); else 0.  Reads 2
 * bytes. */
QZ_API int32_t clex_is_gb_fw_char(const uint8_t* text, uint8_t* ch);

/* 1 when the three bytes at text are a UTF-8 full-width character that
 * stands for an ASCII character, written to *ch (U+3000 is ' ';
 * U+FF01..FF0F, FF1A..FF20, FF3B..FF3E give (code + 0x20) & 0xFF); else 0.
 * Reads the lead byte, and 3 bytes when it is 0xE0..0xEF. */
QZ_API int32_t clex_is_utf_fw_char(const uint8_t* text, uint8_t* ch);

/* Offset of the first full-width character of text[0..len) in the
 * context's code page (1 or 10; any other: -1), with its width (2 or 3) in
 * *width and its ASCII character in *ch.  -1 when there is none: the walk
 * stops at a NUL byte and, when limit is not negative, once limit bytes
 * are passed.  A character that would end beyond len stops the walk with
 * *err = EC_STRING_NOT_INTEGRATED and -1.  Never reads at or past len. */
QZ_API int32_t clex_find_fw_char(const clex_ctx* ctx, const uint8_t* text, uint32_t len, int32_t limit,
                                 uint32_t* width, uint8_t* ch, int32_t* err);

/* ------------------------------------------------------------------------
 * Context and scanner set-up
 * ------------------------------------------------------------------------ */

/* Fills ctx with the options, a fresh empty list from heap, no constants
 * and a cleared error record.  Returns 0, or DPI_ERR_OUT_OF_MEMORY when the
 * list cannot be allocated. */
QZ_API int32_t clex_init(struct qzenv* env, clex_ctx* ctx, mem_heap* heap, int32_t escape, int32_t charset,
                         int32_t nested, int32_t bquote, int32_t no_escape_mark);

/* Clears an error record (code 0, empty message, line 0). */
QZ_API void clex_error_init(clex_error* err);

/* Creates the scanner with ctx as its extra data over a copy of text, line
 * 1.  Returns 0 with *out set; EC_STRING_FOR_LEXICAL_ANALYSIS_IS_TOO_LONG
 * (-2317) when strlen(text) + 10 exceeds 0x7FFFFF9C (nothing allocated);
 * DPI_ERR_OUT_OF_MEMORY when the scanner or the copy cannot be allocated. */
QZ_API int32_t clex_scanner_init(const char* text, clex_ctx* ctx, dcl_scanner** out);

/* Frees the scanner, its buffers and its token area (NULL ignored). */
QZ_API void clex_scanner_deinit(clex_ctx* ctx, dcl_scanner* scanner);

/* ------------------------------------------------------------------------
 * Memory wrappers (allocations are named after this module's file)
 * ------------------------------------------------------------------------ */

/* A registered heap with a 256-byte first block; NULL when short. */
QZ_API mem_heap* clex_mem_heap_create(struct qzenv* env);
/* An unregistered heap whose first block is buf (size bytes); NULL when
 * buf cannot hold a heap header. */
QZ_API mem_heap* clex_mem_heap_create_fast(struct qzenv* env, uint32_t size, void* buf);
/* size bytes from heap, 8-aligned; NULL when the heap cannot grow. */
QZ_API void* clex_mem_heap_alloc(struct qzenv* env, mem_heap* heap, uint32_t size);
/* Frees heap and every block it took (NULL ignored).  Halts on a damaged
 * heap guard. */
QZ_API void clex_mem_heap_free(struct qzenv* env, mem_heap* heap);
/* A heap copy of text with its NUL; NULL for NULL or when short. */
QZ_API char* clex_mem_heap_strdup(struct qzenv* env, mem_heap* heap, const char* text);
/* A fast-heap memory object with a first block of size bytes; NULL when
 * short. */
QZ_API rt_memobj* clex_mem_rt_memobj_create(struct qzenv* env, uint32_t size);
/* Destroys a memory object of clex_mem_rt_memobj_create (NULL ignored). */
QZ_API void clex_mem_rt_memobj_free(struct qzenv* env, rt_memobj* obj);
/* size bytes through the object's own allocate function; NULL when obj is
 * NULL, has no allocate function or is short. */
QZ_API void* clex_rt_mem_alloc(struct qzenv* env, rt_memobj* obj, uint64_t size);
/* Gives ptr back through the object's own free function; nothing for a
 * NULL ptr or an object without context or free function. */
QZ_API void clex_rt_mem_free(struct qzenv* env, rt_memobj* obj, void* ptr);

/* ------------------------------------------------------------------------
 * The scanner (reentrant; the usual meaning of a generated scanner)
 * ------------------------------------------------------------------------ */

/* Scans on from the current buffer (one is made from the input stream,
 * standard input by default, when there is none).  Returns 1 after each
 * step that appended words to the extra data's list, 0 at the end of the
 * text, a negative lexer code on a lexer error (recorded in the context's
 * error record, the start state back to initial), DPI_ERR_OUT_OF_MEMORY or
 * DPI_ERR_SQL_LEX for a condition it cannot survive (also without a
 * scanner or without extra data).  lval is kept as the value slot. */
QZ_API int32_t dcllex(void* lval, dcl_scanner* scanner);

/* A new scanner in *out (extra data NULL, or extra).  Return 0; 1 with
 * errno EINVAL when out is NULL, ENOMEM when the object cannot be
 * allocated. */
QZ_API int32_t dcllex_init(dcl_scanner** out);
QZ_API int32_t dcllex_init_extra(void* extra, dcl_scanner** out);

/* Deletes every buffer on the stack, the token area and the scanner;
 * returns 0 (NULL ignored). */
QZ_API int32_t dcllex_destroy(dcl_scanner* scanner);

/* New buffers, made current (the top of the buffer stack is replaced, not
 * pushed).  dcl_scan_string and dcl_scan_bytes copy the text into a buffer
 * of length + 2 bytes ending in two NULs; dcl_scan_buffer scans the
 * caller's base[0..size - 2), whose last two bytes must be NUL (otherwise
 * NULL and nothing is done); dcl_create_buffer reads from file (size 0:
 * 16,384) the first time it is scanned.  NULL when memory is short (the
 * scanner keeps the fatal message) or an argument is missing. */
QZ_API dcl_buffer* dcl_scan_string(const char* text, dcl_scanner* scanner);
QZ_API dcl_buffer* dcl_scan_bytes(const char* bytes, int32_t len, dcl_scanner* scanner);
QZ_API dcl_buffer* dcl_scan_buffer(char* base, uint64_t size, dcl_scanner* scanner);
QZ_API dcl_buffer* dcl_create_buffer(FILE* file, int32_t size, dcl_scanner* scanner);

/* Frees a buffer (its bytes too when the scanner allocated them); the
 * current buffer leaves the stack's top empty.  NULL ignored. */
QZ_API void dcl_delete_buffer(dcl_buffer* buffer, dcl_scanner* scanner);
/* Discards a buffer's remaining text: the next scan of a memory buffer
 * meets its end; a stream buffer reads its stream again. */
QZ_API void dcl_flush_buffer(dcl_buffer* buffer, dcl_scanner* scanner);
/* Makes buffer current in place of the stack's top. */
QZ_API void dcl_switch_to_buffer(dcl_buffer* buffer, dcl_scanner* scanner);
/* Pushes buffer above the current one and makes it current (the stack
 * grows by 8 entries at a time; without memory the push is not done and
 * the next dcllex answers DPI_ERR_OUT_OF_MEMORY). */
QZ_API void dclpush_buffer_state(dcl_buffer* buffer, dcl_scanner* scanner);
/* Deletes the current buffer and makes the one below it current. */
QZ_API void dclpop_buffer_state(dcl_scanner* scanner);
/* Restarts the current buffer (one is made when there is none) on
 * file. */
QZ_API void dclrestart(FILE* file, dcl_scanner* scanner);

/* Accessors of the scanner: extra data, line and column of the current
 * buffer (0 without one; the setters do nothing and keep the fatal
 * message then), input and output streams, length and text of the last
 * match (the text is NUL-terminated, in the scanner's token area), debug
 * flag and value slot.  NULL scanners read as 0 or NULL. */
QZ_API void* dclget_extra(dcl_scanner* scanner);
QZ_API void dclset_extra(void* extra, dcl_scanner* scanner);
QZ_API int32_t dclget_lineno(dcl_scanner* scanner);
QZ_API void dclset_lineno(int32_t line, dcl_scanner* scanner);
QZ_API int32_t dclget_column(dcl_scanner* scanner);
QZ_API void dclset_column(int32_t column, dcl_scanner* scanner);
QZ_API FILE* dclget_in(dcl_scanner* scanner);
QZ_API void dclset_in(FILE* in, dcl_scanner* scanner);
QZ_API FILE* dclget_out(dcl_scanner* scanner);
QZ_API void dclset_out(FILE* out, dcl_scanner* scanner);
QZ_API int32_t dclget_leng(dcl_scanner* scanner);
QZ_API char* dclget_text(dcl_scanner* scanner);
QZ_API int32_t dclget_debug(dcl_scanner* scanner);
QZ_API void dclset_debug(int32_t flag, dcl_scanner* scanner);
QZ_API void* dclget_lval(dcl_scanner* scanner);
QZ_API void dclset_lval(void* lval, dcl_scanner* scanner);

/* The scanner's allocator: malloc, realloc and free of the C library
 * (NULL when short, as they give it). */
QZ_API void* dclalloc(uint64_t size, dcl_scanner* reserved);
QZ_API void* dclrealloc(void* ptr, uint64_t size, dcl_scanner* reserved);
QZ_API void dclfree(void* ptr, dcl_scanner* reserved);

QZ_END_DECLS

#endif /* QZ_CLEX_H */

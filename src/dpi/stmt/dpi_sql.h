// Client-side preparation of a statement's SQL text before it goes to the
// server: quote replacement (double-quoted texts become string constants),
// copying the text into the statement's SQL buffer with the service's
// reserved words put in double quotes, and counting and naming the
// parameters without a round trip (the deferred prepare) or for an
// application that asks for the count.
#pragma once

#include "dpi/stmt/dpi_stmt.h"
#include "qz/base.h"
#include "qzdpi.h"

struct hash_table;
struct clex_word;

// Bytes of the stack area the lexer's heap starts in.
#define DPI_LEX_HEAP_AREA 8192u
// Largest parameter count, and longest parameter name.
#define DPI_PARAM_COUNT_MAX 65535u
#define DPI_PARAM_NAME_MAX 128u

// Copies sql into the statement's SQL buffer (sized 1.3 x its length),
// with the words of the connection's keyword set put in double quotes and
// upper-cased.  70000, or -70017 with the buffer left valid.
i32 dpi_stmt_cache_sql(dpi_stmt* stmt, const char* sql);
// A new SQL buffer of cap + 1 bytes (keep 1: the old contents copied):
// 70000 or -70017 (the old buffer stays).
i32 dpi_extend_stmt_sql_buf(dpi_stmt* stmt, u32 cap, i32 keep);
// 1 when word, upper-cased, is in the keyword set.
i32 dpi_key_word_get(hash_table* set, const char* word);

// Creates or empties the statement's rewriting record; 70000 or -70017.
i32 dpi_c2p_prepare(dpi_stmt* stmt);
// Frees what the record holds and marks it absent.
void dpi_c2p_destroy(dpi_stmt* stmt);
// Appends len bytes of text and a NUL to the record's rewritten text:
// 70000 or -70017.
i32 dpi_c2p_add_word(dpi_c2p_info* info, const char* text, u32 len);

// A fresh rewritten-text buffer of len + 1,024 bytes: 70000 or -70017.
i32 dpi_c2p_alloc_text(dpi_c2p_info* info, u64 len);

// Quote replacement into the statement's rewriting record: 0, or -1 after
// a diagnostic (-70017 memory, -70104 lexer).
i32 dpi_sql_quote_replace(dpi_stmt* stmt, const char* sql);

// Function code from the first word: 2 INSERT, 1 SELECT, 3 DELETE,
// 4 UPDATE, 28 CALL (any case), else 0.
void dpi_set_fcode_by_local_prepare(u16* fcode, const clex_word* first);

// Counts and names the parameters of sql into the IPD (the record must
// exist): 70000, or -70017, -70104, -70045, -70023 or the descriptor's
// code (the parameters found before an error are kept).
i32 dpi_get_param_nums_opt(dpi_stmt* stmt, const char* sql);
// The deferred prepare's count: 0 when the text has no marker character,
// 70000 counted, or a negative code.
i32 dpi_get_param_nums_by_parse(dpi_stmt* stmt, const char* sql);
// The public count's worker: API code.
DPIRETURN dpi_get_param_nums_opt_ex_inner(dpi_stmt* stmt, udint4* total, udint4* input, udint4* output);

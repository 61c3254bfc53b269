/*
 * qz/container.h - containers of the common code: chained hash tables,
 * byte bitmaps, small text helpers and the chunked string builder qzstr.
 *
 * Conventions of this family (see also qz/mem.h):
 *
 *  - Memory.  A container takes its memory from the source its constructor
 *    names: the OS allocator, the facade of a session context, a heap, a
 *    memory object or a caller's buffer, and goes back there (heap objects
 *    release nothing singly: their memory goes with the heap).
 *    Constructors return NULL when the source fails; appends return 0 or
 *    EC_OUT_OF_MEMORY (-503).
 *  - Ownership.  A hash table owns its cells only; callers own the entries
 *    and link them through a field of their own records.
 *  - Threads.  No container has a lock: one thread uses each at a time.
 */
#ifndef QZ_CONTAINER_H
#define QZ_CONTAINER_H

#include "qz/base.h"
#include "qz/mem.h"
#include "qz/os.h"

QZ_BEGIN_DECLS

/* ------------------------------------------------------------------------
 * Hash tables
 * ------------------------------------------------------------------------ */

/* Every table maps a key to a cell by one rule: (fold XOR HASH_CELL_XOR,
 * qz/mem.h) modulo the cell count. */

/* One cell: the head of the caller's chain and a word of the caller. */
typedef struct hash_cell {
  void* head;
  uint64_t data;
} hash_cell;

/* Table header, 80 bytes; single-allocation tables keep their cells right
 * behind it (hash_space_calc bytes in all). */
typedef struct hash_table {
  uint32_t n_cells;
  hash_cell* cells;
  uint32_t n_entries;     /* maintained by callers that want it */
  uint64_t reserved;      /* the caller's */
  uint32_t iter_cell;     /* cell the grouped iterator stands on */
  void* iter_entry;       /* chain head the iterator returned last */
  uint8_t* flags;         /* one presence byte per cell group, or NULL */
  uint32_t n_flags;       /* bytes in the flag array */
  uint32_t group_cells;   /* cells per group (2^shift); 0: no groups */
  uint16_t group_shift;
  uint32_t group_bytes;   /* group_cells x 16 */
  uint64_t pad;
} hash_table;

/* The table of 48-byte cells made by qz_hash_create2. */
typedef struct hash_table2 {
  uint32_t n_cells;
  uint8_t* cells;
} hash_table2;

/* Tables of 8-byte (hash5) and 4-byte (hash6) cells. */
typedef struct hash_table5 {
  uint32_t n_cells;
  uint32_t zero;
  void* cells;
} hash_table5;

/* The cell count for n entries: the first prime at or above a figure a
 * little over n + 100 and away from powers of two (n below 2^31 - 100);
 * the same as mem2_hash_find_prime (qz/mem.h). */
QZ_API uint32_t qz_hash_find_prime(uint32_t n);

/* Bytes of a single-allocation table of n_cells cells: 80 + 16 x n_cells. */
QZ_API uint64_t hash_space_calc(uint64_t n_cells);

/* Key folds: the sum of the bytes as signed 8-bit values, a..z counted as
 * A..Z (NUL-terminated text; counted bytes, len 0 giving 0). */
QZ_API uint32_t qz_hash_get_fold(const char* text);
QZ_API uint32_t hash_get_fold_ex(const void* data, uint32_t len);

/* The key of an entry that starts with a 64-bit control id {u16 x, u16 y,
 * u32 z}; and 1 when two such ids are equal. */
QZ_API uint32_t hash_ctl_key(const void* entry);
QZ_API int32_t hash_ctl_compare(const void* entry1, const void* entry2);

/* The chain-length check setting kept for callers (default 100; the
 * getter gives -2 for 0).  Thread-safe. */
QZ_API void qz_hash_set_cell_length_check(int32_t value);
QZ_API int32_t qz_hash_get_cell_length_check(void);

/* A table for n entries, header and zeroed cells in one block from env's
 * facade (use_sess 1) or the OS allocator.  NULL when memory is short. */
QZ_API hash_table* hash_create_low(struct qzenv* env, uint32_t n, int32_t use_sess, const char* file,
                                   int32_t line);
QZ_API hash_table* qz_hash_create(struct qzenv* env, uint32_t n, const char* file, int32_t line);
QZ_API hash_table* hash_create_from_os(uint32_t n);

/* Tables in a caller's buffer: for n entries (the buffer holds
 * hash_space_calc(qz_hash_find_prime(n)) bytes), of exactly n_cells cells
 * (zeroed, or left as they are), and of the largest m <= n whose table
 * fits in bytes (NULL when not even m = 1 fits).  Return the buffer. */
QZ_API hash_table* hash_create_ex(uint32_t n, void* buffer);
QZ_API hash_table* hash_create_with_space(void* buffer, uint32_t n_cells);
QZ_API hash_table* hash_create_with_space_without_reset(void* buffer, uint32_t n_cells);
QZ_API hash_table* hash_create_with_space2(void* buffer, uint32_t n, uint64_t bytes);

/* A table of n entries' prime count of zeroed 48-byte cells from env's
 * facade; NULL when memory is short. */
QZ_API hash_table2* qz_hash_create2(struct qzenv* env, uint32_t n);

/* Tables in a heap (header and cells as two allocations; the cells are
 * zeroed unless the heap zero-fills) and in a memory object (one block,
 * zeroed unless the object is a zero-filling heap): for n entries (prime
 * count) or of n_cells cells; use_prime chooses.  NULL for 0 cells or when
 * an allocation fails (a first allocation is left to its owner). */
QZ_API hash_table* hash_create_in_heap(struct qzenv* env, mem_heap* heap, uint32_t n);
QZ_API hash_table* hash_create_in_heap_without_prime(struct qzenv* env, mem_heap* heap, uint32_t n_cells);
QZ_API hash_table* hash_create_in_memobj(struct qzenv* env, rt_memobj* obj, uint32_t n);
QZ_API hash_table* hash_create_in_memobj_ex(struct qzenv* env, rt_memobj* obj, uint32_t n, int32_t use_prime);
QZ_API hash_table* hash_create_in_memobj_after_dhash(struct qzenv* env, rt_memobj* obj, uint32_t n_cells);

/* Grouped tables in a memory object: cells under presence flags, in groups
 * of the largest power of two not above g (g = 1: one cell; g = 0: an
 * ungrouped table as above).  The flags are zeroed, the cells are not: a
 * caller zeroes a group's cells before first setting its flag. */
QZ_API hash_table* hash_create_in_memobj_v2(struct qzenv* env, rt_memobj* obj, uint32_t n, uint32_t g);
QZ_API hash_table* hash_create_in_memobj_v2_without_prime(struct qzenv* env, rt_memobj* obj, uint32_t n_cells,
                                                          uint32_t g);

/* Tables of n_cells 8-byte (hash5) and 4-byte (hash6) cells, not zeroed;
 * NULL for 0 cells or when memory is short. */
QZ_API hash_table5* hash_create_in_memobj_with_hash5(struct qzenv* env, rt_memobj* obj, uint32_t n_cells);
QZ_API hash_table5* hash_create_in_memobj_with_hash6(struct qzenv* env, rt_memobj* obj, uint32_t n_cells);

/* n + 1 bytes, all 0xFF, from obj; NULL when memory is short. */
QZ_API uint8_t* hash_cell_conflict_flag_create(struct qzenv* env, rt_memobj* obj, uint32_t n);

/* n bytes from the source named by the low byte of source: 1 the OS
 * allocator, 2 env's facade, 3 obj taken as a heap, 5 obj taken as a
 * memory object; NULL for any other source or when memory is short. */
QZ_API void* hash_malloc_ex(struct qzenv* env, uint32_t source, void* obj, uint64_t n, const char* file,
                            int32_t line);

/* Releases (NULL ignored; entries are never touched): to env's facade
 * (use_sess 1) or the OS allocator; through obj's free operation when it
 * has one. */
QZ_API void hash_table_free_low(struct qzenv* env, hash_table* table, int32_t use_sess);
QZ_API void qz_hash_table_free(struct qzenv* env, hash_table* table);
QZ_API void hash_table_free_from_os(hash_table* table);
QZ_API void qz_hash_table_free2(struct qzenv* env, hash_table2* table);
QZ_API void hash_table_free_by_memobj(struct qzenv* env, hash_table* table, rt_memobj* obj);
QZ_API void hash_free5(struct qzenv* env, rt_memobj* obj, hash_table5* table);
QZ_API void hash_free6(struct qzenv* env, rt_memobj* obj, hash_table5* table);

/* Zero all cells (16-byte, 48-byte); a grouped table's flags only
 * (hash_reset_v2), or its flags alone (hash_reset_arrary_flag). */
QZ_API void qz_hash_reset(hash_table* table);
QZ_API void qz_hash_reset2(hash_table2* table);
QZ_API void hash_reset_v2(hash_table* table);
QZ_API void hash_reset_arrary_flag(hash_table* table);

/* The flag count (*n_groups) and the number of set flags (*n_set). */
QZ_API void hash_get_flag_used_cells(hash_table* table, uint32_t* n_groups, uint32_t* n_set);

/* Index of the first set flag (at or after pos); 0xFFFFFFFF when none or
 * the table has no flags. */
QZ_API uint32_t hash_cell_flag_get_first_nth(hash_table* table);
QZ_API uint32_t hash_cell_get_valid_nth_ctl(hash_table* table, uint32_t pos);

/* The iterator over non-empty cells of flagged groups (every cell of an
 * ungrouped table): the first / next chain head, NULL at the end. */
QZ_API void* hash_get_first_cell_v2(hash_table* table);
QZ_API void* hash_get_next_cell_v2(hash_table* table);

/* ------------------------------------------------------------------------
 * Bitmaps
 * ------------------------------------------------------------------------ */

/* Position p (relative to a base B) is bit (p - B) & 7 of byte (p - B) >> 3,
 * bit 0 the least significant; positions in and out are absolute. */
#define BITMAP_NOT_FOUND 0xFFFFFFFFu

/* Sets (value non-zero) or clears count consecutive bits from bit bit_no
 * of byte byte_no onward. */
QZ_API void bitmap_set_val(uint8_t* bitmap, int32_t value, uint32_t byte_no, uint32_t bit_no, uint32_t count);

/* The lowest position p, start <= p and p + n <= end, whose n bits all
 * equal value, or BITMAP_NOT_FOUND (also for n 0, start >= end or start
 * below base).  With claim set the run is flipped to the other value. */
QZ_API uint32_t bitmap_get_next_val_forward(uint8_t* bitmap, uint32_t start, uint32_t n, uint32_t end,
                                            int32_t value, int32_t claim, uint32_t base);

/* The same, searching [hint, end) first and then runs that end at or
 * before the hint. */
QZ_API uint32_t bitmap_get_next_val_cycle(uint8_t* bitmap, uint32_t start, uint32_t end, uint32_t hint,
                                          uint32_t n, int32_t value, int32_t claim, uint32_t base);

/* ------------------------------------------------------------------------
 * Text helpers
 * ------------------------------------------------------------------------ */

/* Copies src (NUL-terminated) to dst, which must hold it; returns dst. */
QZ_API char* qz_strcpy_1(char* dst, const char* src);

/* Appends text and returns 1 when strlen(dst) + strlen(text) + 2 <
 * capacity; otherwise returns 0 and leaves dst unchanged. */
QZ_API int32_t qz_strcat_with_len(char* dst, const char* text, uint32_t capacity);

/* Copies the n characters at 1-based position start (negative: from the
 * end, -1 the last; n 0: the text's length) into out (n + 1 bytes) and
 * terminates it.  Returns 1, or 0 when refused: start 0, n negative, or a
 * substring outside the text. */
QZ_API int32_t qz_substr(const char* src, int32_t start, int32_t n, char* out);

/* ------------------------------------------------------------------------
 * String builder
 * ------------------------------------------------------------------------ */

/* Text grows by a chain of chunks from one memory object.  Chunks before
 * the current one are full (no terminator); the current one holds fill
 * characters and a NUL (or is exactly full when made by
 * qzstr_node_append); chunks after it are spare and reused. */
typedef struct qzstr_chunk {
  char* text;
  uint64_t capacity;
  struct qzstr_chunk* prev;
  struct qzstr_chunk* next;
} qzstr_chunk;

typedef struct qzstr_builder {
  int32_t length;          /* characters held */
  int32_t n_chunks;
  qzstr_chunk* first;
  qzstr_chunk* last;
  qzstr_chunk* current;    /* NULL: the builder has no chunk */
  uint32_t fill;           /* characters used in the current chunk */
} qzstr_builder;

/* A builder with one empty chunk of n bytes (n 0: NULL), or with none.
 * NULL when memory is short (partial allocations given back). */
QZ_API qzstr_builder* qzstr_create(struct qzenv* env, rt_memobj* obj, uint32_t n);
QZ_API qzstr_builder* qzstr_create_empty(struct qzenv* env, rt_memobj* obj);

/* Empties the builder, keeping its chunks. */
QZ_API void qzstr_init(qzstr_builder* sb);

/* Appends length bytes of text (a NULL text or length 0 is ignored); a
 * builder without a chunk gets one of length + 1024 bytes, and growth adds
 * chunks of the missing length + 1024.  Returns 0, or EC_OUT_OF_MEMORY
 * when memory is short or the builder would pass 2^31 - 1 characters (the
 * length is then unchanged). */
QZ_API int32_t qzstr_append_with_length(struct qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text,
                                        uint32_t length);
QZ_API int32_t qzstr_append(struct qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text);

/* The same with fixed-size growth (new chunks of the current chunk's
 * capacity); a builder without a chunk is left as it is (0). */
QZ_API int32_t qzstr_append_with_length_ex(struct qzenv* env, rt_memobj* obj, qzstr_builder* sb,
                                           const char* text, uint32_t length);
QZ_API int32_t qzstr_append_ex(struct qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text);

/* Appends count copies of byte (count 0 ignored); the _ex form grows by
 * fixed-size chunks and gives EC_OUT_OF_MEMORY for a builder without a
 * chunk. */
QZ_API int32_t qzstr_append_n_const_char(struct qzenv* env, rt_memobj* obj, qzstr_builder* sb, char byte,
                                         uint32_t count);
QZ_API int32_t qzstr_append_n_const_char_ex(struct qzenv* env, rt_memobj* obj, qzstr_builder* sb, char byte,
                                            uint32_t count);

/* Appends text with every single quote doubled; 0 or the first negative
 * code (NULL ignored). */
QZ_API int32_t qzstr_append_with_process_single_quotes(struct qzenv* env, rt_memobj* obj, qzstr_builder* sb,
                                                       const char* text);

/* Joins the chunks into one and returns its NUL-terminated text, the
 * builder's own (valid until the builder next changes; never freed by the
 * caller); NULL when memory is short or the builder has no chunk. */
QZ_API char* qzstr_getstr(struct qzenv* env, rt_memobj* obj, qzstr_builder* sb);

/* A new string from obj, the caller's (given back through obj's free
 * operation, or with obj): prefix_len bytes of prefix, the text, a NUL.
 * The builder is unchanged.  NULL when memory is short. */
QZ_API char* qzstr_getstr_with_prefix(struct qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* prefix,
                                      uint32_t prefix_len);

/* Copies the text and a NUL to dst, which holds at least length + 1 bytes. */
QZ_API void qzstr_getstr_without_memobj(struct qzenv* reserved_env, char* dst, rt_memobj* reserved_obj,
                                        qzstr_builder* sb);

/* A copy of the joined text with every ch doubled (a plain copy when ch
 * does not occur), *out_len (when not NULL) its length; NULL when memory
 * is short.  The copy is always a new block from obj, never the builder's
 * text: the caller gives it back through obj's free operation (or with
 * obj), whichever way the text came out. */
QZ_API char* qzstr_dup_chr(struct qzenv* env, rt_memobj* obj, qzstr_builder* sb, char ch, uint32_t* out_len);

/* Removes the last n characters (more than held: empties the builder). */
QZ_API void qzstr_trunc(qzstr_builder* sb, uint32_t n);

/* Removes the first n characters of a one-chunk builder; other builders
 * are left as they are. */
QZ_API void qzstr_ltrunc(qzstr_builder* sb, uint32_t n);

/* Releases every chunk (the header stays, emptied) / chunks and header
 * (NULL ignored). */
QZ_API void qzstr_free_node(struct qzenv* env, rt_memobj* obj, qzstr_builder* sb);
QZ_API void qzstr_free(struct qzenv* env, rt_memobj* obj, qzstr_builder* sb);

/* Appends an exactly sized chunk: length bytes, then pad spaces.  Returns
 * 0 or EC_OUT_OF_MEMORY. */
QZ_API int32_t qzstr_node_append(struct qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* bytes,
                                 uint32_t length, uint32_t pad);

/* Unlinks and returns the first chunk (NULL when none); release it with
 * qzstr_free_data_node. */
QZ_API qzstr_chunk* qzstr_get_first_node(qzstr_builder* sb);
QZ_API void qzstr_free_data_node(struct qzenv* env, rt_memobj* obj, qzstr_chunk* chunk);

/* The serialised form, in the machine's byte order:
 *   u32 total bytes (header included) | u32 chunk count |
 *   per chunk: u32 byte count, the bytes.
 * A NULL builder or one without a chunk is written as {8, 0}. */
QZ_API uint32_t qzstr_enet_msg_encode_len(struct qzenv* reserved_env, qzstr_builder* sb);

/* Writes the form at buffer + *offset (qzstr_enet_msg_encode_len bytes
 * must fit there) and advances *offset by its total. */
QZ_API void qzstr_enet_msg_encode(struct qzenv* reserved_env, uint8_t* buffer, uint32_t* offset,
                                  qzstr_builder* sb);

/* Reads one serialised item at buffer + *offset, trusting the item's own
 * total as the bytes there (at least 8).  With chunks and a non-NULL sb,
 * appends them as exact chunks to *sb, or to a new builder handed out in
 * *sb when *sb is NULL (the caller's, freed with qzstr_free); chunks that
 * hold no byte leave an empty text (one empty chunk), never a builder
 * without a chunk.  *offset advances by the total read.  Returns 0,
 * EC_INVALID_PARAMETER_VALUE when a count passes the item's total or the
 * total is below 8, or EC_OUT_OF_MEMORY (a builder made here is released). */
QZ_API int32_t qzstr_enet_msg_decode(struct qzenv* env, rt_memobj* obj, const uint8_t* buffer, uint32_t* offset,
                                     qzstr_builder** sb);

/* ------------------------------------------------------------------------
 * Growable hash tables
 *
 * dhash: a table of 16-byte cells in up to 64 segments that doubles by
 * adding a segment; a directory (one cell pointer per cell index, per
 * segment) lets the caller address old and new cells alike while it
 * redistributes its entries at its own pace.  dhash2: a rebuild by doubling
 * between two memory holders (heaps or memory objects) owned by the
 * caller; the old generation is released in one step.
 * ------------------------------------------------------------------------ */

#define DHASH_MAX_SEGS 64
#define DHASH_MIN_N 100000u

/* Memory kinds of a dhash. */
#define DHASH_MEM_SESS 0
#define DHASH_MEM_HEAP 1
#define DHASH_MEM_MEMOBJ 2

typedef struct dhash {
  uint32_t n_cells;  /* cells of all segments */
  uint16_t level;    /* log2 of segment 0's size, plus one per extension */
  uint16_t last_seg; /* index of the newest segment */
  int32_t bounds[DHASH_MAX_SEGS + 1]; /* segment s: bounds[s] .. bounds[s+1]-1 */
  hash_cell** ptrs[DHASH_MAX_SEGS];   /* per segment: a cell pointer per cell */
  hash_cell* cells[DHASH_MAX_SEGS];   /* per segment: its cells */
  int16_t mem_kind;
  mem_heap* heap;     /* kind 1 */
  rt_memobj* memobj;  /* kind 2 */
  uint16_t ext_limit; /* kind 1: extensions allowed */
  uint32_t* aux;      /* 2^(2 ext_limit - 1) + 1 words for the caller, or NULL */
  uint32_t counters[2]; /* the caller's */
} dhash;

/* A table whose segment 0 has S cells, S the largest power of two not
 * above max(n, 100000); m (the caller's expected growth) gives k = 1 for
 * m < 2, else max(1, floor(log2 m)), and when the level is below k an
 * extension limit k - level with its auxiliary array.  NULL when memory
 * fails (a kind-0 table gives back what it made) or n is 2^31 or more. */
QZ_API dhash* dhash_create(struct qzenv* env, uint32_t n, uint32_t m);
QZ_API dhash* dhash_create_in_heap(struct qzenv* env, mem_heap* heap, uint32_t n, uint32_t m);
QZ_API dhash* dhash_create_in_memobj(struct qzenv* env, rt_memobj* obj, uint32_t n, uint32_t m);

/* Zeroes every cell and points every directory pointer at its own cell. */
QZ_API void dhash_reset(dhash* table);

/* Adds one segment as large as the whole table (its directory pointers
 * NULL, its cells zeroed): 0; EC_OUT_OF_MEMORY with the table unchanged;
 * -1 when refused (64 segments in use, the cell count would pass
 * INT32_MAX, or for kind 1 the extension limit is reached). */
QZ_API int32_t dhash_extend_low(struct qzenv* env, dhash* table);
QZ_API int32_t dhash_extend_low_for_normal(struct qzenv* env, dhash* table);
QZ_API int32_t dhash_extend_low_for_heap(struct qzenv* env, dhash* table, mem_heap* heap);
QZ_API int32_t dhash_extend_low_for_memobj(struct qzenv* env, dhash* table, rt_memobj* obj);

/* Releases a kind-0 table (NULL ignored) / a kind-2 table through obj's
 * free operation (when it has a context and one), auxiliary array
 * included.  A kind-1 table goes with its heap. */
QZ_API void dhash_table_free(struct qzenv* env, dhash* table);
QZ_API void dhash_table_free_by_memobj(struct qzenv* env, dhash* table, rt_memobj* obj);

/* dhash2 memory types. */
#define DHASH2_MEM_MEMOBJ 2
#define DHASH2_MEM_HEAP 3

/* A new zeroed table for twice old's cells (qz_hash_find_prime of it).
 * Types 3 and 2 make a 1,024-byte zero-filling heap (registered) or fast
 * heap object in holder B when holder A is in use (*which = 1), else in A
 * (*which = 2); a new object takes the limit type of the object in the
 * other holder.  Other types take the table from env's facade and leave
 * the holders alone.  NULL when memory fails, both holders and *which as
 * they were.  The caller moves the entries over by the hash-cell rule,
 * and cleans up the previous generation before doubling again. */
QZ_API hash_table* dhash2_extend_low(struct qzenv* env, hash_table* old_table, void** holder_a, void** holder_b,
                                     int32_t mem_type, int32_t* which);
QZ_API hash_table* dhash2_extend_in_mem(struct qzenv* env, hash_table* old_table, void** holder_a,
                                        void** holder_b, int32_t mem_type, int32_t* which);
QZ_API hash_table* dhash2_extend_in_heap(struct qzenv* env, hash_table* old_table, void** holder_a,
                                         void** holder_b, int32_t mem_type, int32_t* which);
QZ_API hash_table* dhash2_extend_in_memobj(struct qzenv* env, hash_table* old_table, void** holder_a,
                                           void** holder_b, int32_t mem_type, int32_t* which);

/* Releases the holder no longer in use (A when which is 1, else B): type 2
 * destroys its memory object, type 3 frees its heap, other types give it
 * to os_free; the holder is cleared. */
QZ_API void dhash2_clean_old_after_rehash(struct qzenv* env, void** holder_a, void** holder_b, int32_t which,
                                          int32_t mem_type);
QZ_API void dhash2_clean_old_after_rehash_for_normal(struct qzenv* env, void** holder_a, void** holder_b,
                                                     int32_t which, int32_t mem_type);
QZ_API void dhash2_clean_old_after_rehash_for_heap(struct qzenv* env, void** holder_a, void** holder_b,
                                                   int32_t which, int32_t mem_type);
QZ_API void dhash2_clean_old_after_rehash_for_memobj(struct qzenv* env, void** holder_a, void** holder_b,
                                                     int32_t which, int32_t mem_type);

/* ------------------------------------------------------------------------
 * Segmented dynamic array: fixed-size elements in a chain of equal
 * segments; elements never move once handed out and growth never copies.
 * Segments come from a memory object, or from the session context's
 * facade (mem_malloc_ex) when it is NULL.
 * ------------------------------------------------------------------------ */

/* A segment: a 32-byte header, then per x element-size bytes of slots. */
typedef struct darr2_seg {
  uint64_t reserved[2]; /* left alone by the array */
  struct darr2_seg* prev;
  struct darr2_seg* next;
} darr2_seg;

typedef void (*darr2_init_fn)(void* element);
typedef int32_t (*darr2_filter_fn)(void* element); /* non-zero: skip */

typedef struct darr2 {
  rt_memobj* mem;
  uint32_t n_segs;
  darr2_seg* first;
  darr2_seg* last;
  uint32_t per_seg;
  uint32_t elem_size;
  int32_t zero_fill;   /* 1: a segment's slots are zeroed when it is (re)entered */
  darr2_seg* cur;      /* segment receiving the next element */
  uint8_t* next_slot;
  uint32_t used;       /* slots used in cur */
  uint32_t count;
  darr2_init_fn init;  /* run on every new element, or NULL */
  void* init_value;    /* the caller's */
} darr2;

typedef struct darr2_itr {
  darr2* arr;
  uint32_t count; /* the array's count when the iterator was set up */
  darr2_seg* seg;
  uint8_t* next_slot;
  uint32_t index; /* in the segment */
  uint32_t handed;
  darr2_filter_fn filter;
} darr2_itr;

/* An empty array (no segment yet), or NULL (also for per_seg or elem_size
 * 0).  The header comes from the same source as the segments. */
QZ_API darr2* darr2_create_ex(struct qzenv* env, rt_memobj* mem, uint32_t per_seg, uint32_t elem_size,
                              int32_t zero_fill, const char* file, int32_t line);

/* The address of a new element at the end (spare segments are reused in
 * order before a new one is allocated; the initialiser runs on it), or NULL
 * with the array unchanged when memory fails.  _put_ copies elem_size
 * bytes of src into it. */
QZ_API void* darr2_extend_ex(struct qzenv* env, darr2* arr, const char* file, int32_t line);
QZ_API void* darr2_put_ex(struct qzenv* env, darr2* arr, const void* src, const char* file, int32_t line);

/* Element index's address / copies src into it; NULL when index >= count. */
QZ_API void* darr2_get(darr2* arr, uint32_t index);
QZ_API void* darr2_set(struct qzenv* reserved, darr2* arr, uint32_t index, const void* src);

/* Shortens the array to n elements (nothing when n >= count), keeping the
 * segments after the new end as spares; with zero fill the rest of the new
 * last segment is zeroed. */
QZ_API void darr2_trim(struct qzenv* reserved, darr2* arr, uint32_t n);

/* Removes every element and gives every segment back / and the header. */
QZ_API void darr2_clear(struct qzenv* env, darr2* arr);
QZ_API void darr2_free(struct qzenv* env, darr2* arr);

/* Installs the initialiser and its value. */
QZ_API void darr2_init_fun(darr2* arr, darr2_init_fn init, void* value);

/* Sets itr before the first element of arr; it hands out at most the
 * count arr has now. */
QZ_API void darr2_itr_init(struct qzenv* reserved, darr2_itr* itr, darr2* arr);

/* The next element the filter does not skip, or NULL at the end. */
QZ_API void* darr2_itr_next(darr2_itr* itr);

/* Positions itr k elements from the start of its current segment (from a
 * fresh iterator the next call returns element k). */
QZ_API void darr2_itr_forward(darr2_itr* itr, uint32_t k);

/* Installs the filter. */
QZ_API void darr2_itr_init_fun(darr2_itr* itr, darr2_filter_fn filter);

/* Returns 1. */
QZ_API int32_t darr_validate(void);

/* A hash table paired with an element array under a process-private spin
 * lock that its users take around both (the operations do not). */
typedef struct hash_table3 {
  hash_table* table;
  int32_t n_entries;
  darr2* arr;
  uint64_t lock; /* holds a pthread spin lock */
} hash_table3;

/* The record (from env's facade), its table for n entries and its
 * zero-filling array; NULL when memory fails (nothing kept).  A spin lock
 * that cannot be set up halts ("pthread_spin_init is failed"). */
QZ_API hash_table3* hash_create3_ex(struct qzenv* env, rt_memobj* mem, uint32_t n, uint32_t per_seg,
                                    uint32_t elem_size, const char* file, int32_t line);

/* Releases array, lock, table and record (a lock that cannot be destroyed
 * halts). */
QZ_API void hash_free3(struct qzenv* env, hash_table3* rec);

/* ------------------------------------------------------------------------
 * Slice arrays and stacks: a chain of slices (temporary blocks) of
 * fixed-size elements with one cursor that is both the append and the read
 * position; a stack is a slice array of {id, value} pairs with a count and
 * a mutex.  Slices come from mem2_talloc_with_flinfo, which halts when no
 * memory or page is left.
 * ------------------------------------------------------------------------ */

typedef struct mem2_slice {
  uint32_t used;     /* zeroed when made and by a clear; push and pop do not keep it */
  uint32_t capacity; /* elements that fit */
  uint8_t* data;
  struct mem2_slice* prev;
  struct mem2_slice* next;
} mem2_slice;

/* The caller's record; only slices are allocated. */
typedef struct mem2_arr {
  uint32_t elem_size;
  uint32_t page_cap;  /* (g_buf_page_size - 56) / elem_size; 0 when either is too small */
  uint32_t per_slice; /* elements asked per slice */
  mem2_slice* cur;
  uint32_t cur_idx;
  int32_t n_slices;
  mem2_slice* first;
  mem2_slice* last;
} mem2_arr;

QZ_API void mem2_arr_init(struct qzenv* env, mem2_arr* arr, uint32_t per_slice, uint32_t elem_size);

/* A new slice appended at the tail (halts when memory and pages are out). */
QZ_API mem2_slice* mem2_arr_slice_new(struct qzenv* env, mem2_arr* arr);

/* Copies elem to the cursor and advances it, making slices as needed: 0,
 * or -1 when there is no cursor slice but a non-zero index or slice count
 * (or the element size or slice size is 0). */
QZ_API int32_t mem2_arr_push(struct qzenv* env, mem2_arr* arr, const void* elem);

/* Steps the cursor back one element and copies it out: 0, or 100 at the
 * start of the first slice or without slices. */
QZ_API int32_t mem2_arr_pop(struct qzenv* env, mem2_arr* arr, void* out);

/* Copies the element at the cursor and advances the cursor (to the next
 * slice's start at the slice's end; without one the cursor leaves the
 * slices); returns the index before the move.  Without a cursor slice
 * nothing is copied and 0 returned. */
QZ_API uint32_t mem2_arr_fetch(struct qzenv* env, mem2_arr* arr, void* out);

/* Copies the element at the cursor (nothing without a cursor slice). */
QZ_API void mem2_arr_cur(struct qzenv* env, mem2_arr* arr, void* out);

/* Advances the cursor one element: 1; 0 without a cursor slice or on the
 * last element of the last slice. */
QZ_API int32_t mem2_arr_next(mem2_arr* arr);

QZ_API void mem2_arr_rewind(mem2_arr* arr);
QZ_API int32_t mem2_arr_is_rewinded(mem2_arr* arr);

/* 1 when the element at pos (counted over the slices' capacities) is the
 * cursor's. */
QZ_API int32_t mem2_arr_cur_check(mem2_arr* arr, uint32_t pos);

/* The address of the element at pos, or NULL beyond the last slice. */
QZ_API void* mem2_arr_get(mem2_arr* arr, uint32_t pos);

/* The sum of the slices' capacities. */
QZ_API uint32_t mem2_arr_get_size(mem2_arr* arr);
QZ_API mem2_slice* mem2_arr_last_slice(mem2_arr* arr);

/* Frees whole tail slices while n is at least the tail's capacity and the
 * tail is not the cursor's slice, lowering n by each; returns 1. */
QZ_API int32_t mem2_arr_shrink(struct qzenv* env, mem2_arr* arr, uint32_t n);

/* Unlinks and frees one slice. */
QZ_API void mem2_slice_free(struct qzenv* env, mem2_arr* arr, mem2_slice* slice);

/* Frees every slice but the first, zeroes its used count and puts the
 * cursor at its start / frees every slice. */
QZ_API void mem2_arr_clear(struct qzenv* env, mem2_arr* arr);
QZ_API void mem2_arr_destroy(struct qzenv* env, mem2_arr* arr);

/* 1 without slices or when every slice's used count is 0 / when the last
 * slice's used count equals its capacity. */
QZ_API int32_t mem2_arr_is_empty(mem2_arr* arr);
QZ_API int32_t mem2_arr_is_full(mem2_arr* arr);

/* A stack element: 8 bytes. */
typedef struct mem2_stack_elem {
  uint16_t id;
  uint16_t pad;
  uint32_t value;
} mem2_stack_elem;

typedef struct mem2_stack {
  int8_t on;
  os_mutex2 mutex; /* lock level -51 */
  int32_t count;
  mem2_arr arr;
} mem2_stack;

#define MEM2_STACK_LOCK_LEVEL (-51)
#define MEM2_STACK_WAIT_ID 28

/* Count 0, the slice array, the mutex; on 1 (the mutex halts on failure). */
QZ_API void mem2_stack_init(struct qzenv* env, mem2_stack* stack, uint32_t per_slice);
/* On 0, slices and mutex freed. */
QZ_API void mem2_stack_destroy(struct qzenv* env, mem2_stack* stack);
/* Clears the array and the count without the lock. */
QZ_API void mem2_stack_clear(struct qzenv* env, mem2_stack* stack);
/* The count, read under the mutex. */
QZ_API int32_t mem2_stack_get_size(mem2_stack* stack);
/* Pushes without the lock (the caller holds the stack exclusively). */
QZ_API void mem2_stack_push_low(struct qzenv* env, mem2_stack* stack, const mem2_stack_elem* elem);
/* Under the mutex; nothing when the stack is off.  Returns 0. */
QZ_API int32_t mem2_stack_push(struct qzenv* env, mem2_stack* stack, const mem2_stack_elem* elem);
/* *out = {0xFFFF, 0xFFFFFFFF}; under the mutex the top is popped into
 * *out: 0, or 100 when empty. */
QZ_API int32_t mem2_stack_pop(struct qzenv* env, mem2_stack* stack, mem2_stack_elem* out);
/* Removes the element of the smallest value (on ties the one nearest the
 * top) into *out together with every equal copy of it; the others come
 * back in reverse order.  0, or 100 when empty.  Without memory for its
 * buffer it logs a WARNING and pops the top instead. */
QZ_API int32_t mem2_stack_pop_min(struct qzenv* env, mem2_stack* stack, mem2_stack_elem* out);

/* ------------------------------------------------------------------------
 * Red-black tree: an ordered map from byte-string keys to value pointers
 * whose nodes, key copies and values live in one memory object.
 * ------------------------------------------------------------------------ */

/* compare (node key, key, key length): negative when the node key orders
 * before key, 0 when equal, positive after.  A node key is NUL-terminated
 * (a copy) or the caller's pointer. */
typedef int32_t (*qzrbt_cmp_fn)(const void* node_key, const void* key, int32_t key_len);

typedef struct qzrbt_node {
  struct qzrbt_node* left;
  struct qzrbt_node* right;
  struct qzrbt_node* parent;
  void* key;
  void* value;
  uint32_t color;   /* QZRBT_BLACK or QZRBT_RED */
  uint32_t deleted; /* 1: logically deleted */
} qzrbt_node;

#define QZRBT_RED 0u
#define QZRBT_BLACK 1u

typedef struct qzrbt_tree {
  uint32_t count; /* nodes not deleted */
  qzrbt_node* root;
  qzrbt_node* cursor; /* node the last walk or lookup stood on */
  rt_memobj* mem;
  qzrbt_cmp_fn compare;
} qzrbt_tree;

/* Value kind and type codes whose contents are released by a host hook. */
#define QZRBT_VALUE_KIND_STRUCT 1
#define QZRBT_TYPE_RECORD 121
#define QZRBT_TYPE_SARRAY 122

/* The host's free hooks: slot 0 releases a value of value kind 1, slot 1 a
 * value of type code 121 or 122.  While a slot is empty, values it would
 * release are never freed by the tree. */
typedef void (*strt_free_kind1_fn)(struct qzenv* env, rt_memobj* mem, void* value);
typedef void (*strt_free_struct_fn)(struct qzenv* env, void* extra, rt_memobj* mem, void* value);
typedef struct strt_hook {
  strt_free_kind1_fn free_kind1;
  strt_free_struct_fn free_struct;
} strt_hook;
QZ_API_DATA strt_hook global_strt_hook;

/* Installs both hooks (once, before any tree releases such values). */
QZ_API void strt_dll_hook_init(strt_free_kind1_fn slot0, strt_free_struct_fn slot1);

/* An empty tree allocated from mem, or NULL.  reserved1 and reserved2 are
 * not read. */
QZ_API qzrbt_tree* qzrbt_create(struct qzenv* env, rt_memobj* mem, void* reserved1, qzrbt_cmp_fn compare,
                                void* reserved2);

/* A NUL-terminated copy of len key bytes from mem, or NULL. */
QZ_API void* indtab_copy_key(struct qzenv* env, rt_memobj* mem, const void* key, int32_t len);

/* Sets the key's value; *old_value (may be NULL) receives the value it
 * replaces (NULL for a new key).  A logically deleted key is revived.  A
 * negative key_len stores the caller's key pointer (it must outlive the
 * tree), else a copy.  0, or EC_OUT_OF_MEMORY with the tree unchanged. */
QZ_API int32_t qzrbt_insert(struct qzenv* env, qzrbt_tree* tree, const void* key, int32_t key_len, void* value,
                            void** old_value);

/* 0 with *slot at the value field of the key's live node, or
 * EC_NO_DATA_FOUND.  reserved is not read. */
QZ_API int32_t qzrbt_search(struct qzenv* reserved, qzrbt_tree* tree, const void* key, int32_t key_len,
                            void*** slot);

/* As qzrbt_search, inserting the key with a NULL value when absent and
 * reviving a deleted node (its value stays NULL): 0 or EC_OUT_OF_MEMORY. */
QZ_API int32_t qzrbt_search_anyway(struct qzenv* env, qzrbt_tree* tree, const void* key, int32_t key_len,
                                   void*** slot);

/* The node with the key, deleted or not (the cursor is tried first), or
 * NULL.  reserved is not read. */
QZ_API qzrbt_node* qzrbt_get_node_by_key(struct qzenv* reserved, qzrbt_tree* tree, const void* key,
                                         int32_t key_len);

/* Walks in key order over nodes that have a value; NULL at the end.  Each
 * step sets the cursor. */
QZ_API qzrbt_node* qzrbt_get_first_node(qzrbt_tree* tree);
QZ_API qzrbt_node* qzrbt_get_last_node(qzrbt_tree* tree);
QZ_API qzrbt_node* qzrbt_get_next_node(qzrbt_tree* tree, qzrbt_node* node);
QZ_API qzrbt_node* qzrbt_get_prev_node(qzrbt_tree* tree, qzrbt_node* node);
QZ_API uint32_t qzrbt_get_count(qzrbt_tree* tree);

/* Removes the key's node from the tree: its key (unless key_len is
 * negative), its value (when free_value: value kind 1 and type codes 121,
 * 122 through the hooks, then the block) and the node go back to the
 * memory object.  The cursor moves to the node that took its place.  An
 * absent key changes nothing.  Returns 0. */
QZ_API int32_t qzrbt_delete1(struct qzenv* env, qzrbt_tree* tree, void* extra, const void* key, int32_t key_len,
                             int32_t free_value, int32_t type_code, int32_t value_kind);

/* Marks every key from low to high (inclusive) deleted, clearing its value
 * (released when free_value).  0, or EC_OUT_OF_MEMORY (nothing changed)
 * when the low key's copy cannot be made. */
QZ_API int32_t qzrbt_delete2(struct qzenv* env, qzrbt_tree* tree, void* extra, const void* low, int32_t low_len,
                             const void* high, int32_t high_len, int32_t free_value, int32_t type_code,
                             int32_t value_kind);

/* Releases every node (keys and values as asked) and, with free_tree, the
 * tree record.  A tree holding keys by pointer is released with free_keys
 * 0.  Returns 0. */
QZ_API int32_t qzrbt_delete(struct qzenv* env, qzrbt_tree* tree, int32_t type_code, int32_t free_keys,
                            int32_t free_values, int32_t value_kind, void* extra, int32_t free_tree);

/* Releases one node, its key and its value as asked. */
QZ_API void qzrbt_free_node(struct qzenv* env, qzrbt_node* node, rt_memobj* mem, int32_t free_key,
                            int32_t free_value, int32_t value_kind, int32_t type_code, void* extra);

/* The insertion fix-up after node was linked red under root; returns the
 * new root (black). */
QZ_API qzrbt_node* qzrbt_insert_rebalance(qzrbt_node* node, qzrbt_node* root);

QZ_END_DECLS

#endif /* QZ_CONTAINER_H */

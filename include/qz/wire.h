/*
 * qz/wire.h - the client/server message format: the 64-byte message
 * header, the message buffer a request is written into (and its reply
 * received into), and the writers of reply bodies that a host program
 * serving the protocol uses.
 *
 * Conventions of this family:
 *
 *  - Header.  Every message is a 64-byte little-endian header followed by
 *    its body.  Bytes 0..19 are common to requests and replies (the
 *    MSG_HDR_* offsets below); bytes 20..63 carry command fields.
 *  - Buffer.  A msgbuf holds the header and the first 32,704 body bytes in
 *    an inline 32 KB block and chains 64 KB heap blocks for longer
 *    requests; the chain stays across resets and is reused.  A 1-, 2-, 4-
 *    or 8-byte value never straddles two blocks; msgbuf_write splits data
 *    freely.  A buffer belongs to one thread at a time.
 *  - Failed growth.  When a new block cannot be allocated the buffer is
 *    marked failed (its failed field becomes 1); every later write does
 *    nothing until the next reset.  Writers return nothing.
 *  - Reply bodies.  The msg_* writers work on a caller's message area
 *    whose first 64 bytes are the header; the caller provides the room.
 */
#ifndef QZ_WIRE_H
#define QZ_WIRE_H

#include "qz/base.h"

QZ_BEGIN_DECLS

/* ---- header ----------------------------------------------------------- */

#define MSG_HDR_SIZE 64u
#define MSG_HDR_STMT_ID 0u  /* i32: statement id */
#define MSG_HDR_CMD 4u      /* u16: command or reply code */
#define MSG_HDR_LEN 6u      /* u32: body length, header excluded */
#define MSG_HDR_RET 10u     /* i32: return code of a reply */
#define MSG_HDR_MODE 14u    /* i16: server mode word of a reply */
#define MSG_HDR_STATUS 16u  /* u16: offset of the status block, 0 none */
#define MSG_HDR_CPR 18u     /* u8: compressed flag (framing) */
#define MSG_HDR_CHECK 19u   /* u8: check byte (framing) */

#define MSGBUF_FIRST_BLK_SIZE 32768u /* inline first block, header included */
#define MSGBUF_BLK_SIZE 65536u       /* each chained block */
#define MSGBUF_RECV_SIZE 32768u      /* inline receive area */
#define MSGBUF_MAX_TOTAL 0x1FFFFF80u /* largest message the exchange sends */

/* Buffer kinds. */
#define MSGBUF_KIND_CON 1u  /* the buffer embedded in a connection */
#define MSGBUF_KIND_POOL 2u /* pooled or on the stack */

/* Reply codes the client reads at header offset 4. */
#define MSG_REPLY_STARTUP_OK 228u
#define MSG_REPLY_LOGIN_OK 163u
#define MSG_REPLY_RADIUS 167u
#define MSG_REPLY_REFUSED 187u

struct dpi_stmt; /* the statement a request concerns (client core) */

/* One block of a request chain.  The first block head lives inside the
 * msgbuf; every further block is one allocation holding its head followed
 * by MSGBUF_BLK_SIZE data bytes. */
typedef struct msgbuf_blk {
  u8* data;
  u32 capacity;
  u32 used;
  struct msgbuf_blk* next;
} msgbuf_blk;

/* The message buffer of one request and its reply.  Fields are read by
 * the client core and the framing; write them only through the calls
 * below (the exchange stamps svr_sel, login_gen and header bytes 0..3:
 * the entry of stmt_id for the selected server). */
typedef struct msgbuf {
  u16 kind;            /* MSGBUF_KIND_* */
  i32 svr_sel;         /* -1 not chosen, 0 primary, 1 second server */
  u64 login_gen;       /* login generation stamp, 0 until stamped */
  struct dpi_stmt* stmt;
  i32 stmt_id[2];      /* the statement's ids on the primary and the second
                          server when the request was built; -1 none */
  u32 total_len;       /* header + body bytes written (+ extra_len) */
  u32 capacity;        /* bytes of all blocks of the chain */
  msgbuf_blk* cur_blk; /* block being filled */
  u8 failed;           /* 1 after a failed block allocation */
  u8 recv_heap;        /* 1: recv_buf is a heap reply the receive made (the client
                          may take it), 2: taken (freed by its taker, not here) */
  msgbuf_blk first_blk;
  u8* recv_buf;  /* inline receive area, or a heap reply buffer */
  u32 recv_len;  /* bytes of the reply in recv_buf, header included */
  const u8* extra_buf; /* raw buffer sent after the body, or NULL */
  u32 extra_len;
  struct msgbuf* prev; /* pool list links of the connection */
  struct msgbuf* next;
  /* First block (header first) then the inline receive area. */
  __attribute__((aligned(16))) u8 inline_area[MSGBUF_FIRST_BLK_SIZE + MSGBUF_RECV_SIZE];
} msgbuf;

/* ---- buffer ----------------------------------------------------------- */

/* Sets up a new buffer: kind, selector -1, login generation 0, no
 * statement (ids -1), total length 64 with a zeroed header, capacity 32,768, no
 * chained blocks, receive pointer at the inline receive area. */
QZ_API void msgbuf_init(msgbuf* buf, u16 kind);
/* Prepares the buffer for a new request: zeroed header, every block's
 * used count 0 (the first block's 64), selector -1, login generation 0, no
 * statement (ids -1), no extra buffer, not failed; a heap receive buffer is freed
 * to the library's environment memory and the pointer goes back to the
 * inline area.  The chained blocks and the capacity stay. */
QZ_API void msgbuf_reset(msgbuf* buf);
/* Frees every chained block and a heap receive buffer; the buffer must be
 * initialised again before any further use. */
QZ_API void msgbuf_free_tail(msgbuf* buf);
/* Records the statement the request concerns (or NULL); its ids are
 * given apart, as numbers (msgbuf_set_stmt_id). */
QZ_API void msgbuf_set_stmt(msgbuf* buf, struct dpi_stmt* stmt);
/* Records the ids of the request's statement on the primary and on the
 * second server (-1 none) when the request is built; the exchange writes
 * the one of the server it sends to at header bytes 0..3.  A request built
 * before a re-login is refused by its login generation, so ids of an
 * earlier login never reach a server. */
QZ_API void msgbuf_set_stmt_id(msgbuf* buf, i32 primary_id, i32 second_id);
/* Writes the u16 command code at header offset 4. */
QZ_API void msgbuf_set_ncmd(msgbuf* buf, u16 code);
/* Writes total length - 64 as the u32 body length at header offset 6. */
QZ_API void msgbuf_set_nlen(msgbuf* buf);
/* Appends n bytes (nothing for 0), splitting them across blocks; a block
 * that becomes exactly full is left for the next one at once. */
QZ_API void msgbuf_write(msgbuf* buf, const void* data, u32 n);
/* Append one little-endian value; a value that does not fit the current
 * block starts the next one, leaving the tail unused and unsent. */
QZ_API void msgbuf_write_1byte(msgbuf* buf, u8 value);
QZ_API void msgbuf_write_2bytes(msgbuf* buf, u16 value);
QZ_API void msgbuf_write_4bytes(msgbuf* buf, u32 value);
QZ_API void msgbuf_write_8bytes(msgbuf* buf, u64 value);
/* Appends a LOB length: 8 bytes when long_form is not 0, else its low 32
 * bits as 4 bytes. */
QZ_API void msgbuf_write_lob_len(msgbuf* buf, u64 length, i32 long_form);
/* Makes the next block of the chain current, appending a new 64 KB block
 * (capacity += 65,536) when there is none.  Returns the new current block,
 * which belongs to the buffer (msgbuf_free_tail frees it), or NULL when
 * the allocation fails (the buffer is then marked failed). */
QZ_API msgbuf_blk* msgbuf_get_new(msgbuf* buf);
/* Flips the selector between the two servers of a read-write pair: a
 * selector other than 0 becomes 0, 0 becomes 1; with a statement, header
 * bytes 0..3 become its recorded id on the newly selected server. */
QZ_API void msgbuf_switch_comm_svr(msgbuf* buf);

/* ---- reply bodies (server side) ---------------------------------------- */

/* Writes the error record at offset 64 of msg: text 1, text 2, text 3 and
 * the message (NUL-terminated; NULL is empty), each as i32 length and
 * bytes.  Returns the offset just past the record, 80 + the four lengths.
 * Requires room for it. */
QZ_API u32 msg_set_errmsg(u8* msg, void* reserved, const char* text1, const char* text2, const char* text3,
                          const char* message);
/* As msg_set_errmsg, with a message of 1 to 1,799 bytes preceded by
 * "[raft:%d, inst:%d]" of raft and inst (each taken as u16); the length
 * field counts prefix and text.  Requires room for 29 more bytes. */
QZ_API u32 msg_set_errmsg_with_raft_info(u8* msg, void* reserved, const char* text1, const char* text2,
                                         const char* text3, const char* message, i32 raft, i32 inst);
/* Reads the error record at offset 64 of msg: copies the message (at most
 * 2,048 bytes) with a NUL into dst (2,049 bytes) and returns dst.  Every
 * read stays inside the head's body length, and no more than 2,048 bytes
 * are copied; a record leaving the message gives dst "". */
QZ_API char* nmsg_resp_get_err_msg(const u8* msg, char* dst);
/* Writes the 6-byte table and column id entry (u32 table, i16 column) at
 * dst; *out_len = 6. */
QZ_API void msg_set_db_tab_col_id(u8* dst, u32 table_id, i16 col_id, u32* out_len);

/* The type record the descriptor writers take. */
typedef struct msg_type_rec {
  u16 type;      /* ntype_code */
  u16 prec;      /* precision or length */
  u16 scale;     /* scale word */
  u32 ext_type;  /* the other 32-bit type value (scale 7 or 8 of types 0..2) */
  u8 class_kind; /* class information of object type 119 */
} msg_type_rec;

/* The descriptor entry of one column or parameter.  Flags: 0x0002 LOB
 * column (table and column id entry follows), 0x0200 column-encryption
 * block, 0x1000 search flag; base_name NULL means none. */
typedef struct msg_desc_in {
  const msg_type_rec* type;
  const char* type_name;
  u32 nullable;
  u16 flags;
  const char* name;
  const char* base_name;
  const char* tab_name;
  const char* sch_name;
  i32 svr_value;
  u16 param_mode;
  u32 table_id; /* LOB columns */
  i16 col_id;
  i32 key_id;   /* flag 0x0200 */
  const char* key_name;
  u8 search_flag; /* flag 0x1000 */
} msg_desc_in;

/* The descriptor entry, as the client reads it (little-endian): u32 type
 * code, u32 precision, u32 scale word, u32 nullability, u16 flags, i32
 * server value, u16 parameter mode, four u16 lengths and then the texts
 * name, type name, table name and schema name (no terminators); the base
 * column name (u16 length and bytes) when given; for a LOB column (flag
 * 0x0002) the 6-byte table and column id entry; with flag 0x0200 the
 * column-encryption block: i32 key id, u16 length and bytes of the key
 * name, and with 0x1000 the search-flag byte.  The client refuses an
 * entry with a text longer than 128 bytes.
 *
 * Writes one descriptor entry at dst (type codes 24 and 25 as 9, 119 as
 * 120 for class kind 2, BLOB and CLOB precision 0x7FFFFFFF, scale 7 or 8
 * of types 0..2 replaced by ext_type) up to and including the
 * column-encryption block and the search flag (no LOB id entry);
 * *out_len = its size.  Requires room (32 + the texts + 13 bytes). */
QZ_API void msg_set_desinfo(u8* dst, const msg_type_rec* type, const char* type_name, u32 nullable, u16 flags,
                            const char* name, const char* base_name, const char* tab_name, const char* sch_name,
                            i32 svr_value, u16 param_mode, u32* out_len, i32 key_id, const char* key_name,
                            u8 search_flag);
/* Adjusts a type record for the client (kind "P" parameter, "C" column;
 * a, b, c the host's switches) and returns the name of the type it became
 * ("NUMBER", "BIGINT", "TEXT", "VARCAHR": constant texts of the library),
 * or NULL. */
QZ_API const char* msg_chg_ntype_if_necessary(msg_type_rec* type, const char* kind, i32 a, i32 b, i32 c);
/* Fill the entry of one parameter / result column at body + *offset and
 * advance *offset; the type passes through msg_chg_ntype_if_necessary
 * first (the record is copied, not changed).  A LOB column (flag 0x0002)
 * gets its table and column id entry after the base column name, before
 * the column-encryption block; with_names 0 leaves the base column name
 * out; with_enc 0 clears 0x0200 and 0x1000.  Requires room at body +
 * *offset for 32 + the texts + 19 bytes. */
QZ_API void msg_fill_para_desc(u8* body, u32* offset, const msg_desc_in* param, i32 a, i32 b, i32 c,
                               i32 with_enc);
QZ_API void msg_fill_col_desc_by_pln(u8* body, u32* offset, const msg_desc_in* col, i32 with_names, i32 a,
                                     i32 b, i32 c, i32 with_enc);
/* The reply code that answers a statement of the type; 187 for a type
 * without one, 127 for -1. */
QZ_API u16 msg_cmd_from_stmt_type(i32 stmt_type);

QZ_END_DECLS

#endif /* QZ_WIRE_H */

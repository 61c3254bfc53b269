// Constant-to-parameter rewriting: the literal constants of a statement
// become parameter markers, their values typed parameters.  Outside
// field-encryption mode the rewritten statement goes out at once as one
// request (command 91); in field-encryption mode the text and values wait
// in the statement's rewriting record for the prepare.
#pragma once

#include "dpi/stmt/dpi_stmt.h"
#include "qz/base.h"

struct clex_word;
struct xdec;

// Constant kinds of dpi_c2p_add_val.
#define DPI_C2P_INT 1
#define DPI_C2P_HEX 2
#define DPI_C2P_REAL 3
#define DPI_C2P_DEC 4
#define DPI_C2P_STR 5
#define DPI_C2P_IVYM 8
#define DPI_C2P_IVDT 9
#define DPI_C2P_TIMESTAMP 10
#define DPI_C2P_DATE 11
#define DPI_C2P_TIME 12
// Bytes of one parameter description: a zero byte, type, precision, scale.
#define DPI_C2P_DESC_LEN 13u
// Longest string or binary constant sent as a parameter.
#define DPI_C2P_VAL_MAX 8188u
// Most parameters one rewriting makes.
#define DPI_C2P_PARAM_MAX 0x2FFFFu

// Rewrites the statement's cached text sql.  Outside field-encryption
// mode: the API code of the execution (request 91), -2 when nothing was
// rewritten (no constant, or a first keyword other than INSERT, UPDATE,
// SELECT, DELETE, EXPLAIN, CALL), -1 when the rewriting failed (no
// diagnostic).  In field-encryption mode: 0 with the text and parameters
// ready in stmt->c2p, -2, or -1 after the diagnostic -70104 (-70017).
i32 dpi_exec_c2p_opt(dpi_stmt* stmt, const char* sql);
// The rewriting alone (the exchange left out): 0, -2 or -1 as above.
i32 dpi_c2p_rewrite(dpi_stmt* stmt, const char* sql);

// 1 when a field-encryption rewriting waits in the statement's record
// for the prepare.
bool dpi_c2p_ready(const dpi_stmt* stmt);
// Binds the rewritten constants as input parameters (field-encryption
// mode, after the PREPARE reply): a constant the reply described as
// encrypted goes into the second descriptor pair, a plain one into the
// IPD and current APD, each kind numbered in its own run as the reply
// numbered them.  0, or -1 with the first failing binding's diagnostic.
i32 dpi_c2p_bind_consts(dpi_stmt* stmt);
// Unbinds the current APD's records that still point at the constants'
// lengths, before those go (a new prepare or binding).
void dpi_c2p_unbind_consts(dpi_stmt* stmt);

// Empties the statement's record and copies in what the rewriting reads
// from the statement and its connection (code pages, switches of the
// LOGIN reply, field-encryption mode, rebuild mode).  70000.
i32 dpi_init_c2p_info(dpi_stmt* stmt);
// Frees the rewritten text, the value and description areas and the
// indicators.
void dpi_free_c2p_ptrs(dpi_c2p_info* info);
// Frees them and marks the record absent.
void dpi_destroy_c2p_info(dpi_c2p_info* info);

// Appends one parameter of constant kind (1..12) from text[0..len): its
// description, its value (u16 length, bytes) and the marker ("?", or
// " :<?> " in field-encryption mode) in the text.  For kinds 8 to 12 the
// text is the converted value (or the literal's text in field-encryption
// mode) and info->lit_scale the scale.  70000 or a negative client code
// (-70013 unreadable, -70005 above 8,188 bytes, -70012, -70009, -70037,
// -70017).
i32 dpi_c2p_add_val(dpi_c2p_info* info, const char* text, u32 len, i32 kind);
// 68 ('D') with the double in *out for a real constant sent as DOUBLE (a
// D/d/F/f suffix, or not a decimal), else 88 ('X'): send as decimal.
i32 dpi_c2p_real_node_to_val(const char* text, u32 len, double* out, xdec* work);
// 1 and *out the second constant when the next two non-comment words
// after w are a comparison operator and a constant word, else 0.
i32 dpi_opt_deal_val_node_as_normal(const clex_word* w, const clex_word** out);
// True for a type-0 word "<", "=", ">", "!=", ">=", "<=" or "<>".
bool dpi_opt_node_is_op(const char* text, u32 len, u8 type);

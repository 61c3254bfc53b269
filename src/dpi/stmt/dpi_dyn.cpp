// Data at execution.  Map of this file:
//   records      the phase's record, the current parameter's descriptors
//   pieces       LOB data to the server (PUT_DATA 2 MiB pieces below
//                protocol level 10, PUT_DATA2 10 MiB pieces with the blob
//                head from level 10) and the pre-execute that fixes the
//                session they go to
//   put          dpi_put_data: values collect in the 10 MiB + 128 data
//                buffer, fixed-size values are converted at once, LOB
//                values beyond 10 MiB stream
//   place        dpi_param_data: the value goes into the row (NULL, the
//                buffered bytes, the blob head of a streamed LOB, a LOB
//                sent out of the row, or a converted value), the request
//                continues to the next such parameter or the end
//   hand out     the parameter that needs data; output-stream parameters
//
// Text is judged as a value bound whole is: a collected value whole when
// it is placed, a streamed one piece by piece as it goes (the incomplete
// character at a piece's end held back for the next piece, and one still
// held at the end refused, or left out under lenient conversion); a
// warning of lenient conversion is recorded with the parameter and row.
// Text that travels as it is to a server of another code page is judged
// once in the client's code page and goes as it is, in whole characters of
// the server's; the bytes of one that a piece's end cuts wait for the
// next piece, and one that the value's end cuts is its last character.
//
// The phase's state (kept in the statement record): pending (a row waits
// for data), param-data-expected, data-put, null-put, LOB-streamed and
// error flags.  Any refusal fails the phase: LOB pieces already on the
// server are cleared, the record goes back to its initial values and
// every later data call answers -70026 until the statement executes again.
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_dyn.h"
#include "dpi/stmt/dpi_stmt_exec.h"
#include "dpi/stmt/dpi_exec_req.h"
#include "dpi/stmt/dpi_getdata_out.h"
#include "dpi/result/dpi_getdata.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/core/dpi_init.h"
#include "dpi/con/dpi_link.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/stmt/dpi_bulk.h"
#include "dpi/stmt/dpi_bind.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/stmt/dpi_rowbuf.h"
#include "dpi/stmt/dpi_stmt_api.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/result/dpi_val_cnvt.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_resp.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msgbuf.h"
#include "qz/charset.h"
#include "qz/mem.h"
#include "qz/util.h"

namespace {

constexpr u32 WORK_AREA = 32767;
constexpr u16 LEN_NULL = 0xFFFEu;

// ---- records --------------------------------------------------------------

struct param_ref {
  dpi_ipd_rec* p;
  dpi_apd_rec* a;
  const dpi_desc* apd;
  bool pair;
  dpi_dtype type;
  i16 ctype;
};

u32 ctype_fixed_len(i16 c) {
  static const u8 SIZES[] = {0, 2, 2, 4, 4, 4, 8, 1, 1, 1, 8, 8, 0, 6, 6, 16, 19};
  if (c >= 0 && c < static_cast<i16>(sizeof SIZES)) return SIZES[c];
  return c >= DSQL_C_INTERVAL_YEAR && c <= DSQL_C_INTERVAL_MINUTE_TO_SECOND ? 28 : 0;
}

// The default C type of a database type.
i16 default_ctype(u16 t) {
  switch (t) {
    case 3: return DSQL_C_BIT;
    case 5: return DSQL_C_STINYINT;
    case 6: return DSQL_C_SSHORT;
    case 7: case 13: return DSQL_C_SLONG;
    case 8: return DSQL_C_SBIGINT;
    case 9: return DSQL_C_NUMERIC;
    case 10: return DSQL_C_FLOAT;
    case 11: return DSQL_C_DOUBLE;
    case 12: case 17: case 18: return DSQL_C_BINARY;
    case 14: return DSQL_C_DATE;
    case 15: return DSQL_C_TIME;
    case 16: return DSQL_C_TIMESTAMP;
    default: return DSQL_C_NCHAR;
  }
}

// The current parameter's records and types.
i32 current_param(dpi_stmt* stmt, param_ref* r) {
  dpi_dyn_info* d = stmt->dyn;
  r->pair = stmt->con->col_enc_mode != 0 && dpi_stmt_get_fe_flag(stmt, d->param) != 0;
  const u32 k = r->pair ? d->enc_idx + 1 : d->plain_idx + 1;
  r->p = dpi_ipd(r->pair ? &stmt->fenc_ipd : &stmt->ipd, k);
  r->a = dpi_param_apd(stmt, d->param, &r->apd);  // the binding of the marker or constant
  if (r->p->c.authority == 1) {
    r->type = r->p->c.dtype;
  } else {
    r->type = dpi_dtype{};
    const i32 rc = dpi_param_dtype(&r->type, r->a, r->p);
    if (rc != DPI_SUCCESS) return rc;
  }
  r->ctype = r->a->ctype == DSQL_C_DEFAULT ? default_ctype(r->type.type) : r->a->ctype;
  return DPI_SUCCESS;
}

// Fails the phase: LOB pieces of the request on the server are cleared.
i32 fail_phase(dpi_stmt* stmt, i32 code, i32 col, i64 row) {
  if (code != 0) dpi_stmt_diag(stmt, code, col, row);
  dpi_dyn_info* d = stmt->dyn;
  if (stmt->svr_lob_pending != 0 && d != nullptr && d->buf != nullptr)
    dpi_clear_svr_blob(stmt, d->buf->svr_sel < 0 ? 0 : d->buf->svr_sel, d->buf->login_gen);
  stmt->svr_lob_pending = 0;
  dpi_reset_dyn_info(stmt);
  if (stmt->dyn != nullptr) stmt->dyn->error = 1;
  return -1;
}

i32 fail_param(dpi_stmt* stmt, i32 code) {
  const dpi_dyn_info* d = stmt->dyn;
  return fail_phase(stmt, code, static_cast<i32>(d->param), d->set + d->row_off + 1);
}

// ---- pieces ---------------------------------------------------------------

// Where LOB pieces of one parameter go and what they carry.
struct piece_target {
  msgbuf* req;    // the request: its server and session are followed
  i16 index;      // 0-based parameter number
  u8* head;       // blob head of PUT_DATA2
};

// Sends one piece on a buffer of its own (PUT_DATA2 with the blob head
// when v2): 0 (the request follows the server and session that answered),
// or a negative code recorded on the statement.
i32 send_piece(dpi_stmt* stmt, const piece_target& t, const u8* data, u32 n, u32 chars, bool v2) {
  auto* buf = static_cast<msgbuf*>(di_malloc(&dpi_mem_mgmt, sizeof(msgbuf), "dpi/src/dyn", __LINE__));
  if (buf == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  msgbuf_init(buf, MSGBUF_KIND_POOL);
  if (v2) dpi_req_put_data2(buf, stmt, data, n, chars, t.index, t.head);
  else dpi_req_put_data(buf, stmt, data, n, chars, t.index);
  buf->svr_sel = t.req->svr_sel < 0 ? 0 : t.req->svr_sel;
  buf->login_gen = t.req->login_gen;
  i32 rc = buf->failed != 0 ? DPI_ERR_OUT_OF_MEMORY : dpi_msg(stmt->con, buf);
  if (rc >= 0) {
    rc = v2 ? dpi_resp_put_data2(&stmt->diag, buf, &stmt->con->cnvt, t.head)
            : dpi_resp_nsimple(&stmt->diag, buf, &stmt->con->cnvt);
    t.req->svr_sel = buf->svr_sel;
    t.req->login_gen = buf->login_gen;
    rc = rc < 0 ? DPI_ERR_GENERAL : DPI_SUCCESS;  // the server's record is on the statement
  }
  dpi_free_own_msgbuf(stmt->con, buf);
  return rc;
}

// What a piece's request carries besides its bytes: the header, the
// longest blob head and the two counts.
constexpr u32 PIECE_FRAME = MSG_HDR_SIZE + DPI_SHORT_LOCATOR_MAX + 8;

// The longest piece of the kind that one message of the connection's
// transport carries (the 2 MiB segment of IPC holds less than a piece of
// either kind).
u32 piece_limit(const dpi_con* con, bool v2) {
  const u32 kind_max = v2 ? DPI_PUT_DATA2_PIECE : DPI_PUT_DATA_PIECE;
  const u32 room = dpi_con_msg_max(con) - PIECE_FRAME;
  return room < kind_max ? room : kind_max;
}

// The pieces of n bytes of a value, each at most limit bytes; text cut at
// its last whole character in the server's code page.  Text that travels
// as it is (dpi_send_as_is) is cut by the rule of dpi_svr_text_piece: a
// character that the end of the bytes cuts is the value's last when `ends`
// (the bytes end the value) and goes with them; else it is not sent.
// *sent the bytes sent.  Other text that ends inside a character is
// refused (-70037) before its last piece goes.
i32 put_pieces(dpi_stmt* stmt, const piece_target& t, const u8* data, u64 n, bool binary, bool v2, bool ends,
               u64* sent) {
  dpi_con* con = stmt->con;
  *sent = 0;
  if (n > 0x7FFFFFFFull) return DPI_ERR_INVALID_DATA_LEN;
  const u32 limit = piece_limit(con, v2);
  const bool as_is = !binary && dpi_send_as_is(&con->cnvt);
  for (u64 off = 0; off < n;) {
    u32 piece = n - off > limit ? limit : static_cast<u32>(n - off);
    u32 chars = piece;
    if (as_is) {
      u64 k = 0;
      piece = static_cast<u32>(dpi_svr_text_piece(con->cnvt.svr_code, data + off, n - off, piece, ends, &k, nullptr));
      chars = static_cast<u32>(k);
      if (piece == 0) break;  // a cut character that more of the value follows
    } else if (!binary) {
      u32 whole = 0;
      qz_get_valid_chars(data + off, piece, con->cnvt.svr_code, &chars, &whole);
      if (whole != piece && (whole == 0 || piece == n - off)) return DPI_ERR_STR_NOT_INTEGRATED;
      piece = whole;
    }
    const i32 rc = send_piece(stmt, t, data + off, piece, chars, v2);
    if (rc != DPI_SUCCESS) return rc;
    off += piece;
    *sent = off;
  }
  return DPI_SUCCESS;
}

// put_pieces in the pieces of the connection's protocol level.
i32 put_value(dpi_stmt* stmt, const piece_target& t, const u8* data, u64 n, bool binary, bool ends, u64* sent) {
  return put_pieces(stmt, t, data, n, binary, stmt->con->proto_level >= 10, ends, sent);
}

}  // namespace

i32 dpi_put_lob_data(dpi_stmt* stmt, msgbuf* req, i16 index, u8* head, const u8* data, u64 n, bool binary) {
  u64 sent = 0;
  return put_value(stmt, piece_target{req, index, head}, data, n, binary, true, &sent);
}

i32 dpi_put_lob_data2(dpi_stmt* stmt, msgbuf* req, i16 index, u8* head, const u8* data, u64 n, bool binary) {
  u64 sent = 0;
  return put_pieces(stmt, piece_target{req, index, head}, data, n, binary, true, true, &sent);
}

i32 dpi_cnvt_lob_data(dpi_stmt* stmt, const dpi_apd_rec* rec, const dpi_dtype& type, i16 ctype, const void* data,
                      u64 len, u8** out, u32* out_len) {
  *out = nullptr;
  *out_len = 0;
  if (len == 0) return DPI_SUCCESS;
  const dpi_cnvt_info& c = stmt->con->cnvt;
  u64 cap = len;
  if (type.type == DPI_DT_CLOB && ctype == DSQL_C_BINARY) cap = (len + 5) * 2;
  else if (type.type == DPI_DT_CLOB && c.local_code != c.svr_code) cap = 4 * len;
  if (cap > 0xFFFFFFFFull) return DPI_ERR_OUT_OF_MEMORY;
  auto* b = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, cap, "dpi/src/dyn", __LINE__));
  if (b == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  const i32 rc = dpi_val_c2d(stmt->con, rec, stmt->cursor_svr, data, static_cast<i64>(len), ctype, b, cap, &type,
                            out_len);
  if (rc < 0) {
    di_free(&dpi_mem_mgmt, b);
    return rc;
  }
  *out = b;
  return rc;
}

namespace {

// Converts and sends a whole LOB value: 70000, the conversion's warning
// once the value was sent (70012: text that lenient conversion let
// through), or a negative code.
i32 send_lob_value(dpi_stmt* stmt, const piece_target& t, const dpi_apd_rec* rec, const dpi_dtype& type, i16 ctype,
                   const void* data, u64 len) {
  u8* conv = nullptr;
  u32 conv_len = 0;
  const i32 converted = dpi_cnvt_lob_data(stmt, rec, type, ctype, data, len, &conv, &conv_len);
  i32 rc = converted;
  if (rc >= 0) rc = dpi_put_lob_data(stmt, t.req, t.index, t.head, conv, conv_len, ctype == DSQL_C_BINARY);
  di_free(&dpi_mem_mgmt, conv);
  return rc == DPI_SUCCESS ? converted : rc;
}

// Where the pieces go: below level 10 the rows built so far are sent
// first; otherwise PRE_EXEC fixes the server and session once.
i32 fix_lob_target(dpi_stmt* stmt, msgbuf* req) {
  if (stmt->con->proto_level <= 9 && stmt->batch.rows != 0) {
    if (dpi_exec_for_put_data(stmt, req) < 0) return -1;
  } else if (stmt->pre_exec_done == 0) {
    i32 svr = 0;
    u64 gen = 0;
    if (dpi_generate_pln(stmt, &svr, &gen) < 0) return -1;
    req->svr_sel = svr;
    req->login_gen = gen;
  }
  stmt->pre_exec_done = 1;
  return 0;
}

// The bytes of the whole characters at the start of text put for a LOB:
// UTF-16 text (a DSQL_C_WCHAR binding, or code page 12 as the record's or
// the connection's) by its units, a pair of surrogates kept together;
// other text by the client's code page.  More may follow: a last
// character that converts together with what follows (a Big5 pair's
// letter) is held for the next piece too.
bool text_utf16(const dpi_stmt* stmt, const dpi_apd_rec* apd, i16 ctype) {
  return ctype == DSQL_C_WCHAR || (apd->char_set != 0 ? apd->char_set : stmt->con->cnvt.local_code) == PG_UTF16;
}

u64 whole_text(const dpi_stmt* stmt, const dpi_apd_rec* apd, i16 ctype, const u8* s, u64 n) {
  const dpi_cnvt_info& c = stmt->con->cnvt;
  if (text_utf16(stmt, apd, ctype)) return dpi_cnvt_chunk_end(PG_UTF16, c.svr_code, s, dpi_utf16_whole_len(s, n));
  u32 w = 0;
  qz_get_valid_chars(s, static_cast<u32>(n), c.local_code, nullptr, &w);
  return dpi_cnvt_chunk_end(c.local_code, c.svr_code, s, w);
}

// Sends n bytes of the current parameter's streamed LOB value to the
// server: send_lob_value's result.
i32 send_streamed(dpi_stmt* stmt, const dpi_apd_rec* apd, const dpi_dtype& param_type, i16 ctype, const u8* src,
                  u64 n) {
  dpi_dyn_info* d = stmt->dyn;
  dpi_dtype type = param_type;
  if (type.scale == 5) type.scale = 0;
  const piece_target t{d->buf, static_cast<i16>(d->param - 1), d->blob_head};
  return send_lob_value(stmt, t, apd, type, ctype, src, n);
}

// A streamed CLOB value whose text travels as it is (dpi_send_as_is): its
// bytes are the server's text, and the client's code page and the
// server's cut it into characters at different places.
bool streams_as_is(const dpi_stmt* stmt, const dpi_apd_rec* apd, const dpi_dtype& type, i16 ctype) {
  return type.type == DPI_DT_CLOB && (ctype == DSQL_C_NCHAR || ctype == DSQL_C_CHAR) &&
         !text_utf16(stmt, apd, ctype) && dpi_send_as_is(&stmt->con->cnvt);
}

// The text rule (dpi_text_verdict) on n bytes of such text, judged in the
// client's code page as a conversion judges it: DPI_SUCCESS, 70012 (let
// through by lenient conversion; *send_len the bytes before a cut last
// character) or -70023.
i32 judge_as_is(const dpi_stmt* stmt, const u8* s, u64 n, u64* send_len) {
  const dpi_cnvt_info& c = stmt->con->cnvt;
  const i32 v = dpi_text_verdict(stmt->con->cnvt_cfg.char_check, c.send_mode, c.local_code, c.svr_code, s, n, send_len);
  if (v == 0) return DPI_SUCCESS;
  return v < 0 ? DPI_ERR_INVALID_PARAM_VALUE : DPI_WARN_CHAR_NOT_INTEGRATED;
}

// Sends what of src (n bytes: what the earlier pieces left and the new
// one) ends on whole characters of both code pages: the text after the
// bytes judged before, up to its last whole character of the client's
// code page, is judged once (the bytes are sent as they are, no
// conversion); of the judged text, the whole characters of the server's
// code page go (dpi_svr_text_piece).  The rest stays in the data buffer,
// *kept its first byte, d->judged the judged bytes at its head.  70000,
// 70012 or a negative code.
i32 stream_as_is(dpi_stmt* stmt, const dpi_apd_rec* apd, i16 ctype, const u8* src, u64 n, u64* kept) {
  dpi_dyn_info* d = stmt->dyn;
  const u64 from = d->lob_streamed != 0 ? d->judged : 0;
  u64 send = 0;
  const u64 whole = from + whole_text(stmt, apd, ctype, src + from, n - from);
  const i32 judged = judge_as_is(stmt, src + from, whole - from, &send);
  if (judged < 0) return judged;
  const piece_target t{d->buf, static_cast<i16>(d->param - 1), d->blob_head};
  const i32 rc = put_value(stmt, t, src, from + send, false, false, kept);
  if (rc != DPI_SUCCESS) return rc;
  d->judged = static_cast<u32>(from + send - *kept);
  return judged;
}

}  // namespace

i32 dpi_put_lob_data_to_svr(dpi_stmt* stmt, const dpi_apd_rec* apd, const dpi_dtype& param_type, i16 ctype,
                             const u8* data, u64 len) {
  dpi_dyn_info* d = stmt->dyn;
  const u8* src = data;
  u64 n = len;
  u8* joined = nullptr;
  if (d->data_len != 0) {
    n = d->data_len + len;
    if (n <= DPI_DYN_DATA_SIZE) {
      std::memmove(d->data + d->data_len, data, len);
      src = d->data;
    } else {
      joined = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, n, "dpi/src/dyn", __LINE__));
      if (joined == nullptr) return fail_param(stmt, DPI_ERR_BUF_NOT_ENOUGH);
      std::memcpy(joined, d->data, d->data_len);
      std::memcpy(joined + d->data_len, data, len);
      src = joined;
    }
  }
  u64 whole = 0;
  i32 rc = 0;
  if (streams_as_is(stmt, apd, param_type, ctype) && n <= 0xFFFFFFFFull) {
    rc = stream_as_is(stmt, apd, ctype, src, n, &whole);
  } else {
    whole = ctype != DSQL_C_BINARY && n <= 0xFFFFFFFFull ? whole_text(stmt, apd, ctype, src, n) : n;
    rc = send_streamed(stmt, apd, param_type, ctype, src, whole);
  }
  if (rc >= DPI_SUCCESS) {
    std::memmove(d->data, src + whole, n - whole);
    d->data_len = static_cast<u32>(n - whole);
  }
  di_free(&dpi_mem_mgmt, joined);
  if (rc == DPI_SUCCESS) return 0;
  if (rc > DPI_SUCCESS) {
    dpi_stmt_diag(stmt, rc, static_cast<i32>(d->param), d->set + d->row_off + 1);
    return 1;
  }
  return fail_param(stmt, rc == DPI_ERR_GENERAL ? 0 : rc);
}

namespace {

bool is_lob(const param_ref& r) { return dpi_dtype_is_lob(r.type.type); }

}  // namespace

// ---- the record -------------------------------------------------------------

void dpi_reset_dyn_info(dpi_stmt* stmt) {
  dpi_dyn_info* d = stmt->dyn;
  if (d == nullptr) return;
  if (d->buf != nullptr) dpi_release_con_msgbuf(stmt->con, d->buf);
  d->buf = nullptr;
  d->pending = 0;
  d->expect_param_data = 1;
  d->data_put = d->null_put = d->lob_streamed = d->error = 0;
  d->cur_param = 1;
  d->data_len = 0;
  d->apd_cnt = d->fe_apd_cnt = 1;
  dpi_mk_blob_head(d->blob_head);
}

i32 dpi_dyn_enter(dpi_stmt* stmt, u64 set, u32 param, u32 plain_idx, u32 enc_idx, i64 row_off, msgbuf* buf) {
  if (dpi_create_stmt_dyn_info(stmt) != 0) return DPI_ERR_OUT_OF_MEMORY;
  dpi_dyn_info* d = stmt->dyn;
  d->pending = 1;
  d->expect_param_data = 1;
  d->data_put = d->null_put = d->error = d->lob_streamed = 0;
  d->set = set;
  d->param = param;
  d->cur_param = static_cast<u16>(param);
  d->plain_idx = plain_idx;
  d->enc_idx = enc_idx;
  d->row_off = row_off;
  d->apd_cnt = static_cast<u16>(plain_idx + 1);
  d->fe_apd_cnt = static_cast<u16>(enc_idx + 1);
  d->buf = buf;
  return DSQL_NEED_DATA;
}

// ---- LOB values out of the row ---------------------------------------------

i32 dpi_bind_lob_inrow_to_out(dpi_stmt* stmt, msgbuf* buf, const dpi_apd_rec* a, const dpi_dtype* type, u32 param,
                              i64 row, const void* data, i64 len, u8* dst, u32 cap) {
  stmt->retry_allowed = 0;
  if (fix_lob_target(stmt, buf) < 0) return DPI_ERR_GENERAL;
  const bool v2 = stmt->con->proto_level >= 10;
  u8 head[30];
  dpi_mk_blob_head(head);
  const i16 ctype = a->ctype == DSQL_C_DEFAULT ? default_ctype(type->type) : a->ctype;
  const piece_target t{buf, static_cast<i16>(param - 1), head};
  const i32 rc = send_lob_value(stmt, t, a, *type, ctype, data, static_cast<u64>(len));
  if (rc < 0) return rc;
  if (rc > DPI_SUCCESS) dpi_stmt_diag(stmt, rc, static_cast<i32>(param), row);
  if (!v2) {
    if (cap < 2) return DPI_ERR_ROW_TOO_LONG;
    msg_put_u16(dst, 0);
    stmt->svr_lob_pending = 1;
    return 2;
  }
  const u32 n = dpi_short_locator_len(head);
  if (cap < 2 + n) return DPI_ERR_ROW_TOO_LONG;
  msg_put_u16(dst, DPI_LEN_BLOB_HEAD);
  std::memcpy(dst + 2, head, n);
  return static_cast<i32>(2 + n);
}

// ---- put --------------------------------------------------------------------

namespace {

// A fixed-size value is converted when it is put.
i32 put_fixed(dpi_stmt* stmt, const param_ref& r, const void* data, i64 len, bool* warned) {
  dpi_dyn_info* d = stmt->dyn;
  if (d->data_put != 0) return fail_param(stmt, DPI_ERR_PUT_DATA_ALREADY);
  if (len == 0) {
    d->null_put = 1;
    return 0;
  }
  u32 n = 0;
  const i32 rc = dpi_val_c2d(stmt->con, r.a, stmt->cursor_svr, data, len, r.ctype, d->data, WORK_AREA, &r.type, &n);
  if (rc < 0) return fail_param(stmt, rc);
  if (rc > DPI_SUCCESS) {
    dpi_stmt_diag(stmt, rc, static_cast<i32>(d->param), d->set + d->row_off + 1);
    *warned = true;
  }
  // Encrypted, for an encrypted column, when it is placed.
  if (const i32 e = dpi_param_sealable(stmt->con, r.p, r.ctype, r.type.type, data, len, rc); e != DPI_SUCCESS)
    return fail_param(stmt, e);
  d->data_len = n;
  return 0;
}

// A LOB piece: collected up to 10 MiB, then streamed.  0, 1 after a
// streamed piece's warning, or -1.
i32 put_lob(dpi_stmt* stmt, const param_ref& r, const u8* data, i64 len) {
  dpi_dyn_info* d = stmt->dyn;
  if (d->lob_streamed != 0) return dpi_put_lob_data_to_svr(stmt, r.a, r.type, r.ctype, data, static_cast<u64>(len));
  if (static_cast<u64>(d->data_len) + static_cast<u64>(len) <= DPI_DYN_COLLECT_MAX) {
    std::memcpy(d->data + d->data_len, data, static_cast<size_t>(len));
    d->data_len += static_cast<u32>(len);
    return 0;
  }
  // The value of an encrypted column is encrypted whole: it is never
  // streamed (and no ciphertext holds a value this long).
  if (r.p->encrypted != 0) return fail_param(stmt, DPI_ERR_FAILED_TO_DO_FE_ENCRYPTION);
  if (fix_lob_target(stmt, d->buf) < 0) return fail_param(stmt, 0);
  const i32 rc = dpi_put_lob_data_to_svr(stmt, r.a, r.type, r.ctype, data, static_cast<u64>(len));
  if (rc < 0) return -1;
  d->lob_streamed = 1;
  if (stmt->con->proto_level <= 9) stmt->svr_lob_pending = 1;
  return rc;
}

// The length of a DSQL_NTS piece, or -1 when nothing is to be put.
i64 nts_length(const param_ref& r, const void* data) {
  const u32 fixed = ctype_fixed_len(r.ctype);
  if (fixed != 0) return fixed;
  if (data == nullptr) return -1;
  if (r.a->char_set == 12) return static_cast<i64>(qz_mb_len(data, 1));
  return static_cast<i64>(std::strlen(static_cast<const char*>(data)));
}

bool usable_phase(const dpi_dyn_info* d) { return d != nullptr && d->pending != 0 && d->error == 0; }

}  // namespace

DPIRETURN dpi_put_data_inner(dpi_stmt* stmt, void* data, i64 len) {
  if (dpi_stmt_usable(stmt) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  if (stmt->bulk.run != nullptr) return dpi_bulk_put_data(stmt, data, len);  // a bulk change's row
  dpi_dyn_info* d = stmt->dyn;
  if (!usable_phase(d) || (d->expect_param_data != 0 && d->data_put == 0))
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_FUNC_SEQUENCE);
  if ((len != 0 && len != DSQL_NULL_DATA && data == nullptr) || (len < 0 && len != DSQL_NULL_DATA && len != DSQL_NTS))
    return static_cast<DPIRETURN>(fail_param(stmt, DPI_ERR_INVALID_STR_LEN));
  if (d->null_put != 0 || (len == DSQL_NULL_DATA && d->data_put != 0))
    return static_cast<DPIRETURN>(fail_param(stmt, DPI_ERR_CONCAT_NULL));
  const auto done = [&](DPIRETURN code) {
    d->data_put = 1;
    d->expect_param_data = 1;
    return code;
  };
  if (len == DSQL_NULL_DATA) {
    d->null_put = 1;
    return done(DSQL_SUCCESS);
  }
  param_ref r{};
  i32 rc = current_param(stmt, &r);
  if (rc != DPI_SUCCESS) return static_cast<DPIRETURN>(fail_param(stmt, rc));
  if (len == DSQL_NTS) {
    len = nts_length(r, data);
    if (len < 0) return done(DSQL_SUCCESS);
  }
  if (static_cast<u64>(len) > 0xFFFFFFFFull) return static_cast<DPIRETURN>(fail_param(stmt, DPI_ERR_LOB_TOO_LONG));
  bool warned = false;
  if (ctype_fixed_len(r.ctype) != 0) rc = put_fixed(stmt, r, data, len, &warned);
  else if (len == 0) rc = 0;
  else if (is_lob(r)) warned = (rc = put_lob(stmt, r, static_cast<const u8*>(data), len)) > 0;
  else if (static_cast<u64>(d->data_len) + static_cast<u64>(len) > DPI_DYN_COLLECT_MAX)
    rc = fail_param(stmt, DPI_ERR_STR_TRUNC);
  else {
    std::memcpy(d->data + d->data_len, data, static_cast<size_t>(len));
    d->data_len += static_cast<u32>(len);
  }
  if (rc < 0) return DSQL_ERROR;
  return done(warned ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS);
}

// ---- place ------------------------------------------------------------------

namespace {

// Room in the convert row buffer for the value.
i32 make_room(dpi_stmt* stmt, msgbuf* buf) {
  dpi_cnvt_rowbuf* rb = &stmt->rowbuf;
  if (dpi_cnvt_rowbuf_nearly_full(rb) == 0) return DPI_SUCCESS;
  if (rb->row_off != 0) {
    dpi_flush_rowbuf(stmt, buf);
    return DPI_SUCCESS;
  }
  return dpi_inc_cnvt_rowbuf(rb, DPI_ROWBUF_LOW_WATER);
}

i32 room_for(dpi_cnvt_rowbuf* rb, u64 n) { return rb->cap - rb->used >= n ? DPI_SUCCESS : dpi_inc_cnvt_rowbuf(rb, n); }

// Converts the collected value straight into the row buffer: 70000, the
// conversion's warning, or a negative code.
i32 convert_into_row(dpi_stmt* stmt, const param_ref& r, u32 len) {
  dpi_dyn_info* d = stmt->dyn;
  dpi_cnvt_rowbuf* rb = &stmt->rowbuf;
  i32 rc = room_for(rb, static_cast<u64>(len) + 8);
  if (rc != DPI_SUCCESS) return rc;
  u32 n = 0;
  const u64 room = rb->cap - rb->used - 6;
  rc = dpi_val_c2d(stmt->con, r.a, stmt->cursor_svr, d->data, len, r.ctype, rb->data + rb->used + 6,
                   room > 0x7FFFFFFF ? 0x7FFFFFFFu : room, &r.type, &n);
  if (rc < 0) return rc;
  if (const i32 e = dpi_param_sealable(stmt->con, r.p, r.ctype, r.type.type, d->data, len, rc); e != DPI_SUCCESS)
    return e;
  if (rc != DPI_WARN_EMPTY_AS_NULL) {
    const i32 put = dpi_param_value_to_row(stmt, r.p, rb->data + rb->used + 6, n, false);
    return put != DPI_SUCCESS ? put : rc;
  }
  msg_put_u16(rb->data + rb->used, LEN_NULL);  // an empty string is NULL
  rb->used += 2;
  return DPI_SUCCESS;
}

// The value into the row.
i32 place_value(dpi_stmt* stmt, msgbuf* buf) {
  dpi_dyn_info* d = stmt->dyn;
  dpi_cnvt_rowbuf* rb = &stmt->rowbuf;
  i32 rc = make_room(stmt, buf);
  if (rc != DPI_SUCCESS) return rc;
  param_ref r{};
  if (!(d->null_put != 0) && (rc = current_param(stmt, &r)) != DPI_SUCCESS) return rc;
  if (d->null_put != 0) {
    rc = room_for(rb, 2);
    if (rc == DPI_SUCCESS) {
      msg_put_u16(rb->data + rb->used, LEN_NULL);
      rb->used += 2;
    }
  } else if (ctype_fixed_len(r.ctype) != 0) {
    rc = dpi_param_value_to_row(stmt, r.p, d->data, d->data_len, false);
  } else if (is_lob(r) && d->lob_streamed != 0 && stmt->con->proto_level >= 10) {
    const u32 n = dpi_short_locator_len(d->blob_head);
    rc = room_for(rb, 2ull + n);
    if (rc == DPI_SUCCESS) {
      msg_put_u16(rb->data + rb->used, DPI_LEN_BLOB_HEAD);
      std::memcpy(rb->data + rb->used + 2, d->blob_head, n);
      rb->used += 2ull + n;
    }
  } else {
    // The collected value is judged whole, as a value bound whole is: text
    // that ends inside a character is the conversion's to refuse (or,
    // leniently, to leave out with its warning), not to be cut here.
    const u32 len = d->data_len;
    const i64 row = d->set + d->row_off + 1;
    if (is_lob(r) && len > DPI_LOB_INROW_MAX && r.p->encrypted == 0) {
      rc = room_for(rb, 64);
      if (rc == DPI_SUCCESS) {
        const i32 k = dpi_bind_lob_inrow_to_out(stmt, buf, r.a, &r.type, d->param, row, d->data, len,
                                                rb->data + rb->used, static_cast<u32>(rb->cap - rb->used));
        rc = k < 0 ? k : DPI_SUCCESS;
        if (k > 0) rb->used += static_cast<u32>(k);
      }
    } else {
      rc = convert_into_row(stmt, r, len);
      if (rc > DPI_SUCCESS) {
        dpi_stmt_diag(stmt, rc, static_cast<i32>(d->param), row);
        rc = DPI_SUCCESS;
      }
    }
  }
  if (rc != DPI_SUCCESS) return rc;
  d->param++;
  if (r.pair) d->enc_idx++;
  else d->plain_idx++;
  d->lob_streamed = 0;
  d->data_put = d->null_put = 0;
  d->data_len = 0;
  return DPI_SUCCESS;
}

// The application's data pointer of the current parameter for the row.
void* hand_out_pointer(dpi_stmt* stmt) {
  const dpi_dyn_info* d = stmt->dyn;
  const dpi_desc* apd = nullptr;
  const dpi_apd_rec* a = dpi_param_apd(stmt, d->param, &apd);
  dpi_row_ad ad;
  dpi_row_ad_of(a, apd, static_cast<u64>(static_cast<i64>(d->set) + d->row_off), &ad);
  return ad.data;
}

DPIRETURN hand_out(dpi_stmt* stmt, void** data) {
  dpi_dyn_info* d = stmt->dyn;
  d->lob_streamed = 0;
  if (data != nullptr) *data = hand_out_pointer(stmt);
  d->expect_param_data = 0;
  return DSQL_NEED_DATA;
}

// The request goes on after a placed value: to the next parameter that
// needs data, or sent and parsed.
DPIRETURN continue_request(dpi_stmt* stmt, void** data) {
  dpi_dyn_info* d = stmt->dyn;
  msgbuf* buf = d->buf;
  i32 rc = dpi_req_exec(stmt, buf, d->row_off);
  if (rc == DSQL_NEED_DATA) return hand_out(stmt, data);
  if (rc < 0) {
    d->buf = nullptr;
    fail_phase(stmt, 0, -1, -1);
    dpi_release_con_msgbuf(stmt->con, buf);
    dpi_reset_batch_info(&stmt->batch);
    return DSQL_ERROR;
  }
  d->buf = nullptr;
  d->pending = 0;
  d->lob_streamed = 0;
  if (dpi_req_exec_final(stmt, buf) == 1) {
    dpi_release_con_msgbuf(stmt->con, buf);
    dpi_reset_batch_info(&stmt->batch);
    return dpi_exec_result(stmt, DSQL_SUCCESS);
  }
  const DPIRETURN ret = dpi_exec_send(stmt, buf, DPI_FID_NONE);
  if (ret < 0) d->error = 1;
  return ret;
}

// A streamed text keeps an incomplete last character back for the next
// piece, and a letter that converts together with what may follow it; what
// is still held when the value is placed ends it, judged by the text rule
// (dpi_text_verdict) as the end of a whole value is.  Its whole characters
// (a letter) are sent as the value's last piece; a character that the end
// cuts off is refused (-70023), or under lenient conversion (CHAR_CHECK 0)
// left out with warning 70012.  0, or -1 after the phase failed.
i32 held_tail(dpi_stmt* stmt) {
  dpi_dyn_info* d = stmt->dyn;
  param_ref r{};
  const i32 found = current_param(stmt, &r);
  if (found != DPI_SUCCESS) return fail_param(stmt, found);
  const dpi_cnvt_info& c = stmt->con->cnvt;
  u64 send = 0;
  if (streams_as_is(stmt, r.a, r.type, r.ctype)) {
    // Text that travels as it is: the bytes not judged yet are judged as
    // the end of a value, and everything held goes, a server character
    // that the value's end cuts included.
    const i32 judged = judge_as_is(stmt, d->data + d->judged, d->data_len - d->judged, &send);
    if (judged < 0) return fail_param(stmt, judged);
    if (judged > DPI_SUCCESS) dpi_stmt_diag(stmt, judged, static_cast<i32>(d->param), d->set + d->row_off + 1);
    const piece_target t{d->buf, static_cast<i16>(d->param - 1), d->blob_head};
    u64 sent = 0;
    const i32 rc = put_value(stmt, t, d->data, d->judged + send, false, true, &sent);
    return rc < 0 ? fail_param(stmt, rc == DPI_ERR_GENERAL ? 0 : rc) : 0;
  }
  const i32 v = dpi_text_verdict(stmt->con->cnvt_cfg.char_check, c.send_mode,
                                 text_utf16(stmt, r.a, r.ctype) ? PG_UTF16 : c.local_code, c.svr_code, d->data,
                                 d->data_len, &send);
  if (v < 0) return fail_param(stmt, DPI_ERR_INVALID_PARAM_VALUE);
  const i64 row = d->set + d->row_off + 1;
  if (v > 0) dpi_stmt_diag(stmt, DPI_WARN_CHAR_NOT_INTEGRATED, static_cast<i32>(d->param), row);
  if (send == 0) return 0;
  const i32 rc = send_streamed(stmt, r.a, r.type, r.ctype, d->data, send);
  if (rc < 0) return fail_param(stmt, rc == DPI_ERR_GENERAL ? 0 : rc);
  if (rc > DPI_SUCCESS) dpi_stmt_diag(stmt, rc, static_cast<i32>(d->param), row);
  return 0;
}

// Output-stream parameters after an execution that answered 101.
DPIRETURN next_out_stream(dpi_stmt* stmt, void** data) {
  if (stmt->out_data_avail == 0) return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_FUNC_SEQUENCE);
  const u32 from = stmt->last_out_stream < 1 ? 1 : static_cast<u32>(stmt->last_out_stream) + 1;
  for (u32 i = from; i <= stmt->cur_apd->count; i++) {
    const dpi_ipd_rec* p = dpi_out_param_ipd(stmt, static_cast<u16>(i));
    if (p == nullptr || p->c.param_mode == 0) continue;
    const dpi_apd_rec* a = dpi_apd(stmt->cur_apd, i);
    if (a->bound == 0 || (a->param_type != DSQL_PARAM_INPUT_OUTPUT_STREAM && a->param_type != DSQL_PARAM_OUTPUT_STREAM))
      continue;
    stmt->last_out_stream = static_cast<i16>(i);
    if (data != nullptr) *data = a->data;
    return DSQL_PARAM_DATA_AVAILABLE;
  }
  stmt->out_data_avail = 0;
  stmt->last_out_stream = -1;
  return DSQL_SUCCESS;
}

}  // namespace

DPIRETURN dpi_param_data_inner(dpi_stmt* stmt, void** data) {
  if (dpi_stmt_usable(stmt) == 0) return DSQL_INVALID_HANDLE;
  dpi_diag_clear(&stmt->diag);
  if (dpi_check_async(stmt, DPI_FID_NONE) != 0) return DSQL_ERROR;
  if (stmt->bulk.run != nullptr) return dpi_bulk_param_data(stmt, data);  // a bulk change's row
  if (stmt->has_out_params != 0) return next_out_stream(stmt, data);
  dpi_dyn_info* d = stmt->dyn;
  if (!usable_phase(d) || d->expect_param_data == 0) {
    if (d != nullptr && d->buf != nullptr) {
      dpi_release_con_msgbuf(stmt->con, d->buf);
      d->buf = nullptr;
      d->pending = 0;
    }
    return dpi_fail(&stmt->diag, &stmt->con->cnvt, DPI_ERR_FUNC_SEQUENCE);
  }
  if (d->lob_streamed != 0) {
    if (d->data_len != 0 && held_tail(stmt) < 0) return DSQL_ERROR;
    d->data_len = 0;
    stmt->retry_allowed = 0;
  }
  if (d->data_put == 0) return hand_out(stmt, data);
  const i32 rc = place_value(stmt, d->buf);
  if (rc != DPI_SUCCESS) {
    fail_param(stmt, rc == DPI_ERR_GENERAL ? 0 : rc);
    return DSQL_ERROR;
  }
  return continue_request(stmt, data);
}

// Execute-family requests.  Map of this file:
//   heads          EXECUTE / EXECUTE2, 93, 90
//   descriptions   one per parameter: mode, type, precision, scale (or tree)
//   values         one parameter value of one set into the converted-row buffer
//   rows and sets  the parameter-set loop, intermediate executes, finishing
// Rows are encoded into the statement's converted-row buffer and move into
// the message in blocks of complete rows; a row that fails is dropped from
// the buffer, so the message only ever holds whole rows.
#include "dpi/stmt/dpi_exec_req.h"

#include <cstdlib>
#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/stmt/dpi_dyn.h"
#include "dpi/stmt/dpi_exec_plan.h"
#include "dpi/stmt/dpi_exec_resp.h"
#include "dpi/stmt/dpi_prepare.h"
#include "dpi/result/dpi_stmt_req.h"
#include "dpi/stmt/dpi_rowbuf.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "dpi/result/dpi_type_tree.h"
#include "dpi/stmt/dpi_bind.h"
#include "dpi/result/dpi_fenc.h"
#include "dpi/result/dpi_param_len.h"
#include "dpi/con/dpi_link.h"
#include "dpi/wire/dpi_msg.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/result/dpi_val_cnvt.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/msgbuf.h"
#include "qz/mem.h"
#include "qz/util.h"
#include "qz/xdec.h"

// The implementation and application records of parameter i: the
// description is in the encryption IPD for an encrypted parameter, each
// kind with its own running index; the binding is the one of place i
// whatever its kind (dpi_param_apd: a rewritten constant's, or the
// application's marker's).  (At namespace scope: the value filler below
// takes it and keeps external linkage.)
struct param_recs {
  // The record named by the running index of its own kind, not by the place i of the parameter.
  dpi_ipd_rec* p;
  // May be NULL; the users test it together with its bound field before they read anything else
  // from it.
  dpi_apd_rec* a;
  // The descriptor that holds a; dpi_row_ad_of needs it to find the elements of a row.
  const dpi_desc* apd;
};

namespace {

// One limit for the whole process, set by dpi_set_msg_len_limit; dpi_msg_split_len may lower it
// for a connection.
u32 g_msg_len_limit = DPI_MSG_LEN_NEARLY_MAX;

// Moves exactly one of the two counters, so parameters must be visited in order, with counters
// that match the place before i. For plain, encrypted, plain the records read are ipd 1, fenc_ipd
// 1, ipd 2.
param_recs recs_of(dpi_stmt* stmt, u32 i, u32* plain, u32* enc) {
  dpi_ipd_rec* p = nullptr;
  if (stmt->con->col_enc_mode != 0 && dpi_stmt_get_fe_flag(stmt, i) != 0)
    p = dpi_ipd(&stmt->fenc_ipd, ++*enc);
  else
    p = dpi_ipd(&stmt->ipd, ++*plain);
  const dpi_desc* apd = nullptr;
  dpi_apd_rec* a = dpi_param_apd(stmt, i, &apd);
  return {p, a, apd};
}

// Default database type of an application type (54 when it has none).
u16 ctype_dtype(i16 c) {
  static const u8 MAP[] = {2, 6, 6, 7, 7, 10, 11, 3, 5, 5, 8, 8, 17, 14, 15, 16, 9};
  if (c >= 0 && c < static_cast<i16>(sizeof MAP)) return MAP[c];
  // The table ends at 16, so this range follows it without a gap: 17 gives 100, 20 gives 103 and
  // 29 gives 112.
  if (c >= 17 && c <= 29) return static_cast<u16>(100 + (c - 17));
  if (c >= 31 && c <= 34) return static_cast<u16>(24 + (c - 31));
  return DPI_DT_UNKNOWN;
}

// The type a binding gives a parameter (the statement layer's derivation
// in its simplest form): the application type's default database type,
// or the parameter's own when the application type has none.
i32 derive_type(const dpi_apd_rec* a, const dpi_ipd_rec* p, dpi_dtype* out) {
  return dpi_param_dtype(out, a, p);
}

void stmt_err(dpi_stmt* stmt, i32 code, u32 col, u64 set) {
  // Sets are counted from 0 here and rows from 1 in the diagnostic: set 0 is reported as row 1.
  dpi_stmt_diag(stmt, code, static_cast<i32>(col), static_cast<i64>(set) + 1);
}

// ---- descriptions -----------------------------------------------------

// Precision of a server-typed parameter.
i32 described_prec(const dpi_ipd_rec* p) {
  const dpi_dtype& t = p->c.dtype;
  if (t.type == DPI_DT_BLOB && t.scale == 5) {
    const dpi_obj_type* o = dpi_dtype_obj(&t);
    // The kinds 6 to 8 are sent themselves in place of a precision; for the others the word comes
    // from the type's indtab when it has one.
    if (o != nullptr && o->cls_kind >= 6 && o->cls_kind <= 8) return o->cls_kind;
    if (o != nullptr && o->indtab != nullptr) return o->indtab->it_w1;
    // Without a type tree the number is read from the type name after its first five characters,
    // so "ABCDE120" gives 120; a shorter name or one without digits there gives 0.
    return std::strlen(p->c.type_name) > 5 ? std::atoi(p->c.type_name + 5) : 0;
  }
  // Character types with scale 7 or 8 are described by char_len instead of prec.
  if (dpi_dtype_is_char(t.type) && (t.scale == 7 || t.scale == 8)) return t.char_len;
  return t.prec;
}

// Type, precision and scale word, then the tree of an object type with the
// third word patched to the tree's length.
void put_triple(dpi_con* con, msgbuf* buf, u16 type, i32 prec, u32 scale, const dpi_dtype* obj) {
  msgbuf_put_4(buf, type);
  msgbuf_put_4(buf, static_cast<u32>(prec));
  msgbuf_put_4(buf, scale);
  // A failed buffer ends here too, before its current block is touched.
  if (!dpi_dtype_is_obj_low(type) || obj == nullptr || obj->obj_type == nullptr || buf->failed != 0) return;
  // The address of the scale word just written is taken before the tree is packed, because packing
  // appends to the buffer and moves its end.
  u8* third = buf->cur_blk->data + buf->cur_blk->used - 4;
  msg_put_u32(third, dpi_type_pack(con, buf, obj));
}

// Picks the description in a fixed order: the server's own (authority 1), then the type the
// binding gives, then the record's type for authority 2, and VARCHAR 8188 when nothing is known.
// Failed writes are not reported here; dpi_fill_param_info_if_necessary looks at buf->failed after
// the last parameter.
i32 describe_one(dpi_stmt* stmt, msgbuf* buf, dpi_ipd_rec* p, dpi_apd_rec* a) {
  dpi_con* con = stmt->con;
  const bool class_io = p->c.dtype.type == DPI_DT_CLASS && p->param_kind == DPI_PARAM_INPUT_OUTPUT;
  // An input-output class parameter is announced as mode 2 whatever its param_mode holds.
  msgbuf_put_1(buf, class_io ? 2 : static_cast<u8>(p->c.param_mode));
  if (p->c.authority == 1) {
    // An encrypted parameter travels as ciphertext, so it is announced as binary and not by its
    // column type.
    if (p->encrypted != 0) return put_triple(con, buf, DPI_DT_VARBINARY, 32767, 0, nullptr), DPI_SUCCESS;
    put_triple(con, buf, p->c.dtype.type, described_prec(p), p->c.dtype.scale, &p->c.dtype);
    return DPI_SUCCESS;
  }
  if (a != nullptr && a->bound != 0) {
    dpi_dtype t{};
    const i32 rc = derive_type(a, p, &t);
    if (rc != DPI_SUCCESS) return rc;
    // Below protocol level 2 a DEC with scale 129 goes out with precision and scale 0.
    if (con->proto_level < 2 && t.type == DPI_DT_DEC && t.scale == 129) t.prec = 0, t.scale = 0;
    // Below level 9 a row id is described as an 8-byte integer; put_locator likewise writes the
    // 8-byte form for such servers.
    if (con->proto_level < 9 && t.type == DPI_DT_ROWID) t = dpi_dtype{DPI_DT_BIGINT, 8, 0, nullptr, 0};
    put_triple(con, buf, t.type, t.prec, t.scale, &t);
    // For parameters other than plain input the derived type is also kept in the description
    // record. An object type that already agrees with the record is left untouched.
    if (p->c.param_mode != 0 && (!dpi_dtype_is_obj_low(t.type) || t.type != p->c.dtype.type)) {
      // The record keeps its own type tree pointer; only the rest of the type is replaced.
      t.obj_type = p->c.dtype.obj_type;
      p->c.dtype = t;
    }
    return DPI_SUCCESS;
  }
  if (p->c.authority == 2)
    put_triple(con, buf, p->c.dtype.type, p->c.dtype.prec, p->c.dtype.scale, &p->c.dtype);
  else
    put_triple(con, buf, DPI_DT_VARCHAR, 8188, 0, nullptr);
  return DPI_SUCCESS;
}

// ---- values -----------------------------------------------------------

struct value_ctx {
  dpi_stmt* stmt;
  msgbuf* buf;
  u64 set;
  u32 col;
  // Borrowed from the caller of dpi_fill_1row_param_low, so it is valid only during that call.
  const param_recs* r;
};

// Makes room for need bytes at the buffer's end.
i32 room_for(dpi_cnvt_rowbuf* rb, u64 need) {
  // A growth can move the buffer, so addresses must be taken from rb->data after this call and not
  // before it.
  if (rb->cap - rb->used >= need) return DPI_SUCCESS;
  return dpi_inc_cnvt_rowbuf(rb, need);
}

// Writes an item that consists of its length word alone: a marker such as NULL, or 0 for an empty
// value.
i32 put_word(dpi_cnvt_rowbuf* rb, u16 word) {
  i32 rc = room_for(rb, 2);
  if (rc != DPI_SUCCESS) return rc;
  msg_put_u16(rb->data + rb->used, word);
  rb->used += 2;
  return DPI_SUCCESS;
}

// The LOB locator form of a parameter value.
i32 put_locator(dpi_stmt* stmt, dpi_cnvt_rowbuf* rb, const dpi_lob_info* info) {
  dpi_con* con = stmt->con;
  // Kinds other than 1 and 2 are sent as 4.
  const u8 kind = info->kind == 1 || info->kind == 2 ? info->kind : 4;
  const u32 n_inrow = 0;  // in-row data travels with the locator's own handle
  // The length word takes 2 bytes, the kind and the fixed fields 1 + 26, the row id 12 and the
  // last field 8: 49 in all. The older 8-byte row id leaves 4 of them unused.
  i32 rc = room_for(rb, 2 + 27 + 12 + 8 + n_inrow);
  if (rc != DPI_SUCCESS) return rc;
  u8* p = rb->data + rb->used;
  msg_put_u16(p, DPI_LEN_LOCATOR);
  p += 2;
  *p++ = kind;
  msg_put_u64(p, static_cast<u64>(info->lob_id));
  // Only kind 1 states a total length; the others send all ones.
  msg_put_u32(p + 8, kind == 1 ? static_cast<u32>(info->total_len) : 0xFFFFFFFFu);
  msg_put_u16(p + 12, static_cast<u16>(info->start_w1));
  msg_put_u16(p + 14, static_cast<u16>(info->start_w2));
  msg_put_u32(p + 16, static_cast<u32>(info->start_w3));
  msg_put_u32(p + 20, static_cast<u32>(info->tab_id));
  msg_put_u16(p + 24, static_cast<u16>(info->col_id));
  p += 26;
  if (con->proto_level < 9) {
    i64 old = 0;
    if (qzrd_bin_to_old_rowid(con->rowid_bits_epno, con->rowid_bits_real, con->rowid_max_hpno, con->rowid_max_epno,
                              info->rowid, &old) < 0)
      return DPI_ERR_ROWID_VERSION;
    msg_put_u64(p, static_cast<u64>(old));
    p += 8;
  } else {
    std::memcpy(p, info->rowid, DPI_ROWID_LEN);
    p += DPI_ROWID_LEN;
  }
  msg_put_u64(p, kind == 4 ? ~0ull : 0);
  p += 8;
  // The item becomes part of the row only now, when all its fields are in place.
  rb->used = static_cast<u64>(p - rb->data);
  return DPI_SUCCESS;
}

// Writes the value of a bound LOB handle. The state of the locator decides the form: unassigned,
// NULL, or the locator item; its type is compared only when it holds a value.
i32 lob_handle_value(const value_ctx& v, const dpi_dtype& type, const void* data) {
  dpi_stmt* stmt = v.stmt;
  const dpi_ipd_rec* p = v.r->p;
  if (!dpi_dtype_is_lob(type.type) || stmt->con->svr[0].svr_ver_num <= DPI_SVR_VER_LOB_HANDLE) return DPI_ERR_DTYPE_CNVT;
  // The bound data is a pointer to the locator and not the locator itself, hence the extra step.
  const auto* loc = *static_cast<dpi_lob_locator* const*>(data);
  if (hhead_magic_valid(loc, DPI_HNDL_LOB) == 0) return DPI_ERR_INVALID_DATA_BUF;
  // Servers above DPI_SVR_VER_UNASSIGNED have a marker for this state; others get a zero-length
  // value.
  if (loc->assigned == 0) {
    if (stmt->con->svr[0].svr_ver_num > DPI_SVR_VER_UNASSIGNED) return put_word(&stmt->rowbuf, DPI_LEN_UNASSIGNED);
    return put_word(&stmt->rowbuf, 0);
  }
  if (loc->info.is_null != 0) return put_word(&stmt->rowbuf, DPI_LEN_NULL);
  // The locator must agree with the view type, and also with the server's type when the server
  // described the parameter.
  if (loc->dtype.type != static_cast<u16>(p->view_type)) return DPI_ERR_INVALID_DTYPE;
  if (p->c.authority == 1 && loc->dtype.type != p->c.dtype.type) return DPI_ERR_DTYPE_CNVT;
  return put_locator(stmt, &stmt->rowbuf, &loc->info);
}

bool has_dec_char(const void* data, i64 len, char dec) {
  // The length is tested first: a negative one cast to size_t would let memchr run far past the
  // value.
  return len > 0 && std::memchr(data, dec, static_cast<size_t>(len)) != nullptr;
}

// Converts the value after a 2-byte gap (the length word), with room kept
// for the long form, growing the buffer for an object value as often as
// the converter asks.
i32 convert_value(const value_ctx& v, const dpi_dtype& type, const void* data, i64 len, i16 ctype, u32* out,
                  bool* grown) {
  dpi_cnvt_rowbuf* rb = &v.stmt->rowbuf;
  const bool var = dpi_ctype_fixed_size(ctype) == 0;
  *grown = false;
  if (var && len > 0 && rb->cap - rb->used < static_cast<u64>(len) + 6) {
    // Room for the whole value first, so it is never cut; this is not a
    // growth the converter asked for.
    i32 rc = dpi_inc_cnvt_rowbuf(rb, static_cast<u64>(len) + 6);
    if (rc != DPI_SUCCESS) return rc;
  }
  for (;;) {
    // The value is written 2 bytes after the row's end while 6 are kept back, so it can later
    // shift up by 4 for the long form. At least 6 bytes must be free on entry, or this unsigned
    // subtraction wraps; the caller's room_for sees to that.
    const u64 room = rb->cap - rb->used - 6;
    const u32 cap = room > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<u32>(room);
    i32 rc = dpi_val_c2d(v.stmt->con, v.r->a, v.stmt->cursor_svr, data, len, ctype, rb->data + rb->used + 2, cap, &type,
                         out);
    // Only object types are tried again with more room; for the others the warning goes back to
    // the caller as the result.
    if (rc != DPI_WARN_BUF_NOT_ENOUGH || !dpi_dtype_is_obj_low(type.type)) return rc;
    const u64 step = v.r->a->growth > 0 ? static_cast<u64>(v.r->a->growth) : DPI_ROWBUF_SECOND;
    // The request counts the room already free, so the buffer really gains step bytes: with 1000
    // free and a step of 4096 it asks for 5096. The next pass converts the value again from its
    // start.
    rc = dpi_inc_cnvt_rowbuf(rb, rb->cap - rb->used + step);
    if (rc != DPI_SUCCESS) return rc;
    *grown = true;
  }
}

}  // namespace

// The stand-in derivation: the application type's default database type,
// or the parameter's own when the application type has none.
i32 dpi_derive_dtype(dpi_dtype* out, const dpi_apd_rec* a, const dpi_ipd_rec* p) {
  const u16 t = ctype_dtype(a->ctype);
  if (t == DPI_DT_UNKNOWN) {
    *out = p->c.dtype;
    return DPI_SUCCESS;
  }
  // A fixed-size type takes its size as precision; a variable one takes the bound buffer's length,
  // not the length of a row's value.
  const u32 fixed = dpi_ctype_fixed_size(a->ctype);
  *out = dpi_dtype{t, fixed != 0 ? static_cast<i32>(fixed) : static_cast<i32>(a->buf_len), 0, nullptr, 0};
  return DPI_SUCCESS;
}

// Returns 0 when the value was written or the parameter sends none, 1 when this row fails with its
// diagnostic recorded, 99 when the value comes as data at execution, and -1 when the whole
// execution must stop. plain_before and enc_before are the counters before this parameter was
// looked up.
i32 dpi_fill_1row_param_low(dpi_stmt* stmt, msgbuf* buf, u64 set, u32 i, const param_recs& r, i64 row_off,
                            u32 plain_before, u32 enc_before);

// Works out type and length first, then tries the special forms (handle, data at execution, LOB
// out of the row, NULL, result set) before the plain copy, and converts only what is left. The
// order matters: the length markers must be dealt with before len is used as a byte count.
i32 dpi_fill_1row_param_low(dpi_stmt* stmt, msgbuf* buf, u64 set, u32 i, const param_recs& r, i64 row_off,
                            u32 plain_before, u32 enc_before) {
  dpi_con* con = stmt->con;
  dpi_ipd_rec* p = r.p;
  dpi_apd_rec* a = r.a;
  const bool bound = a != nullptr && a->bound != 0;
  // Class parameters are judged by param_kind and may stay unbound; other parameters are judged by
  // param_mode, and an unbound one that needs a value is an error below.
  if (p->view_type == DPI_VIEW_CLASS) {
    if (!bound || p->param_kind == DPI_PARAM_OUTPUT) return 0;
  } else if (p->c.param_mode == 1) {
    return 0;
  }
  const value_ctx v{stmt, buf, set, i, &r};
  // The 1 makes the callers drop the row, while later sets may still be encoded.
  auto row_error = [&](i32 code) {
    stmt_err(stmt, code, i, set);
    return 1;
  };
  if (!bound) return row_error(DPI_ERR_INVALID_DATA_BUF);
  dpi_dtype type = p->c.dtype;
  // Follows the same choice as describe_one, so the value is encoded for the type that was
  // announced.
  if (p->c.authority != 1) {
    const i32 rc = derive_type(a, p, &type);
    if (rc != DPI_SUCCESS) return row_error(rc);
  }
  dpi_row_ad ad;
  // row_off shifts the sets within the application's arrays: set 2 with row_off 10 reads row 12.
  dpi_row_ad_of(a, r.apd, set + static_cast<u64>(row_off), &ad);
  const i16 ctype = a->ctype == DPI_C_DEFAULT ? dpi_dtype_ctype(type.type) : a->ctype;
  // Text in UTF-16: a DSQL_C_WCHAR binding (its data's code page 12) or
  // any text of a UTF-16 connection.
  const bool wide_bound = ctype == DPI_C_NCHAR && a->char_set == DPI_PG_UTF16;
  const bool utf16 = ctype == DPI_C_NCHAR && (wide_bound || con->cnvt.local_code == DPI_PG_UTF16);
  i64 ind = 0, len = 0;
  dpi_row_lengths(a, ad, &ind, &len);
  if (ad.ind == nullptr && ad.len == nullptr && ctype == DPI_C_NCHAR && ad.data != nullptr)
    len = dpi_unmeasured_text_len(ad.data, a->buf_len, utf16);
  const bool var = dpi_ctype_fixed_size(ctype) == 0;
  // A missing data pointer is accepted only where no byte is read through it: NULL, data at
  // execution, or an empty value of variable size.
  if (ad.data == nullptr && ind != DPI_NULL_DATA && !dpi_is_need_data_len(len) && !(len == 0 && var))
    return row_error(DPI_ERR_INVALID_DATA_BUF);
  // UTF-16 text has two bytes per unit, so a stray last byte is dropped: 7 becomes 6.
  if (utf16 && len > 0 && (len & 1) != 0) --len;
  dpi_cnvt_rowbuf* rb = &stmt->rowbuf;
  if (ctype == DPI_C_LOB_HANDLE && ind != DPI_NULL_DATA) {
    const i32 rc = lob_handle_value(v, type, ad.data);
    return rc == DPI_SUCCESS ? 0 : row_error(rc);
  }
  if (ind != DPI_NULL_DATA && dpi_is_need_data_len(len)) {
    // The counters from before this parameter are stored, because recs_of advances them again when
    // the row is resumed at the same place.
    const i32 rc = dpi_dyn_enter(stmt, set, i, plain_before, enc_before, row_off, buf);
    return rc == 99 ? 99 : row_error(rc);
  }
  if (ind != DPI_NULL_DATA && len == DPI_DEFAULT_PARAM) return row_error(DPI_ERR_DEFAULT_PARAM);
  // The terminator is searched only for types of variable size; fixed-size values ignore len.
  if (ind != DPI_NULL_DATA && len == DPI_NTS && var) {
    len = utf16 ? static_cast<i64>(qz_mb_len(static_cast<const char*>(ad.data), 1))
                : static_cast<i64>(std::strlen(static_cast<const char*>(ad.data)));
  }
  // A LOB value of an encrypted column goes whole in its row: its
  // ciphertext is made of the whole value, never sent in pieces.
  if (ind != DPI_NULL_DATA && dpi_dtype_is_lob(type.type) && len > DPI_LOB_INROW_MAX && p->encrypted == 0) {
    // A LOB sent out of the row is limited to a length that fits 32 bits.
    if (len > static_cast<i64>(UINT32_MAX)) return row_error(DPI_ERR_LOB_TOO_LONG);
    i32 rc = room_for(rb, 64);
    if (rc == DPI_SUCCESS) {
      // Here a result of 0 or more is the length of the item written, not a status, and the row
      // grows by it.
      rc = dpi_bind_lob_inrow_to_out(stmt, buf, a, &type, i, static_cast<i64>(set) + 1, ad.data, len,
                                     rb->data + rb->used, static_cast<u32>(rb->cap - rb->used));
      if (rc >= 0) rb->used += static_cast<u32>(rc);
    }
    // set_loop sends the message right after a row with this flag, however short it is, and clears
    // the server's LOB data if the row fails later.
    if (rc >= 0) stmt->svr_lob_pending = 1;
    return rc >= 0 ? 0 : row_error(rc);
  }
  if (ind == DPI_NULL_DATA) {
    const i32 rc = put_word(rb, DPI_LEN_NULL);
    return rc == DPI_SUCCESS ? 0 : row_error(rc);
  }
  if (ctype == DPI_C_RSET) {
    // The bound data points to another statement's handle; the row carries that statement's id as
    // a 4-byte value. Only the id at index 0 is sent, and connections with read-write separation
    // are refused.
    const auto* target = *static_cast<dpi_stmt* const*>(ad.data);
    if (!dpi_stmt_is_valid(target) || con->rw_separate != 0) return row_error(DPI_ERR_INVALID_DATA_BUF);
    i32 rc = room_for(rb, 6);
    if (rc != DPI_SUCCESS) return row_error(rc);
    msg_put_u16(rb->data + rb->used, 4);
    msg_put_u32(rb->data + rb->used + 2, static_cast<u32>(target->svr_stmt_id[0]));
    rb->used += 6;
    return 0;
  }
  if (p->encrypted != 0 && con->col_enc_mode == 0) {
    // Ends the execution instead of failing one row, unlike the errors reported through row_error.
    stmt_err(stmt, DPI_ERR_FE_MODE, i, set);
    return -1;
  }
  // Text goes as its own bytes only when it is valid in the client's code
  // page; other text takes the conversion, which refuses it or warns.
  if (p->encrypted == 0 && !wide_bound && dpi_param_same_form(con, ctype, type, len) &&
      (!var || dpi_plain_text_ok(con->cnvt.local_code, static_cast<const u8*>(ad.data), len))) {
    const u32 n = var ? static_cast<u32>(len) : dpi_ctype_fixed_size(ctype);
    const i32 rc = dpi_param_value_to_row(stmt, p, static_cast<const u8*>(ad.data), n, false);
    return rc == DPI_SUCCESS ? 0 : row_error(rc);
  }
  // Fixed-size values get 64 bytes beyond the head for their converted form; convert_value makes
  // the room for variable ones itself.
  i32 rc = room_for(rb, 6 + (var ? 0 : 64));
  if (rc != DPI_SUCCESS) return row_error(rc);
  u32 n = 0;
  bool grown = false;
  rc = convert_value(v, type, ad.data, len, ctype, &n, &grown);
  if (rc < 0) return row_error(rc);
  // Needs the result of the conversion, and must come before the value is placed so that a refused
  // one adds nothing to the row.
  if (const i32 e = dpi_param_sealable(con, p, ctype, type.type, ad.data, len, rc); e != DPI_SUCCESS)
    return row_error(e);
  if (rc == DPI_WARN_EMPTY_AS_NULL) {
    // Overwrites the 2-byte gap left for the length word; the converted bytes behind it are not
    // counted.
    msg_put_u16(rb->data + rb->used, DPI_LEN_NULL);
    rb->used += 2;
    return 0;
  }
  // The value already lies in the row buffer behind its gap. One that needed a growth always takes
  // the long form.
  const i32 placed = dpi_param_value_to_row(stmt, p, rb->data + rb->used + 2, n, grown);
  if (placed != DPI_SUCCESS) return row_error(placed);
  // A positive code is a warning: it is recorded, and the row still counts as encoded.
  if (rc != DPI_SUCCESS) stmt_err(stmt, rc, i, set);
  return 0;
}

i32 dpi_param_sealable(const dpi_con* con, const dpi_ipd_rec* p, i16 ctype, u16 type, const void* data, i64 len,
                       i32 converted) {
  if (p->encrypted == 0) return DPI_SUCCESS;
  // Losing digits is only a warning for a plain parameter but an error for an encrypted one.
  if (converted == DPI_WARN_SCALE_LOST) return DPI_ERR_CONVERT;
  // Text with a decimal character is refused for an encrypted integer column even if nothing would
  // be lost, as with "5.0". The range test relies on the integer type codes lying between TINYINT
  // and BIGINT.
  if ((ctype == DPI_C_NCHAR || ctype == DPI_C_CHAR_LOCAL) && type >= DPI_DT_TINYINT && type <= DPI_DT_BIGINT &&
      has_dec_char(data, len, con->dec_char))
    return DPI_ERR_CONVERT;
  return DPI_SUCCESS;
}

// Appends one finished value with its length word, encrypting it first when the parameter asks for
// it. The value may lie inside the row buffer itself; rb->used moves only on success.
i32 dpi_param_value_to_row(dpi_stmt* stmt, const dpi_ipd_rec* p, const u8* value, u32 n, bool long_form) {
  dpi_cnvt_rowbuf* rb = &stmt->rowbuf;
  u8* sealed = nullptr;
  if (p->encrypted != 0) {
    sealed = static_cast<u8*>(di_malloc(&dpi_mem_mgmt, DPI_FENC_VALUE_MAX, __FILE__, __LINE__));
    if (sealed == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    i32 k = 0;
    const i32 rc = dpi_fenc_encrypt(stmt, value, n, p->c.fenc_info, p->c.dtype.type, sealed, &k);
    if (rc != DPI_SUCCESS) {
      di_free(&dpi_mem_mgmt, sealed);
      return rc;
    }
    value = sealed;
    n = static_cast<u32>(k);
    // Stays set for the rest of the execution; start_exec clears it.
    stmt->fenc_sealed = 1;
  }
  // A value in the buffer is found again by its offset after a growth.
  const bool inside = rb->data != nullptr && value >= rb->data && value < rb->data + rb->cap;
  // With used at 100 a converted value lies at offset 102, and is found there again even if the
  // buffer has moved.
  const u64 off = inside ? static_cast<u64>(value - rb->data) : 0;
  // Words 0xFFF9..0xFFFF are markers (0xFFFE is NULL, 0xFFF9 a blob
  // head): a value that long takes the long form, or the server would
  // read it as a marker.
  const bool long_word = long_form || n >= DPI_LEN_MARKER_MIN;
  const u32 head = long_word ? 6 : 2;
  const i32 rc = room_for(rb, static_cast<u64>(head) + n);
  if (rc == DPI_SUCCESS) {
    u8* at = rb->data + rb->used;
    // Source and target can overlap, as when a value at offset 2 moves to 6 for the long form. The
    // head is written after the move, since its 6 bytes would otherwise cover the first 4 of the
    // value.
    if (n != 0) std::memmove(at + head, inside ? rb->data + off : value, n);
    if (long_word) {
      msg_put_u16(at, DPI_LEN_LONG);
      msg_put_u32(at + 2, n);
    } else {
      msg_put_u16(at, static_cast<u16>(n));
    }
    rb->used += head + static_cast<u64>(n);
  }
  di_free(&dpi_mem_mgmt, sealed);
  return rc;
}

// ---- rows -------------------------------------------------------------

i32 dpi_fill_1row_param(dpi_stmt* stmt, msgbuf* buf, u64 set, u32 first_param, u32 plain_idx, u32 enc_idx,
                        i64 row_off, i32* code) {
  *code = DPI_SUCCESS;
  i32 rc = dpi_alloc_cnvt_rowbuf(stmt);
  if (rc != DPI_SUCCESS) {
    *code = rc;
    stmt_err(stmt, rc, first_param, set);
    return -1;
  }
  dpi_cnvt_rowbuf* rb = &stmt->rowbuf;
  const u32 all = dpi_get_all_param_count(stmt);
  // Starts above 1 when a row is resumed after data at execution; the earlier values are already
  // in the row buffer or the message.
  for (u32 i = first_param; i <= all; ++i) {
    if (dpi_cnvt_rowbuf_nearly_full(rb) != 0) {
      // Complete rows can move into the message to free room. With none, the row being built fills
      // the buffer by itself and the buffer must grow.
      if (rb->row_off != 0)
        dpi_flush_rowbuf(stmt, buf);
      else if ((rc = dpi_inc_cnvt_rowbuf(rb, DPI_ROWBUF_LOW_WATER)) != DPI_SUCCESS) {
        *code = rc;
        stmt_err(stmt, rc, i, set);
        return 1;
      }
    }
    // Saved before recs_of moves the counters, for the case that this parameter stops for data at
    // execution.
    const u32 plain_before = plain_idx, enc_before = enc_idx;
    const param_recs r = recs_of(stmt, i, &plain_idx, &enc_idx);
    rc = dpi_fill_1row_param_low(stmt, buf, set, i, r, row_off, plain_before, enc_before);
    if (rc != 0) return rc;
  }
  // Only now does the row count as complete; until then a failure can cut the buffer back to the
  // end of the row before it.
  dpi_set_cnvt_rowbuf_row_off(rb);
  return 0;
}

// A limit of 0 restores the default.
void dpi_set_msg_len_limit(u32 limit) { g_msg_len_limit = limit != 0 ? limit : DPI_MSG_LEN_NEARLY_MAX; }

u32 dpi_msg_split_len(const dpi_con* con) {
  u32 limit = g_msg_len_limit;
  // A transport that carries less than the exchange (the 2 MiB segment of
  // IPC) splits a quarter below its own limit, leaving the room of a row.
  const u32 carried = con != nullptr ? dpi_con_msg_max(con) : MSGBUF_MAX_TOTAL;
  // A transport that carries 2,097,152 bytes splits at 1,572,864, unless the limit set is lower
  // still.
  if (carried < MSGBUF_MAX_TOTAL && carried - carried / 4 < limit) limit = carried - carried / 4;
  return limit;
}

i32 dpi_msg_len_nearly_max(const msgbuf* buf) {
  const dpi_stmt* stmt = buf->stmt;
  const u64 rows = stmt != nullptr ? stmt->rowbuf.row_off : 0;
  // Complete rows still waiting in the row buffer count too, since they will join this message.
  return buf->total_len + rows > dpi_msg_split_len(stmt != nullptr ? stmt->con : nullptr) ? 1 : 0;
}

// ---- heads --------------------------------------------------------------

void dpi_set_req_exec_head(msgbuf* buf, dpi_stmt* stmt) {
  // Fills the head except the row count at offset 24, which put_head_rows writes once the number
  // of rows is known.
  dpi_con* con = stmt->con;
  dpi_req_begin(buf, con->svr[0].svr_ver_num > DPI_SVR_VER_EXEC2 ? DPI_CMD_EXECUTE2 : DPI_CMD_EXECUTE, stmt);
  u8* h = msgbuf_hdr(buf);
  h[20] = dpi_con_autocommit(con);
  msg_put_u16(h + 21, static_cast<u16>(dpi_get_all_param_count(stmt)));
  h[23] = stmt->cursor_type == 0 ? 1 : 0;
  msg_put_u64(h + 32, dpi_stmt_pos_exec_pos(stmt));
  msg_put_u64(h + 40, static_cast<u64>(stmt->max_rows));
  h[49] = stmt->ign_bp_err;
  msg_put_u32(h + 52, static_cast<u32>(stmt->query_timeout));
  msg_put_u32(h + 56, stmt->bp_max_errs);
  h[60] = stmt->fldr_flag;
}

void dpi_set_req_exec_dir2_head(msgbuf* buf, dpi_stmt* stmt) {
  dpi_con* con = stmt->con;
  dpi_req_begin(buf, DPI_CMD_EXEC_DIR2, stmt);
  u8* h = msgbuf_hdr(buf);
  // Three flags share one byte here: autocommit with cursor type 0 and no fldr_flag gives 3.
  h[20] = static_cast<u8>((dpi_con_autocommit(con) != 0 ? 1 : 0) | (stmt->cursor_type == 0 ? 2 : 0) |
                          (stmt->fldr_flag != 0 ? 4 : 0));
  // The count has 4 bytes in this head, against 2 in the EXECUTE head; that is why
  // dpi_req_exec_c2p turns to it from 65,536 constants on.
  msg_put_u32(h + 21, stmt->c2p.n_consts);
  msg_put_u32(h + 25, 1);
  msg_put_u64(h + 29, dpi_stmt_pos_exec_pos(stmt));
  msg_put_u64(h + 37, static_cast<u64>(stmt->max_rows));
  msg_put_u32(h + 46, static_cast<u32>(stmt->query_timeout));
  msg_put_u32(h + 50, stmt->bp_max_errs);
}

i32 dpi_fill_param_info_if_necessary(msgbuf* buf, dpi_stmt* stmt) {
  const u32 all = dpi_get_all_param_count(stmt);
  u32 plain = 0, enc = 0;
  for (u32 i = 1; i <= all; ++i) {
    // Descriptions go out in the order in which dpi_fill_1row_param later writes the values, with
    // the same running counters.
    const param_recs r = recs_of(stmt, i, &plain, &enc);
    const i32 rc = describe_one(stmt, buf, r.p, r.a);
    if (rc != DPI_SUCCESS) return rc;
  }
  // The writes before this return no status, so a buffer that ran out of memory is noticed here.
  return buf->failed != 0 ? DPI_ERR_OUT_OF_MEMORY : DPI_SUCCESS;
}

// ---- the parameter-set loop -------------------------------------------

namespace {

void put_status(const dpi_desc* apd, u64 k, u16 status) {
  if (apd->status_ptr != nullptr) apd->status_ptr[k] = status;
  // A set that was not executed or failed also reports no affected rows.
  if (apd->affect_rows_ptr != nullptr) apd->affect_rows_ptr[k] = 0;
}

// The rows of the message in hand that the row map holds.
u64 rows_in_msg(const dpi_batch_rec& b) {
  // The smaller of the two, so that the row map is never read beyond its capacity.
  return static_cast<u64>(b.rows) < b.row_map_cap ? static_cast<u64>(b.rows) : b.row_map_cap;
}

// The execution ends with the rows of the message in hand unsent or
// unanswered: those rows and every set from `first` on were not executed
// (DPI_PARAM_UNUSED); the statuses of rows of the messages answered before
// stand.  The processed count covers the sets of those messages.
void not_done_from(const dpi_stmt* stmt, u64 first) {
  const dpi_desc* apd = stmt->cur_apd;
  // Without parameters there are no sets to report on.
  if (dpi_get_all_param_count(stmt) == 0) return;
  const dpi_batch_rec& b = stmt->batch;
  if (apd->processed_ptr != nullptr) *apd->processed_ptr = b.sent_sets;
  if (apd->status_ptr == nullptr) return;
  const u64 in_msg = rows_in_msg(b);
  for (u64 j = 0; j < in_msg; ++j) {
    // Rows and sets differ once a set is skipped or fails: when set 1 of four is ignored, the map
    // holds 0, 2, 3.
    const u64 set = static_cast<u64>(b.row_map[j]);
    if (set < apd->array_size) apd->status_ptr[set] = DPI_PARAM_UNUSED;
  }
  for (u64 m = first; m < apd->array_size; ++m) apd->status_ptr[m] = DPI_PARAM_UNUSED;
}

void put_head_rows(msgbuf* buf, i64 rows) { msg_put_u64(msgbuf_hdr(buf) + 24, static_cast<u64>(rows)); }

// An intermediate message failed after set k: the sets after it were
// never sent.
void mark_after(const dpi_stmt* stmt, u64 k) {
  const dpi_desc* apd = stmt->cur_apd;
  for (u64 m = k + 1; m < apd->array_size; ++m) put_status(apd, m, DPI_PARAM_UNUSED);
}

i32 start_exec(dpi_stmt* stmt, msgbuf* buf, u16 cmd) {
  // The row map is made for the size of the parameter array before anything is written to the
  // message.
  i32 rc = dpi_batch_start(&stmt->batch, stmt->cur_apd->array_size);
  if (rc == DPI_SUCCESS) {
    dpi_set_req_exec_head(buf, stmt);
    if (cmd == DPI_CMD_PREPARE_OPT_EXEC) {
      // The EXECUTE head is reused with another command; the statement text then follows it, ahead
      // of the parameter descriptions.
      msgbuf_set_ncmd(buf, cmd);
      put_head_rows(buf, static_cast<i64>(stmt->cur_apd->array_size));
      const dpi_con* con = stmt->con;
      const i32 mode = dpi_get_cnvt_mode(stmt->sql_text_code, con->cnvt.svr_code);
      rc = dpi_put_send_text(buf, mode, stmt->sql_text_code, con->cnvt.svr_code, stmt->sql != nullptr ? stmt->sql : "",
                             stmt->sql != nullptr ? std::strlen(stmt->sql) : 0);
      // The text writer answers 0 for success, which is turned into the code the next test
      // expects.
      if (rc == 0) rc = DPI_SUCCESS;
    }
  }
  if (rc == DPI_SUCCESS) rc = dpi_fill_param_info_if_necessary(buf, stmt);
  if (rc != DPI_SUCCESS) {
    dpi_stmt_diag(stmt, rc, -1, -1);
    return -1;
  }
  // Drops whatever an earlier execution left in the row buffer.
  stmt->rowbuf.used = stmt->rowbuf.row_off = 0;
  stmt->fenc_sealed = 0;
  return 0;
}

// Encodes the sets from k on; param, plain and enc apply to the first of them only. Returns 0 when
// all went well, 1 when some sets failed but the loop finished, 99 for data at execution, and a
// negative code when the execution ends.
i32 set_loop(dpi_stmt* stmt, msgbuf* buf, i64 row_off, u64 k, u32 param, u32 plain, u32 enc, dpi_exec_plan* plan);

i32 param_loop(dpi_stmt* stmt, msgbuf* buf, i64 row_off, u16 cmd) {
  u64 k = 0;
  u32 param = 1, plain = 0, enc = 0;
  if (stmt->dyn != nullptr && stmt->dyn->pending != 0) {
    // Cleared before the position is used, so it is resumed once. start_exec is skipped on this
    // path because the message and the batch counters already hold the earlier rows.
    stmt->dyn->pending = 0;
    k = stmt->dyn->set;
    param = stmt->dyn->param;
    plain = stmt->dyn->plain_idx;
    enc = stmt->dyn->enc_idx;
    row_off = stmt->dyn->row_off;
  } else {
    // Nothing processed until a row goes out (also when the start fails).
    if (stmt->cur_apd->processed_ptr != nullptr) *stmt->cur_apd->processed_ptr = 0;
    if (start_exec(stmt, buf, cmd) != 0) return -1;
  }
  if (dpi_get_all_param_count(stmt) == 0) return 0;
  if (dpi_alloc_cnvt_rowbuf(stmt) != DPI_SUCCESS) {
    dpi_stmt_diag(stmt, DPI_ERR_OUT_OF_MEMORY, -1, -1);
    return -1;
  }
  // Without a plan every row takes the general path. A resumed execution builds its plan anew, as
  // the old one was freed when the loop left with 99.
  dpi_exec_plan* plan = dpi_exec_plan_make(stmt, row_off);
  const i32 rc = set_loop(stmt, buf, row_off, k, param, plain, enc, plan);
  dpi_exec_plan_free(plan);
  return rc;
}

i32 set_loop(dpi_stmt* stmt, msgbuf* buf, i64 row_off, u64 k, u32 param, u32 plain, u32 enc, dpi_exec_plan* plan) {
  const dpi_desc* apd = stmt->cur_apd;
  const u64 size = apd->array_size;
  // The split length is the connection's for the whole execution: found
  // once, compared per row.
  const u32 split = dpi_msg_split_len(stmt->con);
  // The application's arrays stay where the execution found them.
  u64* const processed = apd->processed_ptr;
  const u16* const ops = apd->operation_ptr;
  u16* const status = apd->status_ptr;
  // The position inside a row belongs to the first set only; each later set starts at its first
  // parameter with both counters at 0.
  for (; k < size; ++k, param = 1, plain = enc = 0) {
    if (processed != nullptr) *processed = k + 1;
    // A set the application excludes counts as processed, but neither as a row of the message nor
    // as a failure.
    if (ops != nullptr && ops[k] == 1) {
      put_status(apd, k, DPI_PARAM_UNUSED);
      continue;
    }
    i32 code;
    // The plan encodes whole rows only, so a row resumed in its middle goes the general way. A row
    // the plan gives up leaves rb->used unchanged, and the general path starts it afresh.
    const i32 rc = plan != nullptr && param == 1 && dpi_exec_plan_fill_row(&stmt->rowbuf, stmt, buf, plan, k) == 0
                       ? 0
                       : dpi_fill_1row_param(stmt, buf, k, param, plain, enc, row_off, &code);
    if (rc < 0) {
      not_done_from(stmt, k + 1);
      if (apd->status_ptr != nullptr) apd->status_ptr[k] = DPI_PARAM_ERROR;
      return rc;
    }
    // The unfinished row stays in the buffer, and the batch keeps its counts, until the data has
    // arrived.
    if (rc == 99) return rc;
    if (rc == 1) {
      // LOB data already streamed for this row has no row to belong to now, so the server is told
      // to drop it.
      if (stmt->svr_lob_pending != 0) dpi_clear_svr_blob(stmt, buf->svr_sel, buf->login_gen);
      stmt->svr_lob_pending = 0;
      stmt->batch.failed++;
      dpi_reset_cnvt_buf_used_bytes(&stmt->rowbuf);
      put_status(apd, k, DPI_PARAM_ERROR);
      // Goes on only while failures are tolerated and some set has not failed; with three sets,
      // the third failure ends the execution.
      if (static_cast<u64>(stmt->batch.failed) == size || stmt->ign_bp_err == 0) {
        not_done_from(stmt, k + 1);
        put_head_rows(buf, stmt->batch.rows);
        return -1;
      }
      continue;
    }
    if (status != nullptr) status[k] = DPI_PARAM_SUCCESS;
    dpi_inc_batch_row_cnt(&stmt->batch, k);
    // Collects rows until the message passes the split length; a row with LOB data on the server
    // forces the message out at once.
    if (stmt->svr_lob_pending == 0 && buf->total_len + stmt->rowbuf.row_off <= split) continue;
    stmt->svr_lob_pending = 0;
    // The last message is not sent here: dpi_req_exec_final completes it.
    if (k + 1 == size) break;
    // Cancellation is looked for only between messages, before the next one is sent.
    if (dpi_exec_stop_if_cancelled(stmt, k + 1) < 0) return -1;
    const i32 sent = dpi_exec_for_put_data(stmt, buf);
    if (sent < 0) {
      mark_after(stmt, k);
      return sent;
    }
  }
  put_head_rows(buf, stmt->batch.rows);
  return stmt->batch.failed != 0 ? 1 : 0;
}

}  // namespace

// Takes a row number within the current message and finds its set through the row map; rows
// outside the map are ignored.
void dpi_batch_row_refused(dpi_stmt* stmt, u64 row) {
  const dpi_batch_rec& b = stmt->batch;
  if (row >= static_cast<u64>(b.rows) || row >= b.row_map_cap) return;
  const u64 set = static_cast<u64>(b.row_map[row]);
  if (set < stmt->cur_apd->array_size) put_status(stmt->cur_apd, set, DPI_PARAM_ERROR);
  stmt->batch.failed++;
}

void dpi_batch_msg_failed(dpi_stmt* stmt) {
  const u64 rows = static_cast<u64>(stmt->batch.rows);
  // Every row goes through the same routine, so that the status and the count of failures stay in
  // step.
  for (u64 j = 0; j < rows; ++j) dpi_batch_row_refused(stmt, j);
}

i32 dpi_batch_all_failed(const dpi_stmt* stmt) {
  const u64 sets = stmt->cur_apd->array_size;
  // A statement without parameters, or an empty array, is not reported as wholly failed.
  return dpi_get_all_param_count(stmt) != 0 && sets != 0 && static_cast<u64>(stmt->batch.failed) >= sets ? 1 : 0;
}

i32 dpi_exec_stop_if_cancelled(dpi_stmt* stmt, u64 next) {
  if (dpi_stmt_cancel_marked(stmt) == 0) return 0;
  not_done_from(stmt, next);
  // The client's own stop: no code of the catalogue says "cancelled".
  dpi_stmt_diag(stmt, DPI_ERR_GENERAL, -1, -1);
  return -1;
}

void dpi_exec_rows_not_done(dpi_stmt* stmt) {
  const dpi_batch_rec& b = stmt->batch;
  const u64 in_msg = rows_in_msg(b);
  // Starts after the last set in the message, or after the sets already answered when it holds
  // none. With rows for sets 4 and 6 it starts at 7, and not_done_from marks 4 and 6 through the
  // map.
  not_done_from(stmt, in_msg > 0 ? static_cast<u64>(b.row_map[in_msg - 1]) + 1 : b.sent_sets);
}

i32 dpi_req_exec(dpi_stmt* stmt, msgbuf* buf, i64 row_off) { return param_loop(stmt, buf, row_off, DPI_CMD_EXECUTE); }

i32 dpi_req_prepare_opt_exec(dpi_stmt* stmt, msgbuf* buf) {
  return param_loop(stmt, buf, 0, DPI_CMD_PREPARE_OPT_EXEC);
}

i32 dpi_req_exec_final(dpi_stmt* stmt, msgbuf* buf) {
  if (dpi_get_all_param_count(stmt) != 0) {
    // The 1 tells the caller that no row is left to send, for example because every set was
    // excluded.
    if (stmt->batch.rows == 0) return 1;
    // Rows must be in the message before its row count and length are written.
    dpi_flush_rowbuf(stmt, buf);
    put_head_rows(buf, stmt->batch.rows);
  } else {
    dpi_flush_rowbuf(stmt, buf);
  }
  msgbuf_set_nlen(buf);
  return 0;
}

i32 dpi_req_exec_c2p(dpi_stmt* stmt, msgbuf* buf) {
  dpi_con* con = stmt->con;
  const dpi_c2p_info& c = stmt->c2p;
  // The EXECUTE head holds the count in 16 bits, so 65,535 constants are the most it can state.
  if (c.n_consts < 65536) {
    dpi_set_req_exec_head(buf, stmt);
    msgbuf_set_ncmd(buf, DPI_CMD_PREPARE_OPT_EXEC);
    // Replaces the count the head took from the statement's parameters with the number of
    // constants.
    msg_put_u16(msgbuf_hdr(buf) + 21, static_cast<u16>(c.n_consts));
    put_head_rows(buf, 1);
  } else {
    if (con->proto_level < 14) {
      dpi_stmt_diag(stmt, DPI_ERR_SVR_VERSION, -1, -1);
      return -1;
    }
    dpi_set_req_exec_dir2_head(buf, stmt);
  }
  const i32 mode = dpi_get_cnvt_mode(c.code, con->cnvt.svr_code);
  const i32 rc = dpi_put_send_text(buf, mode, c.code, con->cnvt.svr_code, c.text, c.len);
  if (rc != 0) {
    dpi_stmt_diag(stmt, rc, -1, -1);
    return -1;
  }
  // Descriptions and the single row were encoded beforehand and are appended as they are, after
  // the text.
  msgbuf_put(buf, c.desc, c.desc_len);
  msgbuf_put(buf, c.row, c.row_len);
  msgbuf_set_nlen(buf);
  return 0;
}

// Sends the parameter descriptions without any values.
i32 dpi_req_pre_exec(msgbuf* buf, dpi_stmt* stmt) {
  dpi_req_begin(buf, DPI_CMD_PRE_EXEC, stmt);
  msg_put_u16(msgbuf_hdr(buf) + 20, static_cast<u16>(dpi_get_all_param_count(stmt)));
  const i32 rc = dpi_fill_param_info_if_necessary(buf, stmt);
  if (rc != DPI_SUCCESS) {
    dpi_stmt_diag(stmt, rc, -1, -1);
    return -1;
  }
  msgbuf_set_nlen(buf);
  return 0;
}

i32 dpi_req_add_batch_exec(dpi_stmt* stmt, msgbuf* buf) {
  (void)buf;
  dpi_stmt_diag(stmt, DPI_ERR_GENERAL, -1, -1);
  return -1;
}

// Sends the rows gathered so far, reads the reply, and begins the next message in the same buffer,
// so the loop can go on as if nothing had happened.
i32 dpi_exec_for_put_data(dpi_stmt* stmt, msgbuf* buf) {
  dpi_con* con = stmt->con;
  dpi_flush_rowbuf(stmt, buf);
  put_head_rows(buf, stmt->batch.rows);
  msgbuf_set_nlen(buf);
  // Read before the exchange, because the reply is checked against the command that was sent.
  const u16 cmd = dpi_head_u16(msgbuf_hdr(buf), MSG_HDR_CMD);
  i32 rc = dpi_msg(con, buf);
  if (rc == DPI_SUCCESS) rc = dpi_msg_validate(cmd, buf, con);
  if (rc != DPI_SUCCESS) {
    dpi_batch_msg_failed(stmt);
    dpi_stmt_diag(stmt, rc, -1, -1);
    return -1;
  }
  rc = dpi_resp_exec(stmt, buf);
  if (rc < 0) {
    dpi_batch_msg_failed(stmt);
    return rc;
  }
  // Kept across the new head, so that the following rows go to the same server and session as the
  // first ones.
  const i32 sel = buf->svr_sel;
  const u64 gen = buf->login_gen;
  dpi_batch_rec& b = stmt->batch;
  // One past the last set answered: a last row for set 6 gives 7. not_done_from reports this as
  // the processed count.
  if (b.rows > 0 && static_cast<u64>(b.rows) <= b.row_map_cap) b.sent_sets = static_cast<u64>(b.row_map[b.rows - 1]) + 1;
  b.rows = 0;
  // Begins a plain EXECUTE even when the first message carried the statement text, which is not
  // sent again; the descriptions are repeated.
  dpi_set_req_exec_head(buf, stmt);
  buf->svr_sel = sel;
  buf->login_gen = gen;
  rc = dpi_fill_param_info_if_necessary(buf, stmt);
  if (rc != DPI_SUCCESS) {
    dpi_stmt_diag(stmt, rc, -1, -1);
    return -1;
  }
  return 0;
}

i32 dpi_clear_svr_blob(dpi_stmt* stmt, i32 svr, u64 login_gen) {
  // Uses a buffer of its own, because the caller's still holds the rows of the message being
  // built.
  auto* buf = static_cast<msgbuf*>(di_malloc(&dpi_mem_mgmt, sizeof(msgbuf), __FILE__, __LINE__));
  if (buf == nullptr) return -1;
  msgbuf_init(buf, MSGBUF_KIND_POOL);
  dpi_req_nsimple(buf, DPI_CMD_CLEAR_BLOB, stmt);
  // The request must reach the server and session that received the LOB data.
  buf->svr_sel = svr;
  buf->login_gen = login_gen;
  const i32 rc = dpi_msg(stmt->con, buf);
  dpi_free_own_msgbuf(stmt->con, buf);
  return rc == DPI_SUCCESS ? 0 : -1;
}

// Descriptor records of replies: filling a common block (scalars, names
// converted from the server's code page, LOB ids, column encryption), the
// row descriptor of a result set with its type trees, and the validators
// of records.  Parsers read through the bounded reader, so a record that
// was not validated never makes them read past the body.
#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_fail.h"
#include "dpi/result/dpi_desc_resp.h"
#include "dpi/result/dpi_type_tree.h"
#include "dpi/result/dpi_type_validate.h"
#include "dpi/result/dpi_stmt_rec.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/dpi_types.h"
#include "dpi/wire/msgbuf.h"
#include "qz/mem.h"

namespace {

// Receive-mode conversion of a name into a 129-byte field.
void put_name(const dpi_con* con, const u8* text, u32 n, char* dst) {
  // GB18030 contains the GBK codes, so names in that mode are taken over without conversion.
  const i32 mode = con->cnvt.recv_mode == DPI_CNVT_GBK_TO_GB18030 ? DPI_CNVT_NONE : con->cnvt.recv_mode;
  u32 out = 0;
  dpi_cnvt_text(mode, con->cnvt.svr_code, con->cnvt.local_code, text, n, dst, DPI_DESC_NAME_MAX, &out);
  // Names are limited to 128 bytes, which leaves the last byte of the field for the terminator.
  dst[out] = '\0';
}

// A field of a record head whose DPI_DESC_REC_HEAD bytes the caller has
// seen inside the body.
template <typename T>
T head_of(const u8* rec, u32 at) {
  T v = 0;
  dpi_rd_at(rec, DPI_DESC_REC_HEAD, at, &v);
  return v;
}

// Reuses the block an earlier fill left in the slot and allocates only when there is none. It is
// zeroed either way, so no values of the previous record remain. False means that memory ran out.
template <typename T>
bool alloc_once(T** slot) {
  if (*slot == nullptr) *slot = static_cast<T*>(di_malloc(&dpi_mem_mgmt, sizeof(T), __FILE__, __LINE__));
  if (*slot == nullptr) return false;
  std::memset(*slot, 0, sizeof(T));
  return true;
}

void fill_scalars(const u8* rec, dpi_desc_common* c, u16 flags, const dpi_con* con) {
  const u32 type = head_of<u32>(rec, DPI_DESC_TYPE_AT);
  const i32 prec = head_of<i32>(rec, DPI_DESC_PREC_AT);
  const u32 wire_scale = head_of<u32>(rec, DPI_DESC_SCALE_AT);
  c->nullable = head_of<u16>(rec, DPI_DESC_NULLABLE_AT);
  c->svr_value = head_of<u16>(rec, DPI_DESC_SVR_VALUE_AT);
  c->param_mode = head_of<u16>(rec, DPI_DESC_PARAM_MODE_AT);
  c->dtype.type = static_cast<u16>(type);
  c->dtype.prec = prec;
  // For character types only the low 16 bits are the scale. The whole word still goes to
  // dpi_desc_char_len on the next line.
  c->dtype.scale = dpi_dtype_is_char(type & 0xFFFF) ? (wire_scale & 0xFFFF) : wire_scale;
  c->dtype.char_len = dpi_desc_char_len(type & 0xFFFF, prec, wire_scale);
  // The bind-type flag gives 2 whatever the type is; without it an unknown type gives 0 and a
  // known one 1.
  c->authority = (flags & DPI_DESC_FLAG_BIND_TYPE) != 0 ? 2 : ((type & 0xFFFF) == DPI_DT_UNKNOWN ? 0 : 1);
  // With column encryption off in the connection, an encrypted column is shown as VARBINARY of
  // 32767 bytes. This replaces the whole dtype, so it has to follow the assignments above, and it
  // passes obj_type on so that the pointer is not lost.
  if ((flags & DPI_DESC_FLAG_FENC) != 0 && con->col_enc_mode == 0) {
    c->dtype = dpi_dtype_make(DPI_DT_VARBINARY, 0x7FFF, 0, c->dtype.obj_type, 0);
  }
}

}  // namespace

// Everything is read into locals first, so a block that does not fit leaves *info unchanged. A
// 5-byte key name gives a length of 4 + 2 + 5 = 11, or 12 with the search byte.
i32 dpi_fill_desc_fenc(const u8* blk, u32 avail, dpi_fenc_info* info, u8 has_search_flag) {
  qz_rd r = qz_rd_make(blk, avail);
  u32 key_id;
  u16 n;
  const u8* name;
  u8 search = 0;
  if (!qz_rd_u32(&r, &key_id) || !qz_rd_u16(&r, &n) || n > DPI_DESC_NAME_MAX || !qz_rd_view(&r, n, &name) ||
      (has_search_flag && !qz_rd_u8(&r, &search)))
    return -1;
  std::memset(info, 0, sizeof(*info));
  info->key_id = key_id;
  std::memcpy(info->key_name, name, n);
  info->key_name[n] = '\0';
  if (has_search_flag) info->search_flag = search;
  return static_cast<i32>(dpi_rd_off(&r, blk));
}

// Works in two stages: the whole record is first read and bounds-checked into locals, and only
// then is the common block written. A return of -1 therefore leaves *c as it was, while a failed
// allocation can leave it partly filled.
i32 dpi_fill_desc_id_common(dpi_con* con, const u8* rec, u32 avail, dpi_desc_common* c, u8 base_flag, u16* flags) {
  qz_rd r = qz_rd_make(rec, avail);
  // The head_of reads below rely on this check that the 32 head bytes are present.
  if (!qz_rd_skip(&r, DPI_DESC_REC_HEAD)) return -1;
  const u16 f = head_of<u16>(rec, DPI_DESC_FLAGS_AT);
  *flags = f;
  u16 lens[4];
  for (u32 i = 0; i < 4; ++i) {
    lens[i] = head_of<u16>(rec, DPI_DESC_NAME_LENS_AT + 2 * i);
    if (lens[i] > DPI_DESC_NAME_MAX) return -1;
  }
  const u8* text[4];
  for (int i = 0; i < 4; ++i)
    if (!qz_rd_view(&r, lens[i], &text[i])) return -1;
  const u8* base = nullptr;
  u16 base_len = 0;
  if (base_flag != 0 && (!qz_rd_u16(&r, &base_len) || base_len > DPI_DESC_NAME_MAX || !qz_rd_view(&r, base_len, &base)))
    return -1;
  i32 table_id = 0;
  i16 col_id = 0;
  if ((f & DPI_DESC_FLAG_LOB) != 0 && (!qz_rd_i32(&r, &table_id) || !qz_rd_i16(&r, &col_id))) return -1;
  // The reader stays at the start of the encryption block, whose length is kept apart and added in
  // the return value.
  const u8* fenc = r.pos;
  i32 fenc_len = 0;
  dpi_fenc_info tmp;
  if ((f & DPI_DESC_FLAG_FENC) != 0) {
    fenc_len = dpi_fill_desc_fenc(fenc, static_cast<u32>(qz_rd_left(&r)), &tmp, (f & DPI_DESC_FLAG_SEARCH) != 0);
    if (fenc_len < 0) return -1;
  }
  fill_scalars(rec, c, f, con);
  put_name(con, text[0], lens[0], c->name);
  put_name(con, text[1], lens[1], c->type_name);
  put_name(con, text[2], lens[2], c->tab_name);
  put_name(con, text[3], lens[3], c->sch_name);
  // Without a base name, or with an empty one, the column's own name stands in. It is copied
  // already converted, so c->name must be filled before this.
  if (base != nullptr && base_len != 0)
    put_name(con, base, base_len, c->base_name);
  else
    std::memcpy(c->base_name, c->name, sizeof(c->name));
  c->lob_flag = (f & DPI_DESC_FLAG_LOB) != 0 ? 1 : 0;
  c->lob_tab_id = c->lob_flag != 0 ? table_id : -1;
  c->lob_col_id = c->lob_flag != 0 ? col_id : static_cast<i16>(-1);
  if (c->lob_flag != 0) {
    if (!alloc_once(&c->lob_info)) return DPI_ERR_OUT_OF_MEMORY;
    dpi_init_lob_info(c->lob_info);
    c->lob_info->tab_id = table_id;
    c->lob_info->col_id = col_id;
  }
  // The flags, not the pointers, tell whether the LOB and encryption info belong to this record: a
  // block from an earlier fill can still hang in the slot.
  c->fenc_flag = (f & DPI_DESC_FLAG_FENC) != 0 ? 1 : 0;
  if (c->fenc_flag != 0) {
    if (!alloc_once(&c->fenc_info)) return DPI_ERR_OUT_OF_MEMORY;
    *c->fenc_info = tmp;
  }
  // Names of 2, 3, 4 and 5 bytes give 32 + 14 = 46; LOB ids add 6, and an encryption block with a
  // 5-byte key name and no search byte adds 11, for 63 in all.
  return static_cast<i32>(r.pos - rec) + fenc_len;
}

// Records count from 1 and the last one is included; a first beyond the count changes nothing.
void dpi_set_ipd_rec_unused(dpi_desc* ipd, u32 first) {
  for (u32 i = first; i <= ipd->count; ++i) dpi_ipd(ipd, i)->described = 0;
}

// Makes two passes, because the type trees follow after the last record and not after their own
// column. The descriptor is sized before the parsing, so a failure midway leaves the records
// before it already filled.
i32 dpi_fill_ird_info(dpi_stmt* stmt, const u8* rec, u32 avail, u32 count, u32* consumed) {
  dpi_con* con = stmt->con;
  auto fail = [&](i32 code) { return dpi_fail(&stmt->diag, &con->cnvt, code); };
  // Every record takes at least its head: a count the reply cannot hold
  // must not size the descriptor.
  if (count > avail / DPI_DESC_REC_HEAD) return fail(DPI_ERR_INVALID_COMM_MSG);
  i32 rc = dpi_set_desc_count(&stmt->ird, count);
  if (rc != DPI_SUCCESS) return fail(rc);
  u32 off = 0, n_obj = 0;
  for (u32 i = 1; i <= count; ++i) {
    dpi_ird_rec* ird = dpi_ird(&stmt->ird, i);
    u16 flags;
    i32 n = dpi_fill_desc_id_common(con, rec + off, avail - off, &ird->c, stmt->base_name_flag, &flags);
    // Only -1 means a malformed record; other negative values are error codes already and are
    // passed on.
    if (n < 0) return fail(n == -1 ? DPI_ERR_INVALID_COMM_MSG : n);
    if (dpi_is_support_dtype(ird->c.dtype.type) == 0) return fail(DPI_ERR_UNKNOWN_DTYPE);
    ird->auto_inc = (flags & DPI_DESC_FLAG_AUTO_INC) != 0 ? 1 : 0;
    ird->updatable = 2;
    if (dpi_dtype_is_obj_low(ird->c.dtype.type)) ++n_obj;
    off += static_cast<u32>(n);
  }
  // Trees come in column order, one for each object column. With columns INT, object, object the
  // first tree goes to column 2 and the second to column 3.
  for (u32 i = 1; n_obj != 0 && i <= count; ++i) {
    dpi_ird_rec* ird = dpi_ird(&stmt->ird, i);
    if (!dpi_dtype_is_obj_low(ird->c.dtype.type)) continue;
    dpi_dtype tree;
    rc = dpi_type_unpack(rec, avail, &off, &tree);
    if (rc != DPI_SUCCESS) return fail(rc);
    // The tree belongs to this function until it is handed to the record, so it is freed before
    // the failure is reported.
    if (tree.type != ird->c.dtype.type) return dpi_free_type_desc(&tree), fail(DPI_ERR_INVALID_COMM_MSG);
    // A record that already has a type description keeps it and the new tree is freed; otherwise
    // the record takes the tree over.
    if (ird->c.dtype.obj_type != nullptr)
      dpi_free_type_desc(&tree);
    else
      ird->c.dtype.obj_type = tree.obj_type;
  }
  *consumed = off;
  return 0;
}

// Walks the same layout with the same limits as dpi_fill_desc_id_common, but stores nothing. The
// two must change together, or a record accepted here would be refused or measured differently
// there.
i32 dpi_validate_desc_id_common(const u8* rec, u32 remain, u8 base_flag, u32* out_len) {
  qz_rd r = qz_rd_make(rec, remain);
  if (!qz_rd_skip(&r, DPI_DESC_REC_HEAD)) return DPI_ERR_INVALID_COMM_MSG;
  for (u32 i = 0; i < 4; ++i) {
    const u16 n = head_of<u16>(rec, DPI_DESC_NAME_LENS_AT + 2 * i);
    if (n > DPI_DESC_NAME_MAX || !qz_rd_skip(&r, n)) return DPI_ERR_INVALID_COMM_MSG;
  }
  u16 n;
  if (base_flag != 0 && (!qz_rd_u16(&r, &n) || n > DPI_DESC_NAME_MAX || !qz_rd_skip(&r, n)))
    return DPI_ERR_INVALID_COMM_MSG;
  const u16 flags = head_of<u16>(rec, DPI_DESC_FLAGS_AT);
  // Six bytes: the i32 table id and the i16 column id.
  if ((flags & DPI_DESC_FLAG_LOB) != 0 && !qz_rd_skip(&r, 6)) return DPI_ERR_INVALID_COMM_MSG;
  if ((flags & DPI_DESC_FLAG_FENC) != 0) {
    const u32 extra = (flags & DPI_DESC_FLAG_SEARCH) != 0 ? 1 : 0;
    // Skips the key id, then the name together with the search byte if there is one.
    if (!qz_rd_skip(&r, 4) || !qz_rd_u16(&r, &n) || n > DPI_DESC_NAME_MAX || !qz_rd_skip(&r, n + extra))
      return DPI_ERR_INVALID_COMM_MSG;
  }
  *out_len = dpi_rd_off(&r, rec);
  return DPI_SUCCESS;
}

namespace {

i32 validate_records(const u8* rec, u32 count, u32* consumed, u32 remain, u8 base_flag) {
  *consumed = 0;
  if (count == 0) return DPI_SUCCESS;
  if (remain < 18) return DPI_ERR_INVALID_COMM_MSG;
  u32 off = 0, n_obj = 0;
  for (u32 i = 0; i < count; ++i) {
    u32 n;
    if (dpi_validate_desc_id_common(rec + off, remain - off, base_flag, &n) != DPI_SUCCESS)
      return DPI_ERR_INVALID_COMM_MSG;
    // The head can be read here because this record has just passed its check.
    if (dpi_dtype_is_obj_low(head_of<u32>(rec + off, DPI_DESC_TYPE_AT) & 0xFFFF)) ++n_obj;
    off += n;
  }
  // off now stands behind the last record, where the trees begin. They are only counted off here;
  // whether a tree has its column's type is compared in dpi_fill_ird_info.
  for (u32 i = 0; i < n_obj; ++i)
    if (dpi_validate_type_unpack(rec, &off, remain) != DPI_SUCCESS) return DPI_ERR_INVALID_COMM_MSG;
  *consumed = off;
  return DPI_SUCCESS;
}

}  // namespace

// Parameter records carry no base name, so the flag is 0 whatever the statement has.
i32 dpi_validate_ipd_info(dpi_stmt* stmt, const u8* rec, u32 count, u32* consumed, u32 remain) {
  (void)stmt;
  return validate_records(rec, count, consumed, remain, 0);
}

// The flag must be the one dpi_fill_ird_info will use, as it decides whether each record has a
// base name. A null statement counts as having none.
i32 dpi_validate_ird_info(dpi_stmt* stmt, const u8* rec, u32 count, u32* consumed, u32 remain) {
  return validate_records(rec, count, consumed, remain, stmt != nullptr ? stmt->base_name_flag : 0);
}

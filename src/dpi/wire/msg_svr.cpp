// The server's half of a few reply formats, for a host program that serves
// the protocol: the error record, descriptor entries with the type
// adjustments the client expects, and the reply code of a statement type.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dpi/wire/msg_svr.h"

#include "dpi/wire/dpi_reply_rd.h"
#include "dpi/wire/msgbuf.h"
#include "qz/wire.h"

namespace {

// Builds pieces of a server's reply straight in the caller's memory and reads one of them, the
// error record, back. The writers take no capacity, so the caller provides the room; they report a
// length or advance an offset by which the next piece is placed. A descriptor from the two fill
// calls passes through fill_desc, which adjusts a copy of the type, writes the head and texts,
// then the optional ids and encryption block. msg_set_desinfo writes the same head and block but
// takes the type as given. No state is kept between calls.
constexpr int ERR_TEXTS = 3;
constexpr u32 ERR_MSG_MAX = 2048;

// A null text is written as length 0, and copying 0 bytes never touches the pointer. "abc" gives
// 3, 0, 0, 0 and the three letters, 7 bytes in all.
u32 put_text(u8* at, const char* text) {
  u32 n = text == nullptr ? 0 : static_cast<u32>(std::strlen(text));
  msg_put_u32(at, n);
  std::copy_n(text, n, at + 4);  // counted texts carry no terminator
  return 4 + n;
}

u32 put_text16(u8* at, const char* text) {
  u16 n = text == nullptr ? 0 : static_cast<u16>(std::strlen(text));
  msg_put_u16(at, n);
  std::copy_n(text, n, at + 2);
  return 2u + n;
}

u16 text_len16(const char* text) { return text == nullptr ? 0 : static_cast<u16>(std::strlen(text)); }

// Returns the offset just past the record, counted from the start of msg, so the 64 header bytes
// are included although they are not written here. With three empty texts and the message "abc"
// that is 64 + 12 + 4 + 3 = 83.
u32 write_errmsg(u8* msg, const char* t1, const char* t2, const char* t3, const char* prefix, const char* message) {
  u32 at = MSG_HDR_SIZE;
  at += put_text(msg + at, t1);
  at += put_text(msg + at, t2);
  at += put_text(msg + at, t3);
  u32 p = prefix == nullptr ? 0 : static_cast<u32>(std::strlen(prefix));
  u32 m = message == nullptr ? 0 : static_cast<u32>(std::strlen(message));
  // Prefix and message go under one length, so a reader sees a single text.
  msg_put_u32(msg + at, p + m);
  std::copy_n(prefix, p, msg + at + 4);
  std::copy_n(message, m, msg + at + 4 + p);
  return at + 4 + p + m;
}

// The reply code of statement types 0..126 (0: none, answered by 187).
const u16 STMT_TYPE_CODES[127] = {
    129, 133, 157, 158, 147, 148, 135, 160, 159, 128,  // 0..9
    149, 143, 137, 136, 138, 0,   150, 151, 139, 140,  // 10..19
    141, 143, 131, 152, 144, 145, 162, 0,   142, 146,  // 20..29
    188, 197, 198, 199, 201, 200, 154, 155, 190, 0,    // 30..39
    139, 192, 0,   194, 195, 196, 0,   204, 205, 206,  // 40..49
    207, 208, 129, 133, 139, 146, 209, 210, 211, 212,  // 50..59
    213, 214, 215, 216, 217, 218, 219, 220, 221, 222,  // 60..69
    223, 224, 225, 163, 0,   226, 227, 233, 234, 235,  // 70..79
    236, 237, 238, 239, 153, 164, 165, 240, 241, 242,  // 80..89
    162, 244, 245, 246, 247, 248, 249, 250, 166, 143,  // 90..99
    233, 131, 260, 253, 254, 252, 251, 255, 256, 257,  // 100..109
    258, 259, 262, 263, 264, 265, 266, 267, 268, 270,  // 110..119
    0,   0,   271, 272, 273, 274, 275,                 // 120..126
};

}  // namespace

QZ_API u32 msg_set_errmsg(u8* msg, void* reserved, const char* text1, const char* text2, const char* text3,
                          const char* message) {
  (void)reserved;
  return write_errmsg(msg, text1, text2, text3, nullptr, message);
}

QZ_API u32 msg_set_errmsg_with_raft_info(u8* msg, void* reserved, const char* text1, const char* text2,
                                         const char* text3, const char* message, i32 raft, i32 inst) {
  (void)reserved;
  size_t m = message == nullptr ? 0 : std::strlen(message);
  // An empty message stays empty, and one of 1,800 bytes or more goes out without the prefix. The
  // longest prefixed message is thus 1,799 + 24 = 1,823 bytes, within the 2,048 a reader accepts.
  if (m == 0 || m >= 1800) return write_errmsg(msg, text1, text2, text3, nullptr, message);
  // Both numbers are narrowed to 16 bits, so -1 prints as 65535 and the longest prefix is 24
  // characters and a NUL.
  char prefix[32];
  (void)std::snprintf(prefix, sizeof prefix, "[raft:%d, inst:%d]", static_cast<u16>(raft), static_cast<u16>(inst));
  return write_errmsg(msg, text1, text2, text3, prefix, message);
}

i32 dpi_msg_err_text(const u8* msg, size_t len, char* dst, u32 cap) {
  // Set first, so that every failing return below leaves an empty string.
  dst[0] = '\0';
  qz_rd r = qz_rd_make(msg, len);
  u32 n = 0;
  if (!qz_rd_skip(&r, MSG_HDR_SIZE)) return -1;
  // Three counted texts before the message.
  for (int i = 0; i < ERR_TEXTS; ++i)
    if (!dpi_rd(&r, &n) || !qz_rd_skip(&r, n)) return -1;
  // n is unsigned, so a length sent as -1 reads as 4,294,967,295 and is refused here.
  if (!dpi_rd(&r, &n) || n > qz_rd_left(&r)) return -1;
  // Only the copy is cut, after the whole message was found to fit: 3,000 bytes with a cap of
  // 2,049 give 2,048. A cap of 0 would wrap in cap - 1, hence the demand for at least 1.
  const u32 m = std::min({n, ERR_MSG_MAX, cap - 1});
  std::memcpy(dst, r.pos, m);
  dst[m] = '\0';
  return static_cast<i32>(m);
}

// The record lies inside the message its head describes (the contract):
// the reads stay inside the head's length.
QZ_API char* nmsg_resp_get_err_msg(const u8* msg, char* dst) {
  (void)dpi_msg_err_text(msg, MSG_HDR_SIZE + static_cast<size_t>(dpi_head_u32(msg, MSG_HDR_LEN)), dst,
                         ERR_MSG_MAX + 1);
  // dst needs room for 2,049 bytes. The result code is dropped, so a record that does not fit
  // shows only as an empty string.
  return dst;
}

QZ_API void msg_set_db_tab_col_id(u8* dst, u32 table_id, i16 col_id, u32* out_len) {
  msg_put_u32(dst, table_id);
  msg_put_u16(dst + 4, static_cast<u16>(col_id));
  *out_len = 6;
}

// Returns the type name to send instead of the caller's, or null to keep that one. Null does not
// mean the type is untouched: cases 9, 16 and 26 can change the scale and still return null.
QZ_API const char* msg_chg_ntype_if_necessary(msg_type_rec* type, const char* kind, i32 a, i32 b, i32 c) {
  const bool column = kind != nullptr && kind[0] == 'C';
  switch (type->type) {
    case 9:
      // With a at 1, type 9 with precision and scale 0 goes out with scale 129; with a at 0 the
      // branch below turns 129 back into 0.
      if (a == 1 && type->prec == 0 && type->scale == 0) {
        type->scale = 129;
      } else if (a == 0 && type->scale == 129) {
        type->prec = 0;
        type->scale = 0;
        return "NUMBER";
      }
      return nullptr;
    case 16:
    case 26:
      // Clears one bit and keeps the rest: 0x2006 becomes 0x0006.
      if ((type->scale & 0x2000) != 0 && b == 0) type->scale = static_cast<u16>(type->scale & ~0x2000);
      return nullptr;
    case 29:
      *type = msg_type_rec{2, 32767, 0, type->ext_type, type->class_kind};
      return "VARCAHR";
    case 28:
      if (c == 1) {
        *type = msg_type_rec{8, 8, 0, type->ext_type, type->class_kind};
        return "BIGINT";
      }
      break;
    case 12:
      // The last test looks at the low byte alone, so 0x0115 matches as well as 21.
      if (type->scale == 0x2000 || type->scale == 0x4000 || (type->scale & 0xFF) == 21) {
        *type = msg_type_rec{19, 0, 0, type->ext_type, type->class_kind};
        return "TEXT";
      }
      break;
    default:
      break;
  }
  // Reached by the cases that break, but only types 0 and 2 of a column can match; a parameter
  // keeps them.
  if (column && ((type->type == 0 && type->prec == 0 && type->scale == 0) ||
                 (type->type == 2 && type->prec == 0 && type->scale == 8))) {
    *type = msg_type_rec{2, 32767, 0, type->ext_type, type->class_kind};
    return "VARCAHR";
  }
  return nullptr;
}

namespace {

// The descriptor entry up to the base column name (the head, the four
// texts, the base name when given); returns its length.
u32 put_desc_head(u8* dst, const msg_type_rec* type, const char* type_name, u32 nullable, u16 flags,
                  const char* name, const char* base_name, const char* tab_name, const char* sch_name, i32 svr_value,
                  u16 param_mode) {
  u32 code = type->type;
  // Only the code that is sent changes. The tests below use type->type, so the mapping does not
  // affect precision or scale.
  if (code == 24 || code == 25) code = 9;
  if (code == 119 && type->class_kind == 2) code = 120;
  u32 prec = (type->type == 12 || type->type == 19) ? 0x7FFFFFFFu : type->prec;
  u32 scale = type->scale;
  // Scales 7 and 8 of types 0 to 2 are replaced by ext_type in the entry.
  if ((scale == 7 || scale == 8) && type->type <= 2) scale = type->ext_type;
  msg_put_u32(dst, code);
  msg_put_u32(dst + 4, prec);
  msg_put_u32(dst + 8, scale);
  msg_put_u32(dst + 12, nullable);
  msg_put_u16(dst + 16, flags);
  msg_put_u32(dst + 18, static_cast<u32>(svr_value));
  msg_put_u16(dst + 22, param_mode);
  const char* texts[4] = {name, type_name, tab_name, sch_name};
  u32 at = 24;
  // All four lengths come before the first text. For "ID", "INT", "T" and "S" they lie at 24, 26,
  // 28 and 30, the texts start at 32 and the entry's head ends at 39.
  for (const char* t : texts) {
    msg_put_u16(dst + at, text_len16(t));
    at += 2;
  }
  for (const char* t : texts) {
    u16 n = text_len16(t);
    if (n != 0) std::memcpy(dst + at, t, n);
    at += n;
  }
  // Unlike the four texts, the base name has its length right before it, and a null one leaves out
  // the length too.
  if (base_name != nullptr) at += put_text16(dst + at, base_name);
  return at;
}

// The column-encryption block the flags ask for (none without 0x0200);
// returns its length.
u32 put_desc_fenc(u8* dst, u16 flags, i32 key_id, const char* key_name, u8 search_flag) {
  // 0x1000 counts only together with 0x0200. With both set and a key name of one byte the block is
  // 4 + 3 + 1 = 8 bytes.
  if ((flags & 0x0200) == 0) return 0;
  msg_put_u32(dst, static_cast<u32>(key_id));
  u32 at = 4 + put_text16(dst + 4, key_name);
  if ((flags & 0x1000) != 0) dst[at++] = search_flag;
  return at;
}

// One entry as the client reads it: the head, the LOB column's table and
// column ids (columns with flag 0x0002), then the column-encryption block.
void fill_desc(u8* body, u32* offset, const msg_desc_in* in, const char* kind, const char* base_name, i32 a, i32 b,
               i32 c, i32 with_enc) {
  // A copy, because the adjustment writes to the type and the caller's descriptor must stay as it
  // is.
  msg_type_rec type = *in->type;
  const char* changed = msg_chg_ntype_if_necessary(&type, kind, a, b, c);
  u16 flags = in->flags;
  // Done before the head is written, so the flags in the entry never announce a block that is left
  // out.
  if (with_enc == 0) flags = static_cast<u16>(flags & ~(0x0200 | 0x1000));
  u8* dst = body + *offset;
  u32 at = put_desc_head(dst, &type, changed != nullptr ? changed : in->type_name, in->nullable, flags, in->name,
                         base_name, in->tab_name, in->sch_name, in->svr_value, in->param_mode);
  if (kind[0] == 'C' && (in->flags & 0x0002) != 0) {
    u32 n = 0;
    msg_set_db_tab_col_id(dst + at, in->table_id, in->col_id, &n);
    at += n;
  }
  at += put_desc_fenc(dst + at, flags, in->key_id, in->key_name, in->search_flag);
  *offset += at;
}

}  // namespace

QZ_API void msg_set_desinfo(u8* dst, const msg_type_rec* type, const char* type_name, u32 nullable, u16 flags,
                            const char* name, const char* base_name, const char* tab_name, const char* sch_name,
                            i32 svr_value, u16 param_mode, u32* out_len, i32 key_id, const char* key_name,
                            u8 search_flag) {
  u32 at = put_desc_head(dst, type, type_name, nullable, flags, name, base_name, tab_name, sch_name, svr_value,
                         param_mode);
  *out_len = at + put_desc_fenc(dst + at, flags, key_id, key_name, search_flag);
}

QZ_API void msg_fill_para_desc(u8* body, u32* offset, const msg_desc_in* param, i32 a, i32 b, i32 c,
                               i32 with_enc) {
  // Kind "P" keeps out the table and column ids, and the null base name is not written.
  fill_desc(body, offset, param, "P", nullptr, a, b, c, with_enc);
}

QZ_API void msg_fill_col_desc_by_pln(u8* body, u32* offset, const msg_desc_in* col, i32 with_names, i32 a,
                                     i32 b, i32 c, i32 with_enc) {
  fill_desc(body, offset, col, "C", with_names != 0 ? col->base_name : nullptr, a, b, c, with_enc);
}

QZ_API u16 msg_cmd_from_stmt_type(i32 stmt_type) {
  if (stmt_type == -1) return 127;
  if (stmt_type < 0 || stmt_type > 126) return MSG_REPLY_REFUSED;
  u16 code = STMT_TYPE_CODES[stmt_type];
  // Gaps in the table are 0 and end as 187, as for type 15. Type 73 gives 163, which is also the
  // code of an accepted LOGIN.
  return code != 0 ? code : MSG_REPLY_REFUSED;
}

// Parameter messages between cluster nodes: the encoded parameter index,
// the cluster check message (applied or compared by the receiver) and the
// session parameter message (full and difference forms).  Little-endian,
// unaligned.  Every decoder has a bounded twin that walks the framing
// whole before it applies anything: a body whose lengths do not fit is
// refused (-543) instead of being read past its end.
#include "cfg_dll/ini_msg.h"

#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "elog/elog.h"
#include "os/qz_rd.h"
#include "qz/err.h"
#include "qz/mem.h"

namespace {

// Turns parameter values into length-prefixed items and back. Encoding takes two passes: a length
// function totals the bytes, then the encoder writes the same items in the same order, so each
// pair must change together. Decoding walks the framing, resolves each item to a local row through
// parse_item, and reads the bytes by that row's type. Cluster items end in apply_current or
// check_current, which halt on a value they cannot accept, while apply_sess skips such a value.
// Full session items go to the current record when no session block is given.
constexpr i32 EVENT_NAME_UNKNOWN = 75;
constexpr i32 EVENT_TYPE_MISMATCH = 77;
constexpr i32 EVENT_SET_OUT_OF_RANGE = 81;
constexpr i32 EVENT_SET_MISMATCH_TYPE = 83;
constexpr i32 EVENT_CHECK_MISMATCH = 85;
constexpr i32 EVENT_CHECK_MISMATCH_TYPE = 86;
constexpr i32 HALT_CODE = 801;
// Serves both as "write no tag byte" when encoding and as "type not established" when decoding, so
// no real type may take this value.
constexpr u8 NO_TAG = 255;
constexpr u32 ROW_LIMIT = 1141;  // rows 0..1140 travel

const ini_para_desc& row(u32 index) { return qzini_alter_array_1[index]; }

const char* type_word(u32 index) {
  return ini_para_is_double(index) ? "double" : ini_para_is_string(index) ? "string" : "int";
}

// memcpy copes with unaligned positions but keeps the host's byte order, so the wire form is
// little-endian only on a little-endian host.
void put_u16(u8* p, u16 v) { std::memcpy(p, &v, 2); }
void put_u32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

// The value of a row as the cluster check and full session forms carry it.
struct item_value {
  // Selects which one of the three value members below is meaningful.
  u8 type;
  i32 ival;
  double dval;
  // Borrowed, never freed here: it points at parameter storage, at message bytes or at a literal.
  const char* text;
};

// Must agree byte for byte with put_value. A text counts its NUL, so "abc" takes 4 bytes and an
// empty text 1.
u32 value_len(const item_value& v) {
  if (v.type == INI_TYPE_INT) return 4;
  if (v.type == INI_TYPE_DOUBLE) return 8;
  return static_cast<u32>(std::strlen(v.text)) + 1;
}

// Returns the position after the value so that calls can be chained. It has no bound of its own
// and relies on a buffer sized by the matching length function.
u8* put_value(u8* p, const item_value& v) {
  if (v.type == INI_TYPE_INT) {
    std::memcpy(p, &v.ival, 4);
    return p + 4;
  }
  if (v.type == INI_TYPE_DOUBLE) {
    std::memcpy(p, &v.dval, 8);
    return p + 8;
  }
  const size_t n = std::strlen(v.text) + 1;
  std::memcpy(p, v.text, n);
  return p + n;
}

item_value current_value(qzenv* env, u32 index, u8 type) {
  // Text starts as an empty string, and a null from the getter is turned into one too, so
  // value_len and put_value can call strlen on it.
  item_value v{type, 0, 0.0, ""};
  if (type == INI_TYPE_INT) v.ival = ini_get_value(env, nullptr, index);
  if (type == INI_TYPE_DOUBLE) v.dval = ini_get_double_value(env, index);
  if (type == INI_TYPE_TEXT) {
    const char* t = ini_get_str_value(env, index);
    v.text = t == nullptr ? "" : t;
  }
  return v;
}

u8 row_type(u32 index) { return ini_para_type_arr[index]; }

// One decoded item: the receiver's row (-1 unknown), its type (255 when the
// sender's tag disagrees) and the value bytes.
struct item {
  i32 row;
  u8 type;
  // Points into the message, so an item must not outlive the buffer it was parsed from.
  const u8* value;
  size_t value_len;
  // Points into the message for a named item and into the catalogue for the difference form.
  const char* name;
};

// The value of an item as the receiver's type reads it; false when the
// bytes do not hold it (a text must end inside the item).
bool read_value(const item& it, item_value* out) {
  out->type = it.type;
  // The reader is confined to this item, so a text without its NUL fails here instead of running
  // on into the next item.
  qz_rd r = qz_rd_make(it.value, it.value_len);
  // Surplus bytes after the value are not refused here; the difference form compares lengths
  // itself.
  if (it.type == INI_TYPE_INT) return qz_rd_i32(&r, &out->ival);
  if (it.type == INI_TYPE_DOUBLE) return qz_rd_bytes(&r, &out->dval, 8);
  if (it.type == INI_TYPE_TEXT) {
    size_t n = 0;
    return qz_rd_cstr(&r, &out->text, &n);
  }
  return false;
}

// Decodes the index part of an item of `len` bytes starting at `p`.
bool parse_item(qzenv* env, const u8* p, size_t len, bool tagged, const char* caller, item* out) {
  i32 row_index = -1;
  u8 type = NO_TAG;
  size_t used = 0;
  // False is for malformed bytes only; an unknown name succeeds with row -1. Success also proves
  // that the name ends within len, which the strlen below depends on.
  if (!ini_index_decode_low(env, p, len, tagged, caller, &row_index, &type, &used)) return false;
  out->row = row_index;
  out->type = type;
  out->name = reinterpret_cast<const char*>(p + 4);
  // The value follows the name, its NUL and the tag (counted whether or not
  // the name was known).
  const size_t name_len = std::strlen(out->name);
  // A tagged name of 8 characters gives 4 + 8 + 1 + 1 = 14, so the value starts at offset 14.
  size_t at = 4 + name_len + 1 + (tagged ? 1 : 0);
  // Keeps the subtraction below from wrapping.
  if (at > len) return false;
  out->value = p + at;
  out->value_len = len - at;
  return true;
}

[[noreturn]] void halt(const char* text) { qz_sys_halt(text, HALT_CODE); }

}  // namespace

// ---- encoded parameter index ---------------------------------------------------------

namespace {

// The name an index travels with: none past the catalogue, whose rows a
// receiver could not find by it anyway.
const char* index_name(u32 index) {
  return index >= INI_N_PARAS || row(index).name == nullptr ? "" : row(index).name;
}

}  // namespace

// A name of 10 characters takes 4 + 10 + 1 = 15 bytes, or 16 with a tag.
QZ_API u32 ini_index_encode_len(u32 index, u8 tag) {
  return 4 + static_cast<u32>(std::strlen(index_name(index))) + 1 + (tag == NO_TAG ? 0 : 1);
}

// Writes the index, the name with its NUL and then the optional tag, exactly the bytes
// ini_index_encode_len counts. The caller provides the room.
QZ_API u32 ini_index_encode(u32 index, u8 tag, u8* buf) {
  const char* name = index_name(index);
  const size_t n = std::strlen(name) + 1;
  put_u32(buf, index);
  std::memcpy(buf + 4, name, n);
  u32 used = 4 + static_cast<u32>(n);
  if (tag != NO_TAG) buf[used++] = tag;
  return used;
}

bool ini_index_decode_low(qzenv*, const u8* p, size_t len, bool tagged, const char* caller, i32* out_row, u8* out_type,
                          size_t* used) {
  qz_rd r = qz_rd_make(p, len);
  u32 index = 0;
  const char* name = nullptr;
  size_t name_len = 0;
  if (!qz_rd_u32(&r, &index) || !qz_rd_cstr(&r, &name, &name_len)) return false;
  u8 tag = NO_TAG;
  if (tagged && !qz_rd_u8(&r, &tag)) return false;
  *used = 4 + name_len + 1 + (tagged ? 1 : 0);
  // The sender's index is only a first guess. If the local row there has another name, the row is
  // looked up by name, so nodes that number their rows differently still understand each other.
  i32 found = static_cast<i32>(index);
  // The order matters: the limit guards the row access, and the null test guards strcmp.
  if (index >= ROW_LIMIT || row(index).name == nullptr || std::strcmp(row(index).name, name) != 0)
    found = ini_get_qzini_array_index(name);
  *out_row = found;
  *out_type = NO_TAG;
  // An unknown name is not a framing error: the bytes used are already known, so the caller can
  // skip the item and go on.
  if (found < 0) {
    elog_st_report_cn(EVENT_NAME_UNKNOWN, 0, 2, name, caller);
    return true;
  }
  // The type is handed out only when the sender's tag equals the local type; otherwise it stays
  // NO_TAG and the appliers treat the value as unusable.
  if (tagged && tag == row_type(static_cast<u32>(found))) {
    *out_type = tag;
  } else if (tagged && tag <= INI_TYPE_TEXT) {
    // Only tags in the known type range raise the event; a higher one leaves NO_TAG without a
    // report.
    elog_st_report_cn(EVENT_TYPE_MISMATCH, 0, 2, name, caller, type_word(static_cast<u32>(found)));
  }
  return true;
}

QZ_API u32 ini_index_decode_ex(qzenv* env, const u8* p, u8 tagged, const char* caller, i32* out_row, u8* out_type) {
  size_t used = 0;
  // The exported form trusts its caller: the index is as long as its name.
  const size_t len = 4 + std::strlen(reinterpret_cast<const char*>(p) + 4) + 1 + (tagged != 0 ? 1 : 0);
  // Even an empty name takes 5 bytes, so a result of 0 can only mean failure.
  if (!ini_index_decode_low(env, p, len, tagged != 0, caller, out_row, out_type, &used)) return 0;
  return static_cast<u32>(used);
}

// ---- cluster check message -----------------------------------------------------------

namespace {

// The tag sent comes from this table, while the receiver compares it with ini_para_type_arr, so
// the two tables must agree on each listed row.
u8 check_type(u32 k) { return static_cast<u8>(mpp_qzini_check_arr[k].type); }

}  // namespace

QZ_API u32 ini_dpc_encode_len(qzenv* env) {
  // Starts with the two bytes of the item count.
  u32 n = 2;
  for (u32 k = 0; k < 64; k++) {
    const u32 i = mpp_qzini_check_arr[k].index;
    // An integer row with a 9-character name adds 2 + (4 + 9 + 1 + 1) + 4 = 21 bytes.
    n += 2 + ini_index_encode_len(i, check_type(k)) + value_len(current_value(env, i, check_type(k)));
  }
  n += 2 + ini_index_encode_len(INI_ELOG_ERR_ARR, INI_TYPE_TEXT) +
       value_len(current_value(env, INI_ELOG_ERR_ARR, INI_TYPE_TEXT));
  return n;
}

QZ_API u32 ini_dpc_encode(qzenv* env, u8* buf) {
  // 64 rows of the check table plus INI_ELOG_ERR_ARR, which is sent last. This count, the loop
  // bound below and ini_dpc_encode_len must change together.
  put_u16(buf, 65);
  u8* p = buf + 2;
  for (u32 k = 0; k <= 64; k++) {
    const u32 i = k < 64 ? mpp_qzini_check_arr[k].index : INI_ELOG_ERR_ARR;
    const u8 type = k < 64 ? check_type(k) : static_cast<u8>(INI_TYPE_TEXT);
    u8* start = p;
    // Leaves room for the item length, which is known only after the value is written.
    p += 2;
    p += ini_index_encode(i, type, p);
    p = put_value(p, current_value(env, i, type));
    // The length includes its own two bytes and must fit in 16 bits.
    put_u16(start, static_cast<u16>(p - start));
  }
  return static_cast<u32>(p - buf);
}

// Forces settings that depend on others. It runs after the received items are applied, so it
// overrides what the message carried and sees the new COMPATIBLE_MODE.
QZ_API void ini_dpc_adjust_related_param_value(qzenv*) {
  ini_set_value(INI_DDL_AUTO_COMMIT, 1);
  if (ini_cur_int(INI_COMPATIBLE_MODE) == 1) {
    ini_set_value(INI_DROP_CASCADE_VIEW, 1);
    ini_set_value(INI_ENABLE_DIST_VIEW_UPDATE, 1);
    ini_set_value(INI_VIEW_PULLUP_FLAG, 0);
    ini_set_value(INI_SLCT_ERR_PROCESS_FLAG, 0);
    // Clears one bit and keeps the rest: 21 becomes 5.
    ini_set_value(INI_SUBQ_CVT_SPL_FLAG, ini_cur_int(INI_SUBQ_CVT_SPL_FLAG) & ~16);
    ini_set_value(INI_ENABLE_RQ_TO_INV, 0);
    ini_set_value(INI_COUNT_64BIT, 0);
    ini_set_value(INI_NUMBER_MODE, 0);
  } else if (ini_cur_int(INI_COMPATIBLE_MODE) == 3 && ini_cur_int(INI_MS_PARSE_PERMIT) == 0) {
    ini_set_value(INI_MS_PARSE_PERMIT, 2);
  }
  if ((ini_cur_int(INI_STHD_FLAG) & 2) != 0) ini_set_value(INI_STHD_GRP_NUM, ini_cur_int(INI_WORKER_THREADS));
}

namespace {

// Walks the framing of a count-and-items body: every item length at least
// 2 and inside `len`.  The bytes the body takes, or 0 when it is broken.
size_t walk_items(const u8* body, size_t len, u32 count_width, u32* count) {
  qz_rd r = qz_rd_make(body, len);
  u32 n = 0;
  if (count_width == 2) {
    u16 c = 0;
    if (!qz_rd_u16(&r, &c)) return 0;
    n = c;
  } else if (!qz_rd_u32(&r, &n)) {
    return 0;
  }
  for (u32 k = 0; k < n; k++) {
    u16 item_len = 0;
    // An item's length counts its own two bytes, so it is read through a copy and the real reader
    // then skips the whole item from its start.
    qz_rd peek = r;
    // A length below 2 would make the later item_len - 2 wrap around, and a length of 0 would
    // never advance.
    if (!qz_rd_u16(&peek, &item_len) || item_len < 2 || !qz_rd_skip(&r, item_len)) return 0;
  }
  *count = n;
  // Bytes behind the last item are allowed and not counted. A valid body takes at least the width
  // of its count, which keeps 0 free to mean broken.
  return len - qz_rd_left(&r);
}

// Applies one cluster-check item to the current record (halts on a value
// it cannot apply).
void apply_current(qzenv* env, const item& it, const char* caller_halt) {
  // The cast relies on the caller having dropped items with row -1.
  const u32 i = static_cast<u32>(it.row);
  item_value v{};
  if (it.type == NO_TAG || !read_value(it, &v)) {
    elog_st_report_cn(EVENT_SET_MISMATCH_TYPE, 0, 1, it.name);
    halt(caller_halt);
  }
  if (it.type == INI_TYPE_INT) {
    // The range check comes before the store, so a refused value halts without reaching the
    // record.
    if (ini_check_value(i, v.ival) != 1) {
      elog_st_report_cn(EVENT_SET_OUT_OF_RANGE, 0, 2, it.name, v.ival);
      halt(caller_halt);
    }
    ini_set_value(i, v.ival);
  } else if (it.type == INI_TYPE_DOUBLE) {
    if (ini_check_value(i, v.dval) != 1) {
      elog_st_report_cn(EVENT_SET_OUT_OF_RANGE, 0, 2, it.name, static_cast<i32>(v.dval));
      halt(caller_halt);
    }
    ini_set_double_value_low(i, 1, v.dval);
  } else {
    // A non-zero result from the init leaves the stored text as it was, without halting.
    if (i == INI_ELOG_ERR_ARR && ini_elog_err_arr_init(env, v.text) != 0) return;
    // The NUL needs a byte too, so a width of 10 takes at most 9 characters. Rows marked as long
    // text skip this limit.
    if (std::strlen(v.text) >= ini_para_width_arr[i] && !ini_is_long_text(i)) return;  // bounded by the slot
    // Both early returns lie before this call, so it stays paired with ini_leave.
    ini_enter();
    ini_set_str_value(i, v.text);
    ini_leave();
  }
}

void check_current(qzenv* env, const item& it) {
  const u32 i = static_cast<u32>(it.row);
  item_value v{};
  if (it.type == NO_TAG || !read_value(it, &v)) {
    elog_st_report_cn(EVENT_CHECK_MISMATCH_TYPE, 0, 1, it.name);
    halt("enet_check_mp_ini check fail!");
  }
  if (it.type == INI_TYPE_INT) {
    const i32 mine = ini_get_value(env, nullptr, i);
    // INI_DPC_2PC also matches when the sender's value equals the low three bits of the local one:
    // a local 13 accepts 13 or 5.
    if (mine == v.ival || (i == INI_DPC_2PC && v.ival == (mine & 7))) return;
    elog_st_report_cn(EVENT_CHECK_MISMATCH, 0, 3, it.name, v.ival, mine);
    halt("ini_single_decode_and_check check fail!");
  }
  bool same;
  if (it.type == INI_TYPE_DOUBLE) {
    // Exact comparison works because a double travels as its raw 8 bytes, without rounding.
    same = ini_get_double_value(env, i) == v.dval;
  } else {
    const char* mine = ini_get_str_value(env, i);
    same = std::strcmp(mine == nullptr ? "" : mine, v.text) == 0;
  }
  if (!same) {
    // The two values are reported as zeros here; only the integer branch above passes real ones.
    elog_st_report_cn(EVENT_CHECK_MISMATCH, 0, 3, it.name, 0, 0);
    halt("enet_check_mp_ini check fail!");
  }
}

}  // namespace

i32 ini_dpc_decode_low(qzenv* env, const u8* body, size_t len, bool check) {
  u32 count = 0;
  // The whole framing is walked before the first item is applied, so a broken body leaves the
  // record unchanged.
  const size_t total = walk_items(body, len, 2, &count);
  if (total == 0) {
    qzerr_stk_push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, check ? "ini_dpc_decode_and_check" : "ini_dpc_decode",
                   QZERR_TYPE_QZ);
    return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  }
  const char* caller = check ? "ini_single_decode_and_check" : "ini_single_decode";
  // From here the lengths are read without bounds, which relies on the walk above having accepted
  // every item.
  const u8* p = body + 2;
  for (u32 k = 0; k < count; k++) {
    u16 item_len = 0;
    std::memcpy(&item_len, p, 2);
    item it{};
    // Items that do not parse or whose name is unknown are passed over, in check mode too, and the
    // loop goes on with the next one.
    if (parse_item(env, p + 2, item_len - 2u, true, caller, &it) && it.row >= 0) {
      if (check)
        check_current(env, it);
      else
        apply_current(env, it, "ini_single_decode set fail!");
    }
    p += item_len;
  }
  if (!check) ini_dpc_adjust_related_param_value(env);
  return static_cast<i32>(total);
}

namespace {

// The length a count-and-items body claims: the exported decoders trust
// their caller's buffer to hold it.
size_t claimed_len(const u8* body) {
  // Adds up the item lengths without a bound, so the caller's buffer must really hold the items it
  // announces.
  u16 count = 0;
  std::memcpy(&count, body, 2);
  size_t len = 2;
  for (u32 k = 0; k < count; k++) {
    u16 item_len = 0;
    std::memcpy(&item_len, body + len, 2);
    if (item_len < 2) return len + 2;  // the bounded walk refuses it
    len += item_len;
  }
  return len;
}

}  // namespace

QZ_API u32 ini_dpc_decode(qzenv* env, const u8* body) {
  const i32 rc = ini_dpc_decode_low(env, body, claimed_len(body), false);
  // An accepted body takes at least 2 bytes, so 0 tells the caller of a failure.
  return rc < 0 ? 0 : static_cast<u32>(rc);
}

QZ_API u32 ini_dpc_decode_and_check(qzenv* env, const u8* body) {
  const i32 rc = ini_dpc_decode_low(env, body, claimed_len(body), true);
  return rc < 0 ? 0 : static_cast<u32>(rc);
}

// ---- session parameter message --------------------------------------------------------

QZ_API i32* ini_esess_arr_init(qzenv* env, rt_memobj* obj, u32* count) {
  *count = 0;
  // Sized for the worst case in which each row is a session row. The array comes from the caller's
  // memory object, and on failure the count stays 0.
  auto* arr = static_cast<i32*>(obj->alloc(env, obj->ctx, ROW_LIMIT * sizeof(i32), __FILE__, __LINE__));
  if (arr == nullptr) return nullptr;
  u32 n = 0;
  for (u32 i = 0; i < ROW_LIMIT; i++)
    if (ini_is_sess_para(i) == 1) arr[n++] = static_cast<i32>(i);
  *count = n;
  return arr;
}

namespace {

item_value sess_value(qzenv* env, ini_info* block, u32 index) {
  const u8 type = row_type(index);
  // Without a session block the current record supplies the values.
  if (block == nullptr) return current_value(env, index, type);
  item_value v{type, 0, 0.0, ""};
  if (type == INI_TYPE_INT) v.ival = ini_get_sess_value(block, index);
  if (type == INI_TYPE_DOUBLE) v.dval = ini_get_sess_value_double(block, index);
  if (type == INI_TYPE_TEXT) {
    const char* t = ini_get_sess_value_string(block, index);
    v.text = t == nullptr ? "" : t;
  }
  return v;
}

// Reads both sides with the same type and compares texts by content, not by pointer.
bool differs(qzenv* env, ini_info* block, u32 index) {
  const item_value s = sess_value(env, block, index);
  const item_value c = current_value(env, index, s.type);
  if (s.type == INI_TYPE_INT) return s.ival != c.ival;
  if (s.type == INI_TYPE_DOUBLE) return s.dval != c.dval;
  return std::strcmp(s.text, c.text) != 0;
}

}  // namespace

QZ_API u32 ini_esess_alloc_msg_encode_len(qzenv* env, ini_info* block, const i32* rows, u32 count, i32 full) {
  // The fixed header: total length, form and item count, 4 bytes each.
  u32 n = 12;
  for (u32 k = 0; k < count; k++) {
    const u32 i = static_cast<u32>(rows[k]);
    if (full != 0) {
      n += 2 + ini_index_encode_len(i, row_type(i)) + value_len(sess_value(env, block, i));
    } else if (block != nullptr && differs(env, block, i)) {
      // A difference item carries the bare index without name or tag, so both sides must number
      // the row alike. An integer takes 2 + 4 + 4 = 10 bytes.
      n += 2 + 4 + value_len(sess_value(env, block, i));
    }
  }
  return n;
}

QZ_API i32 ini_esess_alloc_msg_encode(qzenv* env, u8* buf, u32* pos, ini_info* block, const i32* rows, u32 count,
                                      i32 full) {
  u8* start = buf + *pos;
  // The header is skipped now and filled at the end, when the total and item count are known.
  u8* p = start + 12;
  u32 items = 0;
  for (u32 k = 0; k < count; k++) {
    const u32 i = static_cast<u32>(rows[k]);
    // Must select the same rows as the length function, or the buffer size would not match.
    if (full == 0 && (block == nullptr || !differs(env, block, i))) continue;
    u8* item_start = p;
    p += 2;
    if (full != 0) {
      p += ini_index_encode(i, row_type(i), p);
    } else {
      put_u32(p, i);
      p += 4;
    }
    p = put_value(p, sess_value(env, block, i));
    put_u16(item_start, static_cast<u16>(p - item_start));
    items++;
  }
  // The total includes the header: two integer differences give 12 + 2 * 10 = 32.
  put_u32(start, static_cast<u32>(p - start));
  const i32 form = full != 0 ? 1 : 0;
  std::memcpy(start + 4, &form, 4);
  put_u32(start + 8, items);
  *pos += static_cast<u32>(p - start);
  return 0;
}

QZ_API void ini_esess_alloc_msg_decode_reinit(qzenv*, ini_info* block) {
  // The session region: from the first session slot to the end of the
  // catalogue's slots (the derived values behind them stay the block's).
  const size_t from = qzini_alter_array_1[INI_SORT_BUF_SIZE].offset;
  const size_t to = offsetof(ini_info, temp_dbs);
  // Source and target share the ini_info layout, so the same offsets address the same slots in
  // both.
  std::memcpy(reinterpret_cast<u8*>(block) + from, reinterpret_cast<const u8*>(&default_ini_info) + from, to - from);
}

namespace {

void apply_sess(qzenv* env, ini_info* block, const item& it) {
  const u32 i = static_cast<u32>(it.row);
  item_value v{};
  if (it.type == NO_TAG || !read_value(it, &v)) return;  // a session skips what it cannot take
  if (it.type == INI_TYPE_INT) {
    if (ini_check_value(i, v.ival) == 1) ini_set_sess_value(env, block, i, v.ival);
  } else if (it.type == INI_TYPE_DOUBLE) {
    if (ini_check_value(i, v.dval) == 1) ini_set_sess_value_double(env, block, i, v.dval);
  } else {
    if (i == INI_ELOG_ERR_ARR && ini_elog_err_arr_init(env, v.text) != 0) return;
    // A fixed limit on session texts, applied whatever the row's own width.
    if (std::strlen(v.text) > 128) return;
    ini_set_sess_value_string(block, i, v.text);
  }
}

}  // namespace

i32 ini_esess_alloc_msg_decode_low(qzenv* env, const u8* buf, size_t len, u32* pos, ini_info* block,
                                   i32 accept_diff) {
  static const char* const func = "ini_esess_alloc_msg_decode";
  // Rows the message leaves out end up at their defaults. As this precedes the header checks, a
  // refused message leaves the block at its defaults too.
  if (block != nullptr) ini_esess_alloc_msg_decode_reinit(env, block);
  qz_rd r = qz_rd_make(buf, len);
  u32 total = 0;
  i32 form = 0;
  // The skip comes first and proves that *pos lies within len, so len - *pos cannot wrap.
  if (!qz_rd_skip(&r, *pos) || !qz_rd_u32(&r, &total) || !qz_rd_i32(&r, &form) || total < 12 ||
      total > len - *pos) {
    qzerr_stk_push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, func, QZERR_TYPE_QZ);
    return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  }
  const u8* msg = buf + *pos;
  const u32 msg_len = total;
  *pos += total;  // the position moves past the message in every case
  // Form 0 is the difference form, taken only when the caller allows it. The position has already
  // moved, so the caller can go on with the next message.
  if (form == 0 && accept_diff == 0) {
    qzerr_stk_push(env, EC_THE_OLD_VERSION_MESSAGE_IS_MISMATCHED, func, QZERR_TYPE_QZ);
    return EC_THE_OLD_VERSION_MESSAGE_IS_MISMATCHED;
  }
  u32 count = 0;
  // The walk starts at the 4-byte item count at offset 8, so the items themselves begin at offset
  // 12.
  if (walk_items(msg + 8, msg_len - 8, 4, &count) == 0) {
    qzerr_stk_push(env, EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION, func, QZERR_TYPE_QZ);
    return EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
  }
  const u8* p = msg + 12;
  for (u32 k = 0; k < count; k++) {
    u16 item_len = 0;
    std::memcpy(&item_len, p, 2);
    const u8* body = p + 2;
    const size_t body_len = item_len - 2u;
    p += item_len;
    if (form != 0) {
      item it{};
      if (!parse_item(env, body, body_len, true, "ini_esess_alloc_msg_decode", &it) || it.row < 0) continue;
      if (block != nullptr)
        apply_sess(env, block, it);
      else
        apply_current(env, it, "ini_single_decode set fail!");
      continue;
    }
    // Difference form: the receiver's own row, a session row whose value
    // length matches its type.
    if (block == nullptr || body_len < 4) continue;
    u32 index = 0;
    std::memcpy(&index, body, 4);
    // With no name to verify against, the index must at least denote a session row here.
    if (index >= INI_N_PARAS || ini_is_sess_para(index) == 0) continue;
    // The type is the receiver's own, as this form carries no tag.
    item it{static_cast<i32>(index), row_type(index), body + 4, body_len - 4, row(index).name};
    item_value v{};
    if (!read_value(it, &v)) continue;
    if (it.type == INI_TYPE_INT && it.value_len == 4) ini_set_sess_value(env, block, index, v.ival);
    if (it.type == INI_TYPE_DOUBLE && it.value_len == 8) ini_set_sess_value_double(env, block, index, v.dval);
    // Requiring the exact length refuses bytes after the NUL: "abc" must come with 4.
    if (it.type == INI_TYPE_TEXT && std::strlen(v.text) <= 128 && std::strlen(v.text) + 1 == it.value_len)
      ini_set_sess_value_string(block, index, v.text);
  }
  return 0;
}

QZ_API i32 ini_esess_alloc_msg_decode(qzenv* env, const u8* buf, u32* pos, ini_info* block, i32 accept_diff) {
  // The exported form trusts the message's own length.
  u32 total = 0;
  // Needs four readable bytes at *pos, as no buffer length is known here.
  std::memcpy(&total, buf + *pos, 4);
  const i32 rc = ini_esess_alloc_msg_decode_low(env, buf, static_cast<size_t>(*pos) + total, pos, block, accept_diff);
  return rc == EC_THE_OLD_VERSION_MESSAGE_IS_MISMATCHED ? rc : (rc < 0 ? rc : 0);
}

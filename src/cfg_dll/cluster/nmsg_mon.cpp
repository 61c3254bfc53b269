// Monitor, group-monitor and watcher status messages: the two enveloped
// messages of the monitors, the monitor confirmation and standby-check
// result, the watcher's global status and the three status sub-blocks.
#include <cstring>

#include "cfg_dll/cluster/nmsg_wr.h"
#include "qz/errcodes.h"
#include "qz/os.h"
#include "qz/util.h"

namespace {

using nmsg::out;
using nmsg::out_text;
using nmsg::wr;

constexpr i32 BAD = EC_INVALID_MESSAGE_LENGTH;
// For this command nmsg_udp_fill_monitor_msg supplies two values itself: the version number in the
// header and the process id in the body.
constexpr u16 CMD_MON_STARTUP2 = 212;
// Where the body ends with no text and no data: the 64-byte header, 120 bytes of fixed fields and
// the two u32 counts, 64 + 120 + 4 + 4 = 192. The builder measures against it and mon_read refuses
// anything shorter.
constexpr u32 MON_BODY_FIXED = 192;
// The text of a group-monitor message starts here: its u32 length sits at 128, behind the padded
// fixed part, so 128 + 4 = 132.
constexpr u32 GMON_BODY = 132;
constexpr u32 TEXT16_MAX = 0xFFFF;  // what a u16 length counts
constexpr u32 LIST_TEXT_MAX = 128;

// Looks one byte past `max`, so a result of max + 1 means "too long" without scanning the rest of
// the text. A null pointer counts as an empty text.
size_t text_len(const char* t, size_t max) { return t == nullptr ? 0 : strnlen(t, max + 1); }

// A u16-counted text from the reader into `dst` (cap bytes, terminator
// included); fill false only checks.
bool get_counted(qz_rd& r, char* dst, u32 cap, bool fill, u16* len = nullptr) {
  // The length test comes before the view, and `l >= cap` rather than `l > cap` keeps one byte for
  // the terminator: with cap 16 a text of 15 bytes passes and one of 16 is refused. Without a
  // `dst` the cap does not matter, but the text must still lie inside the message. The reader
  // moves past the text in both modes, so a checking pass and a filling pass stay in step.
  u16 l = 0;
  const u8* t = nullptr;
  if (!qz_rd_u16(&r, &l) || (dst != nullptr && l >= cap) || !qz_rd_view(&r, l, &t)) return false;
  if (fill) {
    out_text(dst, t, l);
    out(len, l);
  }
  return true;
}

}  // namespace

// ---- Monitor message ----------------------------------------------------------------

QZ_API u32 nmsg_udp_fill_monitor_msg(u8* msg, const u8* data1, const u8* data2, u16 len1, u16 len2, const u8* block,
                                     u64 v1, u32 v2, u64 v3, u32 value, u32 v4, u16 command, const char* name,
                                     const char* v5, u32 v6, u16 v7, u64 v8, u16 v9, const char* v10, const char* v11,
                                     u32 v12, const u8* v13, u32 env_value) {
  // Both sizes are settled before the first write, so a refused call returns 0 and leaves `msg`
  // untouched. The text length is measured here, while the data length is the caller's v12 and
  // counts as 0 when v13 is null.
  const size_t n = text_len(v11, TEXT16_MAX);
  const u32 m = v13 == nullptr ? 0u : v12;
  // The envelope's offset is 16 bits wide: the body must end below 64 KiB.
  if (n > TEXT16_MAX || static_cast<u64>(MON_BODY_FIXED) + n + m > 0xFFFFu) return 0;
  nmsg_udp_fill_msg_header(msg, command, value, name);
  // The u64 at message offset 82 (64 + 18) normally carries v8. For the startup command the
  // current process id replaces it and the caller's v8 is dropped.
  u64 at82 = v8;
  if (command == CMD_MON_STARTUP2) {
    // Written after the header has been filled, so that this is the last write to the version
    // field.
    wr(msg, NMSG_OFF_VERSION).w32(utl_global_version_to_number());
    at82 = static_cast<u64>(static_cast<u32>(os_prcs_get_cur_id()));
  }
  // The order and widths from here to v3 are a fixed layout of 120 bytes. mon_read loads the same
  // fields by number, so a field added or resized here shifts its offsets, MON_BODY_FIXED and the
  // data offset it reports.
  wr w(msg, NMSG_HEADER_SIZE);
  w.w64(v1);
  w.w32(v4);
  w.w32(v6);
  w.w16(v7);
  w.w64(at82);
  w.fixed(v5, NMSG_NAME_SIZE);
  w.w16(v9);
  w.fixed(v10, 64);
  w.w32(v2);
  w.w64(v3);
  // The text and the data carry u32 counts here, unlike the u16-counted texts of the watcher
  // messages. A zero count is still written, which is why the shortest body is 192 bytes.
  w.w32(static_cast<u32>(n));
  w.raw(v11, static_cast<u32>(n));
  w.w32(m);
  w.raw(v13, m);
  // The length is set to the end of the body first, then the envelope is added from that same
  // position. The envelope's result is what the caller gets.
  nmsg_udp_set_len(msg, w.pos);
  return nmsg_udp_envelope(msg, w.pos, env_value, data1, data2, len1, len2, block);
}

namespace {

// Bundles the output pointers so that both entry points can share mon_read. It is initialised by
// position, and many neighbours have the same type, so swapping two members without changing both
// initialiser lists would compile and deliver values to the wrong outputs.
struct mon_outs {
  char *data1, *data2;
  u16 *len1, *len2;
  u8* block;
  u64* v1;
  u32* v2;
  u64* v3;
  u32 *env_value, *value, *v4;
  u16* command;
  char *name, *v5;
  u32* v6;
  u16* v7;
  u64* v8;
  u16* v9;
  char *v10, *v11;
  u32 *v12, *data_off;
  u8* v13;
};

// Every field is taken as a view first; the outputs are written only once
// the whole message, envelope included, has been found sound.
i32 mon_read(const u8* msg, u32 avail, u32 text_cap, u32 data_cap, const mon_outs& o) {
  // Every bound below is measured against this end, not against `avail` directly.
  const u32 end = nmsg::msg_end(msg, avail);
  if (end < MON_BODY_FIXED) return BAD;
  // end >= 192: the header's fields are there.
  const u16 cmd = nmsg::ld<u16>(msg + NMSG_OFF_CMD), eoff = nmsg::ld<u16>(msg + NMSG_OFF_ENV_OFFSET);
  const u32 val = nmsg::ld<u32>(msg + NMSG_OFF_VALUE), eval = nmsg::ld<u32>(msg + NMSG_OFF_ENV_VALUE);
  // The fixed part lies at known offsets: one bounded view, then plain
  // loads from it.
  qz_rd r = qz_rd_make(msg, end);
  // These pointers refer into `msg` and own nothing. They let the checks finish before a single
  // output is touched.
  const u8* f = nullptr;
  u32 n = 0, m = 0;
  const u8 *t11 = nullptr, *d13 = nullptr;
  // Each count is tested against its cap before the bytes behind it are viewed. The text needs `n
  // < text_cap` because a terminator follows it, while the data has none and may fill data_cap
  // completely. A null v11 or v13 lifts its cap, but not the demand that the bytes lie inside the
  // message.
  if (!qz_rd_skip(&r, NMSG_HEADER_SIZE) || !qz_rd_view(&r, 120, &f) || !qz_rd_u32(&r, &n) ||
      (o.v11 != nullptr && n >= text_cap) || !qz_rd_view(&r, n, &t11) || !qz_rd_u32(&r, &m) ||
      (o.v13 != nullptr && m > data_cap) || !qz_rd_view(&r, m, &d13))
    return BAD;
  // Offsets count from the end of the header and follow the builder's write order: the u64 at 18,
  // for example, comes after 8 + 4 + 4 + 2 bytes. Several of them are not aligned for their type,
  // so they go through the load helper instead of a pointer cast.
  const u64 a1 = nmsg::ld<u64>(f + 0), a8 = nmsg::ld<u64>(f + 18), a3 = nmsg::ld<u64>(f + 112);
  const u32 a4 = nmsg::ld<u32>(f + 8), a6 = nmsg::ld<u32>(f + 12), a2 = nmsg::ld<u32>(f + 108);
  const u16 a7 = nmsg::ld<u16>(f + 16), a9 = nmsg::ld<u16>(f + 42);
  const u8 *nm5 = f + 26, *t10 = f + 44;
  // Offset of the data bytes from the start of the message, so a caller can use them in place
  // without passing v13. With a text of 10 bytes it is 192 + 10 = 202.
  const u32 data_off = MON_BODY_FIXED + n;
  // The envelope where the header puts it.
  qz_rd e = qz_rd_make(msg, end);
  // A second reader starts again at the front of the message because the header's offset decides
  // where the envelope is; it is not assumed to follow the data. Its layout is a counted block and
  // then two counted texts, all with u16 counts.
  u16 bl = 0, l1 = 0, l2 = 0;
  const u8 *blk = nullptr, *i1 = nullptr, *i2 = nullptr;
  // The block size is limited even when the caller wants no block. Both texts obey text_cap, again
  // with room for the terminator, but only where an output was given.
  if (!qz_rd_skip(&e, eoff) || !qz_rd_u16(&e, &bl) || bl > NMSG_BLOCK_SIZE || !qz_rd_view(&e, bl, &blk) ||
      !qz_rd_u16(&e, &l1) || (o.data1 != nullptr && l1 >= text_cap) || !qz_rd_view(&e, l1, &i1) ||
      !qz_rd_u16(&e, &l2) || (o.data2 != nullptr && l2 >= text_cap) || !qz_rd_view(&e, l2, &i2))
    return BAD;
  out_text(o.data1, i1, l1);
  out_text(o.data2, i2, l2);
  out(o.len1, l1);
  out(o.len2, l2);
  // Only `bl` bytes are copied; the rest of the caller's block keeps its old content.
  if (o.block != nullptr && bl != 0) std::memcpy(o.block, blk, bl);
  out(o.v1, a1), out(o.v2, a2), out(o.v3, a3), out(o.env_value, eval), out(o.value, val), out(o.v4, a4);
  out(o.command, cmd);
  out_text(o.name, msg + NMSG_OFF_NAME, NMSG_NAME_SIZE);
  out_text(o.v5, nm5, 16);
  out(o.v6, a6), out(o.v7, a7), out(o.v8, a8), out(o.v9, a9);
  out_text(o.v10, t10, 64);
  out_text(o.v11, t11, n);
  out(o.v12, m);
  out(o.data_off, data_off);
  if (o.v13 != nullptr && m != 0) std::memcpy(o.v13, d13, m);
  return 0;
}

}  // namespace

// text_cap applies separately to data1, data2 and v11, and data_cap to v13. The name outputs have
// no cap parameter: `name` and v5 receive texts of up to 16 bytes and v10 one of up to 64, each
// needing its terminator as well.
QZ_API i32 nmsg_udp_get_monitor_msg_safe(const u8* msg, u32 avail, u32 text_cap, u32 data_cap, char* data1,
                                         char* data2, u16* len1, u16* len2, u8* block, u64* v1, u32* v2, u64* v3,
                                         u32* env_value, u32* value, u32* v4, u16* command, char* name, char* v5,
                                         u32* v6, u16* v7, u64* v8, u16* v9, char* v10, char* v11, u32* v12,
                                         u32* data_off, u8* v13) {
  const mon_outs o{data1, data2, len1, len2, block, v1, v2,  v3, env_value, value, v4,       command, name,
                   v5,    v6,    v7,   v8,   v9,    v10, v11, v12, data_off, v13};
  return mon_read(msg, avail, text_cap, data_cap, o);
}

QZ_API i32 nmsg_udp_get_monitor_msg(const u8* msg, char* data1, char* data2, u16* len1, u16* len2, u8* block,
                                    u64* v1, u32* v2, u64* v3, u32* env_value, u32* value, u32* v4, u16* command,
                                    char* name, char* v5, u32* v6, u16* v7, u64* v8, u16* v9, char* v10, char* v11,
                                    u32* v12, u32* data_off, u8* v13) {
  // Has to come first, since the length is loaded from the header on the way into mon_read.
  if (msg == nullptr) return BAD;
  const mon_outs o{data1, data2, len1, len2, block, v1, v2,  v3, env_value, value, v4,       command, name,
                   v5,    v6,    v7,   v8,   v9,    v10, v11, v12, data_off, v13};
  // With no size from the caller, the message's own length field serves as the available size, so
  // the buffer must really be that long. Each text output needs NMSG_TEXT_ROOM bytes, and so does
  // v13.
  return mon_read(msg, nmsg::ld<u32>(msg + NMSG_OFF_LEN), NMSG_TEXT_ROOM, NMSG_TEXT_ROOM, o);
}

// ---- Group-monitor message -------------------------------------------------------------

QZ_API u32 nmsg_udp_fill_gmon_msg(u8* msg, u16 command, u32 value, u32 v1, u32 v2, u32 v3, const u8* v4,
                                  const char* text, u32 len) {
  // An empty text sends no bytes whatever `len` says. Otherwise `len` is taken as given and the
  // text is not measured.
  const u32 l = text != nullptr && text[0] != '\0' ? len : 0u;
  // The envelope's 16-bit offset sets this limit too: at most 65535 - 132 = 65403 bytes of text.
  if (static_cast<u64>(GMON_BODY) + l > 0xFFFFu) return 0;
  // Clears the header and the whole fixed part up to 128. The fields below fill it only in part,
  // and a null v4 leaves its 16 bytes to these zeros.
  std::memset(msg, 0, 128);
  nmsg_udp_fill_msg_header(msg, command, value, nullptr);
  wr w(msg, NMSG_HEADER_SIZE);
  w.w32(v1);
  w.b(v2 != 0 ? 1 : 0);
  w.b(v3 != 0 ? 1 : 0);
  if (v4 != nullptr) w.raw(v4, 16);
  // The length belongs at 128 in every case. The fields stop at 64 + 4 + 1 + 1 + 16 = 86 with v4
  // and at 70 without it, so the position is set instead of advanced.
  w.pos = 128;
  w.w32(l);
  w.raw(text, l);
  nmsg_udp_set_len(msg, w.pos);
  // This message has no envelope texts or block, but it still gets an envelope, with 0xFFFFFFFF as
  // its value.
  return nmsg_udp_envelope(msg, w.pos, 0xFFFFFFFFu, nullptr, nullptr, 0, 0, nullptr);
}

// Returns where the part it has read ends: 128 when the text is not wanted, otherwise 132 plus the
// text length. Negative values are errors. The envelope is neither read nor counted.
QZ_API i32 nmsg_udp_get_gmon_msg_safe(const u8* msg, u32 avail, u32 text_cap, u32* value, u32* v1, u8* v2, u8* v3,
                                      char* v4, char* text, u32* len) {
  const u32 end = nmsg::msg_end(msg, avail);
  qz_rd r = qz_rd_make(msg, end);
  u32 a1 = 0, l = 0;
  u8 f2 = 0, f3 = 0;
  const u8 *nm = nullptr, *t = nullptr;
  // The text is read only when both outputs are given. With either one missing, the length field
  // at 128 is not touched, so a message that ends at 128 is accepted.
  const bool want = text != nullptr && len != nullptr;
  // The last skip covers the unused bytes from 86 to 128, which places the reader on the text
  // length.
  if (!qz_rd_skip(&r, 64) || !qz_rd_u32(&r, &a1) || !qz_rd_u8(&r, &f2) || !qz_rd_u8(&r, &f3) ||
      !qz_rd_view(&r, 16, &nm) || !qz_rd_skip(&r, 42))
    return BAD;
  if (want && (!qz_rd_u32(&r, &l) || l >= text_cap || !qz_rd_view(&r, l, &t))) return BAD;
  // Done only after the body has passed its checks, so that a refused message does not change
  // `value`.
  if (value != nullptr) (void)nmsg_udp_get_msg_header_safe(msg, end, nullptr, value, nullptr, nullptr, nullptr);
  out(v1, a1);
  // Any nonzero byte is reported as 1, so callers may compare the flags with 1.
  out(v2, static_cast<u8>(f2 != 0));
  out(v3, static_cast<u8>(f3 != 0));
  out_text(v4, nm, 16);
  if (!want) return 128;
  out_text(text, t, l);
  *len = l;
  return static_cast<i32>(GMON_BODY + l);
}

QZ_API i32 nmsg_udp_get_gmon_msg(const u8* msg, u32* value, u32* v1, u8* v2, u8* v3, char* v4, char* text, u32* len) {
  // The next line reads the length out of the message, so null must be turned away before it.
  if (msg == nullptr) return BAD;
  return nmsg_udp_get_gmon_msg_safe(msg, nmsg_udp_get_len(msg), NMSG_TEXT_ROOM, value, v1, v2, v3, v4, text, len);
}

// ---- Confirmation and standby check ----------------------------------------------------

QZ_API u32 nmsg_udp_fill_monitor_confirm_msg(u8* msg, u32 value, u16 command, const char* name, const char* name1,
                                             u32 v2) {
  // The fixed fields end at 64 + 16 + 4 = 84, yet the message is reported as 128 bytes. The reader
  // uses nothing between the two, and its variant without a size assumes 128 bytes are there.
  nmsg_udp_fill_msg_header(msg, command, value, name);
  wr w(msg, NMSG_HEADER_SIZE);
  w.fixed(name1, NMSG_NAME_SIZE);
  w.w32(v2);
  return 128;
}

QZ_API i32 nmsg_udp_get_monitor_confirm_msg_safe(const u8* msg, u32 avail, u32 reserved, u32* value, u16* command,
                                                 char* name, u32* env_value, char* name1, u32* v2) {
  (void)reserved;
  // A null message becomes an empty reader, so the first skip fails and the call ends in BAD
  // before the header is looked at.
  qz_rd r = qz_rd_make(msg, msg == nullptr ? 0 : avail);
  const u8* nm = nullptr;
  u32 x = 0;
  if (!qz_rd_skip(&r, 64) || !qz_rd_view(&r, 16, &nm) || !qz_rd_u32(&r, &x)) return BAD;
  (void)nmsg_udp_get_msg_header_safe(msg, avail, command, value, name, env_value, nullptr);
  out_text(name1, nm, 16);
  out(v2, x);
  return 0;
}

QZ_API i32 nmsg_udp_get_monitor_confirm_msg(const u8* msg, u32 reserved, u32* value, u16* command, char* name,
                                            u32* env_value, char* name1, u32* v2) {
  // Takes the builder's fixed 128 bytes as the available size; the buffer must hold that many.
  return nmsg_udp_get_monitor_confirm_msg_safe(msg, 128, reserved, value, command, name, env_value, name1, v2);
}

// The result is 64 + 16 + 4 + 2 = 86 bytes plus 16 for each name, so three names give 134. There
// is no capacity parameter: the caller must provide a buffer that holds all `n` names.
QZ_API u32 nmsg_udp_fill_monitor_standby_check_msg(u8* msg, u32 value, u16 command, const char* name,
                                                   const char* name1, u32 v2, u16 n, const char* names) {
  nmsg_udp_fill_msg_header(msg, command, value, name);
  wr w(msg, NMSG_HEADER_SIZE);
  w.fixed(name1, NMSG_NAME_SIZE);
  w.w32(v2);
  w.w16(n);
  // The names lie 17 bytes apart in the caller's array, terminator included, but only 16 go into
  // the message. The bytes after a short name are sent as they are, so the array should be
  // zero-padded.
  for (u32 i = 0; i < n; ++i) w.raw(names + size_t{17} * i, 16);
  return w.pos;
}

// ---- Watcher global status ---------------------------------------------------------------

QZ_API u32 nmsg_udp_fill_watch_global_msg(u8* msg, u16 command, u32 value, const char* name, const char* v1,
                                          const u8* v2, u8 v3, u8 v4, u64 v5, u32 v6, u32 v7, u16 v8, u16 v9, u16 v10,
                                          u32 v11, u16 v12, u8 v13, u8 v14, const char* v15, const char* v16,
                                          const char* v17, u32 v18, u32 v19, u32 v20, const char* v21,
                                          const char* v22, u16 v23, u32 v24, u16 k, const char* list) {
  // All six texts are measured before anything is written, so an overlong one returns 0 with `msg`
  // unchanged.
  for (const char* t : {v1, v15, v16, v17, v21, v22})
    if (text_len(t, TEXT16_MAX) > TEXT16_MAX) return 0;
  nmsg_udp_fill_msg_header(msg, command, value, name);
  wr w(msg, NMSG_HEADER_SIZE);
  w.counted16(v1, TEXT16_MAX);
  // The field keeps its 24 bytes when v2 is missing; otherwise everything behind it would move.
  if (v2 != nullptr)
    w.raw(v2, 24);
  else
    w.fixed(nullptr, 24);
  w.b(v3);
  w.b(v4);
  w.w64(v5);
  w.w32(v6);
  w.w32(v7);
  w.w16(v8);
  w.w16(v9);
  w.w16(v10);
  w.w32(v11);
  w.w16(v12);
  w.b(v13);
  w.b(v14);
  w.counted16(v15, TEXT16_MAX);
  w.counted16(v16, TEXT16_MAX);
  w.counted16(v17, TEXT16_MAX);
  w.w32(v18);
  w.w32(v19);
  w.w32(v20);
  w.counted16(v21, TEXT16_MAX);
  w.counted16(v22, TEXT16_MAX);
  w.w16(v23);
  // v24 itself is not sent. The reader must be called with the same choice, or it will miss the
  // list or look for one that is not there.
  if (v24 != 0) {
    w.w16(k);
    // Entries stand 129 bytes apart, 128 characters and a terminator. With a null `list` the k
    // entries are still written, so the count stays true.
    for (u32 i = 0; i < k; ++i) w.counted16(list == nullptr ? nullptr : list + size_t{129} * i, LIST_TEXT_MAX);
  }
  return w.pos;
}

namespace {

// Initialised by position like mon_outs, so the member order must match the initialiser in
// nmsg_udp_get_watch_global_msg_safe.
struct global_outs {
  char* v1;
  u8* v2;
  u8 *v3, *v4;
  u64* v5;
  u32 *v6, *v7;
  u16 *v8, *v9, *v10;
  u32* v11;
  u16* v12;
  u8 *v13, *v14;
  char *v15, *v16, *v17;
  u32 *v18, *v19, *v20;
  char *v21, *v22;
  u16 *v23, *k;
  char* list;
};

// One walk serves for checking and for filling. Texts are copied while the reader moves, so a
// filling walk over a broken message would leave some outputs changed; the caller therefore runs
// it with `fill` false first. The result is the number of bytes consumed, or a negative error.
i32 global_walk(const u8* msg, u32 avail, u32 text_cap, u32 list_cap, u32 v24, const global_outs& o, bool fill) {
  qz_rd r = qz_rd_make(msg, msg == nullptr ? 0 : avail);
  const u8* b2 = nullptr;
  u8 a3 = 0, a4 = 0, a13 = 0, a14 = 0;
  u64 a5 = 0;
  u32 a6 = 0, a7 = 0, a11 = 0, a18 = 0, a19 = 0, a20 = 0;
  u16 a8 = 0, a9 = 0, a10 = 0, a12 = 0, a23 = 0;
  // Must name the fields in exactly the builder's order and widths. The chain stops at the first
  // field that does not fit.
  if (!qz_rd_skip(&r, 64) || !get_counted(r, o.v1, text_cap, fill) || !qz_rd_view(&r, 24, &b2) ||
      !qz_rd_u8(&r, &a3) || !qz_rd_u8(&r, &a4) || !qz_rd_u64(&r, &a5) || !qz_rd_u32(&r, &a6) ||
      !qz_rd_u32(&r, &a7) || !qz_rd_u16(&r, &a8) || !qz_rd_u16(&r, &a9) || !qz_rd_u16(&r, &a10) ||
      !qz_rd_u32(&r, &a11) || !qz_rd_u16(&r, &a12) || !qz_rd_u8(&r, &a13) || !qz_rd_u8(&r, &a14) ||
      !get_counted(r, o.v15, text_cap, fill) || !get_counted(r, o.v16, text_cap, fill) ||
      !get_counted(r, o.v17, text_cap, fill) || !qz_rd_u32(&r, &a18) || !qz_rd_u32(&r, &a19) ||
      !qz_rd_u32(&r, &a20) || !get_counted(r, o.v21, text_cap, fill) || !get_counted(r, o.v22, text_cap, fill) ||
      !qz_rd_u16(&r, &a23))
    return BAD;
  u16 k = 0;
  if (v24 != 0) {
    // The count is held to list_cap even when no `list` was passed.
    if (!qz_rd_u16(&r, &k) || k > list_cap) return BAD;
    for (u32 i = 0; i < k; ++i) {
      u16 l = 0;
      const u8* t = nullptr;
      if (!qz_rd_u16(&r, &l)) return BAD;
      // An entry longer than its 129-byte slot allows gets its own result, -1, which tells it
      // apart from a message that is cut short.
      if (l > LIST_TEXT_MAX) return -1;
      if (!qz_rd_view(&r, l, &t)) return BAD;
      if (fill && o.list != nullptr) out_text(o.list + size_t{129} * i, t, l);
    }
  }
  if (fill) {
    // v2 needs 25 bytes: the 24 from the message and a closing zero.
    if (o.v2 != nullptr) {
      std::memcpy(o.v2, b2, 24);
      o.v2[24] = 0;
    }
    out(o.v3, a3), out(o.v4, a4), out(o.v5, a5), out(o.v6, a6), out(o.v7, a7), out(o.v8, a8), out(o.v9, a9);
    out(o.v10, a10), out(o.v11, a11), out(o.v12, a12), out(o.v13, a13), out(o.v14, a14);
    out(o.v18, a18), out(o.v19, a19), out(o.v20, a20), out(o.v23, a23);
    // Without a list in the message, the caller's `k` keeps its old value.
    if (v24 != 0) out(o.k, k);
  }
  return static_cast<i32>(r.pos - msg);
}

}  // namespace

QZ_API i32 nmsg_udp_get_watch_global_msg_safe(const u8* msg, u32 avail, u32 text_cap, u32 list_cap, char* v1, u8* v2,
                                              u8* v3, u8* v4, u64* v5, u32* v6, u32* v7, u16* v8, u16* v9, u16* v10,
                                              u32* v11, u16* v12, u8* v13, u8* v14, char* v15, char* v16, char* v17,
                                              u32* v18, u32* v19, u32* v20, char* v21, char* v22, u16* v23, u32 v24,
                                              u16* k, char* list) {
  const global_outs o{v1,  v2,  v3,  v4,  v5,  v6,  v7,  v8,  v9,  v10, v11, v12, v13, v14,
                      v15, v16, v17, v18, v19, v20, v21, v22, v23, k,   list};
  const i32 rc = global_walk(msg, avail, text_cap, list_cap, v24, o, false);
  // The second walk reads the lengths from the message again, so the output buffers must not
  // overlap it.
  return rc < 0 ? rc : global_walk(msg, avail, text_cap, list_cap, v24, o, true);
}

QZ_API i32 nmsg_udp_get_watch_global_msg(const u8* msg, char* v1, u8* v2, u8* v3, u8* v4, u64* v5, u32* v6, u32* v7,
                                         u16* v8, u16* v9, u16* v10, u32* v11, u16* v12, u8* v13, u8* v14, char* v15,
                                         char* v16, char* v17, u32* v18, u32* v19, u32* v20, char* v21, char* v22,
                                         u16* v23, u32 v24, u16* k, char* list) {
  constexpr u32 MOST = 64 + 58 + 6 * (2 + TEXT16_MAX) + 2 + 0xFFFFu * (2 + LIST_TEXT_MAX);
  // A cap of 0x10000 admits any length a u16 can hold, and 0xFFFF any list count. Each text buffer
  // must therefore hold 65536 bytes, and `list` 129 bytes for every entry sent.
  return nmsg_udp_get_watch_global_msg_safe(msg, MOST, 0x10000, 0xFFFF, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11,
                                            v12, v13, v14, v15, v16, v17, v18, v19, v20, v21, v22, v23, v24, k, list);
}

// ---- Status sub-blocks ----------------------------------------------------------------------

QZ_API u32 nmsg_udp_fill_primary_global_msg(u8* p, u32 v1, const char* text, u8 v3, u16 v4, u16 v5, u16 v6) {
  // Checked before the first write. The block has no header: it starts at `p` and takes 13 bytes
  // plus the text, which is also what the reader returns.
  if (text_len(text, TEXT16_MAX) > TEXT16_MAX) return 0;
  wr w(p);
  w.w32(v1);
  w.counted16(text, TEXT16_MAX);
  w.b(v3);
  w.w16(v4);
  w.w16(v5);
  w.w16(v6);
  return w.pos;
}

QZ_API i32 nmsg_udp_get_primary_global_msg_safe(const u8* p, u32 avail, u32 text_cap, u32* v1, char* text, u8* v3,
                                                u16* v4, u16* v5, u16* v6) {
  // The first round only checks, the second repeats the same reads and writes the outputs. Both
  // start with a fresh reader at `p`, and a failure can only leave the loop before anything has
  // been stored.
  for (bool fill : {false, true}) {
    qz_rd r = qz_rd_make(p, p == nullptr ? 0 : avail);
    u32 a1 = 0;
    u8 a3 = 0;
    u16 a4 = 0, a5 = 0, a6 = 0;
    if (!qz_rd_u32(&r, &a1) || !get_counted(r, text, text_cap, fill) || !qz_rd_u8(&r, &a3) || !qz_rd_u16(&r, &a4) ||
        !qz_rd_u16(&r, &a5) || !qz_rd_u16(&r, &a6))
      return BAD;
    if (fill) {
      out(v1, a1), out(v3, a3), out(v4, a4), out(v5, a5), out(v6, a6);
      return static_cast<i32>(r.pos - p);
    }
  }
  return BAD;
}

QZ_API i32 nmsg_udp_get_primary_global_msg(const u8* p, u32* v1, char* text, u8* v3, u16* v4, u16* v5, u16* v6) {
  // 13 is the size without the text: 4 + 2 for the first value and the text count, then 1 + 2 + 2
  // + 2. The longest text a u16 can count comes on top.
  return nmsg_udp_get_primary_global_msg_safe(p, 13 + TEXT16_MAX, 0x10000, v1, text, v3, v4, v5, v6);
}

QZ_API u32 nmsg_udp_fill_watch_ep_msg(u8* p, const char* v1, u8 v2, u8 v3, u8 v4, u32 v5, u8 v6, u8 v7, u8 v8, u64 v9,
                                      u64 v10, u64 v11, u64 v12, u32 v13, u32 v14, u32 v15, const char* v16) {
  // Both texts are measured up front, because v16 is written last and a failure there would leave
  // a half-built block.
  if (text_len(v1, TEXT16_MAX) > TEXT16_MAX || text_len(v16, TEXT16_MAX) > TEXT16_MAX) return 0;
  wr w(p);
  w.counted16(v1, TEXT16_MAX);
  w.b(v2);
  w.b(v3);
  w.b(v4);
  w.w32(v5);
  w.b(v6);
  w.b(v7);
  w.b(v8);
  for (u64 v : {v9, v10, v11, v12}) w.w64(v);
  for (u32 v : {v13, v14, v15}) w.w32(v);
  w.counted16(v16, TEXT16_MAX);
  return w.pos;
}

QZ_API i32 nmsg_udp_get_watch_ep_msg_safe(const u8* p, u32 avail, u32 text_cap, char* v1, u8* v2, u8* v3, u8* v4,
                                          u32* v5, u8* v6, u8* v7, u8* v8, u64* v9, u64* v10, u64* v11, u64* v12,
                                          u32* v13, u32* v14, u32* v15, char* v16) {
  // Checks in the first round and stores in the second, since get_counted copies v1 long before
  // v16 at the end has been examined.
  for (bool fill : {false, true}) {
    qz_rd r = qz_rd_make(p, p == nullptr ? 0 : avail);
    u8 b[6] = {};
    u32 a5 = 0;
    u64 q[4] = {};
    u32 d[3] = {};
    // The six bytes come in two groups of three with a u32 between them: b[0] to b[2] before a5,
    // b[3] to b[5] after it.
    bool ok = get_counted(r, v1, text_cap, fill) && qz_rd_u8(&r, &b[0]) && qz_rd_u8(&r, &b[1]) &&
              qz_rd_u8(&r, &b[2]) && qz_rd_u32(&r, &a5) && qz_rd_u8(&r, &b[3]) && qz_rd_u8(&r, &b[4]) &&
              qz_rd_u8(&r, &b[5]);
    // Once `ok` is false the short circuit stops further reads, so the loops need no exit of their
    // own.
    for (u64& x : q) ok = ok && qz_rd_u64(&r, &x);
    for (u32& x : d) ok = ok && qz_rd_u32(&r, &x);
    if (!ok || !get_counted(r, v16, text_cap, fill)) return BAD;
    if (fill) {
      out(v2, b[0]), out(v3, b[1]), out(v4, b[2]), out(v5, a5), out(v6, b[3]), out(v7, b[4]), out(v8, b[5]);
      out(v9, q[0]), out(v10, q[1]), out(v11, q[2]), out(v12, q[3]);
      out(v13, d[0]), out(v14, d[1]), out(v15, d[2]);
      return static_cast<i32>(r.pos - p);
    }
  }
  return BAD;
}

QZ_API i32 nmsg_udp_get_watch_ep_msg(const u8* p, char* v1, u8* v2, u8* v3, u8* v4, u32* v5, u8* v6, u8* v7, u8* v8,
                                     u64* v9, u64* v10, u64* v11, u64* v12, u32* v13, u32* v14, u32* v15, char* v16) {
  // Without texts the block takes 58 bytes: two u16 counts, six single bytes, a u32, four u64 and
  // three u32, or 4 + 6 + 4 + 32 + 12.
  return nmsg_udp_get_watch_ep_msg_safe(p, 58 + 2 * TEXT16_MAX, 0x10000, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11,
                                        v12, v13, v14, v15, v16);
}

QZ_API u32 nmsg_udp_fill_primary_ep_msg(u8* p, const char* v1, u8 v2, u8 v3, u8 v4, u8 v5, u64 v6, u64 v7, u64 v8,
                                        u64 v9) {
  // The only way this builder fails. A null v1 passes as an empty text and gives the smallest
  // block, 38 bytes.
  if (text_len(v1, TEXT16_MAX) > TEXT16_MAX) return 0;
  wr w(p);
  w.counted16(v1, TEXT16_MAX);
  for (u8 v : {v2, v3, v4, v5}) w.b(v);
  for (u64 v : {v6, v7, v8, v9}) w.w64(v);
  return w.pos;
}

QZ_API i32 nmsg_udp_get_primary_ep_msg_safe(const u8* p, u32 avail, u32 text_cap, char* v1, u8* v2, u8* v3, u8* v4,
                                            u8* v5, u64* v6, u64* v7, u64* v8, u64* v9) {
  // The same check-then-store pair of rounds as in the other sub-blocks; v1 is copied before the
  // numbers behind it are known to be there.
  for (bool fill : {false, true}) {
    qz_rd r = qz_rd_make(p, p == nullptr ? 0 : avail);
    u8 b[4] = {};
    u64 q[4] = {};
    bool ok = get_counted(r, v1, text_cap, fill);
    for (u8& x : b) ok = ok && qz_rd_u8(&r, &x);
    for (u64& x : q) ok = ok && qz_rd_u64(&r, &x);
    if (!ok) return BAD;
    if (fill) {
      out(v2, b[0]), out(v3, b[1]), out(v4, b[2]), out(v5, b[3]);
      out(v6, q[0]), out(v7, q[1]), out(v8, q[2]), out(v9, q[3]);
      return static_cast<i32>(r.pos - p);
    }
  }
  return BAD;
}

QZ_API i32 nmsg_udp_get_primary_ep_msg(const u8* p, char* v1, u8* v2, u8* v3, u8* v4, u8* v5, u64* v6, u64* v7,
                                       u64* v8, u64* v9) {
  // 38 is 2 for the text count, 4 single bytes and 4 values of 8 bytes. The v1 buffer must hold
  // 65536 bytes, as the cap excludes no length.
  return nmsg_udp_get_primary_ep_msg_safe(p, 38 + TEXT16_MAX, 0x10000, v1, v2, v3, v4, v5, v6, v7, v8, v9);
}

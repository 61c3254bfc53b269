// The watcher's short command messages: SQL execution, state, clearing,
// login check, shutdown, recovery and parallel sending, archive settings,
// the last log buffer and the suspension check.  Each is a whole message
// whose total length the builder stores; the readers are bounded by it
// (and by the bytes available in their _safe form).
#include <cstring>

#include "cfg_dll/cluster/nmsg_wr.h"
#include "qz/errcodes.h"

namespace {

using nmsg::out;
using nmsg::out_text;
using nmsg::wr;

constexpr i32 BAD = EC_INVALID_MESSAGE_LENGTH;
// A limit of the SQL reader; the builder takes up to TEXT16_MAX.
constexpr u32 SQL_MAX = 512;
constexpr u32 NAME_MAX = NMSG_NAME_SIZE;
constexpr u32 TEXT16_MAX = 0xFFFF;

// Comes last in a builder: writing starts at NMSG_HEADER_SIZE, so w.pos after the final field is
// the total length, header included.
u32 finish(u8* msg, const wr& w) {
  nmsg_udp_set_len(msg, w.pos);
  return w.pos;
}

// The body of a received message: the header's total length, at most the
// bytes available.
qz_rd body(const u8* msg, u32 avail) {
  // Callers must have passed has_header first: the result of the skip is dropped, so a message
  // shorter than its header would not be noticed here.
  qz_rd r = qz_rd_make(msg, nmsg::msg_end(msg, avail));
  (void)qz_rd_skip(&r, NMSG_HEADER_SIZE);
  return r;
}

bool has_header(const u8* msg, u32 avail) { return nmsg::msg_end(msg, avail) >= NMSG_HEADER_SIZE; }

// The plain forms get no byte count from the caller, so the message's stated length takes its
// place. A null message counts as 0 bytes, which has_header refuses.
u32 plain_avail(const u8* msg) { return msg == nullptr ? 0 : nmsg_udp_get_len(msg); }

// A u32 and a u16-counted text (SQL, recovery and parallel sending).  Past
// `max` the u32 and the length are returned with -6006, as the senders
// expect; a text passing the message writes nothing.
i32 get_u32_text(const u8* msg, u32 avail, u32 max, u32* v, char* text, u16* len, bool give_len) {
  if (!has_header(msg, avail)) return BAD;
  qz_rd r = body(msg, avail);
  u32 x = 0;
  u16 l = 0;
  const u8* t = nullptr;
  if (!qz_rd_u32(&r, &x) || !qz_rd_u16(&r, &l)) return BAD;
  // Tested before the text is viewed, so a length of 600 against a max of 512 hands back 600 even
  // when the message is cut short; text keeps its old content.
  if (l > max) {
    out(v, x);
    if (give_len) out(len, l);
    return BAD;
  }
  if (!qz_rd_view(&r, l, &t)) return BAD;
  out(v, x);
  if (give_len) out(len, l);
  out_text(text, t, l);
  return 0;
}

}  // namespace

// ---- SQL ----------------------------------------------------------------------------------

QZ_API u32 nmsg_udp_fill_sql_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1, const char* sql) {
  // Measuring up to one past the limit separates 65535 from anything longer, which is refused
  // while msg is still untouched. The u32 goes to offset 64, the length to 68 and the text to 70.
  const size_t l = sql == nullptr ? 0 : strnlen(sql, TEXT16_MAX + 1);
  if (l > TEXT16_MAX) return 0;
  nmsg_udp_fill_msg_header(msg, command, value, name);
  wr w(msg, NMSG_HEADER_SIZE);
  w.w32(v1);
  w.counted16(sql, TEXT16_MAX);
  return finish(msg, w);
}

QZ_API i32 nmsg_udp_get_dw_sql_msg_safe(const u8* msg, u32 avail, u32* v1, char* sql, u16* len) {
  return get_u32_text(msg, avail, SQL_MAX, v1, sql, len, true);
}

QZ_API i32 nmsg_udp_get_dw_sql_msg(const u8* msg, u32* v1, char* sql, u16* len) {
  return nmsg_udp_get_dw_sql_msg_safe(msg, plain_avail(msg), v1, sql, len);
}

// ---- Fixed-size commands ----------------------------------------------------------------------

QZ_API u32 nmsg_udp_fill_set_dw_stat_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1, u32 v2, u32 v3) {
  // The header goes in before the body, and finish must follow the last value. Three u32 values
  // give 64 + 12 = 76 bytes.
  nmsg_udp_fill_msg_header(msg, command, value, name);
  wr w(msg, NMSG_HEADER_SIZE);
  w.w32(v1);
  w.w32(v2);
  w.w32(v3);
  return finish(msg, w);
}

namespace {

// n u32 values behind the header, all or none.
i32 get_u32s(const u8* msg, u32 avail, u32* const* outs, u32 n) {
  if (!has_header(msg, avail)) return BAD;
  qz_rd r = body(msg, avail);
  // The size of this array limits n to 3; a message with more values needs it enlarged.
  u32 v[3] = {};
  for (u32 i = 0; i < n; ++i)
    if (!qz_rd_u32(&r, &v[i])) return BAD;
  // Outputs are set only once all reads have succeeded: a 72-byte message asked for three values
  // returns BAD with the three outputs unchanged. Bytes past the last value are ignored.
  for (u32 i = 0; i < n; ++i) out(outs[i], v[i]);
  return 0;
}

}  // namespace

QZ_API i32 nmsg_udp_get_dw_stat_msg_safe(const u8* msg, u32 avail, u32* v1, u32* v2, u32* v3) {
  u32* const o[] = {v1, v2, v3};
  return get_u32s(msg, avail, o, 3);
}

QZ_API i32 nmsg_udp_get_dw_stat_msg(const u8* msg, u32* v1, u32* v2, u32* v3) {
  return nmsg_udp_get_dw_stat_msg_safe(msg, plain_avail(msg), v1, v2, v3);
}

QZ_API u32 nmsg_udp_fill_rarch_send_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1, u64 v2) {
  nmsg_udp_fill_msg_header(msg, command, value, name);
  wr w(msg, NMSG_HEADER_SIZE);
  w.w32(v1);
  w.w64(v2);
  return finish(msg, w);
}

QZ_API u32 nmsg_udp_fill_clear_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1, u32 v2) {
  nmsg_udp_fill_msg_header(msg, command, value, name);
  wr w(msg, NMSG_HEADER_SIZE);
  w.w32(v1);
  w.w32(v2);
  return finish(msg, w);
}

QZ_API i32 nmsg_udp_get_clear_msg_safe(const u8* msg, u32 avail, u32* v1, u32* v2) {
  u32* const o[] = {v1, v2};
  return get_u32s(msg, avail, o, 2);
}

QZ_API i32 nmsg_udp_get_clear_msg(const u8* msg, u32* v1, u32* v2) {
  return nmsg_udp_get_clear_msg_safe(msg, plain_avail(msg), v1, v2);
}

QZ_API u32 nmsg_udp_fill_chk_login_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1) {
  nmsg_udp_fill_msg_header(msg, command, value, name);
  wr w(msg, NMSG_HEADER_SIZE);
  w.w32(v1);
  return finish(msg, w);
}

QZ_API u32 nmsg_udp_fill_inst_shutdown_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1) {
  // The body is the login check's single u32, which nmsg_udp_fill_hfs_data_send_msg uses too, so
  // the command has to tell these messages apart. A change to that body changes all three
  // builders.
  return nmsg_udp_fill_chk_login_msg(msg, command, value, name, v1);
}

QZ_API u32 nmsg_udp_fill_hfs_data_send_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1) {
  return nmsg_udp_fill_chk_login_msg(msg, command, value, name, v1);
}

QZ_API i32 nmsg_udp_get_chk_login_msg_safe(const u8* msg, u32 avail, u32* v1) {
  u32* const o[] = {v1};
  return get_u32s(msg, avail, o, 1);
}

QZ_API i32 nmsg_udp_get_chk_login_msg(const u8* msg, u32* v1) {
  return nmsg_udp_get_chk_login_msg_safe(msg, plain_avail(msg), v1);
}

QZ_API i32 nmsg_udp_get_inst_shutdown_msg(const u8* msg, u32* v1) { return nmsg_udp_get_chk_login_msg(msg, v1); }

QZ_API i32 nmsg_udp_get_inst_shutdown_msg_safe(const u8* msg, u32 avail, u32* v1) {
  return nmsg_udp_get_chk_login_msg_safe(msg, avail, v1);
}

// ---- Recovery and parallel archive sending -----------------------------------------------------

QZ_API u32 nmsg_udp_fill_recovery_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1,
                                      const char* rec_name) {
  // The body is that of the SQL message, so a name of up to 65535 bytes can be built here, while
  // the recovery readers accept at most NAME_MAX.
  return nmsg_udp_fill_sql_msg(msg, command, value, name, v1, rec_name);
}

QZ_API u32 nmsg_udp_fill_arch_send_pll_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1,
                                           const char* rec_name) {
  return nmsg_udp_fill_sql_msg(msg, command, value, name, v1, rec_name);
}

QZ_API i32 nmsg_udp_get_recovery_msg_safe(const u8* msg, u32 avail, u32* v1, char* rec_name) {
  // A name over NAME_MAX still fills v1 before BAD is returned; its length is not reported, as
  // this form has no output for it.
  return get_u32_text(msg, avail, NAME_MAX, v1, rec_name, nullptr, false);
}

QZ_API i32 nmsg_udp_get_recovery_msg(const u8* msg, u32* v1, char* rec_name) {
  return nmsg_udp_get_recovery_msg_safe(msg, plain_avail(msg), v1, rec_name);
}

QZ_API i32 nmsg_udp_get_arch_send_pll_msg(const u8* msg, u32* v1, char* rec_name) {
  return nmsg_udp_get_recovery_msg(msg, v1, rec_name);
}

QZ_API i32 nmsg_udp_get_arch_send_pll_msg_safe(const u8* msg, u32 avail, u32* v1, char* rec_name) {
  return nmsg_udp_get_recovery_msg_safe(msg, avail, v1, rec_name);
}

// ---- Archive-setting change ------------------------------------------------------------------

QZ_API u32 nmsg_udp_fill_chg_march_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1, u8 v2, u32 v3,
                                       u16 n, const char* names) {
  nmsg_udp_fill_msg_header(msg, command, value, name);
  wr w(msg, NMSG_HEADER_SIZE);
  w.w32(v1);
  w.b(v2);
  w.w32(v3);
  w.w16(n);
  // Names come from 17-byte slots but are sent as a 2-byte length and their own bytes. After 11
  // fixed bytes, names of 5 and 8 give 64 + 11 + 7 + 10 = 92.
  for (u32 i = 0; i < n; ++i) w.counted16(names + size_t{17} * i, NAME_MAX);
  return finish(msg, w);
}

namespace {

// The names of the archive-setting change.  The checking pass stops at a
// name above 16 (its -6006 comes on the filling pass, the names before it
// filled) and fails only where the message ends early.
i32 march_walk(const u8* msg, u32 avail, u32 cap, u32* v1, u8* v2, u32* v3, u16* n, char* names, bool fill) {
  if (!has_header(msg, avail)) return BAD;
  qz_rd r = body(msg, avail);
  u32 a1 = 0, a3 = 0;
  u8 a2 = 0;
  u16 c = 0;
  // A count above cap fails here on the checking pass, before any output, so names needs no more
  // than 17 * cap bytes.
  if (!qz_rd_u32(&r, &a1) || !qz_rd_u8(&r, &a2) || !qz_rd_u32(&r, &a3) || !qz_rd_u16(&r, &c) || c > cap) return BAD;
  if (fill) out(v1, a1), out(v2, a2), out(v3, a3), out(n, c);
  for (u32 i = 0; i < c; ++i) {
    u16 l = 0;
    const u8* t = nullptr;
    if (!qz_rd_u16(&r, &l)) return BAD;
    // With name lengths 4, 20 and 6 the checking pass ends here with 0; the filling pass then sets
    // the four values and the first name, and returns BAD at the second. The third is not looked
    // at in either pass.
    if (l > NAME_MAX) return fill ? BAD : 0;
    if (!qz_rd_view(&r, l, &t)) return BAD;
    if (fill && names != nullptr) out_text(names + size_t{17} * i, t, l);
  }
  return 0;
}

}  // namespace

QZ_API i32 nmsg_udp_get_chg_march_msg_safe(const u8* msg, u32 avail, u32 cap, u32* v1, u8* v2, u32* v3, u16* n,
                                           char* names) {
  const i32 rc = march_walk(msg, avail, cap, v1, v2, v3, n, names, false);
  // Zero from the checking pass is not yet success, since it may have stopped at an oversized
  // name; the answer is the filling pass's result. A message that ends before such a name fails in
  // the first pass, with no output written.
  return rc < 0 ? rc : march_walk(msg, avail, cap, v1, v2, v3, n, names, true);
}

QZ_API i32 nmsg_udp_get_chg_march_msg(const u8* msg, u32* v1, u8* v2, u32* v3, u16* n, char* names) {
  return nmsg_udp_get_chg_march_msg_safe(msg, plain_avail(msg), 0xFFFF, v1, v2, v3, n, names);
}

// ---- Last log buffer -------------------------------------------------------------------------

QZ_API u32 nmsg_udp_mdw_fill_last_log_buf_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1, u16 v2,
                                              const char* log_name, u16 n, const u8* bytes5, const u64* first6,
                                              const u64* second7) {
  nmsg_udp_fill_msg_header(msg, command, value, name);
  wr w(msg, NMSG_HEADER_SIZE);
  w.w32(v1);
  w.w16(v2);
  w.counted16(log_name, NAME_MAX);
  w.w16(n);
  // The three arrays are interleaved, one entry being 1 + 8 + 8 = 17 bytes. A log name of 8 and n
  // = 2 give 64 + 4 + 2 + 2 + 8 + 2 + 34 = 116.
  for (u32 i = 0; i < n; ++i) {
    w.b(bytes5[i]);
    w.w64(first6[i]);
    w.w64(second7[i]);
  }
  return finish(msg, w);
}

QZ_API i32 nmsg_udp_mdw_get_last_log_buf_msg_safe(const u8* msg, u32 avail, u32 cap, u32* v1, u16* v2,
                                                  char* log_name, u16* n, u8* bytes5, u64* first6, u64* second7) {
  if (!has_header(msg, avail)) return BAD;
  qz_rd r = body(msg, avail);
  u32 a1 = 0;
  u16 a2 = 0, k = 0, c = 0;
  const u8 *nm = nullptr, *ents = nullptr;
  if (!qz_rd_u32(&r, &a1) || !qz_rd_u16(&r, &a2) || !qz_rd_u16(&r, &k)) return BAD;
  // An oversized name still yields v1 and v2; log_name, n and the arrays stay as they were. The
  // test precedes the view, so it also answers for a message cut inside the name.
  if (k > NAME_MAX) {
    out(v1, a1), out(v2, a2);
    return BAD;
  }
  // One view covers all entries, so nothing after this line can fail and the outputs may be
  // written.
  if (!qz_rd_view(&r, k, &nm) || !qz_rd_u16(&r, &c) || c > cap || !qz_rd_view(&r, size_t{17} * c, &ents)) return BAD;
  out(v1, a1), out(v2, a2);
  out_text(log_name, nm, k);
  out(n, c);
  qz_rd e = qz_rd_make(ents, size_t{17} * c);
  for (u32 i = 0; i < c; ++i) {
    u8 b = 0;
    u64 x = 0, y = 0;
    (void)qz_rd_u8(&e, &b);
    (void)qz_rd_u64(&e, &x);
    (void)qz_rd_u64(&e, &y);
    // A null array is skipped, yet its bytes have been read, which keeps the reader at the start
    // of the next 17-byte entry.
    if (bytes5 != nullptr) bytes5[i] = b;
    if (first6 != nullptr) first6[i] = x;
    if (second7 != nullptr) second7[i] = y;
  }
  return 0;
}

QZ_API i32 nmsg_udp_mdw_get_last_log_buf_msg(const u8* msg, u32* v1, u16* v2, char* log_name, u16* n, u8* bytes5,
                                             u64* first6, u64* second7) {
  return nmsg_udp_mdw_get_last_log_buf_msg_safe(msg, plain_avail(msg), 0xFFFF, v1, v2, log_name, n, bytes5, first6,
                                                second7);
}

// ---- Suspension check ------------------------------------------------------------------------

QZ_API u32 nmsg_udp_fill_check_suspend_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1,
                                           const char* inst_name, u32 v3, u16 n, const u64* first5,
                                           const u64* second6) {
  const size_t k = inst_name == nullptr ? 0 : strnlen(inst_name, TEXT16_MAX + 1);
  if (k > TEXT16_MAX) return 0;
  nmsg_udp_fill_msg_header(msg, command, value, name);
  wr w(msg, NMSG_HEADER_SIZE);
  w.w32(v1);
  // The fields after the name move with its length: with a 5-byte name v3 is at 75.
  w.counted16(inst_name, TEXT16_MAX);
  w.w32(v3);
  w.w16(n);
  for (u32 i = 0; i < n; ++i) {
    w.w64(first5[i]);
    w.w64(second6[i]);
  }
  return finish(msg, w);
}

QZ_API i32 nmsg_udp_parse_check_suspend_msg_safe(const u8* msg, u32 avail, u32 cap, u32* v1, char* inst_name, u32* v3,
                                                 u16* n, u64* first5, u64* second6, i32* status) {
  // The outcome is reported twice: status holds 0 or BAD, the return value a position in the
  // message or BAD.
  if (!has_header(msg, avail)) {
    out(status, BAD);
    return BAD;
  }
  qz_rd r = body(msg, avail);
  u32 a1 = 0, a3 = 0;
  u16 k = 0, c = 0;
  const u8 *nm = nullptr, *pairs = nullptr;
  if (!qz_rd_u32(&r, &a1) || !qz_rd_u16(&r, &k)) {
    out(status, BAD);
    return BAD;
  }
  // The 70 is 64 + 4 + 2, where the name starts. As it is positive, the caller has to look at
  // status to see the failure; v1 is the only other output filled.
  if (k > NAME_MAX) {  // the senders' answer: status -6006, position 70
    out(v1, a1);
    out(status, BAD);
    return 70;
  }
  // The name has to be passed before v3 and the count can be found, and the pairs are viewed as
  // one piece, so the loop below cannot run short.
  if (!qz_rd_view(&r, k, &nm) || !qz_rd_u32(&r, &a3) || !qz_rd_u16(&r, &c) || c > cap ||
      !qz_rd_view(&r, size_t{16} * c, &pairs)) {
    out(status, BAD);
    return BAD;
  }
  out(v1, a1);
  out_text(inst_name, nm, k);
  out(v3, a3);
  out(n, c);
  qz_rd q = qz_rd_make(pairs, size_t{16} * c);
  for (u32 i = 0; i < c; ++i) {
    u64 x = 0, y = 0;
    (void)qz_rd_u64(&q, &x);
    (void)qz_rd_u64(&q, &y);
    if (first5 != nullptr) first5[i] = x;
    if (second6 != nullptr) second6[i] = y;
  }
  out(status, 0);
  // This is the position just past the last pair, 64 + 4 + 2 + k + 4 + 2 + 16 * c; k = 5 and c = 2
  // give 113.
  return static_cast<i32>(76u + k + 16u * c);
}

QZ_API i32 nmsg_udp_parse_check_suspend_msg(const u8* msg, u32* v1, char* inst_name, u32* v3, u16* n, u64* first5,
                                            u64* second6, i32* status) {
  return nmsg_udp_parse_check_suspend_msg_safe(msg, plain_avail(msg), 0xFFFF, v1, inst_name, v3, n, first5, second6,
                                               status);
}

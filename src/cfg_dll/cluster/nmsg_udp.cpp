// The watcher's UDP message frame: header, envelope, the check byte's
// scramble and the command names.
#include <cstring>

#include "os/qz_rd.h"
#include "qz/errcodes.h"
#include "qz/nmsg.h"

namespace {

// Frames the messages: a cleared and filled header in front, an envelope with an optional block
// and two data pieces behind the body. Sealing stores the final length, sums the plain bytes from
// 5 on into the check byte and then XORs those same bytes with it. The receiver calls an
// unenvelope function once to undo the XOR and compare the sum, and only then reads header and
// body fields. A separate table turns command codes into names.
void put16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
void put32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
u32 get32(const u8* p) {
  // Each byte is widened to u32 before its shift; as a plain int, a top byte of 128 or more would
  // be shifted into the sign bit.
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

// The check byte: the sum of bytes 5..L-1 mod 256 (a byte accumulator
// wraps exactly so, and lets the loop run on whole vectors).
u8 sum_from_5(const u8* msg, u32 length) {
  u8 s = 0;
  for (u32 i = 5; i < length; ++i) s = static_cast<u8>(s + msg[i]);
  return s;
}

// XOR with the same key undoes itself. Plain bytes 200 and 100 sum to 300, so the key is 44 and
// they become 228 and 72; unscrambling restores them and their sum is 44 again. Bytes 0 to 4 are
// left as they are.
void scramble(u8* msg, u32 length, u8 key) {
  for (u32 i = 5; i < length; ++i) msg[i] = static_cast<u8>(msg[i] ^ key);
}

// Unscrambles bytes 5..L-1 and returns the sum of the plain bytes, in one
// pass the compiler runs on whole vectors.
u8 unscramble_sum(u8* msg, u32 length, u8 key) {
  u8 s = 0;
  for (u32 i = 5; i < length; ++i) {
    const u8 plain = static_cast<u8>(msg[i] ^ key);
    msg[i] = plain;
    s = static_cast<u8>(s + plain);
  }
  return s;
}

struct cmd_name {
  u16 code;
  const char* name;
};

// The codes have gaps, such as 2 and 7, so the table is searched by code and must not be indexed
// by it.
const cmd_name K_CMDS[] = {
    {0, "DW_DEF"}, {1, "DW_SQL_EXEC"}, {3, "DW_SWITCHOVER"}, {4, "DW_MON_CLEAR"}, {5, "DW_TAKEOVER"},
    {6, "DW_OPEN_SINGLE"}, {8, "DW_OPEN_FORCE"}, {9, "DW_INST_STARTUP"}, {10, "DW_INST_SHUTDOWN"},
    {11, "DW_SHUTDOWN_SINGLE"}, {12, "DW_STARTUP_SINGLE"}, {13, "DW_LOGIN_CHECK"}, {14, "DW_CLEAR"},
    {40, "DW_LOC_LAST_LOG_BUF"}, {41, "DW_CHK_OPEN_FORCE"}, {45, "DW_INST_INFO"}, {46, "DWM_RES_CONFIRM"},
    {47, "DW2_SVR_BROADCAST"}, {48, "DW2_SVR_INFO"}, {49, "DWM_CRASH_RECV_RES_CONFIRM"},
    {73, "DW_CHG_MPPCTL_UPDATE_STAT"}, {100, "MDW_CHG_MARCH"}, {102, "MDW_MPPCTL_UPDATE"},
    {103, "MDW_LAST_LOG_BUF"}, {104, "MDW_RECOVER"}, {105, "MDW_CHECK"}, {200, "DW2_TCP_STARTUP"},
    {201, "DW2_MON_STARTUP"}, {202, "DW2_STATUS_SWITCH"}, {203, "DW2_SET_PARA"}, {204, "DW2_MON_SETMID"},
    {205, "DW2_SET_RECOVER_TIME"}, {206, "DW2_SET_ARCH_INVALID"}, {207, "DW2_CHANGE_ARCH_STATUS"},
    {208, "DW2_DETACH_INST"}, {209, "DW2_ATTACH_INST"}, {210, "DW2_ARCH_SEND_PLL"}, {211, "DW2_TCP_STARTUP2"},
    {212, "DW2_MON_STARTUP2"}, {213, "DW2_KILL_INSTANCE"}, {214, "DW2_FO_ARCH_INVALID"},
    {215, "DW2_SEND_INFO_CLEAR"}, {216, "DW2_RAPPLY_STAT_CLEAR"}, {217, "DW2_SET_DW_STAT"},
    {218, "DW2_MON_HEART_BEAT"}, {219, "CSS_MON_HEART_BEAT"}, {220, "SET_CSS_AUTO_FLAG"},
    {224, "DW2_CHG_MON_EXEC_STATUS"}, {225, "DW2_CHECK_SUSPEND"}, {241, "DW2_RECOVERY"},
    {242, "DWM_STDBY_CHECK_RES"},
};

}  // namespace

QZ_API u32 nmsg_udp_fill_msg_header(u8* msg, u16 command, u32 value, const char* name) {
  // Clearing first pads a short name with zeros and resets the envelope fields. It is also why
  // callers set the length after this call.
  std::memset(msg, 0, NMSG_HEADER_SIZE);
  put16(msg + NMSG_OFF_CMD, command);
  put32(msg + NMSG_OFF_VALUE, value);
  if (name != nullptr) std::memcpy(msg + NMSG_OFF_NAME, name, strnlen(name, NMSG_NAME_SIZE));
  return NMSG_HEADER_SIZE;
}

// Every output may be null; name needs NMSG_NAME_SIZE + 1 bytes. Nothing is written when the
// header does not fit in avail.
QZ_API i32 nmsg_udp_get_msg_header_safe(const u8* msg, u32 avail, u16* command, u32* value, char* name,
                                        u32* env_value, u16* env_offset) {
  qz_rd r = qz_rd_make(msg, avail);
  const u8* h = nullptr;
  if (msg == nullptr || !qz_rd_view(&r, NMSG_HEADER_SIZE, &h)) return EC_INVALID_MESSAGE_LENGTH;
  qz_rd f = qz_rd_make(h + NMSG_OFF_CMD, NMSG_HEADER_SIZE - NMSG_OFF_CMD);
  u16 cmd = 0, eoff = 0;
  u32 val = 0, eval = 0;
  const u8* nm = nullptr;
  // The fields are read back to back from the command on, so their order must match the offsets
  // the fillers use. The results go unchecked because the view above already covers the full
  // header.
  qz_rd_u16(&f, &cmd);
  qz_rd_u32(&f, &val);
  qz_rd_view(&f, NMSG_NAME_SIZE, &nm);
  qz_rd_u32(&f, &eval);
  qz_rd_u16(&f, &eoff);
  if (command != nullptr) *command = cmd;
  if (value != nullptr) *value = val;
  if (name != nullptr) {
    std::memcpy(name, nm, NMSG_NAME_SIZE);
    name[NMSG_NAME_SIZE] = '\0';
  }
  if (env_value != nullptr) *env_value = eval;
  if (env_offset != nullptr) *env_offset = eoff;
  return 0;
}

QZ_API void nmsg_udp_get_msg_header(const u8* msg, u16* command, u32* value, char* name, u32* env_value,
                                    u16* env_offset) {
  // The result is dropped, so a null msg leaves the outputs untouched without any sign to the
  // caller.
  nmsg_udp_get_msg_header_safe(msg, NMSG_HEADER_SIZE, command, value, name, env_value, env_offset);
}

QZ_API void nmsg_udp_set_len(u8* msg, u32 length) { put32(msg + NMSG_OFF_LEN, length); }
QZ_API u32 nmsg_udp_get_len(const u8* msg) { return get32(msg + NMSG_OFF_LEN); }

// Appends the envelope at offset, seals the message and returns its new total length, which the
// buffer must be able to hold. Without a block and with only 3 bytes of data1 at offset 70, the
// pieces end at 72, 77 and 79. The offset is stored in 16 bits, so it has to stay below 65536.
QZ_API u32 nmsg_udp_envelope(u8* msg, u32 offset, u32 env_value, const u8* data1, const u8* data2, u16 len1,
                             u16 len2, const u8* block) {
  put16(msg + NMSG_OFF_ENV_OFFSET, static_cast<u16>(offset));
  put32(msg + NMSG_OFF_ENV_VALUE, env_value);
  u32 pos = offset;
  if (block != nullptr) {
    put16(msg + pos, NMSG_BLOCK_SIZE);
    std::memcpy(msg + pos + 2, block, NMSG_BLOCK_SIZE);
    pos += 2 + NMSG_BLOCK_SIZE;
  } else {
    put16(msg + pos, 0);
    pos += 2;
  }
  const u8* data[2] = {data1, data2};
  // A null piece is sent with length 0 whatever length was passed, so the receiver still finds
  // both length fields.
  const u16 lens[2] = {data1 != nullptr ? len1 : static_cast<u16>(0), data2 != nullptr ? len2 : static_cast<u16>(0)};
  for (int i = 0; i < 2; ++i) {
    put16(msg + pos, lens[i]);
    pos += 2;
    if (lens[i] != 0) std::memcpy(msg + pos, data[i], lens[i]);
    pos += lens[i];
  }
  // From here the order is fixed: the sum needs the final length and the plain bytes, so
  // scrambling comes last. A field changed afterwards would no longer match the check byte.
  put32(msg + NMSG_OFF_LEN, pos);
  const u8 key = sum_from_5(msg, pos);
  msg[NMSG_OFF_CHECK] = key;
  scramble(msg, pos, key);
  return pos;
}

namespace {

i32 unenvelope(u8* msg, u32 avail, u32 length) {
  if (msg == nullptr || length < NMSG_HEADER_SIZE || length > avail) return EC_INVALID_MESSAGE_LENGTH;
  const u8 key = msg[NMSG_OFF_CHECK];
  // Works in place and changes the buffer even when the sum differs and -1 is returned. A second
  // call would XOR the bytes again, so call it once per received message.
  return unscramble_sum(msg, length, key) == key ? 0 : -1;
}

}  // namespace

QZ_API i32 nmsg_udp_unenvelope_safe(u8* msg, u32 avail, u32 length) { return unenvelope(msg, avail, length); }

// Passes length as its own limit, so the caller must ensure the buffer holds that many bytes.
QZ_API i32 nmsg_udp_unenvelope(u8* msg, u32 length) { return unenvelope(msg, length, length); }

QZ_API const char* nmsg_udp_get_cmd_str(u16 code) {
  for (const cmd_name& c : K_CMDS)
    if (c.code == code) return c.name;
  // An unlisted code gets this text and not null, so the result can be printed directly. The
  // strings are static and must not be freed.
  return "UNKNOWN";
}

/*
 * qz/nmsg.h - the watcher's UDP messages: the 64-byte header every
 * datagram starts with, the envelope that monitor and group-monitor
 * messages append behind their body with its check byte, and the names of
 * the command codes.
 *
 * A codec only: builders write into buffers the caller sizes, readers copy
 * fields out.  Integers are little-endian and unaligned.  The scramble of
 * an enveloped message uses no secret (peers read it as it is): it catches
 * accidental damage only, and a host takes datagrams only from its
 * configured peers, since they carry commands such as DW_SQL_EXEC and
 * DW2_KILL_INSTANCE.  Every function is reentrant and keeps no state.
 *
 * Readers of received bytes have a twin ending in _safe that also takes
 * the bytes available; anything that would read beyond them is -6006 and
 * nothing is written before the input is checked.
 */
#ifndef QZ_NMSG_H
#define QZ_NMSG_H

#include "qz/base.h"

QZ_BEGIN_DECLS

#define NMSG_HEADER_SIZE 64u
#define NMSG_NAME_SIZE 16u
#define NMSG_BLOCK_SIZE 64u
/* Header offsets. */
#define NMSG_OFF_LEN 0u
#define NMSG_OFF_CHECK 4u
#define NMSG_OFF_CMD 5u
#define NMSG_OFF_VALUE 7u
#define NMSG_OFF_NAME 11u
#define NMSG_OFF_ENV_VALUE 27u
#define NMSG_OFF_ENV_OFFSET 31u
#define NMSG_OFF_VERSION 33u

/* Clears bytes 0..63, stores the command at 5, the value at 7 and at most
 * 16 bytes of name at 11 (zero-padded; NULL: none); returns 64.  msg holds
 * 64 bytes. */
QZ_API u32 nmsg_udp_fill_msg_header(u8* msg, u16 command, u32 value, const char* name);
/* Copies the command, value, name (17 bytes, terminated after 16),
 * envelope value and envelope offset out of a 64-byte header (any output
 * may be NULL). */
QZ_API void nmsg_udp_get_msg_header(const u8* msg, u16* command, u32* value, char* name, u32* env_value,
                                    u16* env_offset);
/* The same from `avail` received bytes: 0, or -6006 (nothing written) when
 * fewer than 64. */
QZ_API i32 nmsg_udp_get_msg_header_safe(const u8* msg, u32 avail, u16* command, u32* value, char* name,
                                        u32* env_value, u16* env_offset);
QZ_API void nmsg_udp_set_len(u8* msg, u32 length);
QZ_API u32 nmsg_udp_get_len(const u8* msg);
/* Appends at `offset` the envelope (u16 64 and the block, or u16 0; u16
 * length and first data, or u16 0; the same for the second), fills the
 * header's envelope fields, stores the total length, scrambles bytes
 * 5..L-1 with the key (their sum mod 256, stored at 4) and returns L.  A
 * length given without data counts as 0.  msg holds offset + 6 + 64 +
 * both lengths bytes. */
QZ_API u32 nmsg_udp_envelope(u8* msg, u32 offset, u32 env_value, const u8* data1, const u8* data2, u16 len1,
                             u16 len2, const u8* block);
/* Unscrambles a received enveloped message of `length` bytes in place:
 * 0 when the check byte matches the sum of bytes 5..L-1, else -1 (the
 * bytes stay unscrambled); -6006 (nothing changed) for a length below 64. */
QZ_API i32 nmsg_udp_unenvelope(u8* msg, u32 length);
/* The same with the bytes available: -6006 when length exceeds them. */
QZ_API i32 nmsg_udp_unenvelope_safe(u8* msg, u32 avail, u32 length);
/* The constant name of a command code; "UNKNOWN" for a code without one. */
QZ_API const char* nmsg_udp_get_cmd_str(u16 code);

QZ_END_DECLS

#endif /* QZ_NMSG_H */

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

/* ---- Server information and broadcast messages ------------------------------------ */

/* Old 161-byte server information: after the header outputs the u64 at 64,
 * 72, 80, 88, the u64 at 117, the u64 at 96, the u8 at 104, 105, 106, the
 * u32 at 107, the u8 at 111, the u32 at 112, the u8 at 116, the name at 125
 * (17 bytes), the u32 at 141 and the name at 145 (17 bytes).  Returns 161;
 * the _safe twin -6006 (nothing written) below 161 bytes. */
QZ_API i32 nmsg_udp_get_svr_info(const u8* msg, u16* command, u32* value, char* name, u64* v64, u64* v72, u64* v80,
                                 u64* v88, u64* v117, u64* v96, u8* b104, u8* b105, u8* b106, u32* w107, u8* b111,
                                 u32* w112, u8* b116, char* name125, u32* w141, char* name145);
QZ_API i32 nmsg_udp_get_svr_info_safe(const u8* msg, u32 avail, u16* command, u32* value, char* name, u64* v64,
                                      u64* v72, u64* v80, u64* v88, u64* v117, u64* v96, u8* b104, u8* b105,
                                      u8* b106, u32* w107, u8* b111, u32* w112, u8* b116, char* name125,
                                      u32* w141, char* name145);
/* Current server information (DW2_SVR_INFO), always 512 bytes: u64 #1 at
 * 64, #3 at 72, #5 at 80, zero at 88, u8 #6 at 104, #7 at 105, #8 at 111,
 * zero at 117, u32 #9 at 161, u8 #10..#12 at 165..167, u64 #2 at 168, #4
 * at 176, u32 #13 at 184, text #14 (at most 64 bytes, zero-padded) at 188,
 * u8 #15 at 252, zeros to 511.  msg holds 512 bytes.  Returns 512. */
QZ_API u32 nmsg_udp_fill_svr_info_new(u8* msg, u16 command, u32 value, const char* name, u64 v1, u64 v2, u64 v3,
                                      u64 v4, u64 v5, u8 v6, u8 v7, u8 v8, u32 v9, u8 v10, u8 v11, u8 v12, u32 v13,
                                      const char* text14, u8 v15);
/* Its reader: the text into 65 bytes, #15 widened; returns 512 (the _safe
 * twin -6006 below 512 bytes). */
QZ_API i32 nmsg_udp_get_svr_info_new(const u8* msg, u16* command, u32* value, char* name, u64* v1, u64* v2, u64* v3,
                                     u64* v4, u64* v5, u8* v6, u8* v7, u8* v8, u32* v9, u8* v10, u8* v11, u8* v12,
                                     u32* v13, char* text14, u32* v15);
QZ_API i32 nmsg_udp_get_svr_info_new_safe(const u8* msg, u32 avail, u16* command, u32* value, char* name, u64* v1,
                                          u64* v2, u64* v3, u64* v4, u64* v5, u8* v6, u8* v7, u8* v8, u32* v9,
                                          u8* v10, u8* v11, u8* v12, u32* v13, char* text14, u32* v15);
/* Short server broadcast (value before command): u32 at 64, u16 at 68;
 * returns 70. */
QZ_API u32 nmsg_upd_fill_svr_bro_msg(u8* msg, u32 value, u16 command, const char* name, u32 v1, u16 v2);
/* Extended server broadcast (value before command): u32 #1 at 64, u16 #2,
 * #3 at 68, 70, u32 #4 at 72, u16 #5..#7 at 76..80, u32 #8 at 82, u16
 * #9..#11 at 86..90, u16 N at 92, N u32 values, u16 M, M entries (u8 low
 * byte of e15[i], u64 e16[i], u32 e17[i], u64 e18[i], the 24 bytes at
 * e19[i], the 64 bytes at e20[i], u16 text length L and the L bytes of
 * e21[i] (NULL: none)), M u16 values of v22, u32 #23, u16 #24.  Stores and
 * returns the length, 102 + 4N + 113M + the text lengths; 0 (nothing
 * written) when a text is longer than 128 bytes, which no receiver
 * takes.  msg holds that many bytes. */
QZ_API u32 nmsg_upd_fill_svr2_bro_msg(u8* msg, u32 value, u16 command, const char* name, u32 v1, u16 v2, u16 v3,
                                      u32 v4, u16 v5, u16 v6, u16 v7, u32 v8, u16 v9, u16 v10, u16 v11, u16 n,
                                      const u32* list13, u16 m, const u32* e15, const u64* e16, const u32* e17,
                                      const u64* e18, const u8* const* e19, const u8* const* e20,
                                      const char* const* e21, const u16* v22, u32 v23, u16 v24);
/* Its reader (value before command).  The body ends at the header's
 * envelope offset E: below 83 only #1..#7 are read and #8 = 65535, #9..#11
 * = 0xFFFF; the list ending at E gives M = 0; the entries ending at E give
 * every v22 value 0; the v22 values ending at E give #23 = 255; #24 is 0
 * when #23 ends at E.  Parts not reached stay unset.  Per entry e15 gets
 * the byte widened, e19 25 bytes (24 and a terminator), e20 65 bytes, e21
 * 129 bytes (the text terminated), all as flat arrays of M slots; list13
 * holds N values.  Returns 0, or -6006 with nothing written for a text
 * above 128 bytes or a field crossing E or the total length.  The _safe
 * twin bounds by `avail` and refuses N above n_cap and M above m_cap; the
 * plain form allows 65535 of each. */
QZ_API i32 nmsg_upd_get_svr2_bro_msg(const u8* msg, u32* value, u16* command, char* name, u32* v1, u16* v2, u16* v3,
                                     u32* v4, u16* v5, u16* v6, u16* v7, u32* v8, u16* v9, u16* v10, u16* v11,
                                     u16* n, u32* list13, u16* m, u32* e15, u64* e16, u32* e17, u64* e18, u8* e19,
                                     u8* e20, char* e21, u16* v22, u32* v23, u16* v24);
QZ_API i32 nmsg_upd_get_svr2_bro_msg_safe(const u8* msg, u32 avail, u32 n_cap, u32 m_cap, u32* value, u16* command,
                                          char* name, u32* v1, u16* v2, u16* v3, u32* v4, u16* v5, u16* v6, u16* v7,
                                          u32* v8, u16* v9, u16* v10, u16* v11, u16* n, u32* list13, u16* m,
                                          u32* e15, u64* e16, u32* e17, u64* e18, u8* e19, u8* e20, char* e21,
                                          u16* v22, u32* v23, u16* v24);
/* Public key: u16 K (name cut to 16) at 64, the name at 66, the 64-byte
 * block at 66 + K; returns 130 + K. */
QZ_API u32 nmsg_udp_fill_pub_key_info(u8* msg, u16 command, u32 value, const char* name, const char* key_name,
                                      const u8* block);
/* Its reader: the name (17 bytes) and block (64 bytes); returns 66 + K, or
 * -6006 (nothing written) for K above 16 or a message that passes its
 * total length (the _safe twin: `avail`). */
QZ_API i32 nmsg_udp_get_pub_key_info(const u8* msg, char* key_name, u8* block);
QZ_API i32 nmsg_udp_get_pub_key_info_safe(const u8* msg, u32 avail, char* key_name, u8* block);
/* MPP control information: u32 data length D at 64, u16 at 68; the caller
 * writes the data at 70.  Stores and returns 70 + D. */
QZ_API u32 nmsg_udp_fill_mpp_ctl_info(u8* msg, u16 command, u32 value, const char* name, u32 data_len, u16 v2);
/* Its reader: 0, or -6006 below 70 bytes or when 70 + D passes the total
 * length (the _safe twin: `avail`). */
QZ_API i32 nmsg_udp_get_mpp_ctl_info_len(const u8* msg, u32* data_len, u16* v2);
QZ_API i32 nmsg_udp_get_mpp_ctl_info_len_safe(const u8* msg, u32 avail, u32* data_len, u16* v2);
/* MPP control update (MDW_MPPCTL_UPDATE): u32 at 64, u32 D at 68, D bytes
 * at 72; returns 72 + D. */
QZ_API u32 nmsg_udp_fill_mppctl_update_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1, u32 data_len,
                                           const u8* data);
/* Its reader: the u32, D and the data offset 72 (copies nothing); 0, or
 * -6006 when 72 + D passes the total length (the _safe twin: `avail`). */
QZ_API i32 nmsg_udp_get_mppctl_update_msg(const u8* msg, u32* v1, u32* data_len, u32* data_off);
QZ_API i32 nmsg_udp_get_mppctl_update_msg_safe(const u8* msg, u32 avail, u32* v1, u32* data_len, u32* data_off);

/* ---- Detached instances, shared-storage cluster, archive array, log ----------------- */

/* Detach block: u16 count N, then (N neither 0 nor 255) the first 16 bytes
 * of each of N 17-byte name slots.  Its length: 2 for N = 255, else 2 + 16N. */
QZ_API u32 nmsg_udp_detach_info_len_calc(u16 n);
/* Writes the block at p (names: N slots of 17 bytes); returns its length. */
QZ_API u32 nmsg_udp_fill_detach_info(u8* p, u16 n, const char* names);
/* Its reader: N, and each name terminated in a 17-byte slot of names;
 * returns the position behind the block, or -6006 (nothing written) past
 * `avail` or for more than `cap` names (the plain form: 65535). */
QZ_API i32 nmsg_udp_get_detach_info(const u8* p, u16* n, char* names);
QZ_API i32 nmsg_udp_get_detach_info_safe(const u8* p, u32 avail, u32 cap, u16* n, char* names);
/* Shared-storage cluster block: u8 v1, v2, v3, u8 L1, L1 bytes, u8 L2, L2
 * bytes, u8 v8; 6 + L1 + L2 bytes.  The length calculator gives 37 for any
 * content, so the builder refuses L1 + L2 above 31 (returns 0, nothing
 * written) and otherwise returns the length. */
QZ_API u32 nmsg_udp_qzx_info_len_calc(void);
QZ_API u32 nmsg_udp_fill_qzx_info(u8* p, u8 v1, u8 v2, u8 v3, u8 l1, const u8* d1, u8 l2, const u8* d2, u8 v8);
/* Its reader: the data items copied without terminators; returns 6 + L1 +
 * L2, or -6006 (nothing written) past `avail` (the plain form: 37). */
QZ_API i32 nmsg_udp_get_qzx_info(const u8* p, u8* v1, u8* v2, u8* v3, u8* l1, u8* d1, u8* l2, u8* d2, u8* v8);
QZ_API i32 nmsg_udp_get_qzx_info_safe(const u8* p, u32 avail, u8* v1, u8* v2, u8* v3, u8* l1, u8* d1, u8* l2,
                                      u8* d2, u8* v8);
/* Primary shared-storage cluster block: u8 v1, v2, v3, u8 L, L bytes;
 * returns 4 + L. */
QZ_API u32 nmsg_udp_fill_primary_qzx_info(u8* p, u8 v1, u8 v2, u8 v3, u8 l, const u8* d);
/* Its reader: returns 4 + L, or -6006 (nothing written) past `avail` (the
 * plain form: 259). */
QZ_API i32 nmsg_udp_get_primary_qzx_info(const u8* p, u8* v1, u8* v2, u8* v3, u8* l, u8* d);
QZ_API i32 nmsg_udp_get_primary_qzx_info_safe(const u8* p, u32 avail, u8* v1, u8* v2, u8* v3, u8* l, u8* d);
/* Archive array message (reader only): u8 count N (at most 8) at 64, then N
 * entries of u8 name length K (at most 16), one byte for `a` and one for
 * `b` when they are given, K name bytes.  Gives the command, N, each name
 * terminated in a 17-byte slot of names and a[i], b[i]; returns 0, or
 * -6006 (nothing written) for N above 8, K above 16 or an entry passing
 * the total length (its low 16 bits; the _safe twin also `avail`). */
QZ_API i32 nmsg_udp_get_arch_arr_info(const u8* msg, u16* command, u16* count, char* names, u8* a, u8* b);
QZ_API i32 nmsg_udp_get_arch_arr_info_safe(const u8* msg, u32 avail, u16* command, u16* count, char* names, u8* a,
                                           u8* b);
/* Log information message: u16 K (name cut to 16) at 64, K name bytes, u16
 * text length L, L text bytes; stores and returns 68 + K + L, or 0
 * (nothing written) for a text of 65536 bytes or more. */
QZ_API u32 nmsg_udp_fill_log_info(u8* msg, u16 command, u32 value, const char* name, const char* log_name,
                                  const char* text);
/* Its reader: the name terminated (17 bytes), L, and the text terminated
 * (L + 1 bytes); 0, or -6006 (nothing written) for K above 16 or a field
 * passing the total length (the _safe twin: `avail`). */
QZ_API i32 nmsg_udp_get_log_info(const u8* msg, char* log_name, u16* text_len, char* text);
QZ_API i32 nmsg_udp_get_log_info_safe(const u8* msg, u32 avail, char* log_name, u16* text_len, char* text);

QZ_END_DECLS

#endif /* QZ_NMSG_H */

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

/* The room of every text (with its terminator) or data a plain reader
 * copies out of a message without a fixed width: a message body holds at
 * most 65,535 bytes.  A plain reader refuses a longer field with -6006;
 * the _safe twins take the room as an argument. */
#define NMSG_TEXT_ROOM 65536u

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
/* The constant name of a command code; "UNKNOWN" for a code without one.
 * A static text: never freed or changed. */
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
 * (L + 1 bytes, within the room: NMSG_TEXT_ROOM bytes for the plain form,
 * text_cap for the _safe twin); outputs may be NULL.  0, or -6006
 * (nothing written) for K above 16, a field passing the total length (the
 * _safe twin: `avail`) or, when text is given, a text of text_cap bytes
 * or more. */
QZ_API i32 nmsg_udp_get_log_info(const u8* msg, char* log_name, u16* text_len, char* text);
QZ_API i32 nmsg_udp_get_log_info_safe(const u8* msg, u32 avail, u32 text_cap, char* log_name, u16* text_len,
                                      char* text);

/* ---- Archive destinations, sending statistics, last recovery, raft --------------- */

#define NMSG_ARCH_INST_MAX 16u
#define NMSG_SEND_TEXT_MAX 256u

/* A destination entry as the archive blocks carry it (D-part: u8 instance
 * count k, the 16-byte destination name, k times a 16-byte instance name
 * and its status byte, the u64 value, the u8 value; 26 + 17k bytes).  The
 * extended block also carries ex_value8 and the low byte of ex_value32. */
typedef struct nmsg_arch_dest {
  u8 inst_num; /* at most NMSG_ARCH_INST_MAX */
  char inst_name[NMSG_ARCH_INST_MAX][17];
  u8 inst_stat[NMSG_ARCH_INST_MAX];
  char dest_name[17];
  u64 value64;
  u8 value8;
  u8 ex_value8;
  u32 ex_value32;
} nmsg_arch_dest;

/* The sending statistics of one destination.  Block (147 + L bytes): u8
 * kind, u32 s1, u16 L and the text, u32 s11, u64 s2..s7, u32 s8, s9, u64
 * s10, u64 s12..s14, u32 s15, s16, u64 s17..s21. */
typedef struct nmsg_send_stat {
  u8 kind;
  u32 s1;
  char text[NMSG_SEND_TEXT_MAX + 1];
  u64 s2_7[6];
  u32 s8, s9;
  u64 s10;
  u32 s11;
  u64 s12_14[3];
  u32 s15, s16;
  u64 s17_21[5];
} nmsg_send_stat;

/* Sizing rules the hosts use for their buffers: 960a + 959b + 958c + 1218d
 * + 12, and 301n + 6 for the extended block. */
QZ_API u32 nmsg_udp_arch_info_len_calc(u16 a, u16 b, u16 c, u16 d);
QZ_API u32 nmsg_udp_arch_info_len_calc_ex(u16 n);

/* Writes one send-statistics block at p; returns 147 + L, or 0 (nothing
 * written) for a text above NMSG_SEND_TEXT_MAX bytes. */
QZ_API u32 nmsg_udp_arch_send_info_fill(u8* p, u8 kind, u32 s1, const char* text, u32 s11, u64 s2, u64 s3, u64 s4,
                                        u64 s5, u64 s6, u64 s7, u32 s8, u32 s9, u64 s10, u64 s12, u64 s13, u64 s14,
                                        u32 s15, u32 s16, u64 s17, u64 s18, u64 s19, u64 s20, u64 s21);
/* Its reader (outputs may be NULL; the text terminated, L + 1 bytes):
 * returns 147 + L, or -6006 (nothing written) for L above
 * NMSG_SEND_TEXT_MAX or a block passing `avail` (plain form: the largest
 * block). */
QZ_API i32 nmsg_udp_arch_send_info_get_fun(const u8* p, u8* kind, u32* s1, char* text, u32* s11, u64* s2, u64* s3,
                                           u64* s4, u64* s5, u64* s6, u64* s7, u32* s8, u32* s9, u64* s10, u64* s12,
                                           u64* s13, u64* s14, u32* s15, u32* s16, u64* s17, u64* s18, u64* s19,
                                           u64* s20, u64* s21);
QZ_API i32 nmsg_udp_arch_send_info_get_fun_safe(const u8* p, u32 avail, u8* kind, u32* s1, char* text, u32* s11,
                                                u64* s2, u64* s3, u64* s4, u64* s5, u64* s6, u64* s7, u32* s8,
                                                u32* s9, u64* s10, u64* s12, u64* s13, u64* s14, u32* s15, u32* s16,
                                                u64* s17, u64* s18, u64* s19, u64* s20, u64* s21);

/* Archive information block: u16 v1, u16 N, N times (bytes3[i], D-part of
 * dest4[i], statistics of stat5[i]), u16 M, M times (D-part of dest7[i],
 * statistics of stat8[i]).  Returns the bytes written, or 0 (nothing
 * written) when an entry has more than 16 instances or an unterminated
 * text. */
QZ_API u32 nmsg_udp_fill_arch_info(u8* p, u16 v1, u16 n, const u8* bytes3, const nmsg_arch_dest* dest4,
                                   const nmsg_send_stat* stat5, u16 m, const nmsg_arch_dest* dest7,
                                   const nmsg_send_stat* stat8);
/* Its reader (array outputs may be NULL): returns the position behind the
 * block, or -6006 with nothing written for an instance count above 16, a
 * text above NMSG_SEND_TEXT_MAX, N above n_cap, M above m_cap or a field
 * passing `avail`.  The plain form allows 65535 entries in each list. */
QZ_API i32 nmsg_udp_get_arch_info(const u8* p, u16* v1, u16* n, u8* bytes3, nmsg_arch_dest* dest4,
                                  nmsg_send_stat* stat5, u16* m, nmsg_arch_dest* dest7, nmsg_send_stat* stat8);
QZ_API i32 nmsg_udp_get_arch_info_safe(const u8* p, u32 avail, u32 n_cap, u32 m_cap, u16* v1, u16* n, u8* bytes3,
                                       nmsg_arch_dest* dest4, nmsg_send_stat* stat5, u16* m, nmsg_arch_dest* dest7,
                                       nmsg_send_stat* stat8);
/* Synchronous archive block: u16 N, N times (bytes2[i], D-part, statistics);
 * 2 bytes for N = 0.  Builder and readers as for the archive information
 * block (cap bounds N). */
QZ_API u32 nmsg_udp_fill_sync_arch_info(u8* p, u16 n, const u8* bytes2, const nmsg_arch_dest* dest3,
                                        const nmsg_send_stat* stat4);
QZ_API i32 nmsg_udp_get_sync_arch_info(const u8* p, u16* n, u8* bytes2, nmsg_arch_dest* dest3, nmsg_send_stat* stat4);
QZ_API i32 nmsg_udp_get_sync_arch_info_safe(const u8* p, u32 avail, u32 cap, u16* n, u8* bytes2,
                                            nmsg_arch_dest* dest3, nmsg_send_stat* stat4);
/* Subscriber archive block: u16 N, N times (D-part, statistics, u16 v4,
 * u16 P, P pairs of u64 first6[j], second7[j]); the builder repeats v4 and
 * the pairs in every entry, the reader returns those of the last entry
 * (P above pair_cap: -6006; plain form 65535). */
QZ_API u32 nmsg_udp_fill_subscb_arch_info(u8* p, u16 n, const nmsg_arch_dest* dest2, const nmsg_send_stat* stat3,
                                          u16 v4, u16 pairs, const u64* first6, const u64* second7);
QZ_API i32 nmsg_udp_get_subscb_arch_info(const u8* p, u16* n, nmsg_arch_dest* dest2, nmsg_send_stat* stat3, u16* v4,
                                         u16* pairs, u64* first6, u64* second7);
QZ_API i32 nmsg_udp_get_subscb_arch_info_safe(const u8* p, u32 avail, u32 cap, u32 pair_cap, u16* n,
                                              nmsg_arch_dest* dest2, nmsg_send_stat* stat3, u16* v4, u16* pairs,
                                              u64* first6, u64* second7);
/* Extended archive block: u16 v1, u16 P1, u16 P2, then the entries (byte
 * bytes4[i], D-part, ex_value8, low byte of ex_value32; 29 + 17k bytes).
 * There are P2 entries when mode is 1 and P1 is 0, else P1; the reader
 * applies the same rule and stores the last byte into ex_value32. */
QZ_API u32 nmsg_udp_fill_arch_info_ex(u8* p, u16 v1, u16 p1, u16 p2, const u8* bytes4, const nmsg_arch_dest* dest5,
                                      u32 mode);
QZ_API i32 nmsg_udp_get_arch_info_ex(const u8* p, u16* v1, u16* p1, u16* p2, u8* bytes4, nmsg_arch_dest* dest5,
                                     u32 mode);
QZ_API i32 nmsg_udp_get_arch_info_ex_safe(const u8* p, u32 avail, u32 cap, u16* v1, u16* p1, u16* p2, u8* bytes4,
                                          nmsg_arch_dest* dest5, u32 mode);
/* Last-recovery block: u16 N, N entries of u16 0, u64 v64[i], u32 a[i],
 * b[i], c[i], u16 L and L bytes of the text in the 513-byte slot i of
 * texts (at most 512; NULL: no texts).  Returns the bytes written. */
QZ_API u32 nmsg_udp_fill_last_recov_info(u8* p, u16 n, u32 reserved, const u64* v64, const u32* a, const u32* b,
                                         const u32* c, const char* texts);
/* Its reader: each text into its 513-byte slot, terminated; returns the
 * position behind the block, or -6006 (nothing written) for a text above
 * 512 bytes, N above cap or a field passing `avail`. */
QZ_API i32 nmsg_udp_get_last_recov_info(const u8* p, u16* n, u32 reserved, u64* v64, u32* a, u32* b, u32* c,
                                        char* texts);
QZ_API i32 nmsg_udp_get_last_recov_info_safe(const u8* p, u32 avail, u32 cap, u16* n, u32 reserved, u64* v64, u32* a,
                                             u32* b, u32* c, char* texts);
/* Raft block: u32 N, N entries (u16 L1 and the name of 17-byte slot i, at
 * most 16; u32 a1[i], a2[i], a3[i]; u16 L2 and the text of 65-byte slot
 * i, at most 64; u32 a4[i]), then u32 r1, u32 r2, u8 r3.  Returns 4 + the
 * entries + 9 (13 for N = 0). */
QZ_API u32 nmsg_udp_fill_mraft_info(u8* p, const char* names, const char* texts, const u32* a1, const u32* a2,
                                    const u32* a3, const u32* a4, u32 r1, u32 r2, u32 n, u8 r3);
/* Its reader: names and texts terminated in their slots, the arrays, r1,
 * r2, N and r3, read behind the entries for every N (an empty list gives
 * 13); returns the position behind r3, or -6006 (nothing written) for a
 * name above 16, a text above 64, N above cap (plain form 65535) or a
 * field passing `avail`. */
QZ_API i32 nmsg_udp_get_mraft_info(const u8* p, char* names, char* texts, u32* a1, u32* a2, u32* a3, u32* a4, u32* r1,
                                   u32* r2, u32* n, u8* r3);
QZ_API i32 nmsg_udp_get_mraft_info_safe(const u8* p, u32 avail, u32 cap, char* names, char* texts, u32* a1, u32* a2,
                                        u32* a3, u32* a4, u32* r1, u32* r2, u32* n, u8* r3);

/* ---- Redo-apply statistics ---------------------------------------------------------- */

#define RAPPLY_HIST_MAX 320u

/* The statistics of one applying standby.  The measuring side keeps sample
 * rings of n_sample slots (NULL: none attached) and next_slot, the slot the
 * next sample takes; the receiving side keeps the latest samples in the
 * *_last fields.  n_sample 0: the record holds no statistics. */
typedef struct rapply_stat {
  u32 n_sample;
  char name[17];
  u8 v8;
  u64 g1, g2, g3, g4;
  u32 g5;
  u64 g6;
  u64 r1, r2, a1, a2, r3, a3, w1, r4, w2, a4;
  u32 a5;
  u32* res_ring32;
  u64* res_ring64;
  u64 r5, r6;
  u64* wait_ring;
  u64 w3;
  u32 next_slot;
  u32* apply_ring32;
  u64* apply_ring64;
  u64 a6, a7;
  u32 a8;
  u32 res_last32;
  u64 res_last64;
  u64 wait_last;
  u32 apply_last32;
  u64 apply_last64;
  u32 hist_n; /* at most RAPPLY_HIST_MAX */
  u64 hist[RAPPLY_HIST_MAX];
  u64 t1, t2;
} rapply_stat;

/* The three groups with their latest samples (slot next_slot - 1, or the
 * ring's last slot when next_slot is 0).  With n_sample 0 every output is
 * 0; an absent ring, or a next_slot past the ring, gives 0 for its sample.
 * Outputs may be NULL. */
QZ_API void rapply_stat_res_time_get(const rapply_stat* s, u64* r1, u64* r2, u64* r3, u64* r4, u32* last32,
                                     u64* last64, u64* r5, u64* r6);
QZ_API void rapply_stat_wait_time_get(const rapply_stat* s, u64* w1, u64* w2, u64* last, u64* w3);
QZ_API void rapply_stat_apply_time_get(const rapply_stat* s, u64* a1, u64* a2, u64* a3, u32* a5, u64* a4, u32* last32,
                                       u64* last64, u64* a6, u64* a7, u32* a8);
/* The name (17 bytes, terminated), v8, g1..g4, g6, the history (at most
 * RAPPLY_HIST_MAX values) and t1, t2. */
QZ_API void rapply_stat_get(const rapply_stat* s, char* name, u8* v8, u64* g1, u64* g2, u64* g3, u64* g4, u64* g6,
                            u32* hist_n, u64* hist, u64* t1, u64* t2);
/* Apply-statistics block: 8n + 245 bytes for a history of n values. */
QZ_API u32 nmsg_udp_apply_stat_calc(u32 n);
/* Writes the block (fields in block order; name: 16 bytes copied whole,
 * NULL: zeros); returns 245 + 8n, or 0 (nothing written) for a history
 * above RAPPLY_HIST_MAX. */
QZ_API u32 nmsg_udp_apply_stat_fill(u8* p, u32 n_sample, u64 r1, u64 r2, u64 a1, u64 a2, u64 r3, u64 w1, u64 a3,
                                    u64 r4, u64 w2, u64 a4, u32 a5, u32 res32, u64 res64, u64 wait64, u64 apply64,
                                    u32 apply32, u32 a8, u64 r5, u64 r6, u64 w3, u64 a7, u64 a6, const char* name,
                                    u8 v8, u64 g1, u64 g2, u64 g3, u64 g4, u32 g5, u64 g6, u32 hist_n,
                                    const u64* hist, u64 t1, u64 t2);
/* Its reader (outputs may be NULL; name 17 bytes terminated): returns 245
 * + 8n, or -6006 (nothing written) for a history above RAPPLY_HIST_MAX or
 * a block passing `avail` (plain form: the largest block). */
QZ_API i32 nmsg_udp_apply_stat_get(const u8* p, u32* n_sample, u64* r1, u64* r2, u64* a1, u64* a2, u64* r3, u64* w1,
                                   u64* a3, u64* r4, u64* w2, u64* a4, u32* a5, u32* res32, u64* res64, u64* wait64,
                                   u64* apply64, u32* apply32, u32* a8, u64* r5, u64* r6, u64* w3, u64* a7, u64* a6,
                                   char* name, u8* v8, u64* g1, u64* g2, u64* g3, u64* g4, u32* g5, u64* g6,
                                   u32* hist_n, u64* hist, u64* t1, u64* t2);
QZ_API i32 nmsg_udp_apply_stat_get_safe(const u8* p, u32 avail, u32* n_sample, u64* r1, u64* r2, u64* a1, u64* a2,
                                        u64* r3, u64* w1, u64* a3, u64* r4, u64* w2, u64* a4, u32* a5, u32* res32,
                                        u64* res64, u64* wait64, u64* apply64, u32* apply32, u32* a8, u64* r5,
                                        u64* r6, u64* w3, u64* a7, u64* a6, char* name, u8* v8, u64* g1, u64* g2,
                                        u64* g3, u64* g4, u32* g5, u64* g6, u32* hist_n, u64* hist, u64* t1,
                                        u64* t2);
/* Writes the block of a record, its latest samples taken by the rules
 * above; returns its length, or 0 for a history above RAPPLY_HIST_MAX. */
QZ_API u32 nmsg_apply_stat_fill(u8* p, const rapply_stat* s);
/* A list (u16 N, N blocks) into N records: scalars, latest samples, name,
 * history, t1, t2 (rings and next_slot kept).  Returns the bytes read (2
 * for an empty list), or -6006 with nothing written for a bad block, N
 * above cap (plain form 65535) or a block passing `avail`. */
QZ_API i32 nmsg_rapply_stat_parse(const u8* p, u16* n, rapply_stat* recs);
QZ_API i32 nmsg_rapply_stat_parse_safe(const u8* p, u32 avail, u32 cap, u16* n, rapply_stat* recs);
/* Redo-log apply block: u32 v1, u32 v2, u16 N, and when N > 0 u32 v4, u16
 * v5 and N pairs (first6[i], second7[i]).  Length 10 for N = 0, else
 * (N + 1) * 16; the builder returns it, or 0 (nothing written) for N above
 * 255, which the parsers cannot read back. */
QZ_API u32 nmsg_rlog_apply_info_calc(u16 n);
QZ_API u32 nmsg_rlog_apply_info_fill(u8* p, u32 v1, u32 v2, u16 n, u32 v4, u16 v5, const u64* first6,
                                     const u64* second7);
/* Its parser: N and v5 as bytes; returns 10 or 16 + 16N, or -6006 (nothing
 * written) for N above 255 or cap, or a field passing `avail`. */
QZ_API i32 nmsg_rlog_apply_info_parse(const u8* p, u32* v1, u32* v2, u8* n, u32* v4, u8* v5, u64* first6,
                                      u64* second7);
QZ_API i32 nmsg_rlog_apply_info_parse_safe(const u8* p, u32 avail, u32 cap, u32* v1, u32* v2, u8* n, u32* v4, u8* v5,
                                           u64* first6, u64* second7);
/* Primary redo-log apply block: u16 N, and when N > 0 u32 v2, u16 v3 and N
 * pairs.  Length 2 for N = 0, else 16N + 8; builder and parsers as above. */
QZ_API u32 nmsg_primary_rlog_apply_info_calc(u16 n);
QZ_API u32 nmsg_primary_rlog_apply_info_fill(u8* p, u16 n, u32 v2, u16 v3, const u64* first4, const u64* second5);
QZ_API i32 nmsg_primary_rlog_apply_info_parse(const u8* p, u8* n, u32* v2, u8* v3, u64* first4, u64* second5);
QZ_API i32 nmsg_primary_rlog_apply_info_parse_safe(const u8* p, u32 avail, u32 cap, u8* n, u32* v2, u8* v3,
                                                   u64* first4, u64* second5);

/* ---- Monitor, group-monitor and watcher status messages -------------------------- */

/* Monitor message: header (command, value, name), then u64 v1 at 64, u32
 * v4 at 72, u32 v6 at 76, u16 v7 at 80, u64 v8 at 82, the 16-byte name v5
 * at 90, u16 v9 at 106, text v10 (64 bytes, zero-padded, cut) at 108, u32
 * v2 at 172, u64 v3 at 176, u32 n and the n bytes of text v11 at 184, u32
 * m and the m bytes of v13 (NULL: none) at 188 + n, then the envelope
 * (block, data1, data2) with env_value, which scrambles the message.  For
 * command 212 (DW2_MON_STARTUP2) the header's u32 at 33 is the library's
 * release number and the u64 at 82 this process's id instead of v8.
 * Returns the final length, or 0 (nothing written) when the body would
 * pass 65,535 bytes (the envelope offset is 16 bits).  msg holds 198 + n +
 * m + the block and data items. */
QZ_API u32 nmsg_udp_fill_monitor_msg(u8* msg, const u8* data1, const u8* data2, u16 len1, u16 len2, const u8* block,
                                     u64 v1, u32 v2, u64 v3, u32 value, u32 v4, u16 command, const char* name,
                                     const char* v5, u32 v6, u16 v7, u64 v8, u16 v9, const char* v10, const char* v11,
                                     u32 v12, const u8* v13, u32 env_value);
/* Its reader over the unscrambled message (nmsg_udp_unenvelope first):
 * data items terminated, the block (as many bytes as it carries, at most
 * 64), v5 (17 bytes), v10 (65 bytes), v11 (n + 1 bytes) terminated, the
 * data offset 192 + n and the data; every output may be NULL.  0, or -6006
 * with nothing written when a field or the envelope passes the total
 * length, or a text, data item or data passes its room: NMSG_TEXT_ROOM
 * bytes each in the plain form.  The _safe twin also bounds by `avail`,
 * wants the texts and data items below text_cap bytes and the data at
 * most data_cap bytes. */
QZ_API i32 nmsg_udp_get_monitor_msg(const u8* msg, char* data1, char* data2, u16* len1, u16* len2, u8* block,
                                    u64* v1, u32* v2, u64* v3, u32* env_value, u32* value, u32* v4, u16* command,
                                    char* name, char* v5, u32* v6, u16* v7, u64* v8, u16* v9, char* v10, char* v11,
                                    u32* v12, u32* data_off, u8* v13);
QZ_API i32 nmsg_udp_get_monitor_msg_safe(const u8* msg, u32 avail, u32 text_cap, u32 data_cap, char* data1,
                                         char* data2, u16* len1, u16* len2, u8* block, u64* v1, u32* v2, u64* v3,
                                         u32* env_value, u32* value, u32* v4, u16* command, char* name, char* v5,
                                         u32* v6, u16* v7, u64* v8, u16* v9, char* v10, char* v11, u32* v12,
                                         u32* data_off, u8* v13);
/* Group-monitor message: bytes 0..127 cleared, no header name; u32 v1 at
 * 64, flags v2, v3 (1 for non-zero) at 68, 69, 16 bytes of v4 (NULL:
 * zeros) at 70, u32 L at 128 and L text bytes (L is `len` when the text is
 * non-empty, else 0), the envelope with 0xFFFFFFFF.  Returns 138 + L, or 0
 * when the body would pass 65,535 bytes. */
QZ_API u32 nmsg_udp_fill_gmon_msg(u8* msg, u16 command, u32 value, u32 v1, u32 v2, u32 v3, const u8* v4,
                                  const char* text, u32 len);
/* Its reader (unscrambled; outputs may be NULL): v4 terminated (17 bytes);
 * the text (L + 1 bytes, terminated, within NMSG_TEXT_ROOM bytes) only
 * when text and len are both given, returning 132 + L, else 128.  -6006
 * (nothing written) for a field passing the total length or L from
 * NMSG_TEXT_ROOM (_safe: also `avail`, and L from text_cap). */
QZ_API i32 nmsg_udp_get_gmon_msg(const u8* msg, u32* value, u32* v1, u8* v2, u8* v3, char* v4, char* text, u32* len);
QZ_API i32 nmsg_udp_get_gmon_msg_safe(const u8* msg, u32 avail, u32 text_cap, u32* value, u32* v1, u8* v2, u8* v3,
                                      char* v4, char* text, u32* len);
/* Monitor confirmation: the 16-byte name1 at 64, u32 v2 at 80; returns 128
 * and leaves the total length 0 and bytes 84..127 unwritten. */
QZ_API u32 nmsg_udp_fill_monitor_confirm_msg(u8* msg, u32 value, u16 command, const char* name, const char* name1,
                                             u32 v2);
/* Its reader (name and name1 17 bytes, terminated): 0; the _safe twin
 * -6006 (nothing written) below 84 bytes.  The plain form reads 128. */
QZ_API i32 nmsg_udp_get_monitor_confirm_msg(const u8* msg, u32 reserved, u32* value, u16* command, char* name,
                                            u32* env_value, char* name1, u32* v2);
QZ_API i32 nmsg_udp_get_monitor_confirm_msg_safe(const u8* msg, u32 avail, u32 reserved, u32* value, u16* command,
                                                 char* name, u32* env_value, char* name1, u32* v2);
/* Standby-check result: name1 at 64, u32 v2 at 80, u16 N at 84, the first
 * 16 bytes of N 17-byte slots from 86; returns 86 + 16N, total length 0. */
QZ_API u32 nmsg_udp_fill_monitor_standby_check_msg(u8* msg, u32 value, u16 command, const char* name,
                                                   const char* name1, u32 v2, u16 n, const char* names);
/* Watcher global status (total length left 0): u16-counted text v1, 24
 * bytes of v2 (NULL: zeros), u8 v3, v4, u64 v5, u32 v6, v7, u16 v8, v9,
 * v10, u32 v11, u16 v12, u8 v13, v14, counted texts v15, v16, v17, u32
 * v18, v19, v20, counted texts v21, v22, u16 v23, and when v24 is not 0
 * u16 K and K counted texts (at most 128 bytes, from 129-byte slots of
 * list).  NULL texts count 0.  Returns the length, or 0 (nothing written)
 * for a text above 65,535 bytes. */
QZ_API u32 nmsg_udp_fill_watch_global_msg(u8* msg, u16 command, u32 value, const char* name, const char* v1,
                                          const u8* v2, u8 v3, u8 v4, u64 v5, u32 v6, u32 v7, u16 v8, u16 v9, u16 v10,
                                          u32 v11, u16 v12, u8 v13, u8 v14, const char* v15, const char* v16,
                                          const char* v17, u32 v18, u32 v19, u32 v20, const char* v21,
                                          const char* v22, u16 v23, u32 v24, u16 k, const char* list);
/* Its reader, told by v24 whether the list is there: texts terminated, v2
 * 25 bytes; returns the position behind v23 or behind the list, -1 for a
 * list text above 128 bytes, -6006 when a field passes `avail`, a text
 * reaches text_cap or K passes list_cap (plain: 65536 and 65535); nothing
 * is written on failure. */
QZ_API i32 nmsg_udp_get_watch_global_msg(const u8* msg, char* v1, u8* v2, u8* v3, u8* v4, u64* v5, u32* v6, u32* v7,
                                         u16* v8, u16* v9, u16* v10, u32* v11, u16* v12, u8* v13, u8* v14, char* v15,
                                         char* v16, char* v17, u32* v18, u32* v19, u32* v20, char* v21, char* v22,
                                         u16* v23, u32 v24, u16* k, char* list);
QZ_API i32 nmsg_udp_get_watch_global_msg_safe(const u8* msg, u32 avail, u32 text_cap, u32 list_cap, char* v1, u8* v2,
                                              u8* v3, u8* v4, u64* v5, u32* v6, u32* v7, u16* v8, u16* v9, u16* v10,
                                              u32* v11, u16* v12, u8* v13, u8* v14, char* v15, char* v16, char* v17,
                                              u32* v18, u32* v19, u32* v20, char* v21, char* v22, u16* v23, u32 v24,
                                              u16* k, char* list);
/* Status sub-blocks.  Builders return the bytes written (0 for a text
 * above 65,535 bytes); readers return the position behind the block, or
 * -6006 (nothing written) when a field passes `avail` or a text reaches
 * text_cap (plain forms: the largest block, 65536).  Primary-side global:
 * u32 v1, u16 L and the text, u8 v3, u16 v4, v5, v6 (13 + L). */
QZ_API u32 nmsg_udp_fill_primary_global_msg(u8* p, u32 v1, const char* text, u8 v3, u16 v4, u16 v5, u16 v6);
QZ_API i32 nmsg_udp_get_primary_global_msg(const u8* p, u32* v1, char* text, u8* v3, u16* v4, u16* v5, u16* v6);
QZ_API i32 nmsg_udp_get_primary_global_msg_safe(const u8* p, u32 avail, u32 text_cap, u32* v1, char* text, u8* v3,
                                                u16* v4, u16* v5, u16* v6);
/* Watcher-side endpoint: counted text v1, u8 v2..v4, u32 v5, u8 v6..v8,
 * u64 v9..v12, u32 v13..v15, counted text v16 (58 + L1 + L2). */
QZ_API u32 nmsg_udp_fill_watch_ep_msg(u8* p, const char* v1, u8 v2, u8 v3, u8 v4, u32 v5, u8 v6, u8 v7, u8 v8, u64 v9,
                                      u64 v10, u64 v11, u64 v12, u32 v13, u32 v14, u32 v15, const char* v16);
QZ_API i32 nmsg_udp_get_watch_ep_msg(const u8* p, char* v1, u8* v2, u8* v3, u8* v4, u32* v5, u8* v6, u8* v7, u8* v8,
                                     u64* v9, u64* v10, u64* v11, u64* v12, u32* v13, u32* v14, u32* v15, char* v16);
QZ_API i32 nmsg_udp_get_watch_ep_msg_safe(const u8* p, u32 avail, u32 text_cap, char* v1, u8* v2, u8* v3, u8* v4,
                                          u32* v5, u8* v6, u8* v7, u8* v8, u64* v9, u64* v10, u64* v11, u64* v12,
                                          u32* v13, u32* v14, u32* v15, char* v16);
/* Primary-side endpoint: counted text v1, u8 v2..v5, u64 v6..v9 (38 + L). */
QZ_API u32 nmsg_udp_fill_primary_ep_msg(u8* p, const char* v1, u8 v2, u8 v3, u8 v4, u8 v5, u64 v6, u64 v7, u64 v8,
                                        u64 v9);
QZ_API i32 nmsg_udp_get_primary_ep_msg(const u8* p, char* v1, u8* v2, u8* v3, u8* v4, u8* v5, u64* v6, u64* v7,
                                       u64* v8, u64* v9);
QZ_API i32 nmsg_udp_get_primary_ep_msg_safe(const u8* p, u32 avail, u32 text_cap, char* v1, u8* v2, u8* v3, u8* v4,
                                            u8* v5, u64* v6, u64* v7, u64* v8, u64* v9);

/* ---- Watcher control messages ------------------------------------------------------- */

/* Every builder writes the header (command, value, name), the body from
 * 64 and the total length at 0, and returns it.  Every reader is bounded
 * by the stated total length (the _safe twin also by `avail`; a count
 * filling arrays by `cap`, the plain form 65535) and returns -6006 with
 * nothing written for a message that ends before a field, unless said
 * otherwise.  Names and texts come back terminated (names: 17 bytes).
 *
 * SQL (DW_SQL_EXEC): u32 v1, u16 L and the statement; 70 + L (0, nothing
 * written, for a statement above 65,535 bytes).  The reader takes at most
 * 512 bytes (L + 1 bytes of sql): above, v1 and L are returned with -6006
 * and the text is not copied. */
QZ_API u32 nmsg_udp_fill_sql_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1, const char* sql);
QZ_API i32 nmsg_udp_get_dw_sql_msg(const u8* msg, u32* v1, char* sql, u16* len);
QZ_API i32 nmsg_udp_get_dw_sql_msg_safe(const u8* msg, u32 avail, u32* v1, char* sql, u16* len);
/* State (DW2_SET_DW_STAT): three u32, 76.  Readers: 0 or -6006. */
QZ_API u32 nmsg_udp_fill_set_dw_stat_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1, u32 v2, u32 v3);
QZ_API i32 nmsg_udp_get_dw_stat_msg(const u8* msg, u32* v1, u32* v2, u32* v3);
QZ_API i32 nmsg_udp_get_dw_stat_msg_safe(const u8* msg, u32 avail, u32* v1, u32* v2, u32* v3);
/* Archive sending of a standby: u32, u64; 76. */
QZ_API u32 nmsg_udp_fill_rarch_send_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1, u64 v2);
/* Clear (DW_CLEAR): two u32, 72. */
QZ_API u32 nmsg_udp_fill_clear_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1, u32 v2);
QZ_API i32 nmsg_udp_get_clear_msg(const u8* msg, u32* v1, u32* v2);
QZ_API i32 nmsg_udp_get_clear_msg_safe(const u8* msg, u32 avail, u32* v1, u32* v2);
/* Login check, shutdown and data sending: one u32, 68. */
QZ_API u32 nmsg_udp_fill_chk_login_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1);
QZ_API u32 nmsg_udp_fill_inst_shutdown_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1);
QZ_API u32 nmsg_udp_fill_hfs_data_send_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1);
QZ_API i32 nmsg_udp_get_chk_login_msg(const u8* msg, u32* v1);
QZ_API i32 nmsg_udp_get_chk_login_msg_safe(const u8* msg, u32 avail, u32* v1);
QZ_API i32 nmsg_udp_get_inst_shutdown_msg(const u8* msg, u32* v1);
QZ_API i32 nmsg_udp_get_inst_shutdown_msg_safe(const u8* msg, u32 avail, u32* v1);
/* Recovery (DW2_RECOVERY) and parallel sending (DW2_ARCH_SEND_PLL): u32
 * v1, u16 K and the name at full length; 70 + K (0 above 65,535).  The
 * readers take at most 16 bytes: above, v1 is returned with -6006. */
QZ_API u32 nmsg_udp_fill_recovery_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1,
                                      const char* rec_name);
QZ_API u32 nmsg_udp_fill_arch_send_pll_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1,
                                           const char* rec_name);
QZ_API i32 nmsg_udp_get_recovery_msg(const u8* msg, u32* v1, char* rec_name);
QZ_API i32 nmsg_udp_get_recovery_msg_safe(const u8* msg, u32 avail, u32* v1, char* rec_name);
QZ_API i32 nmsg_udp_get_arch_send_pll_msg(const u8* msg, u32* v1, char* rec_name);
QZ_API i32 nmsg_udp_get_arch_send_pll_msg_safe(const u8* msg, u32 avail, u32* v1, char* rec_name);
/* Archive-setting change (MDW_CHG_MARCH): u32 v1, u8 v2, u32 v3, u16 N, N
 * counted names (cut to 16) of 17-byte slots; 75 + the names.  Reader: 0,
 * or -6006; a name above 16 gives -6006 after the fields and the names
 * before it are filled (nothing is written when the message ends early). */
QZ_API u32 nmsg_udp_fill_chg_march_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1, u8 v2, u32 v3,
                                       u16 n, const char* names);
QZ_API i32 nmsg_udp_get_chg_march_msg(const u8* msg, u32* v1, u8* v2, u32* v3, u16* n, char* names);
QZ_API i32 nmsg_udp_get_chg_march_msg_safe(const u8* msg, u32 avail, u32 cap, u32* v1, u8* v2, u32* v3, u16* n,
                                           char* names);
/* Last log buffer (MDW_LAST_LOG_BUF): u32 v1, u16 v2, u16 K and the name
 * (cut to 16), u16 N, N entries of u8, u64, u64; 74 + K + 17N.  Reader: 0,
 * or -6006 (a name above 16: after v1 and v2 are returned). */
QZ_API u32 nmsg_udp_mdw_fill_last_log_buf_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1, u16 v2,
                                              const char* log_name, u16 n, const u8* bytes5, const u64* first6,
                                              const u64* second7);
QZ_API i32 nmsg_udp_mdw_get_last_log_buf_msg(const u8* msg, u32* v1, u16* v2, char* log_name, u16* n, u8* bytes5,
                                             u64* first6, u64* second7);
QZ_API i32 nmsg_udp_mdw_get_last_log_buf_msg_safe(const u8* msg, u32 avail, u32 cap, u32* v1, u16* v2,
                                                  char* log_name, u16* n, u8* bytes5, u64* first6, u64* second7);
/* Suspension check (DW2_CHECK_SUSPEND): u32 v1, u16 K and the name at
 * full length, u32 v3, u16 N, N pairs of u64; 76 + K + 16N (0 for a name
 * above 65,535).  Parser: the position behind the pairs with status 0; a
 * name above 16 gives status -6006 and 70 (v1 returned); a message ending
 * early gives -6006 in both. */
QZ_API u32 nmsg_udp_fill_check_suspend_msg(u8* msg, u16 command, u32 value, const char* name, u32 v1,
                                           const char* inst_name, u32 v3, u16 n, const u64* first5,
                                           const u64* second6);
QZ_API i32 nmsg_udp_parse_check_suspend_msg(const u8* msg, u32* v1, char* inst_name, u32* v3, u16* n, u64* first5,
                                            u64* second6, i32* status);
QZ_API i32 nmsg_udp_parse_check_suspend_msg_safe(const u8* msg, u32 avail, u32 cap, u32* v1, char* inst_name, u32* v3,
                                                 u16* n, u64* first5, u64* second6, i32* status);

QZ_END_DECLS

#endif /* QZ_NMSG_H */

// The credential wallet "qzwallet.prikey": an outside tool writes it, the
// client reads it to log on without a user and password in the
// application.  The file is the common 64-byte header, a 56-byte wallet
// header and a body: the wallet password's digest in plain, then,
// enciphered with a key made from the key time and that digest, an RSA
// private key and per service a user and an RSA-enciphered password.
//
// Whoever can read the file can read the passwords (the body key comes
// from bytes in the file): the reader only accepts a regular file of the
// user that grants no group or other access, and wipes every plain text
// and key it made before it lets the memory go.
#pragma once

#include "qz/base.h"

// ---- the common file header -------------------------------------------------

constexpr u32 QZF_HEAD_SIZE = 64;
constexpr u32 QZF_TYPE_FIRST = 0x63000000u;
constexpr u32 QZF_TYPE_WALLET = 0x63000006u;

// Fills a header of the given type for the current local time (version of
// this library, CRC-32 of bytes 0..59 at 60).
void qzf_build_head(u8* head, u32 type);
// 1 when the CRC matches, the magic is "QZFILE" and the type equals the
// expected one and is valid.
i32 qzf_file_is_valid(const u8* head, u32 type);
// 1 for 0x63000000..0x63000006.
i32 qzf_file_type_is_valid(u32 type);
// The type, the version and the date as "%04d-%02d-%02d %02d:%02d:%02d"
// (text: 20 bytes at least).
void qzf_resolve_head_info(const u8* head, u32* type, u32* version, char* text);

// ---- the reader ------------------------------------------------------------------

constexpr u32 MKSTORE_HEAD_END = 120;  // common header + wallet header
constexpr u32 MKSTORE_BODY_MAX = 0x4000000;
constexpr u32 MKSTORE_NAME_MAX = 256;
constexpr u32 MKSTORE_RSA_BLOCK = 256;
constexpr u32 MKSTORE_DEF_CIPHER = 260;        // DESEDE_CFB
constexpr u32 MKSTORE_KEY_DIGEST = 2304;       // SHA256
constexpr u32 MKSTORE_FALLBACK_DIGEST = 4608;  // SHA1

struct mkstore_service {
  i32 id;
  char name[MKSTORE_NAME_MAX + 1];
  char user[MKSTORE_NAME_MAX + 1];
  char pwd[MKSTORE_NAME_MAX + 1];  // deciphered, NUL-terminated
  u8* block;                       // the password block as stored
  u32 block_len;
  mkstore_service* next;
};

struct mkstore_ctl_info {
  void* env;
  i32 local_code;
  i32 wallet_code;    // -1 until a header was read
  i32 cvt_to_wallet;  // -1 unset, 0 none, 1 convert
  i32 cvt_to_local;
  i32 check_pwd;  // 1: the wallet password is checked and messages printed
  char pwd[129];  // the wallet password text (tool use)
  u8 pwd_digest[64];
  u32 pwd_digest_len;
  void* rsa;
  u8* der;
  u32 der_len;
  char* pem;
  u32 pem_len;
  char dir[MKSTORE_NAME_MAX + 1];
  char path[MKSTORE_NAME_MAX + 1];
  char bak_path[MKSTORE_NAME_MAX + 1];
  i32 dir_set;
  i32 head_read;
  u32 version;
  i64 plain_len;
  u8 create_time[12];
  u8 key_time[12];
  u32 cipher_id;
  u32 digest_id;
  i64 plain_crc;
  i64 stored_len;
  i64 stored_crc;
  u8 key[32];
  u32 svc_count;
  mkstore_service* svc_first;
  mkstore_service* svc_last;
  i32 last_code;  // the last wallet code reported
};

// 1 when the wallet was read (the outs hold the service's user and
// password, empty when it has none), 0 when it could not be read.  outs:
// 257 bytes each.
i32 mkstore_file_find_service(void* env, i32 local_code, const char* dir, const char* service, char* user, char* pwd);

void mkstore_ctl_info_init(void* env, mkstore_ctl_info* ctl);
void mkstore_ctl_info_destroy(mkstore_ctl_info* ctl);
i32 mkstore_parse_cmd_wrl(mkstore_ctl_info* ctl, const char* dir);
i32 mkstore_ctl_read_from_file(mkstore_ctl_info* ctl);
i32 mkstore_ctl_read_header(mkstore_ctl_info* ctl, const u8* buf, u32* off);
i32 mkstore_ctl_read_wallet_pwd(mkstore_ctl_info* ctl, const u8* buf, u32 len, u32* off);
i32 mkstore_ctl_decrypt_buf(mkstore_ctl_info* ctl, const u8* stored, u32 stored_len, u8* plain, u32 cap);
i32 mkstore_ctl_read_rsa(mkstore_ctl_info* ctl, const u8* buf, u32 len, u32* off);
i32 mkstore_ctl_read_credential(mkstore_ctl_info* ctl, const u8* buf, u32 len, u32* off);
i32 mkstore_ctl_read_service(mkstore_ctl_info* ctl, const u8* buf, u32 len, u32* off, mkstore_service* svc);
i32 mkstore_ctl_rsa_decrypt_service_pwd(mkstore_ctl_info* ctl, mkstore_service* svc);
i32 mkstore_ctl_read_rsa_pem(mkstore_ctl_info* ctl, const u8* buf, u32 len, u32* off);
i32 mkstore_check_wallet_pwd(mkstore_ctl_info* ctl);
i32 mkstore_create_encrypt_key(void* env, mkstore_ctl_info* ctl, i32 renew);
// Converts text (len bytes) local to wallet (dir 1) or wallet to local
// (0) into out (size bytes, NUL-terminated): the length, or -1.
i32 mkstore_ctl_data_cvt(mkstore_ctl_info* ctl, const char* text, u32 len, i32 dir, char* out, u32 size);
mkstore_service* mkstore_find_service_by_name(mkstore_ctl_info* ctl, const char* name);
void mkstore_ctl_destroy_service(mkstore_service* svc);
void mkstore_ctl_destroy_service_lst(mkstore_ctl_info* ctl);
void* mkstore_mem_alloc(u64 size);
void mkstore_mem_free(void* block);

// The wallet codes' English texts (the one language of the table): the
// text, "" for a code outside -86500..-86542.
const char* mkstore_msg_text(i32 code);
// The message of a wallet code: records the code as the last one reported
// and gives its text in the message language (the table's English serves
// every language), or NULL when nothing is printed (the check-password
// flag off, a code outside the table).  *arg becomes NULL when the text
// takes no argument, "" when it takes one and none was given.
const char* mkstore_set_info(mkstore_ctl_info* ctl, i32 code, const char** arg);
// Writes "mkstore<code>: ", the text with its "%s" replaced by arg (when
// not NULL) and a newline to the standard error stream (error non-zero)
// or the standard output.
void mkstore_print(i32 code, const char* text, const char* arg, i32 error);
// mkstore_set_info, then mkstore_print to the standard error stream
// (errors) or the standard output (information).
i32 mkstore_report_error(mkstore_ctl_info* ctl, i32 code, const char* arg);
void mkstore_report_info(mkstore_ctl_info* ctl, i32 code, const char* arg);

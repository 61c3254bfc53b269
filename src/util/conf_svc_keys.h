// The key table of the service file and its lookup, built by the compiler
// and shared by the record's setters and the reader.
#pragma once

#include "util/conf_svc_internal.h"

namespace conf_keys {

// The CONF_KEY_IGNORED rows also end in 0, but that does not open them to readers: read_key_line
// drops them by class before the flags are passed on.
constexpr u16 M_ALL = 0;  // every reader, flags 0 included
constexpr u16 M_DPI = CONF_FLAG_DPI;
// Paired names such as OCI_MODE and DCI_MODE share one number (39) and differ only in this mask.
// BATCH_ERRORS_ADAPTIVE is a single row for both and joins the two masks with |.
constexpr u16 M_OCI = CONF_FLAG_OCI;
constexpr u16 M_DCI = CONF_FLAG_DCI;

// Names must be upper case, because same_upper folds only the key from the file. Rows with the
// same number are aliases: KEYWORDS, KEY_WORDS and PRIMARY_KEY all carry 25. The class steers the
// file reader: recognised keys go to the conf_apply functions and ignored ones are skipped, while
// a name with no row becomes a service. So the ignored rows matter: without the PORT row, a line
// PORT=(80) would add a service called PORT.
inline constexpr conf_key_def KEYS[] = {
    {"TIME_ZONE", CONF_KEY_RECOGNISED, 1, M_DPI},
    {"LANGUAGE", CONF_KEY_RECOGNISED, 2, M_ALL},
    {"CHAR_CODE", CONF_KEY_RECOGNISED, 3, M_ALL},
    {"COMPRESS_MSG", CONF_KEY_RECOGNISED, 4, M_DPI},
    {"LOGIN_ENCRYPT", CONF_KEY_RECOGNISED, 5, M_DPI},
    {"USER_ENCRYPT", CONF_KEY_RECOGNISED, 6, M_DPI},
    {"ENABLE_RS_CACHE", CONF_KEY_RECOGNISED, 7, M_DPI},
    {"RS_CACHE_SIZE", CONF_KEY_RECOGNISED, 8, M_DPI},
    {"RS_REFRESH_FREQ", CONF_KEY_RECOGNISED, 9, M_DPI},
    {"LOGIN_MODE", CONF_KEY_RECOGNISED, 10, M_DPI},
    {"LOGIN_PRIMARY", CONF_KEY_RECOGNISED, 10, M_DPI},
    {"EP_SELECTION", CONF_KEY_RECOGNISED, 11, M_DPI},
    {"EP_SELECTOR", CONF_KEY_RECOGNISED, 11, M_DPI},
    {"AUTO_RECONNECT", CONF_KEY_RECOGNISED, 12, M_DPI},
    {"SWITCH_TIMES", CONF_KEY_RECOGNISED, 13, M_DPI},
    {"SWITCH_TIME", CONF_KEY_RECOGNISED, 13, M_DPI},
    {"SWITCH_INTERVAL", CONF_KEY_RECOGNISED, 14, M_DPI},
    {"DEC2DOUB", CONF_KEY_RECOGNISED, 15, M_DPI},
    {"CHAR_CHK", CONF_KEY_RECOGNISED, 16, M_DPI},
    {"RW_SEPARATE", CONF_KEY_RECOGNISED, 17, M_DPI},
    {"RW_PERCENT", CONF_KEY_RECOGNISED, 18, M_DPI},
    {"PROTOCOL_TYPE", CONF_KEY_RECOGNISED, 19, M_DPI},
    {"UDP_MODE", CONF_KEY_RECOGNISED, 20, M_DPI},
    {"UDP_TRACE_MODE", CONF_KEY_RECOGNISED, 21, M_DPI},
    {"IPV6_ZID_FLAG", CONF_KEY_RECOGNISED, 22, M_ALL},
    {"IPV6_ZID", CONF_KEY_RECOGNISED, 23, M_ALL},
    {"CONNECT_TIMEOUT", CONF_KEY_RECOGNISED, 24, M_DPI},
    {"KEYWORDS", CONF_KEY_RECOGNISED, 25, M_DPI},
    {"KEY_WORDS", CONF_KEY_RECOGNISED, 25, M_DPI},
    {"PRIMARY_KEY", CONF_KEY_RECOGNISED, 25, M_DPI},
    {"LOGIN_CERTIFICATE", CONF_KEY_RECOGNISED, 26, M_DPI},
    {"SHAKE_CRYPTO", CONF_KEY_RECOGNISED, 27, M_DPI},
    {"LOGIN_QZX_CTRL", CONF_KEY_RECOGNISED, 28, M_DPI},
    {"TCP_ACK_TIMEOUT", CONF_KEY_SVC_ONLY, 29, M_DPI},
    {"PREPARE_OPTIMIZE", CONF_KEY_RECOGNISED, 30, M_DPI},
    {"RECONNECTERRORS", CONF_KEY_RECOGNISED, 31, M_DPI},
    {"VARCHAR_MAXSZ_DESC", CONF_KEY_RECOGNISED, 33, M_DPI},
    {"C2P_REBUILD_MODE", CONF_KEY_RECOGNISED, 34, M_DPI},
    {"MSG_VALIDATE", CONF_KEY_RECOGNISED, 35, M_DPI},
    {"UKEY_LOGIN", CONF_KEY_RECOGNISED, 36, M_DPI},
    {"TLS", CONF_KEY_RECOGNISED, 37, M_DPI},
    {"SERVER_OPTION", CONF_KEY_RECOGNISED, 38, M_DPI},
    {"OCI_MODE", CONF_KEY_RECOGNISED, 39, M_OCI},
    {"DCI_MODE", CONF_KEY_RECOGNISED, 39, M_DCI},
    {"BATCH_ERRORS_ADAPTIVE", CONF_KEY_RECOGNISED, 40, M_OCI | M_DCI},
    {"DPI_TRACE", CONF_KEY_RECOGNISED, 41, M_DPI},
    {"USE_CON_POOL", CONF_KEY_RECOGNISED, 42, M_DPI},
    {"CON_CACHE_SIZE", CONF_KEY_RECOGNISED, 43, M_DPI},
    {"UDP_MAX_IDLE", CONF_KEY_RECOGNISED, 44, M_DPI},
    {"UDP_BTU_COUNT", CONF_KEY_RECOGNISED, 45, M_DPI},
    {"SSL_CONFIG", CONF_KEY_RECOGNISED, 46, M_DPI},
    {"WALLET_LOCATION", CONF_KEY_RECOGNISED, 47, M_DPI | CONF_FLAG_DUMP},
    {"ADDRESS_REMAP", CONF_KEY_RECOGNISED, 48, M_DPI},
    {"USER_REMAP", CONF_KEY_RECOGNISED, 49, M_DPI},
    {"DPI_TCP_DETECT", CONF_KEY_RECOGNISED, 50, M_DPI},
    {"FNUM2CHAR_MODE", CONF_KEY_RECOGNISED, 51, M_DPI},
    {"DETECT_TIMEOUT", CONF_KEY_RECOGNISED, 52, M_DPI},
    {"LIBSSL_LOAD_PATH", CONF_KEY_RECOGNISED, 53, M_DPI},
    {"OCI_TRACE", CONF_KEY_RECOGNISED, 54, M_OCI},
    {"DCI_TRACE", CONF_KEY_RECOGNISED, 54, M_DCI},
    {"OCI_ERR_MAP", CONF_KEY_RECOGNISED, 55, M_OCI},
    {"DCI_ERR_MAP", CONF_KEY_RECOGNISED, 55, M_DCI},
    {"OCI_ERRCODE_MODE", CONF_KEY_RECOGNISED, 56, M_OCI},
    {"DCI_ERRCODE_MODE", CONF_KEY_RECOGNISED, 56, M_DCI},
    {"OCI_ERRMSG_MODE", CONF_KEY_RECOGNISED, 57, M_OCI},
    {"DCI_ERRMSG_MODE", CONF_KEY_RECOGNISED, 57, M_DCI},
    {"OCI_VERSION", CONF_KEY_RECOGNISED, 58, M_OCI},
    {"DCI_VERSION", CONF_KEY_RECOGNISED, 58, M_DCI},
    {"DUMMY", CONF_KEY_RECOGNISED, 59, CONF_FLAG_DUMP},
    {"DIRECT", CONF_KEY_RECOGNISED, 60, CONF_FLAG_DUMP},
    {"DUMP_CONN_STR", CONF_KEY_RECOGNISED, 61, CONF_FLAG_DUMP},
    {"DUMP_PASSWORD", CONF_KEY_RECOGNISED, 62, CONF_FLAG_DUMP},
    {"DPC_TRACE", CONF_KEY_RECOGNISED, 63, CONF_FLAG_DPC},
    {"CIPHER_PATH", CONF_KEY_RECOGNISED, 64, CONF_FLAG_CIPHER},
    {"AUTO_LOGIN", CONF_KEY_RECOGNISED, 65, CONF_FLAG_AUTO_LOGIN},
    {"XA_TRACE", CONF_KEY_RECOGNISED, 66, CONF_FLAG_XA},
    {"LOGMNR_TRACE", CONF_KEY_RECOGNISED, 67, CONF_FLAG_LOGMNR},
    {"SSL_VERIFY", CONF_KEY_RECOGNISED, 68, CONF_FLAG_SSL_VERIFY},
    // Settings of other client drivers that share the file.
    {"ALWAYS_ALLOW_COMMIT", CONF_KEY_IGNORED, 0, 0}, {"APP_NAME", CONF_KEY_IGNORED, 0, 0},
    {"AUTO_COMMIT", CONF_KEY_IGNORED, 0, 0}, {"BATCH_ALLOW_MAX_ERRORS", CONF_KEY_IGNORED, 0, 0},
    {"BATCH_CONTINUE_ON_ERROR", CONF_KEY_IGNORED, 0, 0}, {"BATCH_NOT_ON_CALL", CONF_KEY_IGNORED, 0, 0},
    {"BATCH_TYPE", CONF_KEY_IGNORED, 0, 0}, {"BUF_PREFETCH", CONF_KEY_IGNORED, 0, 0},
    {"BUFFER_TYPE", CONF_KEY_IGNORED, 0, 0}, {"CONTINUE_BATCH_ON_ERROR", CONF_KEY_IGNORED, 0, 0},
    {"CLOB_AS_STRING", CONF_KEY_IGNORED, 0, 0}, {"CLUSTER", CONF_KEY_IGNORED, 0, 0},
    {"COLUMN_NAME_CASE", CONF_KEY_IGNORED, 0, 0}, {"COLUMN_NAME_UPPER_CASE", CONF_KEY_IGNORED, 0, 0},
    {"COMPATIBLE_MODE", CONF_KEY_IGNORED, 0, 0}, {"COMPRESS", CONF_KEY_IGNORED, 0, 0},
    {"COMPRESS_ID", CONF_KEY_IGNORED, 0, 0}, {"COMMAND_TIMEOUT", CONF_KEY_IGNORED, 0, 0},
    {"CONN_POOLING", CONF_KEY_IGNORED, 0, 0}, {"CONN_POOLSIZE", CONF_KEY_IGNORED, 0, 0},
    {"CONN_POOL_CHECK", CONF_KEY_IGNORED, 0, 0}, {"DOSWITCH", CONF_KEY_IGNORED, 0, 0},
    {"DO_SWITCH", CONF_KEY_IGNORED, 0, 0}, {"DATABASE_PRODUCT_NAME", CONF_KEY_IGNORED, 0, 0},
    {"DB_ALIVE_CHECK_FREQ", CONF_KEY_IGNORED, 0, 0}, {"DBMD_CHK_PRV", CONF_KEY_IGNORED, 0, 0},
    {"ESCAPE_PROCESS", CONF_KEY_IGNORED, 0, 0}, {"HOST", CONF_KEY_IGNORED, 0, 0},
    {"IGNORE_CASE", CONF_KEY_IGNORED, 0, 0}, {"IS_BDTA_RS", CONF_KEY_IGNORED, 0, 0},
    {"KERBEROS_LOGIN_CONF_PATH", CONF_KEY_IGNORED, 0, 0}, {"LOB_MODE", CONF_KEY_IGNORED, 0, 0},
    {"LOG_DIR", CONF_KEY_IGNORED, 0, 0}, {"LOG_FLUSH_FREQ", CONF_KEY_IGNORED, 0, 0},
    {"LOG_LEVEL", CONF_KEY_IGNORED, 0, 0}, {"LOGIN_STATUS", CONF_KEY_IGNORED, 0, 0},
    {"LOG_SIZE", CONF_KEY_IGNORED, 0, 0}, {"MARK_CONF", CONF_KEY_IGNORED, 0, 0},
    {"MAX_ROWS", CONF_KEY_IGNORED, 0, 0}, {"MPP_LOCAL", CONF_KEY_IGNORED, 0, 0},
    {"MPP_OPT", CONF_KEY_IGNORED, 0, 0}, {"OS_AUTH_TYPE", CONF_KEY_IGNORED, 0, 0},
    {"OS_NAME", CONF_KEY_IGNORED, 0, 0}, {"PASSWORD", CONF_KEY_IGNORED, 0, 0},
    {"PORT", CONF_KEY_IGNORED, 0, 0}, {"PSTMT_POOL_SIZE", CONF_KEY_IGNORED, 0, 0},
    {"PSTMT_POOL_VALID_TIME", CONF_KEY_IGNORED, 0, 0}, {"PSTMT_POOLING", CONF_KEY_IGNORED, 0, 0},
    {"RESULT_SET_TYPE", CONF_KEY_IGNORED, 0, 0}, {"RW_AUTO_DISTRIBUTE", CONF_KEY_IGNORED, 0, 0},
    {"RW_FILTER_TYPE", CONF_KEY_IGNORED, 0, 0}, {"RW_HA", CONF_KEY_IGNORED, 0, 0},
    {"RW_IGNORE_SQL", CONF_KEY_IGNORED, 0, 0}, {"RW_STANDBY_RECOVER_TIME", CONF_KEY_IGNORED, 0, 0},
    {"SCHEMA", CONF_KEY_IGNORED, 0, 0}, {"SESS_ENCODE", CONF_KEY_IGNORED, 0, 0},
    {"SESSION_TIMEOUT", CONF_KEY_IGNORED, 0, 0}, {"SOCKET_TIMEOUT", CONF_KEY_IGNORED, 0, 0},
    {"SSL_FILES_PATH", CONF_KEY_IGNORED, 0, 0}, {"SSL_KEYSTORE_PASS", CONF_KEY_IGNORED, 0, 0},
    {"STAT_DIR", CONF_KEY_IGNORED, 0, 0}, {"STAT_ENABLE", CONF_KEY_IGNORED, 0, 0},
    {"STAT_FLUSH_FREQ", CONF_KEY_IGNORED, 0, 0}, {"STAT_HIGH_FREQ_SQL_COUNT", CONF_KEY_IGNORED, 0, 0},
    {"STAT_SLOW_SQL_COUNT", CONF_KEY_IGNORED, 0, 0}, {"STAT_SQL_MAX_COUNT", CONF_KEY_IGNORED, 0, 0},
    {"STAT_SQL_REMOVE_MODE", CONF_KEY_IGNORED, 0, 0}, {"STMT_POOL_SIZE", CONF_KEY_IGNORED, 0, 0},
    {"SERVER", CONF_KEY_IGNORED, 0, 0}, {"STMT_POOLING", CONF_KEY_IGNORED, 0, 0},
};

constexpr u32 N_KEYS = sizeof KEYS / sizeof KEYS[0];
// Upper limit on the key length the lookup accepts. A longer table name would still be indexed but
// never found, so raise this before adding one; the longest names now have 24 characters, as
// KERBEROS_LOGIN_CONF_PATH does.
constexpr u32 LONGEST_KEY = 32;


// Stands in for strlen, which standard C++ does not let a constant expression call; the key_index
// constructor needs the lengths at compile time.
constexpr u32 const_strlen(const char* s) {
  u32 n = 0;
  while (s[n] != '\0') n++;
  return n;
}

// Open-addressing index of the key table by case-insensitive hash, with
// the full hash and the lengths present kept for quick misses (most lines
// of a file name services, which are not in the table).  Built by the
// compiler, so it is ready before any static constructor runs.
struct key_index {
  // Must be a power of two, since SLOTS - 1 serves as the bit mask that picks and wraps slots. It
  // must also exceed N_KEYS: a probe for an absent key stops only at an empty slot. The 148 rows
  // now fill under a third of it.
  static constexpr u32 SLOTS = 512;
  // A u8 limits the table to 255 rows. Row index 255 would be stored as 256, which the cast turns
  // into 0, and the slot would then read as empty.
  u8 slot[SLOTS] = {};  // table row + 1, 0 empty
  // Keeping all 32 bits lets a lookup reject a key that merely shares the low 9 bits, without
  // touching the name.
  u32 hash[SLOTS] = {};
  u8 len[SLOTS] = {};   // length of the name in the slot
  u64 lengths = 0;        // bit n: some key has n characters
  constexpr key_index() {
    for (u32 i = 0; i < N_KEYS; i++) {
      u32 len = const_strlen(KEYS[i].name);
      // The shift needs a 64-bit one, as lengths may pass 31. TIME_ZONE sets bit 9 and TLS sets
      // bit 3.
      lengths |= u64{1} << len;
      u32 full = conf_name_hash_ce(KEYS[i].name, len);
      // The low 9 bits choose the home slot: a hash of 0x12345 gives 0x145, slot 325. If that is
      // taken, the loop tries 326 and so on, with 511 followed by 0. The lookup must walk in the
      // same order.
      u32 h = full & (SLOTS - 1);
      while (slot[h] != 0) h = (h + 1) & (SLOTS - 1);
      // Stored one higher so that row 0, TIME_ZONE, differs from an empty slot.
      slot[h] = static_cast<u8>(i + 1);
      hash[h] = full;
      // The local len hides the array of the same name, hence this->.
      this->len[h] = static_cast<u8>(len);
    }
  }
};
// The lookup shifts the mask right by up to LONGEST_KEY, and shifting a u64 by 64 or more is
// undefined.
static_assert(LONGEST_KEY < 64, "key lengths fit the mask");

inline constexpr key_index INDEX{};

// ASCII comparison of a key with an upper-case table name over len bytes.
inline bool same_upper(const char* name, const char* key, u32 len) {
  // Both sides must have len readable bytes, and neither needs a NUL at the end. The caller
  // compares the lengths first, so a shorter table name is not overrun.
  for (u32 i = 0; i < len; i++) {
    u8 c = static_cast<u8>(key[i]);
    // Only a to z are folded, whatever the locale: 't' (116) becomes 'T' (84), while digits, '_'
    // and bytes above 127 stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<u8>(c - 32);
    if (c != static_cast<u8>(name[i])) return false;
  }
  return true;
}

}  // namespace conf_keys

// The definition of a key without NUL bytes whose conf_name_hash is known,
// or null for a service name.
inline const conf_key_def* conf_key_find_hashed(const char* key, u32 len, u32 full) {
  // Besides turning away empty keys, this bounds len before it is used as a shift count below.
  if (len == 0 || len > conf_keys::LONGEST_KEY) return nullptr;
  const conf_keys::key_index& idx = conf_keys::INDEX;
  // Most misses can end here without a probe: no table name has two characters, so bit 2 is clear
  // and a service called "db" returns at once.
  if ((idx.lengths >> len & 1) == 0) return nullptr;
  // full must come from the same case-insensitive hash the index was built with, taken over
  // exactly these len bytes. read_key_line therefore cuts the key at a NUL before hashing it.
  u32 h = full & (conf_keys::key_index::SLOTS - 1);
  while (u8 row = idx.slot[h]) {
    const conf_key_def* d = &conf_keys::KEYS[row - 1];
    // The cheap tests come first, and the length test must precede same_upper, which reads len
    // bytes of the name. The letters are still compared because different names can share a hash.
    if (idx.hash[h] == full && idx.len[h] == len && conf_keys::same_upper(d->name, key, len)) return d;
    h = (h + 1) & (conf_keys::key_index::SLOTS - 1);
  }
  // An empty slot proves the key absent: entries are never removed, so an insertion with this hash
  // would have stopped here at the latest.
  return nullptr;
}


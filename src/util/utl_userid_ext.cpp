// User-id extension options ("#{KEY=value,...}") and the server-side option
// list: item tables, the record resets and the item parsers.
#include <strings.h>

#include <cstring>

#include "qz/errcodes.h"
#include "util/utl_userid.h"

// Splits option text into KEY=value items and stores what it recognises in a client or server
// record. Both list parsers cut off one item at a time with utl_get_one_ext_item and look its key
// up in their own table. The client parser expects braces, stops at the first bad item and keeps
// unknown keys as text; the server parser takes a bare list, rejects unknown keys and goes on
// after a bad item. A client record must be set up with utl_init_uid_ext before parsing, while the
// server list parser runs its reset itself.
const uid_ext_item uid_clt_ext_item_arr[UTL_UID_CLT_ITEM_COUNT] = {
    {"MPP_TYPE", 8, UTL_UID_MPP_TYPE},
    {"INET_TYPE", 9, UTL_UID_INET_TYPE},
    {"SSL_PATH", 8, UTL_UID_SSL_PATH},
    {"SSL_PWD", 7, UTL_UID_SSL_PWD},
    {"UKEY_NAME", 9, UTL_UID_UKEY_NAME},
    {"UKEY_PIN", 8, UTL_UID_UKEY_PIN},
    {"USER_NEW_PWD", 12, UTL_UID_USER_NEW_PWD},
    {"SHAKE_CRYPTO", 12, UTL_UID_SHAKE_CRYPTO},
    {"FE_MODE", 7, UTL_UID_FE_MODE},
};

// key_len must equal the key's exact length, because find_item compares it before the characters;
// that keeps U apart from URL.
const uid_ext_item uid_svr_ext_item_arr[UTL_UID_SVR_ITEM_COUNT] = {
    {"PROXY_CLIENT", 12, UTL_UID_SVR_PROXY_CLIENT},
    {"GWDSN", 5, UTL_UID_SVR_GWDSN},
    {"U", 1, UTL_UID_SVR_U},
    {"PARSE_TYPE", 10, UTL_UID_SVR_PARSE_TYPE},
    {"SCHEMA", 6, UTL_UID_SVR_SCHEMA},
    {"URL", 3, UTL_UID_SVR_URL},
    {"CMINI", 5, UTL_UID_SVR_CMINI},
};

namespace {

constexpr u32 OTHER_ITEMS_LIMIT = 32768;  // the joined items stay below it
constexpr u32 URL_MAX_CHARS = 8188;
constexpr u32 NAME_MAX_CHARS = 128;

const uid_ext_item* find_item(const uid_ext_item* arr, u32 n, const char* key, u32 len) {
  if (key == nullptr) return nullptr;
  for (u32 i = 0; i < n; ++i) {
    if (arr[i].key_len == len && strncasecmp(arr[i].key, key, len) == 0) return &arr[i];
  }
  return nullptr;
}

// Index of value among words (exact length, case-insensitive), or -1.
i16 word_index(const char* value, u32 len, const char* const* words, i16 n) {
  for (i16 i = 0; i < n; ++i) {
    if (std::strlen(words[i]) == len && strncasecmp(words[i], value, len) == 0) return i;
  }
  return -1;
}

void copy_out(char* out, const char* src, u32 len) {
  std::memcpy(out, src, len);
  out[len] = '\0';
}

// A value that may be quoted: a quoted one must be longer than one character
// and end with a quote (else 1); its inner text (at most max_chars x 2) has
// its doubled quotes undone.  The result must hold at most max_chars (else 2).
i32 take_quotable(const char* value, u32 len, u32 max_chars, char* out) {
  // The first character is read unchecked, so len must be at least 1; the caller rejects empty
  // values beforehand.
  if (value[0] != '"') {
    if (len > max_chars) return 2;
    copy_out(out, value, len);
    return 0;
  }
  if (len < 2 || value[len - 1] != '"') return 1;
  u32 inner = len - 2;
  // Undoing doubled quotes can at most halve the text, so a longer inner text cannot fit. The test
  // also bounds what is written to tmp.
  if (inner > 2 * max_chars) return 2;
  char tmp[1024];  // the longest inner text: 2 x 512
  u32 n = utl_userid_remove_filter(value + 1, inner, tmp);
  i32 rc = 0;
  if (n > max_chars) {
    rc = 2;
  } else {
    copy_out(out, tmp, n);
  }
  // tmp may have held a password or PIN, so it is cleared on both outcomes.
  utl_uid_wipe(tmp, sizeof tmp);
  return rc;
}

i32 take_plain(const char* value, u32 len, u32 max_chars, char* out) {
  if (len > max_chars) return 2;
  copy_out(out, value, len);
  return 0;
}

}  // namespace

void utl_init_uid_ext(uid_ext* ext) {
  utl_uid_wipe(ext, sizeof *ext);
  // 0 is a valid index in the MPP_TYPE and INET_TYPE word lists (GLOBAL, TCP), so -1 marks a type
  // that was not given.
  ext->mpp_type = -1;
  ext->inet_type = -1;
  ext->os_auth_type = -1;
}

void utl_init_esvr(uid_esvr* esvr) {
  esvr->proxy_client[0] = '\0';
  esvr->u[0] = '\0';
  esvr->schema[0] = '\0';
  esvr->url[0] = '\0';
}

const uid_ext_item* utl_find_clt_uid_ext_item(const char* key, u32 len) {
  return find_item(uid_clt_ext_item_arr, UTL_UID_CLT_ITEM_COUNT, key, len);
}

const uid_ext_item* utl_find_svr_uid_ext_item(const char* key, u32 len) {
  return find_item(uid_svr_ext_item_arr, UTL_UID_SVR_ITEM_COUNT, key, len);
}

// Returns the length of the first item: the offset of the first comma outside braces, or len when
// there is none. In A={x,y},B=1 the inner comma sits at depth 1, so the result is 7.
u32 utl_get_one_ext_item(const char* text, u32 len) {
  i32 depth = 0;
  for (u32 i = 0; i < len; ++i) {
    if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}') {
      --depth;
    } else if (text[i] == ',' && depth == 0) {
      return i;
    }
  }
  return len;
}

// Returns 0 when the item was stored, 1 for a malformed item or when other_items is full, and 2
// for an unknown word or a value that is too long.
i32 utl_resolve_single_ext(const char* item, u32 len, uid_ext* ext) {
  const char* eq = static_cast<const char*>(std::memchr(item, '=', len));
  if (eq == nullptr) return 1;
  u32 key_len = static_cast<u32>(eq - item);
  const uid_ext_item* row = utl_find_clt_uid_ext_item(item, key_len);
  if (row == nullptr) {
    u32 sep = ext->other_items_len > 0 ? 1 : 0;
    // Unknown items are kept whole and joined by commas; other_items_len marks the end, as no
    // terminator is written here. The separator is counted before anything is written, so a
    // refused item leaves the text unchanged.
    if (ext->other_items_len + sep + len >= OTHER_ITEMS_LIMIT) return 1;
    if (sep) ext->other_items[ext->other_items_len++] = ',';
    std::memcpy(ext->other_items + ext->other_items_len, item, len);
    ext->other_items_len += len;
    return 0;
  }
  const char* value = eq + 1;
  u32 vlen = len - key_len - 1;
  if (vlen == 0) return 1;
  static const char* const MPP_WORDS[] = {"GLOBAL", "LOCAL"};
  // A word's index is its transport's value.
  static const char* const INET_WORDS[] = {"TCP", "UDP", "IPC", "RDMA", "UNIXSOCKET"};
  static_assert(QZ_PROTO_TCP == 0 && QZ_PROTO_UDP == 1 && QZ_PROTO_IPC == 2 && QZ_PROTO_RDMA == 3 && QZ_PROTO_UNIX == 4,
                "the INET_TYPE words stand in the order of the transports' values");
  static const char* const BOOL_WORDS[] = {"FALSE", "TRUE"};
  i16 idx = -1;
  switch (row->item_id) {
    case UTL_UID_MPP_TYPE:
      if ((idx = word_index(value, vlen, MPP_WORDS, 2)) < 0) return 2;
      ext->mpp_type = idx;
      return 0;
    case UTL_UID_INET_TYPE:
      if ((idx = word_index(value, vlen, INET_WORDS, 5)) < 0) return 2;
      ext->inet_type = idx;
      return 0;
    case UTL_UID_FE_MODE:
      if ((idx = word_index(value, vlen, BOOL_WORDS, 2)) < 0) return 2;
      ext->fe_mode = static_cast<u8>(idx);
      return 0;
    case UTL_UID_SSL_PATH:
      return take_quotable(value, vlen, sizeof ext->ssl_path - 1, ext->ssl_path);
    case UTL_UID_SSL_PWD:
      return take_quotable(value, vlen, sizeof ext->ssl_pwd - 1, ext->ssl_pwd);
    case UTL_UID_UKEY_PIN:
      return take_quotable(value, vlen, sizeof ext->ukey_pin - 1, ext->ukey_pin);
    case UTL_UID_UKEY_NAME:
      return take_plain(value, vlen, NAME_MAX_CHARS, ext->ukey_name);
    case UTL_UID_USER_NEW_PWD:
      return take_plain(value, vlen, NAME_MAX_CHARS, ext->user_new_pwd);
    default:  // SHAKE_CRYPTO
      return take_plain(value, vlen, NAME_MAX_CHARS, ext->shake_crypto);
  }
}

// Items are applied in order, so those before a bad one stay in ext, and a repeated known key
// overwrites the earlier value.
i32 utl_resolve_uid_ext(const char* text, u32 len, uid_ext* ext) {
  if (len < 3 || text[0] != '{' || text[len - 1] != '}') return 1;
  const char* p = text + 1;
  u32 rest = len - 2;
  while (rest > 0) {
    u32 n = utl_get_one_ext_item(p, rest);
    // An empty item ends the parse with success: in {A=1,,B=2} nothing after the doubled comma is
    // read.
    if (n == 0) return 0;
    i32 rc = utl_resolve_single_ext(p, n, ext);
    if (rc != 0) return rc;
    // The last item has no comma after it; subtracting n + 1 here would wrap the unsigned rest.
    if (n == rest) break;
    p += n + 1;
    rest -= n + 1;
  }
  return 0;
}

i32 utl_resolve_single_esvr(const char* item, u32 len, uid_esvr* esvr) {
  const char* eq = static_cast<const char*>(std::memchr(item, '=', len));
  if (eq == nullptr || eq == item) return EC_INVALID_PARAMETER_VALUE_2206;
  u32 key_len = static_cast<u32>(eq - item);
  const uid_ext_item* row = utl_find_svr_uid_ext_item(item, key_len);
  if (row == nullptr) return EC_INVALID_PARAMETER_VALUE_2206;
  const char* value = eq + 1;
  u32 vlen = len - key_len - 1;
  if (vlen == 0) return EC_INVALID_PARAMETER_VALUE_2206;
  char* out = nullptr;
  u32 max_chars = NAME_MAX_CHARS;
  switch (row->item_id) {
    case UTL_UID_SVR_GWDSN:
      // GWDSN is accepted with any non-empty value but not stored, so its length is not limited
      // either.
      return 0;
    case UTL_UID_SVR_URL:
      out = esvr->url;
      max_chars = URL_MAX_CHARS;
      break;
    case UTL_UID_SVR_PROXY_CLIENT:
      out = esvr->proxy_client;
      break;
    case UTL_UID_SVR_U:
      out = esvr->u;
      break;
    case UTL_UID_SVR_PARSE_TYPE:
      out = esvr->parse_type;
      break;
    case UTL_UID_SVR_SCHEMA:
      out = esvr->schema;
      break;
    default:
      out = esvr->cmini;
      break;
  }
  if (vlen > max_chars) return EC_INVALID_PARAMETER_VALUE_2206;
  copy_out(out, value, vlen);
  return 0;
}

i32 utl_resolve_esvr_option(const char* text, u32 len, uid_esvr* esvr) {
  utl_init_esvr(esvr);
  i32 result = 0;
  const char* p = text;
  u32 rest = len;
  while (rest > 0) {
    u32 n = utl_get_one_ext_item(p, rest);
    if (n == 0) break;
    // A bad item turns the result into 128 but does not stop the loop, so later valid items still
    // reach esvr.
    if (utl_resolve_single_esvr(p, n, esvr) != 0) result = 128;
    if (n == rest) break;
    p += n + 1;
    rest -= n + 1;
  }
  return result;
}

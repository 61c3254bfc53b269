// Feeds arbitrary user-id texts to the full parse (both flags), the options
// block and the server option list.  Every output must be terminated within
// its field, other_items_len stays below 32768, and the caller's text is
// unchanged except for trailing blanks the AS clause may cut.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/utl_userid.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool terminated(const char* field, size_t size) {
  return std::memchr(field, '\0', size) != nullptr;
}

uid_ext g_ext;
uid_esvr g_esvr;

void check_ext(const uid_ext& e) {
  check(terminated(e.ssl_path, sizeof e.ssl_path) && terminated(e.ssl_pwd, sizeof e.ssl_pwd));
  check(terminated(e.ukey_name, sizeof e.ukey_name) && terminated(e.ukey_pin, sizeof e.ukey_pin));
  check(terminated(e.shake_crypto, sizeof e.shake_crypto) && terminated(e.user_new_pwd, sizeof e.user_new_pwd));
  check(terminated(e.qualifier, sizeof e.qualifier));
  check(e.other_items_len <= UTL_UID_OTHER_ITEMS_SIZE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 40000) return 0;
  std::string in(reinterpret_cast<const char*>(data), size);
  in = in.substr(0, in.find('\0'));
  char user[UTL_NAME_SLOT_SIZE], pwd[UTL_NAME_SLOT_SIZE], server[UTL_NAME_SLOT_SIZE];
  for (int flags = 0; flags < 4; ++flags) {
    std::string text = in;
    i32 defaulted = 0;
    i32 rc = utl_resolve_userid(text.data(), flags & 1, flags & 2, user, pwd, server, &g_ext, &defaulted);
    check(rc >= 0 && rc <= 3);
    check(terminated(user, sizeof user) && terminated(pwd, sizeof pwd) && terminated(server, sizeof server));
    check_ext(g_ext);
    // Unchanged, or cut before blanks only.
    std::string after = text.c_str();
    check(in.compare(0, after.size(), after) == 0);
    check(in.find_first_not_of(' ', after.size()) == std::string::npos);
  }
  utl_init_uid_ext(&g_ext);
  utl_resolve_uid_ext(in.data(), static_cast<u32>(in.size()), &g_ext);
  check_ext(g_ext);
  std::memset(&g_esvr, 0, sizeof g_esvr);
  i32 rc = utl_resolve_esvr_option(in.data(), static_cast<u32>(in.size()), &g_esvr);
  check(rc == 0 || rc == 128);
  check(terminated(g_esvr.proxy_client, sizeof g_esvr.proxy_client) && terminated(g_esvr.u, sizeof g_esvr.u));
  check(terminated(g_esvr.parse_type, sizeof g_esvr.parse_type) && terminated(g_esvr.schema, sizeof g_esvr.schema));
  check(terminated(g_esvr.url, sizeof g_esvr.url) && terminated(g_esvr.cmini, sizeof g_esvr.cmini));
  return 0;
}

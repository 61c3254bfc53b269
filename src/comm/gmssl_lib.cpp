// Run-time loading of libgmssl: the search, the 21 names and the check of
// the required ones.
//
// Invariant: the handle is set only when every required entry resolved.
#include <cstring>

#include "comm/gmssl_lib.h"
#include "elog/qz_dl.h"

// Fills one global table with the addresses of the library's functions, driven by a list that
// pairs each symbol name with its place in the table. Callers load first and call through the
// table afterwards; a non-null handle tells them that it is usable. A failed load and a close both
// reset the whole table, so no pointer into an unloaded library remains.
gmssl_func_lib gmssl_func_lib_tab = {};

namespace {

struct name_row {
  const char* symbol;
  size_t offset;
  bool optional;
};

// The member's name doubles as the symbol name, so renaming a table member changes what is looked
// up.
#define ROW(f, opt) {#f, offsetof(gmssl_func_lib, f), opt}
const name_row ROWS[] = {
    ROW(tls_recv, false),
    ROW(tls_send, false),
    ROW(tls_ctx_init, false),
    ROW(tls_shutdown, false),
    ROW(tls_init, false),
    ROW(tls_set_socket, false),
    ROW(tls_do_handshake, false),
    ROW(tls_ctx_set_cipher_suites, false),
    ROW(tls_ctx_set_tlcp_server_certificate_and_keys, false),
    ROW(tls_ctx_set_ca_certificates, false),
    ROW(tls_ctx_set_certificate_and_key, false),
    ROW(gmssl_version_num, false),
    ROW(tls_ctx_cleanup, false),
    ROW(tls_cleanup, false),
    ROW(x509_cert_from_der, false),
    ROW(x509_cert_get_subject, false),
    ROW(x509_cert_get_subject_public_key, false),
    ROW(sm2_public_key_to_der, true),
    ROW(x509_certs_new_from_file, false),
    ROW(x509_certs_verify, false),
    ROW(x509_name_get_common_name, false),
};
#undef ROW

// Views the member at the row's offset as a plain pointer, which lets one loop handle differently
// typed functions.
void*& slot(const name_row& r) {
  return *reinterpret_cast<void**>(reinterpret_cast<char*>(&gmssl_func_lib_tab) + r.offset);
}

}  // namespace

i32 vio_load_gmssl_lib_check_funaddr(void) {
  for (const name_row& r : ROWS)
    if (!r.optional && slot(r) == nullptr) return 0;
  return 1;
}

i32 vio_load_gmssl_lib(void) {
  if (gmssl_func_lib_tab.handle != nullptr) return 1;
  void* h = qz_dlopen2("./lib/libgmssl.so");
  if (h == nullptr) h = qz_dlopen2("libgmssl.so");
  if (h == nullptr) {
    elog_report_dlerror("libgmssl.so");
    return 0;
  }
  for (const name_row& r : ROWS) slot(r) = qz_dlsym(h, r.symbol);
  if (vio_load_gmssl_lib_check_funaddr() == 0) {
    qz_dlclose(h);
    gmssl_func_lib_tab = gmssl_func_lib{};
    return 0;
  }
  // Set last, because other code takes a non-null handle as proof of a complete table.
  gmssl_func_lib_tab.handle = h;
  return 1;
}

void vio_close_gmssl_lib(void) {
  if (gmssl_func_lib_tab.handle != nullptr) qz_dlclose(gmssl_func_lib_tab.handle);
  gmssl_func_lib_tab = gmssl_func_lib{};
}

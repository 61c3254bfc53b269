/* A stand-in libldap with the entry points the directory bind looks up; it
 * records what it is given and fails the step the test names.  Built with
 * STUB_NOTLS it lacks ldap_start_tls_s. */
#include <string.h>

/* Records the arguments of a directory bind in exported variables and fails the one step chosen
   through stub_reset. A test resets first, lets the code under test open, set an option, start
   TLS, bind and unbind, then reads the variables. ldap_init and the two older bind calls just fail
   and leave no trace. */
#define API __attribute__((visibility("default")))

struct berval_rec {
  unsigned long len;
  char* val;
};

static int g_fail_step; /* 1 open, 2 set_option, 3 start_tls, 4 bind */
/* Only its address matters: it is the non-null handle that ldap_open returns. */
static int g_ld_token;
API char stub_host[256];
API int stub_port, stub_option, stub_version, stub_tls_calls, stub_binds, stub_unbinds;
API char stub_dn[256];
API unsigned long stub_cred_len;
API int stub_mech_null;

API void stub_reset(int fail_step) {
  g_fail_step = fail_step;
  /* Clearing the first byte is enough, as strncpy later fills the rest of its range with zeros.
     The last byte of each array is never written and so ends the string. */
  stub_host[0] = stub_dn[0] = '\0';
  stub_port = stub_option = stub_version = stub_tls_calls = stub_binds = stub_unbinds = 0;
  stub_cred_len = 0;
  stub_mech_null = 0;
}

API void* ldap_init(const char* host, int port) { (void)host; (void)port; return 0; }
API void* ldap_open(const char* host, int port) {
  strncpy(stub_host, host, sizeof stub_host - 1);
  stub_port = port;
  return g_fail_step == 1 ? 0 : &g_ld_token;
}
API int ldap_bind_s(void* ld, const char* dn, const char* cred, int method) { (void)ld; (void)dn; (void)cred; (void)method; return -1; }
API int ldap_simple_bind_s(void* ld, const char* dn, const char* pw) { (void)ld; (void)dn; (void)pw; return -1; }
API int ldap_sasl_bind_s(void* ld, const char* dn, const char* mech, struct berval_rec* cred, void** s, void** c,
                         struct berval_rec** out) {
  (void)ld; (void)s; (void)c; (void)out;
  ++stub_binds;
  strncpy(stub_dn, dn, sizeof stub_dn - 1);
  /* 9999 marks a null credential, which a length of 0 could not be told from. */
  stub_cred_len = cred != 0 ? cred->len : 9999;
  stub_mech_null = mech == 0;
  return g_fail_step == 4 ? 49 : 0;
}
API int ldap_unbind(void* ld) { (void)ld; ++stub_unbinds; return 0; }
API int ldap_set_option(void* ld, int option, const void* value) {
  (void)ld;
  stub_option = option;
  /* Reads the value as an int, so the option passed must point to one. */
  stub_version = *(const int*)value;
  return g_fail_step == 2 ? -1 : 0;
}
#ifndef STUB_NOTLS
API int ldap_start_tls_s(void* ld, void** s, void** c) {
  (void)ld; (void)s; (void)c;
  ++stub_tls_calls;
  return g_fail_step == 3 ? 0x34 : 0;
}
#endif

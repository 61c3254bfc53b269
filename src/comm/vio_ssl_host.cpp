// The name check of the server's certificate on a client context (see
// vio_ssl_host.h).
#include "comm/vio_ssl_host.h"

#include <arpa/inet.h>

#include <cstring>

#include "comm/vio_ssl.h"

extern i32 g_vio_ssl_verify;

i32 vio_ssl_ctx_expect_host(void* ctx, const char* host) {
  if (g_vio_ssl_verify == 0) return 1;
  if (ctx == nullptr || host == nullptr || host[0] == '\0') return 0;
  if (g_ssl.ctx_get0_param == nullptr || g_ssl.param_set1_host == nullptr || g_ssl.param_set1_ip_asc == nullptr)
    return 0;
  void* param = g_ssl.ctx_get0_param(ctx);
  if (param == nullptr) return 0;
  // An address in brackets ("[::1]") is checked without them.
  char addr[64];
  size_t n = std::strlen(host);
  const char* text = host;
  if (n >= 2 && host[0] == '[' && host[n - 1] == ']' && n - 2 < sizeof addr) {
    std::memcpy(addr, host + 1, n - 2);
    addr[n - 2] = '\0';
    text = addr;
  }
  unsigned char bin[16];
  if (inet_pton(AF_INET, text, bin) == 1 || inet_pton(AF_INET6, text, bin) == 1)
    return g_ssl.param_set1_ip_asc(param, text) == 1 ? 1 : 0;
  return g_ssl.param_set1_host(param, host, 0) == 1 ? 1 : 0;
}

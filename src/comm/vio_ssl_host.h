// Internal: the name check of a server's certificate.  The client names
// the host it dialled before the handshake, and the certificate must carry
// that name: a subject alternative name of the same kind (DNS name or IP
// address), else the common name, as the TLS library matches them.
#pragma once

#include "qz/base.h"

// Makes ctx (a client context of a kind that verifies the server) accept
// only certificates for host (a DNS name, or an IPv4 or IPv6 address, with
// or without brackets).  1 when set, or when SSL_VERIFY=(0) turned
// verification off; 0 when the host is empty or the loaded library cannot
// check names (the caller refuses the link).
i32 vio_ssl_ctx_expect_host(void* ctx, const char* host);

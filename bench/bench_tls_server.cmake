# The peer of the TLS server benchmark: a loop of libssl calls (SSL_new,
# SSL_set_fd, SSL_accept) and the libssl client of both sides.
find_package(OpenSSL QUIET COMPONENTS Crypto SSL)
if(NOT OpenSSL_FOUND)
  set(QZ_BENCH_SKIP "OpenSSL (libssl-dev)")
else()
  list(APPEND QZ_BENCH_LIBS OpenSSL::SSL OpenSSL::Crypto)
endif()

# The peer of the crypto benchmark: OpenSSL's EVP interface called directly
# (the library itself only opens libcrypto at run time).
find_package(OpenSSL QUIET COMPONENTS Crypto)
if(NOT OpenSSL_FOUND)
  set(QZ_BENCH_SKIP "OpenSSL (libssl-dev)")
else()
  list(APPEND QZ_BENCH_LIBS OpenSSL::Crypto)
endif()

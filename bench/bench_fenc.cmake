# Column encryption against OpenSSL's EVP interface called directly; the
# client side logs in to the loopback test peer (in process), which hands
# out the column key.
find_package(OpenSSL QUIET COMPONENTS Crypto SSL)
if(NOT OpenSSL_FOUND)
  set(QZ_BENCH_SKIP "OpenSSL (libssl-dev)")
else()
  include(${CMAKE_SOURCE_DIR}/tests/peer/peer.cmake)
  list(APPEND QZ_BENCH_LIBS qzpeer_lib OpenSSL::Crypto)
endif()

# The LOB write benchmark talks to the loopback test peer's demo store.
if(NOT TARGET qzpeer_lib)
  set(QZ_BENCH_SKIP "the loopback test peer (OpenSSL, zlib, snappy)")
else()
  list(APPEND QZ_BENCH_LIBS qzpeer_lib)
endif()

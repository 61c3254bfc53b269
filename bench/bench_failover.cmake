# The failover benchmark logs in to the loopback test peer, which needs
# OpenSSL, zlib and snappy (tools/install-deps.sh peer).
if(TARGET qzpeer_lib)
  list(APPEND QZ_BENCH_LIBS qzpeer_lib)
else()
  set(QZ_BENCH_SKIP "the loopback test peer (OpenSSL, zlib, snappy)")
endif()

# The bulk benchmark runs against the loopback test peer (qzpeer) started
# as a child.
if(NOT TARGET qzpeer)
  set(QZ_BENCH_SKIP "the loopback test peer program qzpeer (OpenSSL, zlib, snappy)")
endif()

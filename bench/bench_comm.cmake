# The zlib peer of the framing benchmark (the library itself opens zlib at
# run time), linked to the benchmark program only.
find_package(ZLIB QUIET)
if(NOT ZLIB_FOUND)
  set(QZ_BENCH_SKIP "zlib (zlib1g-dev)")
else()
  list(APPEND QZ_BENCH_LIBS ZLIB::ZLIB)
endif()

# Peers of the compression benchmark (the library itself only opens them at
# run time), linked to the benchmark program only.
find_package(ZLIB QUIET)
find_library(QZ_SNAPPY_LIB snappy)
if(NOT ZLIB_FOUND)
  set(QZ_BENCH_SKIP "zlib (zlib1g-dev)")
elseif(NOT QZ_SNAPPY_LIB)
  set(QZ_BENCH_SKIP "snappy (libsnappy-dev)")
else()
  list(APPEND QZ_BENCH_LIBS ZLIB::ZLIB ${QZ_SNAPPY_LIB})
endif()

# Peers of the light value compression benchmark, linked to the benchmark
# program only.
find_library(QZ_LZ4_LIB lz4)
find_library(QZ_ZSTD_LIB zstd)
find_path(QZ_LZ4_INC lz4.h)
find_path(QZ_ZSTD_INC zstd.h)
if(NOT QZ_LZ4_LIB OR NOT QZ_LZ4_INC)
  set(QZ_BENCH_SKIP "lz4 (liblz4-dev)")
elseif(NOT QZ_ZSTD_LIB OR NOT QZ_ZSTD_INC)
  set(QZ_BENCH_SKIP "zstd (libzstd-dev)")
else()
  list(APPEND QZ_BENCH_LIBS ${QZ_LZ4_LIB} ${QZ_ZSTD_LIB})
endif()

# Peer of the fold benchmark: XXH3 of libxxhash, linked to the benchmark only.
find_path(QZ_XXHASH_INC xxhash.h)
find_library(QZ_XXHASH_LIB xxhash)
if(NOT QZ_XXHASH_INC OR NOT QZ_XXHASH_LIB)
  set(QZ_BENCH_SKIP "xxHash (libxxhash-dev)")
else()
  list(APPEND QZ_BENCH_LIBS ${QZ_XXHASH_LIB})
endif()

# Decimal arithmetic is measured against GMP integers.
find_library(QZ_GMP_LIB gmp)
if(QZ_GMP_LIB)
  list(APPEND QZ_BENCH_LIBS ${QZ_GMP_LIB})
else()
  set(QZ_BENCH_SKIP "GMP (libgmp-dev)")
endif()

# Decimal powers, exponentials and logarithms are measured against MPFR.
find_library(QZ_MPFR_LIB mpfr)
find_library(QZ_GMP_LIB gmp)
if(QZ_MPFR_LIB AND QZ_GMP_LIB)
  list(APPEND QZ_BENCH_LIBS ${QZ_MPFR_LIB} ${QZ_GMP_LIB})
else()
  set(QZ_BENCH_SKIP "MPFR (libmpfr-dev)")
endif()

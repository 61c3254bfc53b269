# Decimal arithmetic is measured against GMP integers.
target_link_libraries(${QZ_BENCH_TARGET} PRIVATE gmp)

# ICU's converters are a peer of the character-set benchmark.
find_package(ICU QUIET COMPONENTS uc)
if(ICU_FOUND)
  list(APPEND QZ_BENCH_LIBS ICU::uc)
else()
  set(QZ_BENCH_SKIP "ICU (libicu-dev)")
endif()

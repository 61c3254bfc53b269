# ICU's converters are a peer of the character-set benchmark.
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(${QZ_BENCH_TARGET} PRIVATE ICU::uc)

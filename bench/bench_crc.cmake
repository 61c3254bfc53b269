# Peers of the CRC benchmark, linked to the benchmark program only.
find_library(QZ_ISAL_LIB isal REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(${QZ_BENCH_TARGET} PRIVATE ${QZ_ISAL_LIB} ZLIB::ZLIB)

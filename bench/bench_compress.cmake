# Peers of the compression benchmark (the library itself only opens them at
# run time), linked to the benchmark program only.
find_package(ZLIB REQUIRED)
find_library(QZ_SNAPPY_LIB snappy REQUIRED)
target_link_libraries(${QZ_BENCH_TARGET} PRIVATE ZLIB::ZLIB ${QZ_SNAPPY_LIB})
# The row data it compresses is the tests' own.
target_include_directories(${QZ_BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests)

# The transport tests use outside oracles: OpenSSL (ciphers, digests,
# certificates made by the tests), zlib and snappy (frames decoded
# independently); the library itself opens all of them at run time.
find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
find_package(ZLIB REQUIRED)
find_library(QZT_SNAPPY_LIB snappy REQUIRED)
target_link_libraries(${QZ_TEST_TARGET} PRIVATE OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB ${QZT_SNAPPY_LIB})
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE OPENSSL_SUPPRESS_DEPRECATED
  QZT_COMM_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/comm/data")

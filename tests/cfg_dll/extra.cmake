# The system page tests check the page check codes against zlib's crc32.
find_package(ZLIB REQUIRED)
target_link_libraries(${QZ_TEST_TARGET} PRIVATE ZLIB::ZLIB)

# Compressed package fixtures are made with zlib itself.
find_package(ZLIB REQUIRED)
target_link_libraries(${QZ_TEST_TARGET} PRIVATE ZLIB::ZLIB)

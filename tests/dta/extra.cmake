# Compressed package fixtures are made with zlib itself.
find_package(ZLIB REQUIRED)
target_link_libraries(${QZ_TEST_TARGET} PRIVATE ZLIB::ZLIB)

# The comparison of values of the plug-in cipher 5100 uses the crypto
# tests' plug-in built in its "fe" variant.
add_dependencies(${QZ_TEST_TARGET} qzt_plugin_fe)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZT_FE_PLUGIN_DIR="${CMAKE_CURRENT_BINARY_DIR}/crypto_plugins")

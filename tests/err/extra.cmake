add_dependencies(${QZ_TEST_TARGET} qzdpi)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZ_SHARED_LIB="$<TARGET_FILE:qzdpi>")

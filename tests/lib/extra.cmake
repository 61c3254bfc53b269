add_dependencies(${QZ_TEST_TARGET} qzdpi)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZ_SHARED_LIB="$<TARGET_FILE:qzdpi>")
if(QZ_SAN_FLAGS)
  target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZ_SANITIZED_BUILD=1)
endif()
# A small program that loads the shared library and reports its cost in
# resident memory.
add_executable(qzt_load_probe ${CMAKE_CURRENT_SOURCE_DIR}/lib/load_probe.c)
target_link_libraries(qzt_load_probe PRIVATE dl)
add_dependencies(${QZ_TEST_TARGET} qzt_load_probe)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZT_LOAD_PROBE="$<TARGET_FILE:qzt_load_probe>")
# The symbol checks read the static archive's objects.
add_dependencies(${QZ_TEST_TARGET} qzdpi_static)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZ_STATIC_LIB="$<TARGET_FILE:qzdpi_static>")
# The header test compiles every public header alone with the build's
# compilers.
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZ_C_COMPILER="${CMAKE_C_COMPILER}"
                                                     QZ_CXX_COMPILER="${CMAKE_CXX_COMPILER}")

# The allocator tests look at blocks as the OS allocator hands them back to
# the system heap: the library's calls to free go through a test wrapper
# that passes every block on.
if(NOT QZ_TSAN)
  target_link_options(${QZ_TEST_TARGET} PRIVATE -Wl,--wrap=free)
endif()

# The second process of the pipe and process tests, started by exec.
if(NOT QZ_TSAN)
  add_executable(os_helper ${CMAKE_CURRENT_SOURCE_DIR}/os/helper/os_helper.cpp)
  target_link_libraries(os_helper PRIVATE qzdpi_static)
  add_dependencies(${QZ_TEST_TARGET} os_helper)
  target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZ_OS_HELPER="$<TARGET_FILE:os_helper>")
endif()

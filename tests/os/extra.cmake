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

# The libnuma stand-in, whole and without one entry point; the NUMA tests
# copy one into their working directory, first on the loader's path.
if(NOT QZ_TSAN)
  foreach(v whole partial)
    add_library(numa_standin_${v} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/os/numa_standin/numa_standin.c)
    set_target_properties(numa_standin_${v} PROPERTIES OUTPUT_NAME numa NO_SONAME ON
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/numa_standin/${v})
    add_dependencies(${QZ_TEST_TARGET} numa_standin_${v})
  endforeach()
  target_compile_definitions(numa_standin_partial PRIVATE NUMA_STANDIN_PARTIAL=1)
  target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZ_NUMA_STANDIN_DIR="${CMAKE_CURRENT_BINARY_DIR}/numa_standin")
endif()

# The libhdfs stand-in, whole and without one entry point; the HDFS tests
# copy one into their working directory as "libhdfs.so".
if(NOT QZ_TSAN)
  foreach(v whole partial)
    add_library(hdfs_standin_${v} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/os/hdfs_standin/hdfs_standin.c)
    set_target_properties(hdfs_standin_${v} PROPERTIES OUTPUT_NAME hdfs NO_SONAME ON
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/hdfs_standin/${v})
    add_dependencies(${QZ_TEST_TARGET} hdfs_standin_${v})
  endforeach()
  target_compile_definitions(hdfs_standin_partial PRIVATE HDFS_STANDIN_PARTIAL=1)
  target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZ_HDFS_STANDIN_DIR="${CMAKE_CURRENT_BINARY_DIR}/hdfs_standin")
endif()

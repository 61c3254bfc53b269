# The allocator tests look at blocks as the OS allocator hands them back to
# the system heap: the library's calls to free go through a test wrapper
# that passes every block on.
if(NOT QZ_TSAN)
  target_link_options(${QZ_TEST_TARGET} PRIVATE -Wl,--wrap=free)
endif()

# Death tests read the fatal stop's message: calls to qz_sys_halt from the
# library go through a test wrapper that prints it first.
if(NOT QZ_TSAN)
  target_link_options(${QZ_TEST_TARGET} PRIVATE -Wl,--wrap=qz_sys_halt)
endif()

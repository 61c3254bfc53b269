# Four builds of one tiny library, each answering its own number, for the
# library-loader tests: the tests copy them into the places the loader
# searches and see which copy it loaded.
foreach(v 1 2 3 4)
  add_library(qzt_probe_${v} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/elog/dl_probe.c)
  set_target_properties(qzt_probe_${v} PROPERTIES
    OUTPUT_NAME qzt_probe NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/elog_probe/v${v})
  target_compile_definitions(qzt_probe_${v} PRIVATE QZT_PROBE_ID=${v})
  add_dependencies(${QZ_TEST_TARGET} qzt_probe_${v})
endforeach()
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZT_PROBE_DIR="${CMAKE_CURRENT_BINARY_DIR}/elog_probe")

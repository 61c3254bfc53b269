# The peer's own codec is pinned by hand-written goldens here; the
# program's options are checked by running it.
include(${CMAKE_SOURCE_DIR}/tests/peer/peer.cmake)
target_link_libraries(${QZ_TEST_TARGET} PRIVATE qzpeer_lib)
if(TARGET qzpeer)
  add_dependencies(${QZ_TEST_TARGET} qzpeer)
  target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZPEER_PATH="$<TARGET_FILE:qzpeer>")
endif()

# The peer's own codec is pinned by hand-written goldens here.
include(${CMAKE_SOURCE_DIR}/tests/peer/peer.cmake)
target_link_libraries(${QZ_TEST_TARGET} PRIVATE qzpeer_lib)

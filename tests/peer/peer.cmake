# The loopback test peer: a static library shared by the test programs that
# talk to it (its own codec and server, OpenSSL, zlib and snappy called
# directly) and the program qzpeer.  Of the library it takes only the
# key-exchange group, so it links the static archive for that one symbol.
if(NOT TARGET qzpeer_lib)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
  find_package(ZLIB REQUIRED)
  find_library(QZ_SNAPPY_LIB snappy REQUIRED)
  add_library(qzpeer_lib STATIC
    ${CMAKE_SOURCE_DIR}/tests/peer/src/peer_codec.cpp
    ${CMAKE_SOURCE_DIR}/tests/peer/src/peer_server.cpp
    ${CMAKE_SOURCE_DIR}/tests/peer/src/peer_stmt.cpp
    ${CMAKE_SOURCE_DIR}/tests/peer/src/peer_engine.cpp
    ${CMAKE_SOURCE_DIR}/tests/peer/src/peer_batch.cpp
    ${CMAKE_SOURCE_DIR}/tests/peer/src/peer_demo.cpp
    ${CMAKE_SOURCE_DIR}/tests/peer/src/peer_demo_change.cpp
    ${CMAKE_SOURCE_DIR}/tests/peer/src/peer_demo_cancel.cpp
    ${CMAKE_SOURCE_DIR}/tests/peer/src/peer_demo_query.cpp
    ${CMAKE_SOURCE_DIR}/tests/peer/src/peer_demo_lob.cpp
    ${CMAKE_SOURCE_DIR}/tests/peer/src/peer_where.cpp
    ${CMAKE_SOURCE_DIR}/tests/peer/src/peer_obj.cpp
    ${CMAKE_SOURCE_DIR}/tests/peer/src/peer_demo_obj.cpp
    ${CMAKE_SOURCE_DIR}/tests/peer/src/peer_catalog.cpp
    ${CMAKE_SOURCE_DIR}/tests/peer/src/peer_fenc.cpp)
  target_include_directories(qzpeer_lib PUBLIC ${CMAKE_SOURCE_DIR}/tests/peer/src)
  target_compile_definitions(qzpeer_lib PRIVATE OPENSSL_SUPPRESS_DEPRECATED)
  # In the sanitizer builds the peer is test code like the test programs.
  if(QZ_TEST_DEBUG_FLAGS)
    target_compile_options(qzpeer_lib PRIVATE $<$<CONFIG:Debug>:${QZ_TEST_DEBUG_FLAGS}>)
  endif()
  target_link_libraries(qzpeer_lib PUBLIC OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB ${QZ_SNAPPY_LIB} qzdpi_static pthread)
  add_executable(qzpeer ${CMAKE_SOURCE_DIR}/tests/peer/src/qzpeer_main.cpp)
  target_link_libraries(qzpeer PRIVATE qzpeer_lib)
endif()
if(NOT TARGET qzpeer_seeds)
  add_executable(qzpeer_seeds ${CMAKE_SOURCE_DIR}/tests/peer/src/qzpeer_seeds.cpp)
  target_link_libraries(qzpeer_seeds PRIVATE qzpeer_lib)
  # The whole-client conversation it records is the fuzz target's own.
  target_include_directories(qzpeer_seeds PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
endif()

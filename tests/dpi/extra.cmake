# The wire tests check the library's bytes against the test peer's own
# encoder and decoder, and use OpenSSL as the oracle of login certificates.
include(${CMAKE_SOURCE_DIR}/tests/peer/peer.cmake)
target_link_libraries(${QZ_TEST_TARGET} PRIVATE qzpeer_lib)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE OPENSSL_SUPPRESS_DEPRECATED)
add_dependencies(${QZ_TEST_TARGET} qzpeer)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZPEER_PATH="$<TARGET_FILE:qzpeer>")
# The conversion matrix test reads the shared library's tables and entry
# points by name.
add_dependencies(${QZ_TEST_TARGET} qzdpi)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZ_SHARED_LIB="$<TARGET_FILE:qzdpi>"
                           QZ_CONV_MATRIX_FILE="${CMAKE_CURRENT_SOURCE_DIR}/dpi/conv/conv_matrix.txt")
# The installed library, headers, pkg-config file and CMake package build
# and run the demo and a host program of the common code.
if(NOT QZ_SAN_FLAGS)
  add_test(NAME Install.DemoThroughPkgConfigAndCMake
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/dpi/install_demo_test.sh ${CMAKE_BINARY_DIR}
                   $<TARGET_FILE:qzpeer> ${CMAKE_SOURCE_DIR}/examples/demo.c
                   ${CMAKE_CURRENT_SOURCE_DIR}/dpi/install_host.c)
endif()
# GM-TLS logins load the stand-in libgmssl that the transport tests build.
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZT_GMSSL_STUB_DIR="${CMAKE_CURRENT_BINARY_DIR}/gmssl_stub")
add_dependencies(${QZ_TEST_TARGET} qzt_gmsslstub_full)
# Column encryption: the searchable ciphers come from a test cipher plug-in.
add_library(qzt_dpi_plugin_fenc SHARED ${CMAKE_SOURCE_DIR}/tests/crypto/plugin/test_plugin.c)
set_target_properties(qzt_dpi_plugin_fenc PROPERTIES OUTPUT_NAME tplug_fenc NO_SONAME ON
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/dpi_plugins)
target_compile_definitions(qzt_dpi_plugin_fenc PRIVATE PLUGIN_FENC)
add_dependencies(${QZ_TEST_TARGET} qzt_dpi_plugin_fenc)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZT_DPI_PLUGIN_DIR="${CMAKE_CURRENT_BINARY_DIR}/dpi_plugins")
# RDMA logins load the stand-in verbs and connection-manager libraries that
# the transport tests build (QZ_HOME/bin).
add_dependencies(${QZ_TEST_TARGET} qzt_rdmastub)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZT_RDMA_STUB_HOME="${CMAKE_BINARY_DIR}/tests/rdma_stub")
# The exec test runs this program to list the descriptors it inherited.
add_executable(qzt_fd_list ${CMAKE_CURRENT_SOURCE_DIR}/dpi/con/fd_list.c)
add_dependencies(${QZ_TEST_TARGET} qzt_fd_list)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZT_FD_LIST="$<TARGET_FILE:qzt_fd_list>")
# A program that loads and unloads the shared library a session at a time,
# for the test of what each load gives back.
add_executable(qzt_unload_probe ${CMAKE_CURRENT_SOURCE_DIR}/dpi/core/unload_probe.c)
target_include_directories(qzt_unload_probe PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(qzt_unload_probe PRIVATE dl pthread)
add_dependencies(${QZ_TEST_TARGET} qzt_unload_probe)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZT_UNLOAD_PROBE="$<TARGET_FILE:qzt_unload_probe>")
# An application linked with the shared library, with functions and a
# variable of the library's names of its own, that also loads a second copy
# of the library beside it and forks.  Its symbols are exported as a
# program's are when it takes plug-ins, whatever the linker.
add_executable(qzt_host_probe ${CMAKE_CURRENT_SOURCE_DIR}/dpi/core/host_probe.c)
target_include_directories(qzt_host_probe PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(qzt_host_probe PRIVATE qzdpi dl pthread)
set_target_properties(qzt_host_probe PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(${QZ_TEST_TARGET} qzt_host_probe)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZT_HOST_PROBE="$<TARGET_FILE:qzt_host_probe>")

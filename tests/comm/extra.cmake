# The transport tests use outside oracles: OpenSSL's libcrypto (ciphers,
# digests, the certificates the tests make), zlib and snappy (frames
# decoded independently); the library itself opens all of them at run
# time.  The TLS tests also need stand-in libssl builds and a libssl that
# adds the TLCP names, made here.
find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
find_package(ZLIB REQUIRED)
find_library(QZT_SNAPPY_LIB snappy REQUIRED)
find_package(Python3 COMPONENTS Interpreter)
target_link_libraries(${QZ_TEST_TARGET} PRIVATE OpenSSL::Crypto ZLIB::ZLIB ${QZT_SNAPPY_LIB})
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE OPENSSL_SUPPRESS_DEPRECATED
  QZT_COMM_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/comm/data"
  QZT_PYTHON="${Python3_EXECUTABLE}"
  QZT_SSL_STUB_DIR="${CMAKE_CURRENT_BINARY_DIR}/ssl_stub"
  QZT_CRYPTO_LIB="${OPENSSL_CRYPTO_LIBRARY}"
  QZT_SSL_LIB="${OPENSSL_SSL_LIBRARY}")

# Stand-in libraries: each variant is one file named both libssl.so and
# libcrypto.so in its own directory.
foreach(v full nosec old notls)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/ssl_stub/${v})
  add_library(qzt_sslstub_${v} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/comm/stub/ssl_stub.c)
  set_target_properties(qzt_sslstub_${v} PROPERTIES OUTPUT_NAME ssl NO_SONAME ON LIBRARY_OUTPUT_DIRECTORY ${dir}
                        C_VISIBILITY_PRESET hidden)
  string(TOUPPER ${v} uv)
  target_compile_definitions(qzt_sslstub_${v} PRIVATE STUB_${uv})
  target_compile_options(qzt_sslstub_${v} PRIVATE -w)
  add_custom_command(TARGET qzt_sslstub_${v} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink libssl.so ${dir}/libcrypto.so)
  add_dependencies(${QZ_TEST_TARGET} qzt_sslstub_${v})
endforeach()

# The TLCP shim: the machine's libssl behind it, the machine's libcrypto
# beside it.
set(shim_dir ${CMAKE_CURRENT_BINARY_DIR}/ssl_stub/tlcp)
add_library(qzt_tlcp_shim SHARED ${CMAKE_CURRENT_SOURCE_DIR}/comm/stub/tlcp_shim.c)
set_target_properties(qzt_tlcp_shim PROPERTIES OUTPUT_NAME ssl NO_SONAME ON LIBRARY_OUTPUT_DIRECTORY ${shim_dir}
                      C_VISIBILITY_PRESET hidden)
target_link_libraries(qzt_tlcp_shim PRIVATE OpenSSL::SSL)
target_compile_definitions(qzt_tlcp_shim PRIVATE OPENSSL_SUPPRESS_DEPRECATED)
add_custom_command(TARGET qzt_tlcp_shim POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${OPENSSL_CRYPTO_LIBRARY} ${shim_dir}/libcrypto.so)
add_dependencies(${QZ_TEST_TARGET} qzt_tlcp_shim)

# The TLS server tests run libssl clients in the test program.
target_link_libraries(${QZ_TEST_TARGET} PRIVATE OpenSSL::SSL)

# Stand-in libldap builds (all names; without ldap_start_tls_s), each a
# "libldap.so" of its own directory.
foreach(v full notls)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/ldap_stub/${v})
  add_library(qzt_ldapstub_${v} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/comm/stub/ldap_stub.c)
  set_target_properties(qzt_ldapstub_${v} PROPERTIES OUTPUT_NAME ldap NO_SONAME ON LIBRARY_OUTPUT_DIRECTORY ${dir}
                        C_VISIBILITY_PRESET hidden)
  string(TOUPPER ${v} uv)
  target_compile_definitions(qzt_ldapstub_${v} PRIVATE STUB_${uv})
  add_dependencies(${QZ_TEST_TARGET} qzt_ldapstub_${v})
endforeach()
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZT_LDAP_STUB_DIR="${CMAKE_CURRENT_BINARY_DIR}/ldap_stub")

# Stand-in libgmssl builds over OpenSSL (all names; without
# sm2_public_key_to_der; without a required name), each a "libgmssl.so" of
# its own directory.  The client tests link them in as <dir>/lib/libgmssl.so.
foreach(v full nosm2der noreq)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/gmssl_stub/${v})
  add_library(qzt_gmsslstub_${v} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/comm/stub/gmssl_stub.c)
  set_target_properties(qzt_gmsslstub_${v} PROPERTIES OUTPUT_NAME gmssl NO_SONAME ON LIBRARY_OUTPUT_DIRECTORY ${dir}
                        C_VISIBILITY_PRESET hidden)
  string(TOUPPER ${v} uv)
  target_compile_definitions(qzt_gmsslstub_${v} PRIVATE STUB_${uv})
  target_link_libraries(qzt_gmsslstub_${v} PRIVATE OpenSSL::SSL OpenSSL::Crypto)
  add_dependencies(${QZ_TEST_TARGET} qzt_gmsslstub_${v})
endforeach()
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZT_GMSSL_STUB_DIR="${CMAKE_CURRENT_BINARY_DIR}/gmssl_stub")

# The stand-in RDMA verbs and connection-manager libraries: one file named
# libibverbs.so and librdmacm.so in <dir>/bin, found through QZ_HOME.
set(rdma_dir ${CMAKE_CURRENT_BINARY_DIR}/rdma_stub/bin)
if(NOT TARGET qzt_rdmastub)
  add_library(qzt_rdmastub SHARED ${CMAKE_CURRENT_SOURCE_DIR}/comm/stub/rdma_stub.c)
  set_target_properties(qzt_rdmastub PROPERTIES OUTPUT_NAME ibverbs NO_SONAME ON LIBRARY_OUTPUT_DIRECTORY ${rdma_dir}
                        C_VISIBILITY_PRESET hidden)
  target_include_directories(qzt_rdmastub PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(qzt_rdmastub PRIVATE pthread)
  add_custom_command(TARGET qzt_rdmastub POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink libibverbs.so ${rdma_dir}/librdmacm.so)
endif()
add_dependencies(${QZ_TEST_TARGET} qzt_rdmastub)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZT_RDMA_STUB_HOME="${CMAKE_CURRENT_BINARY_DIR}/rdma_stub")

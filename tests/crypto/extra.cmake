# The crypto tests use OpenSSL itself as their oracle (linked into the test
# program only; the library opens libcrypto at run time), stand-in
# libcrypto builds for the loader, and test cipher plug-ins.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(${QZ_TEST_TARGET} PRIVATE OpenSSL::Crypto)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE OPENSSL_SUPPRESS_DEPRECATED)

# ---- stand-in libcrypto builds ------------------------------------------------------
# One source; each build exports its own subset of the names through a
# version script, as a library generation (or a broken build) would.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/crypto/stub/stub_names.inc qzt_stub_lines REGEX "^STUB\\(")
set(qzt_stub_all "RAND_bytes;CRYPTO_num_locks;CRYPTO_set_locking_callback;CRYPTO_set_id_callback;CRYPTO_THREADID_set_callback;CRYPTO_THREADID_set_numeric")
foreach(l ${qzt_stub_lines})
  string(REGEX REPLACE "^STUB\\(([A-Za-z0-9_]+)\\).*" "\\1" n "${l}")
  list(APPEND qzt_stub_all ${n})
endforeach()
set(qzt_stub_1x "CRYPTO_num_locks;CRYPTO_set_locking_callback;CRYPTO_set_id_callback;CRYPTO_THREADID_set_callback;CRYPTO_THREADID_set_numeric")
set(qzt_fetch "EVP_CIPHER_fetch;EVP_CIPHER_free;EVP_MD_fetch;EVP_MD_free")
set(qzt_variants full noreq nosha384 sha384nofinal nofetch v10)
set(qzt_omit_full "${qzt_stub_1x};EVP_PKEY_id")
set(qzt_omit_noreq "${qzt_omit_full};DES_set_key_unchecked")
set(qzt_omit_nosha384 "${qzt_omit_full};SHA384_Init;SHA384_Update;SHA384_Final")
set(qzt_omit_sha384nofinal "${qzt_omit_full};SHA384_Final")
set(qzt_omit_nofetch "${qzt_omit_full};${qzt_fetch}")
set(qzt_omit_v10 "${qzt_fetch};EVP_PKEY_get_id;EVP_PKEY_CTX_set_rsa_padding;RSA_set0_key;RSA_set0_factors;RSA_set0_crt_params;RSA_get0_key;RSA_get0_factors;RSA_get0_crt_params;DH_set0_pqg;DH_set0_key;DH_get0_key")
foreach(v ${qzt_variants})
  set(keep ${qzt_stub_all})
  list(REMOVE_ITEM keep ${qzt_omit_${v}})
  list(JOIN keep ";\n    " keep_text)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/crypto_stub/${v}.map)
  file(WRITE ${script} "{\n  global:\n    ${keep_text};\n    stub_*;\n  local: *;\n};\n")
  add_library(qzt_stubcrypto_${v} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/crypto/stub/stub_crypto.c)
  set_target_properties(qzt_stubcrypto_${v} PROPERTIES
    OUTPUT_NAME crypto NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/crypto_stub/${v})
  target_compile_definitions(qzt_stubcrypto_${v} PRIVATE STUB_VARIANT="${v}")
  target_compile_options(qzt_stubcrypto_${v} PRIVATE -w)
  target_link_options(qzt_stubcrypto_${v} PRIVATE -Wl,--version-script=${script})
  add_dependencies(${QZ_TEST_TARGET} qzt_stubcrypto_${v})
endforeach()
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZT_STUB_CRYPTO_DIR="${CMAKE_CURRENT_BINARY_DIR}/crypto_stub")

# ---- test cipher plug-ins ------------------------------------------------------------------
set(qzt_plugins good bad dup auth overrun noname fe asym)
foreach(v ${qzt_plugins})
  add_library(qzt_plugin_${v} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/crypto/plugin/test_plugin.c)
  set_target_properties(qzt_plugin_${v} PROPERTIES
    OUTPUT_NAME tplug_${v} NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/crypto_plugins)
  string(TOUPPER ${v} uv)
  target_compile_definitions(qzt_plugin_${v} PRIVATE PLUGIN_${uv})
  add_dependencies(${QZ_TEST_TARGET} qzt_plugin_${v})
endforeach()
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZT_PLUGIN_DIR="${CMAKE_CURRENT_BINARY_DIR}/crypto_plugins")

add_dependencies(${QZ_TEST_TARGET} qzdpi)
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZ_SHARED_LIB="$<TARGET_FILE:qzdpi>")

# Stand-in zlib builds for the compression-loader tests, each named libz.so
# in a folder of its own: accelerated builds lacking the device query, with
# no device, lacking uncompress, and complete; and ordinary builds lacking
# the stream functions or compress2.
set(QZT_FAKEZ_VARIANTS
  "kae_plain:FAKE_COMPRESS2,FAKE_UNCOMPRESS"
  "kae_nodev:FAKE_KZ_DEVICES=0,FAKE_COMPRESS2,FAKE_UNCOMPRESS"
  "kae_nouncompress:FAKE_KZ_DEVICES=1,FAKE_COMPRESS2"
  "kae_ok:FAKE_KZ_DEVICES=2,FAKE_COMPRESS2,FAKE_UNCOMPRESS"
  "zlib_nostream:FAKE_COMPRESS,FAKE_COMPRESS2,FAKE_UNCOMPRESS"
  "zlib_nocompress2:FAKE_COMPRESS,FAKE_UNCOMPRESS")
foreach(v ${QZT_FAKEZ_VARIANTS})
  string(REPLACE ":" ";" parts "${v}")
  string(REPLACE "," ";" parts "${parts}")
  list(GET parts 0 vname)
  list(REMOVE_AT parts 0)
  add_library(qzt_fakez_${vname} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/util/cpr_fake_zlib.c)
  set_target_properties(qzt_fakez_${vname} PROPERTIES
    OUTPUT_NAME z NO_SONAME ON C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/cpr_fakez/${vname})
  target_compile_definitions(qzt_fakez_${vname} PRIVATE ${parts})
  add_dependencies(${QZ_TEST_TARGET} qzt_fakez_${vname})
endforeach()
target_compile_definitions(${QZ_TEST_TARGET} PRIVATE QZT_FAKEZ_DIR="${CMAKE_CURRENT_BINARY_DIR}/cpr_fakez")

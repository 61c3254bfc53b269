# zlib is the peer of the compressed package (and makes it); the library
# itself only opens it at run time.
find_package(ZLIB QUIET)
if(NOT ZLIB_FOUND)
  set(QZ_BENCH_SKIP "zlib (zlib1g-dev)")
else()
  list(APPEND QZ_BENCH_LIBS ZLIB::ZLIB)
endif()

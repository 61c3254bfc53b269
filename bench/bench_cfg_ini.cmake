# Peer of the configuration-file benchmark: libinih's ini_parse.
find_library(QZ_INIH_LIB inih)
find_path(QZ_INIH_INCLUDE ini.h)
if(NOT QZ_INIH_LIB OR NOT QZ_INIH_INCLUDE)
  set(QZ_BENCH_SKIP "libinih (libinih-dev)")
else()
  list(APPEND QZ_BENCH_LIBS ${QZ_INIH_LIB})
endif()

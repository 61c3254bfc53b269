# Peers of the fetch benchmark: libpq (binary results, and single-row mode
# with text) and Debian's "PostgreSQL Unicode" ODBC driver through
# unixODBC, against a PostgreSQL server the program starts; the library's
# side reads from the loopback test peer (qzpeer) started as a child.
find_package(PostgreSQL QUIET)
find_library(QZ_ODBC_LIB odbc)
find_path(QZ_ODBC_INC sql.h)
if(NOT TARGET qzpeer)
  set(QZ_BENCH_SKIP "the loopback test peer program qzpeer (OpenSSL, zlib, snappy)")
elseif(NOT PostgreSQL_FOUND)
  set(QZ_BENCH_SKIP "libpq (libpq-dev)")
elseif(NOT QZ_ODBC_LIB OR NOT QZ_ODBC_INC)
  set(QZ_BENCH_SKIP "unixODBC (unixodbc-dev)")
else()
  list(APPEND QZ_BENCH_LIBS PostgreSQL::PostgreSQL ${QZ_ODBC_LIB})
endif()

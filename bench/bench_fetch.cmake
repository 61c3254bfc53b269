# Peers of the fetch benchmark: libpq (binary results, and single-row mode
# with text) and Debian's "PostgreSQL Unicode" ODBC driver through
# unixODBC, against a PostgreSQL server the program starts; the library's
# side reads from the loopback test peer (qzpeer) started as a child.
#
# The driver is registered for the benchmark in an odbcinst.ini of the
# build tree (the program points ODBCSYSINI at it): the system's
# registration may turn the driver's communication log on (Debian's does),
# which writes a file per run into /tmp.
find_package(PostgreSQL QUIET)
find_library(QZ_ODBC_LIB odbc)
find_path(QZ_ODBC_INC sql.h)
find_library(QZ_PSQLODBC_DRIVER NAMES psqlodbcw.so psqlodbcw PATH_SUFFIXES odbc)
if(NOT TARGET qzpeer)
  set(QZ_BENCH_SKIP "the loopback test peer program qzpeer (OpenSSL, zlib, snappy)")
elseif(NOT PostgreSQL_FOUND)
  set(QZ_BENCH_SKIP "libpq (libpq-dev)")
elseif(NOT QZ_ODBC_LIB OR NOT QZ_ODBC_INC)
  set(QZ_BENCH_SKIP "unixODBC (unixodbc-dev)")
elseif(NOT QZ_PSQLODBC_DRIVER)
  set(QZ_BENCH_SKIP "the PostgreSQL ODBC driver (odbc-postgresql)")
else()
  list(APPEND QZ_BENCH_LIBS PostgreSQL::PostgreSQL ${QZ_ODBC_LIB})
  set(QZ_BENCH_ODBC_DIR ${CMAKE_CURRENT_BINARY_DIR}/bench_fetch_odbc)
  file(WRITE ${QZ_BENCH_ODBC_DIR}/odbcinst.ini
       "[PostgreSQL Unicode]\nDriver=${QZ_PSQLODBC_DRIVER}\nDebug=0\nCommLog=0\n")
  list(APPEND QZ_BENCH_DEFS QZ_BENCH_ODBCSYSINI="${QZ_BENCH_ODBC_DIR}")
endif()

# Peers of the statements benchmark: SQLite (sqlite3_complete over the same
# texts as the lexer) and libpq (parameterised executions against a
# PostgreSQL server the program starts itself); the library's side talks to
# the loopback test peer.
find_package(SQLite3 QUIET)
find_package(PostgreSQL QUIET)
if(NOT TARGET qzpeer_lib)
  set(QZ_BENCH_SKIP "the loopback test peer (OpenSSL, zlib, snappy)")
elseif(NOT SQLite3_FOUND)
  set(QZ_BENCH_SKIP "sqlite3 (libsqlite3-dev)")
elseif(NOT PostgreSQL_FOUND)
  set(QZ_BENCH_SKIP "libpq (libpq-dev)")
else()
  list(APPEND QZ_BENCH_LIBS SQLite::SQLite3 PostgreSQL::PostgreSQL qzpeer_lib)
endif()

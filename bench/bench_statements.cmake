# Peers of the statements benchmark: SQLite (sqlite3_complete over the same
# texts as the lexer) and libpq (parameterised executions against a
# PostgreSQL server the program starts itself).
find_package(SQLite3 QUIET)
find_package(PostgreSQL QUIET)
if(NOT SQLite3_FOUND)
  set(QZ_BENCH_SKIP "sqlite3 (libsqlite3-dev)")
elseif(NOT PostgreSQL_FOUND)
  set(QZ_BENCH_SKIP "libpq (libpq-dev)")
else()
  list(APPEND QZ_BENCH_LIBS SQLite::SQLite3 PostgreSQL::PostgreSQL)
endif()

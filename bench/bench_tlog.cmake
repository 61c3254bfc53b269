# Peer of the trace-log benchmark: the spdlog asynchronous logger (libspdlog-dev).
find_package(spdlog QUIET)
if(NOT spdlog_FOUND)
  set(QZ_BENCH_SKIP "spdlog (libspdlog-dev)")
else()
  list(APPEND QZ_BENCH_LIBS spdlog::spdlog)
endif()

# Peers of the growable hash-table benchmark: absl::flat_hash_map (libabsl-dev).
find_package(absl QUIET)
if(NOT absl_FOUND)
  set(QZ_BENCH_SKIP "absl (libabsl-dev)")
else()
  list(APPEND QZ_BENCH_LIBS absl::hash absl::raw_hash_set)
endif()

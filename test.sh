#!/usr/bin/env bash
# Builds and runs the whole test suite:
#   1. Release build, all tests, a smoke run of every benchmark (failing on
#      an error, a skip or a program past its time limit), and
#      clang-tidy over src/ with the committed .clang-tidy (tools/tidy.sh);
#   2. AddressSanitizer + UndefinedBehaviorSanitizer build, all tests;
#   3. ThreadSanitizer build of the concurrency tests (the fork tests under
#      the sanitizer's default options);
#   4. libFuzzer targets (clang), one per core at a time, each given an
#      equal share of QZ_FUZZ_SECONDS (default 300; at least 5 s each).
# QZ_TEST_STAGES selects stages, e.g. QZ_TEST_STAGES="release asan".
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh test

jobs=$(nproc)
stages=${QZ_TEST_STAGES:-"release asan tsan fuzz"}
export CCACHE_BASEDIR=$PWD
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Ninja where it is installed (it schedules a cold build of this size
# noticeably better than make); a build folder keeps the generator it was
# first configured with.
build() {  # dir, cmake args...
  local dir=$1; shift
  local gen=()
  [ -f "$dir/CMakeCache.txt" ] || ! command -v ninja >/dev/null || gen=(-G Ninja)
  cmake -S . -B "$dir" "${gen[@]}" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" 2>&1 |
    sed -E '/^\[ *[0-9]+%\] (Building|Linking|Built)/d; /^\[[0-9]+\/[0-9]+\] (Building|Linking|Generating)/d'
}

has() { [[ " $stages " == *" $1 "* ]]; }

# The sanitizer and fuzz builds: the library at -O1 with line tables only
# (the reports name file and line; full debug information costs a quarter of
# the compile time), the test programs' own sources unoptimised (they
# compile about three times faster and do little of the work).
dbg=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
     -DQZ_TEST_DEBUG_FLAGS="-O0;-g1")

# Each stage's wall time, printed when it ends and again, for all stages, when
# the run ends (a failing stage included), so that a slow stage shows.
timings=()
stage_name=
stage_start() { stage_name=$1; stage_t0=$SECONDS; }
# A step of a stage, with the seconds the stage has taken so far.
step() { echo "== $1 (stage $stage_name at $(( SECONDS - stage_t0 )) s)"; }
stage_end() {  # [note]
  local t=$(( SECONDS - stage_t0 ))
  local line
  line=$(printf '%-8s %5d s (%dm%02ds)%s' "$stage_name" "$t" $(( t / 60 )) $(( t % 60 )) "${1:-}")
  timings+=("$line")
  stage_name=
  echo "== stage $line"
}
stage_summary() {
  [ -z "$stage_name" ] || stage_end " failed"
  [ ${#timings[@]} -gt 0 ] || return 0
  echo "== stage wall times"
  for line in "${timings[@]}"; do echo "   $line"; done
}
trap stage_summary EXIT

if has release; then
  stage_start release
  step "Release build"
  # The README's Release build: the library and benchmarks at the build
  # type's -O3, the test programs' own sources at their default -O1, so
  # that a warning the optimiser finds in a test (gcc's format and bounds
  # checks run only when optimising) fails here as it fails a user.
  build build/release -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=ON -DQZ_BUILD_BENCH=ON -DQZ_TEST_OPT=-O1
  # The tests pass wherever the project is cloned: the Release tests run
  # from a copy of the test programs under /tmp, at a path with a blank (the
  # sanitizer stage runs them where they were built).
  step "Release tests from a copy under /tmp"
  tools/ctest_relocated.sh build/release -j"$jobs" --output-on-failure
  # Every benchmark program once, each under a time limit; an error or a
  # skip that a benchmark reports fails the stage.
  step "Benchmark smoke run"
  tools/bench_smoke.sh build/release
  step "clang-tidy"
  tools/tidy.sh build/release
  stage_end
fi

if has asan; then
  stage_start asan
  step "AddressSanitizer + UndefinedBehaviorSanitizer build"
  build build/asan "${dbg[@]}" -DQZ_SANITIZE=ON -DQZ_BUILD_BENCH=OFF
  step "AddressSanitizer + UndefinedBehaviorSanitizer tests"
  ctest --test-dir build/asan -j"$jobs" --output-on-failure
  stage_end
fi

if has tsan; then
  stage_start tsan
  step "ThreadSanitizer build (concurrency tests)"
  build build/tsan "${dbg[@]}" -DQZ_TSAN=ON -DQZ_BUILD_BENCH=OFF -DQZ_BUILD_TOOLS=OFF
  if ls build/tsan/tests/tsan_* >/dev/null 2>&1; then
    step "ThreadSanitizer tests"
    # The fork tests run under the sanitizer's default options, as a host
    # program built with it runs: its deadlock detector then follows every
    # lock that the fork handler holds.
    fork_tests='ForkBeside|ForkedChild'
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ctest --test-dir build/tsan -j"$jobs" --output-on-failure -E "$fork_tests"
    step "ThreadSanitizer fork tests, default options"
    env -u TSAN_OPTIONS ctest --test-dir build/tsan -j"$jobs" --output-on-failure --no-tests=error -R "$fork_tests"
  fi
  stage_end
fi

if has fuzz; then
  stage_start fuzz
  step "libFuzzer targets"
  build build/fuzz "${dbg[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQZ_FUZZ=ON
  targets=()
  for f in build/fuzz/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$f"); done
  budget=${QZ_FUZZ_SECONDS:-300}
  secs=$(( budget / (${#targets[@]} > 0 ? ${#targets[@]} : 1) ))
  [ "$secs" -ge 5 ] || secs=5
  step "libFuzzer runs: ${#targets[@]} targets, ${secs} s each"
  # Each target runs on its own core, as many at once as there are cores;
  # a failing target prints the end of its log.
  fuzz_one() {  # target, seconds
    local f=$1 secs=$2 name work rc=0
    name=$(basename "$f"); name=${name#fuzz_}
    work=$(mktemp -d)
    [ ! -d "fuzz/corpus/$name" ] || cp -r "fuzz/corpus/$name/." "$work/"
    "$f" -max_total_time="$secs" -print_final_stats=0 "$work" 2>"build/fuzz/$name.log" || rc=$?
    rm -rf "$work"
    if [ "$rc" -ne 0 ]; then
      { echo "-- $name failed ($rc)"; tail -n 60 "build/fuzz/$name.log"; } >&2
      return 1
    fi
    echo "-- $name for ${secs}s"
  }
  export -f fuzz_one
  printf '%s\n' "${targets[@]}" | xargs -r -P "$jobs" -I{} bash -c 'fuzz_one "$1" "$2"' _ {} "$secs"
  stage_end
fi
echo "== all tests passed"

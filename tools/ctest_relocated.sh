#!/usr/bin/env bash
# Runs a build's tests once more from a copy of its test folder placed under
# /tmp, at a path with a blank in it, as when the project is cloned there.
# The test programs find their scratch root from where they run: under /tmp
# they must leave it for the per-user cache folder (the library refuses paths
# under the temporary folders).  The cache folder is pointed into the build
# tree, so that the run leaves nothing in the home folder; it and the copy
# are removed at the end.
# Usage: tools/ctest_relocated.sh BUILD_DIR [ctest arguments...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
copy=$(mktemp -d "/tmp/qz relocated.XXXXXX")
export XDG_CACHE_HOME="$build/relocated-cache"
trap 'rm -rf "$copy" "$XDG_CACHE_HOME"' EXIT

# The test programs, their helper programs and libraries; not the objects,
# nor the lists of test cases, which are made again for the new place.
tar -C "$build" --exclude=CMakeFiles --exclude='*_tests.cmake' --exclude=test-scratch -cf - tests | tar -C "$copy" -xf -
# The test files name the programs and their working folder by full path.
for f in "$copy"/tests/*.cmake; do
  perl -pi -e 'BEGIN { ($from, $to) = splice(@ARGV, 0, 2) } s/\Q$from\E/$to/g' "$build/tests" "$copy/tests" "$f"
done

ctest --test-dir "$copy/tests" "$@"

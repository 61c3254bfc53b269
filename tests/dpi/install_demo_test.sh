#!/usr/bin/env bash
# Installs the library into a temporary prefix, builds the demo program with
# the installed header and pkg-config file alone, and again as a CMake
# project through find_package(qzdpi) and its imported target, and runs both
# against the test peer's demo store; builds a host program of the common
# code against a qz/ family header the same way; checks the versioned links
# of the shared object and that the documents are installed.  Arguments:
# build directory, qzpeer program, demo source, host program source.
set -euo pipefail
build=$1 peer=$2 demo=$3 host=$4
tmp=$(mktemp -d)
peer_pid=""
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null && wait "$peer_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
# Relocatable: the installed tree moved elsewhere still works.
mv "$tmp/prefix" "$tmp/moved"
export PKG_CONFIG_PATH="$tmp/moved/lib/pkgconfig"
# The demo as the README builds it: with the library's folder as its run path.
cc -std=c99 -Wall -Werror -o "$tmp/demo" "$demo" $(pkg-config --cflags --libs qzdpi) -Wl,-rpath,"$tmp/moved/lib"
cc -std=c99 -Wall -Werror -o "$tmp/host" "$host" $(pkg-config --cflags --libs qzdpi)
# The CMake package of the moved tree: a project that knows only the prefix.
mkdir "$tmp/app"
cp "$demo" "$tmp/app/demo.c"
cat >"$tmp/app/CMakeLists.txt" <<'CMK'
cmake_minimum_required(VERSION 3.16)
project(qzdpi_app C)
find_package(qzdpi 1 REQUIRED)
add_executable(cmake_demo demo.c)
set_target_properties(cmake_demo PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)
target_compile_options(cmake_demo PRIVATE -Wall -Werror)
target_link_libraries(cmake_demo PRIVATE qzdpi::qzdpi)
CMK
cmake -S "$tmp/app" -B "$tmp/app/build" -DCMAKE_PREFIX_PATH="$tmp/moved" \
  -DCMAKE_BUILD_TYPE=Release >"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log" >&2; exit 1; }
cmake --build "$tmp/app/build" >>"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log" >&2; exit 1; }
grep -q "qzdpi_DIR:PATH=$tmp/moved/lib/cmake/qzdpi" "$tmp/app/build/CMakeCache.txt" ||
  { echo "find_package did not take the moved package" >&2; exit 1; }
# The package names the library's version; an older major is refused.
cat >"$tmp/app/CMakeLists.txt" <<'CMK'
cmake_minimum_required(VERSION 3.16)
project(qzdpi_app_old C)
find_package(qzdpi 0 REQUIRED)
CMK
if cmake -S "$tmp/app" -B "$tmp/app/build0" -DCMAKE_PREFIX_PATH="$tmp/moved" >/dev/null 2>&1; then
  echo "find_package(qzdpi 0) accepted version 1" >&2
  exit 1
fi
# The soname is the major version, the development link points at it, and
# the programs record the soname, not the development link.
lib="$tmp/moved/lib"
[ "$(readlink "$lib/libqzdpi.so")" = libqzdpi.so.1 ] || { echo "libqzdpi.so does not link to libqzdpi.so.1" >&2; exit 1; }
[ -f "$(readlink -f "$lib/libqzdpi.so.1")" ] || { echo "libqzdpi.so.1 is missing" >&2; exit 1; }
objdump -p "$lib/libqzdpi.so.1" | grep -q 'SONAME *libqzdpi\.so\.1$' || { echo "soname is not libqzdpi.so.1" >&2; exit 1; }
objdump -p "$tmp/host" | grep -q 'NEEDED *libqzdpi\.so\.1$' || { echo "host does not record libqzdpi.so.1" >&2; exit 1; }
# Every public header of the source tree is installed.
root=$(cd "$(dirname "$demo")/.." && pwd)
for h in "$root"/include/qzdpi.h "$root"/include/qz/*.h; do
  h=${h#"$root"/}
  [ -f "$tmp/moved/$h" ] || { echo "not installed: $h" >&2; exit 1; }
done
# Every document is installed beside them, at its place under docs/ (the
# header refers readers to the service file's keys there).
while IFS= read -r -d '' d; do
  d=${d#"$root"/docs/}
  [ -f "$tmp/moved/share/doc/qzdpi/$d" ] || { echo "not installed: share/doc/qzdpi/$d" >&2; exit 1; }
done < <(find "$root/docs" -type f -print0)
host_out=$(LD_LIBRARY_PATH="$lib" "$tmp/host")
[ "$host_out" = "cbf43926" ] || { echo "unexpected host output: $host_out" >&2; exit 1; }
"$peer" --port 0 --demo rows >"$tmp/peer.out" &
peer_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^port \([0-9][0-9]*\)$/\1/p' "$tmp/peer.out")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "qzpeer did not start" >&2; exit 1; }
expected='1 | alpha | 12.5 | 2024-02-29 10:20:30.000005 | 10 | first note
2 | beta | 1234.25 | 1999-12-31 23:59:59.999999 | 11 | second note
3 | gamma | 99999999999999.9999 | 2000-01-01 00:00:00.000000 | 100000 | abcdefghijabcdefghij'
# Both demo builds have the moved library's folder in their run path (the
# host program above found it through LD_LIBRARY_PATH).
env -u LD_LIBRARY_PATH "$tmp/demo" "127.0.0.1:$port" SYSDBA Sysdba_pw_1 >"$tmp/out"
"$tmp/app/build/cmake_demo" "127.0.0.1:$port" SYSDBA Sysdba_pw_1 >"$tmp/out_cmake"
for out in "$tmp/out" "$tmp/out_cmake"; do
  if [ "$(cat "$out")" != "$expected" ]; then
    echo "unexpected demo output ($out):" >&2
    cat "$out" >&2
    exit 1
  fi
done

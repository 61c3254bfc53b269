#!/usr/bin/env bash
# Installs the library into a temporary prefix, builds the demo program with
# the installed header and pkg-config file alone, and runs it against the
# test peer's demo store.  Arguments: build directory, qzpeer program, demo
# source.
set -euo pipefail
build=$1 peer=$2 demo=$3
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
cc -std=c99 -Wall -Werror -o "$tmp/demo" "$demo" $(pkg-config --cflags --libs qzdpi)
"$peer" --port 0 --demo rows >"$tmp/peer.out" &
peer_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^port \([0-9][0-9]*\)$/\1/p' "$tmp/peer.out")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "qzpeer did not start" >&2; exit 1; }
LD_LIBRARY_PATH="$tmp/moved/lib" "$tmp/demo" "127.0.0.1:$port" SYSDBA Sysdba_pw_1 >"$tmp/out"
expected='1 | alpha | 12.5 | 2024-02-29 10:20:30.000005 | 10 | first note
2 | beta | 1234.25 | 1999-12-31 23:59:59.999999 | 11 | second note
3 | gamma | 99999999999999.9999 | 2000-01-01 00:00:00.000000 | 100000 | abcdefghijabcdefghij'
if [ "$(cat "$tmp/out")" != "$expected" ]; then
  echo "unexpected demo output:" >&2
  cat "$tmp/out" >&2
  exit 1
fi

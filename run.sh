#!/usr/bin/env bash
# Builds the library in Release, prints what it is, then logs the sample
# program in to the loopback test peer (serving its in-memory demo store),
# runs the demo program against it (create, insert, select, drop) and stops
# the peer.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh peer
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target qzdpi qzdpi-info qzdpi-login qzdpi-demo qzpeer
./build/release/tools/qzdpi-info

peer_out=$(mktemp)
./build/release/qzpeer --port 0 --demo rows >"$peer_out" &
peer_pid=$!
trap 'kill "$peer_pid" 2>/dev/null || true; wait "$peer_pid" 2>/dev/null || true; rm -f "$peer_out"' EXIT
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^port \([0-9][0-9]*\)$/\1/p' "$peer_out")
  [ -n "$port" ] && break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "qzpeer did not start" >&2
  exit 1
fi
./build/release/examples/qzdpi-login "127.0.0.1:$port" SYSDBA Sysdba_pw_1
./build/release/examples/qzdpi-demo "127.0.0.1:$port" SYSDBA Sysdba_pw_1

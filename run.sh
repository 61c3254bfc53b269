#!/usr/bin/env bash
# Builds the library in Release and runs the sample program.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target qzdpi qzdpi-info
./build/release/tools/qzdpi-info

#!/usr/bin/env bash
# Builds the Release programs and starts the register: on the register in FOLDER when one is
# given, else on the one used last, else on the empty tables made beside the program on the
# first run.
# Usage: scripts/run.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
xdbf_install_deps

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DXDBF_BUILD_TESTS=OFF \
  -DXDBF_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)"

# Tables that exist are never touched.
bin=build/release/bin
"$bin/reestr" --create-tables "$bin"
exec "$bin/reestr" "$@"

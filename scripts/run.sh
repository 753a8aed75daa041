#!/usr/bin/env bash
# Builds the Release programs and starts the register (creating its empty tables beside the
# program on the first run).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
xdbf_install_deps

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DXDBF_BUILD_TESTS=OFF \
  -DXDBF_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)"

# The register keeps its tables beside the program; a first run starts with empty ones.
bin=build/release/bin
bash scripts/register_tables.sh "$bin" "$bin/xdbf"
exec "$bin/reestr"

#!/usr/bin/env bash
# Builds the Release programs and starts the register.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
xdbf_install_deps

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DXDBF_BUILD_TESTS=OFF \
  -DXDBF_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)"

# The register window is not built yet; say what is there.
echo "Built the engine libraries:"
find build/release/src -name '*.a' -printf '  %p\n' | sort

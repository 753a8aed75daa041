#!/usr/bin/env bash
# Builds everything from scratch and runs every test, then the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
xdbf_install_deps
xdbf_install_locales

jobs=$(nproc)
run_suite() {
  local dir=$1
  shift
  rm -rf "$dir"
  cmake -S . -B "$dir" -G Ninja -DXDBF_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

echo "== Release build and tests"
run_suite build/test -DCMAKE_BUILD_TYPE=Release
if command -v Xvfb >/dev/null; then
  echo "== The register under a virtual X server with a window manager"
  bash scripts/gui_smoke.sh build/test/bin
else
  echo "== Xvfb is not installed: the register's X smoke test is left out"
fi
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DXDBF_SANITIZE=ON -DXDBF_BUILD_BENCH=OFF
echo "== Fuzzers (clang, libFuzzer): regression inputs, then a bounded run of each"
bash scripts/fuzz.sh

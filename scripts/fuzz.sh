#!/usr/bin/env bash
# Builds the libFuzzer fuzzers of tests/fuzz in their own clang build, replays every kept
# regression input, then runs each fuzzer for a bounded time. Fails on any finding; a new
# finding is copied to tests/fuzz/regressions/<target>/ so it is replayed from then on.
#
#   XDBF_FUZZ_SECONDS=60   seconds per fuzzer (0 only replays)
#   XDBF_FUZZ_TARGETS="dbf_file memo index expr"
set -euo pipefail
cd "$(dirname "$0")/.."

# clang-14 brings the C++ headers; libclang_rt.fuzzer comes with libclang-rt-14-dev.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev cmake ninja-build libicu-dev)
seconds=${XDBF_FUZZ_SECONDS:-60}
targets=(${XDBF_FUZZ_TARGETS:-dbf_file memo index expr})
build=build/fuzz

fuzz_sudo() {
  if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

install_missing() {
  local missing=() pkg
  for pkg in "${FUZZ_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  fuzz_sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  fuzz_sudo env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}

install_missing
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DXDBF_FUZZ=ON -DXDBF_WERROR=ON -DXDBF_BUILD_TESTS=OFF \
  -DXDBF_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzzer}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
flags=(-rss_limit_mb=2048 -timeout=10)
failed=()

for target in "${targets[@]}"; do
  binary=$build/tests/fuzz/${target}_fuzzer
  regressions=tests/fuzz/regressions/$target
  extra=()
  [ -f "tests/fuzz/$target.dict" ] && extra+=("-dict=tests/fuzz/$target.dict")

  # Every input that once found a fault, run once each.
  mapfile -t kept < <(find "$regressions" -type f ! -name '.*' 2>/dev/null | sort)
  if [ ${#kept[@]} -gt 0 ]; then
    echo "== $target: replaying ${#kept[@]} regression inputs"
    if ! "$binary" "${flags[@]}" "${kept[@]}" >"$build/$target.replay.log" 2>&1; then
      tail -n 40 "$build/$target.replay.log"
      failed+=("$target (regression)")
      continue
    fi
  fi
  [ "$seconds" -gt 0 ] || continue

  # New inputs go to a corpus in the build folder; the committed seeds stay as they are.
  echo "== $target: fuzzing for $seconds s"
  work=$build/corpus/$target
  artifacts=$build/artifacts/$target
  rm -rf "$artifacts"
  mkdir -p "$work" "$artifacts"
  log=$build/$target.log
  if "$binary" "${flags[@]}" "${extra[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" | sed "s/^/   /"
  else
    tail -n 60 "$log"
    mkdir -p "$regressions"
    for found in "$artifacts"/*; do
      [ -f "$found" ] || continue
      cp "$found" "$regressions/"
      echo "   kept $regressions/$(basename "$found")"
    done
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
echo "Fuzzing: no findings"

#!/usr/bin/env bash
# Installs the engine of a build into a temporary prefix, builds the project beside this script
# against it (with find_package, then once more by hand with pkg-config) and reads a small table
# with the result.
# Usage: tests/consumer/check_consumer.sh BUILD_FOLDER CXX_COMPILER BUILD_TYPE [EXTRA_FLAGS]
set -euo pipefail
build=$1
compiler=$2
build_type=${3:-Debug}
flags=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "consumer: FAILED: $*" >&2
  exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --component engine >/dev/null ||
  fail "cmake --install --component engine failed"
[ -f "$prefix/include/xdbf/dataset/table_dataset.h" ] || fail "the dataset header is not installed"
! grep -rlq 'Qt6' "$prefix" || fail "the engine package names Qt"
[ ! -e "$prefix/bin" ] || fail "the engine component installs programs"

cp "$here/people.dbf" "$work/"
expected=$(printf 'records=2\nNAME=Иванов И.И.\nQTY=12\nSINCE=31.01.2024\n')

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$here" -B "$work/build" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_FLAGS="$flags" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "find_package(xdbf) in the consumer project"; }
cmake --build "$work/build" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "building the consumer project"; }
actual=$("$work/build/read_first_record" "$work/people.dbf") || fail "the consumer program failed"
[ "$actual" = "$expected" ] || fail "the consumer read"$'\n'"$actual"$'\n'"instead of"$'\n'"$expected"

pc_dir=$(dirname "$(find "$prefix" -name xdbf.pc | head -n 1)")
[ -n "$pc_dir" ] || fail "xdbf.pc is not installed"
pc() { PKG_CONFIG_PATH=$pc_dir pkg-config "$@" xdbf; }
# shellcheck disable=SC2046  # pkg-config's output is a list of words
"$compiler" $flags $(pc --cflags) "$here/read_first_record.cc" -o "$work/by_pkg_config" \
  $(pc --libs) || fail "building with pkg-config's flags"
actual=$("$work/by_pkg_config" "$work/people.dbf") || fail "the pkg-config program failed"
[ "$actual" = "$expected" ] || fail "the pkg-config program read"$'\n'"$actual"
echo "consumer: passed"

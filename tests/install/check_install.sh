#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that it is a desktop program: the
# programs, a valid .desktop entry naming an installed icon, and an installed register that
# makes its tables in a folder of the user's choosing.
# Usage: tests/install/check_install.sh BUILD_FOLDER
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "install: FAILED: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"

for program in reestr xdbf; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is missing or not executable"
done
desktop=$prefix/share/applications/reestr.desktop
icon=$prefix/share/icons/hicolor/scalable/apps/reestr.svg
[ -f "$desktop" ] || fail "share/applications/reestr.desktop is missing"
[ -s "$icon" ] || fail "the icon is missing"
grep -q '<svg' "$icon" || fail "the icon is not an SVG picture"

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the entry"
fi
# The keys a desktop needs, whether or not the validator is there.
key() { sed -n "s/^$1=//p" "$desktop" | head -n 1; }
[ "$(key Type)" = Application ] || fail "Type is not Application"
[ -n "$(key Name)" ] || fail "no Name"
exec_program=$(key Exec | cut -d' ' -f1)
[ -x "$prefix/bin/$exec_program" ] || fail "Exec names $exec_program, which is not installed"
[ "$(key Icon)" = reestr ] || fail "Icon is not reestr"

# The installed programs run: the register makes an empty register where it is told, and the
# tool reads it.
register=$prefix/register
mkdir "$register"
"$prefix/bin/reestr" --create-tables "$register" >/dev/null || fail "reestr --create-tables failed"
for table in reestr.shd lastn.shd pered.shd lastnum.shd; do
  [ -f "$register/$table" ] || fail "reestr --create-tables made no $table"
done
[ -d "$register/files" ] || fail "reestr --create-tables made no folder files"
[ "$("$prefix/bin/xdbf" count "$register/reestr.shd")" = 0 ] || fail "xdbf count on the new register"
echo "install: passed"

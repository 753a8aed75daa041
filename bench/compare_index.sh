#!/usr/bin/env bash
# Speed of building and walking the register's twelve sort tags with xdbf, beside the closest
# independent peer Debian has: python3-dbfread reading the table and sorting its records by the
# same twelve keys (the ordering work an index spares).
# Usage: bench/compare_index.sh [RECORDS]   (default 1000000)
# Environment: BUILD=a Release build folder to use (default build/bench-release),
#              XDBF_BENCH_DIR=where index_bench keeps its generated table.
# It prints figures and ratios only; it never fails because something is slow.
set -euo pipefail

RECORDS="${1:-1000000}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build/bench-release}"
PY=/usr/bin/python3 # Debian's interpreter: the only one that sees python3-dbfread

if ! "$PY" -c 'import dbfread' 2>/dev/null; then
  if [[ $(id -u) -eq 0 ]]; then apt-get install -y --no-install-recommends python3-dbfread
  else sudo apt-get install -y --no-install-recommends python3-dbfread; fi
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXDBF_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target xdbf index_bench >/dev/null
XDBF="$BUILD/bin/xdbf"

# index_bench makes the register-shaped table (16 fields, code page 1251) on first use.
export XDBF_BENCH_RECORDS="$RECORDS"
"$BUILD/bench/index_bench" --benchmark_filter=BM_ReadAllRecords >/dev/null
SOURCE="${XDBF_BENCH_DIR:-/tmp/xdbf-bench/index-register}-$RECORDS/REESTR.shd"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cp "$SOURCE" "$WORK/REESTR.shd"

TAGS=(
  "DATA DTOS(DATA)" "FAMILY FAMILY" "FOTO4 FOTO4" "PROPNUM PROPNUM" "TIME DTOS(TIME)"
  "OUTTIME DTOS(OUTTIME)" "NAME NAME" "NAME1 NAME1" "ADRESS SUBSTR(ADRESS,1,20)"
  "KUDA SUBSTR(KUDA,1,20)" "SERPAS SUBSTR(SERPAS,1,20)" "PASSNUM SUBSTR(PASSNUM,1,20)"
)

seconds() { date +%s.%N; }

# Wall and CPU (user + system) seconds of one command, its output dropped: "wall cpu".
timed() {
  local TIMEFORMAT='%R %U %S' line
  line=$({ time "$@" >/dev/null; } 2>&1)
  read -r wall user sys <<<"$line"
  echo "$wall $(echo "$user + $sys" | bc)"
}

read -r dump_time dump_cpu < <(timed "$XDBF" dump --format csv "$WORK/REESTR.shd")

start=$(seconds)
for tag in "${TAGS[@]}"; do
  read -r name expression <<<"$tag"
  "$XDBF" index "$WORK/REESTR.shd" "$name" "$expression"
done
build_time=$(echo "$(seconds) - $start" | bc)
"$XDBF" check "$WORK/REESTR.shd" >/dev/null

read -r walk_time walk_cpu < <(timed "$XDBF" dump --format csv --index NAME "$WORK/REESTR.shd")

"$PY" - "$WORK/REESTR.shd" "$dump_time" "$build_time" "$walk_time" "$dump_cpu" "$walk_cpu" <<'PYTHON'
import sys, time
from dbfread import DBF

path, dump_time, build_time, walk_time, dump_cpu, walk_cpu = sys.argv[1], *map(float, sys.argv[2:])

def dtos(value):
    return value.strftime("%Y%m%d") if value else "18991230"

keys = [
    lambda r: dtos(r["DATA"]), lambda r: r["FAMILY"], lambda r: r["FOTO4"],
    lambda r: r["PROPNUM"], lambda r: dtos(r["TIME"]), lambda r: dtos(r["OUTTIME"]),
    lambda r: r["NAME"], lambda r: r["NAME1"], lambda r: r["ADRESS"][:20],
    lambda r: r["KUDA"][:20], lambda r: r["SERPAS"][:20], lambda r: r["PASSNUM"][:20],
]

start = time.perf_counter()
records = list(DBF(path, encoding="cp1251", char_decode_errors="strict"))
orders = [sorted(range(len(records)), key=lambda i, k=k: k(records[i])) for k in keys]
peer_build = time.perf_counter() - start

start = time.perf_counter()
name_order = orders[6]
for i in name_order:
    ",".join(str(v) for v in records[i].values())
peer_walk = time.perf_counter() - start

print(f"records: {len(records)}")
print(f"{'work':<44}{'xdbf s':>10}{'peer s':>10}{'peer/xdbf':>11}")
print(f"{'build twelve sort orders':<44}{build_time:>10.2f}{peer_build:>10.2f}"
      f"{peer_build / build_time:>11.2f}")
print(f"{'walk NAME order printing every record':<44}{walk_time:>10.2f}{peer_walk:>10.2f}"
      f"{peer_walk / walk_time:>11.2f}")
print(f"xdbf dump of the table (the floor): {dump_time:.2f} s; twelve tags cost "
      f"{build_time / dump_time:.1f} dumps (target: at most 8)")
print(f"dump --index NAME against the plain dump: wall {walk_time:.2f} s / {dump_time:.2f} s = "
      f"{walk_time / dump_time:.2f}, cpu {walk_cpu:.2f} s / {dump_cpu:.2f} s = "
      f"{walk_cpu / dump_cpu:.2f} (target: at most 3)")
PYTHON

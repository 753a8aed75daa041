#!/usr/bin/env bash
# Speed of `xdbf dump` and `xdbf count` beside independent Debian programs reading the same table:
#   xdbf dump --format csv    vs  pgdbf (SQL to /dev/null) and GDAL's ogr2ogr -f CSV
#   xdbf dump --format jsonl  vs  python3-dbfread reading every field of every record
#   xdbf count --filter       vs  GDAL's ogrinfo -sql "SELECT COUNT(*) ... WHERE ..." and
#                                 python3-dbfread counting the same records
# Usage: bench/compare.sh [RECORDS]   (default 1000000)
# Environment: XDBF=path of a built xdbf (else a Release build goes to build/bench-release),
#              RUNS=timed runs per program, best kept (default 3),
#              BENCH_DIR=where the generated table is kept for reuse (default /tmp/xdbf-bench).
# It prints figures and ratios only; it never fails because something is slow.
set -euo pipefail

RECORDS="${1:-1000000}"
RUNS="${RUNS:-3}"
BENCH_DIR="${BENCH_DIR:-/tmp/xdbf-bench}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PY=/usr/bin/python3   # Debian's interpreter: the only one that sees python3-dbfread

if ! [[ "$RECORDS" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [RECORDS]" >&2
  exit 2
fi

# --- peers -------------------------------------------------------------------------------------
missing=()
command -v pgdbf >/dev/null || missing+=(pgdbf)
command -v ogr2ogr >/dev/null || missing+=(gdal-bin)
"$PY" -c 'import dbfread' 2>/dev/null || missing+=(python3-dbfread)
if ((${#missing[@]})); then
  echo "installing ${missing[*]}"
  if [[ $(id -u) -eq 0 ]]; then apt_get=(apt-get); else apt_get=(sudo apt-get); fi
  if ! "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"; then
    "${apt_get[@]}" update
    "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
  fi
fi

# --- xdbf --------------------------------------------------------------------------------------
if [[ -z "${XDBF:-}" ]]; then
  build="$ROOT/build/bench-release"
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DXDBF_BUILD_TESTS=OFF -DXDBF_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target xdbf
  XDBF="$build/bin/xdbf"
fi
[[ -x "$XDBF" ]] || { echo "no xdbf program at $XDBF" >&2; exit 1; }

# --- table and timings -------------------------------------------------------------------------
mkdir -p "$BENCH_DIR/$RECORDS"
exec "$PY" - "$XDBF" "$RECORDS" "$RUNS" "$BENCH_DIR/$RECORDS" <<'PYTHON'
import datetime
import os
import re
import subprocess
import sys
import time

xdbf, records, runs, folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
table = os.path.join(folder, "register.dbf")

# A register of documents: dBase IV, code page 1251, about 1.2 KB a record.
FIELDS = [  # name, type, length, decimals
    ("DOC_NO", "C", 30, 0), ("REG_NO", "N", 10, 0), ("DOC_DATE", "D", 8, 0),
    ("DOC_TYPE", "C", 50, 0), ("TITLE", "C", 250, 0), ("AUTHOR", "C", 80, 0),
    ("ADDRESSEE", "C", 80, 0), ("DEPT", "C", 60, 0), ("PAGES", "N", 5, 0),
    ("COPIES", "N", 3, 0), ("SUMMARY", "C", 200, 0), ("EXECUTOR", "C", 80, 0),
    ("REG_DATE", "D", 8, 0), ("DUE_DATE", "D", 8, 0), ("RESOLUTION", "C", 150, 0),
    ("CONTROL", "C", 60, 0), ("AMOUNT", "N", 12, 2), ("DONE", "L", 1, 0),
    ("FOLDER", "C", 40, 0), ("KEYWORDS", "C", 40, 0),
]
WORDS = ("приказ распоряжение письмо служебная записка договор акт счёт протокол "
         "согласование исполнение контроль отдел кадров бухгалтерия Иванов Петров Сидорова "
         "Кузнецов Ёлкин канцелярия поручение срочно архив дело № входящий исходящий "
         "Министерство управление филиал Москва Новосибирск report draft").split()


def generate():
    record_length = 1 + sum(f[2] for f in FIELDS)
    header_length = 32 + 32 * len(FIELDS) + 1
    today = datetime.date.today()
    header = bytearray(32)
    header[0] = 0x03
    header[1:4] = bytes((today.year - 1900, today.month, today.day))
    header[4:8] = records.to_bytes(4, "little")
    header[8:10] = header_length.to_bytes(2, "little")
    header[10:12] = record_length.to_bytes(2, "little")
    header[29] = 201  # language driver of code page 1251
    for name, kind, length, decimals in FIELDS:
        descriptor = bytearray(32)
        descriptor[:len(name)] = name.encode("ascii")
        descriptor[11] = ord(kind)
        descriptor[16], descriptor[17] = length, decimals
        header += descriptor
    header += b"\r"

    seed = [12345]

    def rand(n):  # small deterministic generator, so every run builds the same table
        seed[0] = (seed[0] * 1103515245 + 12345) & 0x7FFFFFFF
        return seed[0] % n

    def value(kind, length, decimals):
        if rand(12) == 0 and kind != "L":
            return b" " * length  # blank: empty text, number or date
        if kind == "C":
            words, size = [], 0
            target = max(4, length // 2 + rand(length // 2 + 1))
            while size < target:
                word = WORDS[rand(len(WORDS))]
                words.append(word)
                size += len(word) + 1
            return " ".join(words).encode("cp1251")[:length].ljust(length)
        if kind == "N":
            number = rand(10 ** min(length - decimals - 2, 8))
            if decimals:
                text = f"{number + rand(100) / 100:.{decimals}f}"
            else:
                text = str(number)
            return text.rjust(length).encode("ascii")
        if kind == "D":
            day = datetime.date(1995, 1, 1) + datetime.timedelta(days=rand(11000))
            return day.strftime("%Y%m%d").encode("ascii")
        return b"TF?"[rand(3):][:1]

    # Records are a document number and registration number unique to each record, then one
    # of a few thousand generated bodies: quick to write, and no reader can tell.
    bodies = [b"".join(value(k, n, d) for _, k, n, d in FIELDS[2:]) for _ in range(7919)]
    partial = table + ".partial"
    with open(partial, "wb") as out:
        out.write(header)
        chunk = []
        for number in range(1, records + 1):
            doc_no = f"{number:06d}/{number % 97:02d}-вх".encode("cp1251").ljust(30)
            chunk.append(b" " + doc_no + b"%10d" % number + bodies[number % 7919])
            if len(chunk) == 20000:
                out.write(b"".join(chunk))
                chunk.clear()
        out.write(b"".join(chunk))
        out.write(b"\x1a")
    os.replace(partial, table)


if not os.path.exists(table):
    started = time.perf_counter()
    generate()
    print(f"generated {table} in {time.perf_counter() - started:.1f} s")
else:
    print(f"reusing {table}")
size_mb = os.path.getsize(table) / 1e6


def text_field(record, name):
    """A character field of a record image, decoded and without trailing spaces."""
    offset = 1
    for field, _, length, _ in FIELDS:
        if field == name:
            return record[offset:offset + length].decode("cp1251").rstrip(" ")
        offset += length
    raise KeyError(name)


# The filter: an author and a folder, both equal to whole texts, as the register's search
# selects a surname and a direction. The values are those of the first record that has both,
# so they exist in the table; records share a body only every 7919 records, so about one
# record in 7919 matches.
with open(table, "rb") as source:
    head = source.read(32)
    header_length = int.from_bytes(head[8:10], "little")
    record_length = int.from_bytes(head[10:12], "little")
    source.seek(header_length)
    while True:
        record = source.read(record_length)
        if len(record) < record_length:
            sys.exit("no record with both an author and a folder")
        author, folder = text_field(record, "AUTHOR"), text_field(record, "FOLDER")
        if author and folder:
            break
XDBF_FILTER = f"author='{author}' and folder='{folder}'"
SQL = f"SELECT COUNT(*) FROM register WHERE AUTHOR = '{author}' AND FOLDER = '{folder}'"
DBFREAD_COUNT = ("import sys, dbfread\n"
                 "author, folder = sys.argv[2], sys.argv[3]\n"
                 "print(sum(1 for record in dbfread.DBF(sys.argv[1], encoding='cp1251')\n"
                 "          if record['AUTHOR'] == author and record['FOLDER'] == folder))\n")

DBFREAD = ("import sys, dbfread\n"
           "for record in dbfread.DBF(sys.argv[1], encoding='cp1251'):\n"
           "    for value in record.values():\n"
           "        pass\n")
PROGRAMS = {
    "xdbf csv": [xdbf, "dump", "--format", "csv", table],
    "xdbf jsonl": [xdbf, "dump", "--format", "jsonl", table],
    "pgdbf": ["pgdbf", "-P", "-s", "cp1251", table],
    "ogr2ogr": ["ogr2ogr", "-f", "CSV", "/vsistdout/", table],
    "dbfread": ["/usr/bin/python3", "-c", DBFREAD, table],
    "xdbf count": [xdbf, "count", "--filter", XDBF_FILTER, table],
    "ogrinfo": ["ogrinfo", "-ro", "-q", "-sql", SQL, table],
    "dbfread count": ["/usr/bin/python3", "-c", DBFREAD_COUNT, table, author, folder],
}

# One untimed pass checks that every program reads the whole table (and warms the cache).
with subprocess.Popen(PROGRAMS["xdbf jsonl"], stdout=subprocess.PIPE) as dump:
    printed = sum(chunk.count(b"\n") for chunk in iter(lambda: dump.stdout.read(1 << 20), b""))
if dump.returncode != 0 or printed != records:
    sys.exit(f"xdbf dump exited {dump.returncode} after {printed} records, not {records}")
for name in ("pgdbf", "ogr2ogr"):
    subprocess.run(PROGRAMS[name], stdout=subprocess.DEVNULL, check=True)


def output(name):
    return subprocess.run(PROGRAMS[name], stdout=subprocess.PIPE, check=True, text=True).stdout


# The three counts of the filter must agree before they are timed.
counts = {name: output(name).strip() for name in ("xdbf count", "dbfread count")}
found = re.search(r"COUNT_\*\s*\(\w+\)\s*=\s*(\d+)", output("ogrinfo"))
counts["ogrinfo"] = found.group(1) if found else "nothing"
if len(set(counts.values())) != 1 or not counts["xdbf count"].isdigit():
    sys.exit(f"the counts of {XDBF_FILTER!r} differ: {counts}")
print(f"filter {XDBF_FILTER!r} keeps {counts['xdbf count']} records")


def best(command):
    """Best wall-clock and best CPU (user + system) seconds over the runs. CPU time is the
    steadier figure when other work shares the machine."""
    walls, cpus = [], []
    for _ in range(runs):
        before = os.times()
        started = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        walls.append(time.perf_counter() - started)
        after = os.times()
        cpus.append(after.children_user - before.children_user
                    + after.children_system - before.children_system)
    return min(walls), min(cpus)


load = os.getloadavg()[0]
timing = {}
for name, command in PROGRAMS.items():
    timing[name] = best(command)
    print(f"  {name:<13} {timing[name][0]:9.3f} s wall {timing[name][1]:9.3f} s cpu", flush=True)

print()
print(f"{records} records, {size_mb:.0f} MB table, best of {runs} runs, output to /dev/null, "
      f"{os.cpu_count()} cores, load average {load:.1f} at start")
print(f"{'xdbf':<20} {'wall s':>7} {'cpu s':>7}   {'peer':<22} {'wall s':>7} {'cpu s':>7}   "
      f"{'peer/xdbf wall':>14} {'cpu':>6}   target")
rows = [
    ("dump --format csv", "xdbf csv", "pgdbf (SQL)", "pgdbf", 1, "> 1 (faster than pgdbf)"),
    ("dump --format csv", "xdbf csv", "ogr2ogr -f CSV", "ogr2ogr", None, ""),
    ("dump --format jsonl", "xdbf jsonl", "dbfread (every field)", "dbfread", 10, ">= 10"),
    ("count --filter", "xdbf count", "ogrinfo -sql COUNT(*)", "ogrinfo", 5, ">= 5"),
    ("count --filter", "xdbf count", "dbfread (count)", "dbfread count", 20, ">= 20"),
]
for ours, key, peer, peer_key, goal, target in rows:
    (wall, cpu), (peer_wall, peer_cpu) = timing[key], timing[peer_key]
    ratio, cpu_ratio = peer_wall / wall, peer_cpu / cpu
    met = ""
    if goal is not None:
        met = "met" if (ratio > goal if goal == 1 else ratio >= goal) else "NOT met"
    print(f"{ours:<20} {wall:7.3f} {cpu:7.3f}   {peer:<22} {peer_wall:7.3f} {peer_cpu:7.3f}   "
          f"{ratio:14.2f} {cpu_ratio:6.2f}   {target} {met}".rstrip())
PYTHON

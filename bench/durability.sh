#!/usr/bin/env bash
# What making changes durable costs the xdbf tool, on a register-shaped table of RECORDS records
# (the register's document fields plus a memo, a production index of three tags):
#   xdbf append   APPEND records of JSON Lines, memo text included, into a copy of the table
#   xdbf set      one record's indexed field changed, SETS separate runs
#   xdbf delete   one record deleted, SETS separate runs
#   a sync alone  a 4 KiB write and fsync of a file beside the table, SETS times: the floor
#                 under every figure a sync adds to
#   sync calls    fsync, fdatasync and the like made by one append of 3 records, one of APPEND,
#                 one set and one delete, counted by strace (with --seccomp-bpf when it has it,
#                 else the tracing slows the append and its time-bounded groups shrink)
#   window save   bench/window_bench --benchmark_filter=BM_SaveDocument, when WINDOW_BENCH
#                 names it or the script builds it
# Usage: bench/durability.sh [RECORDS]   (default 100000)
# Environment: XDBF=path of a built xdbf (else a Release build goes to build/bench-release,
#                with window_bench beside it),
#              WINDOW_BENCH=path of a built window_bench ("none", or XDBF given without it,
#                leaves the window out),
#              RUNS=timed appends, best and median kept (default 3),
#              APPEND=records one timed append adds (default 20000),
#              SETS=runs of set and of delete (default 100),
#              BENCH_DIR=where the generated table is kept for reuse and the copies are
#                changed (default /tmp/xdbf-bench); put it on the file system to measure.
#              FUSE=1 also runs the set, delete and window save on a FUSE mount (bindfs, at
#                BENCH_DIR/fuse) as a stand-in for a network share; installs bindfs if missing.
# It prints figures only; it never fails because something is slow.
set -euo pipefail

RECORDS="${1:-100000}"
RUNS="${RUNS:-3}"
APPEND="${APPEND:-20000}"
SETS="${SETS:-100}"
BENCH_DIR="${BENCH_DIR:-/tmp/xdbf-bench}"
FUSE="${FUSE:-0}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

for number in "$RECORDS" "$RUNS" "$APPEND" "$SETS"; do
  if ! [[ "$number" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [RECORDS]   (RUNS, APPEND and SETS are counts too)" >&2
    exit 2
  fi
done

install_missing() {
  local missing=("$@")
  ((${#missing[@]})) || return 0
  echo "installing ${missing[*]}"
  if [[ $(id -u) -eq 0 ]]; then apt_get=(apt-get); else apt_get=(sudo apt-get); fi
  if ! "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"; then
    "${apt_get[@]}" update
    "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
  fi
}

# strace counts the sync calls; without it (and unable to install it) that part is skipped.
if ! command -v strace >/dev/null; then install_missing strace || true; fi
if [[ "$FUSE" == 1 ]] && ! command -v bindfs >/dev/null; then install_missing bindfs; fi

# --- programs ----------------------------------------------------------------------------------
if [[ -z "${XDBF:-}" ]]; then
  build="$ROOT/build/bench-release"
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DXDBF_BUILD_TESTS=OFF -DXDBF_BUILD_BENCH=ON >/dev/null
  targets=(xdbf)
  [[ "${WINDOW_BENCH:-}" == none ]] || targets+=(window_bench)
  cmake --build "$build" --target "${targets[@]}"
  XDBF="$build/bin/xdbf"
  [[ -n "${WINDOW_BENCH:-}" ]] || WINDOW_BENCH="$build/bench/window_bench"
fi
[[ -x "$XDBF" ]] || { echo "no xdbf program at $XDBF" >&2; exit 1; }
WINDOW_BENCH="${WINDOW_BENCH:-none}"
if [[ "$WINDOW_BENCH" != none && ! -x "$WINDOW_BENCH" ]]; then
  echo "no window_bench program at $WINDOW_BENCH" >&2
  exit 1
fi

# --- the FUSE mount ----------------------------------------------------------------------------
FUSE_DIR=""
if [[ "$FUSE" == 1 ]]; then
  mkdir -p "$BENCH_DIR/fuse-backing"
  FUSE_DIR="$BENCH_DIR/fuse"
  mkdir -p "$FUSE_DIR"
  mountpoint -q "$FUSE_DIR" || bindfs "$BENCH_DIR/fuse-backing" "$FUSE_DIR"
  trap 'fusermount -u "$FUSE_DIR" 2>/dev/null || umount "$FUSE_DIR" 2>/dev/null || true' EXIT
fi

# --- table and timings -------------------------------------------------------------------------
mkdir -p "$BENCH_DIR/durability-$RECORDS"
export XDBF_BENCH_RECORDS="$RECORDS"
/usr/bin/python3 - "$XDBF" "$RECORDS" "$RUNS" "$APPEND" "$SETS" "$BENCH_DIR" "$WINDOW_BENCH" \
  "$FUSE_DIR" <<'PYTHON'
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

(xdbf, records, runs, append_count, sets, bench_dir, window_bench, fuse_dir) = sys.argv[1:]
records, runs, append_count, sets = int(records), int(runs), int(append_count), int(sets)
folder = os.path.join(bench_dir, f"durability-{records}")
seed = os.path.join(folder, "seed")
FILES = ("register.dbf", "register.dbt", "register.mdx")

# The register's documents table (src/app/register_layout.h) with a memo beside it.
FIELDS = ["DATA:D", "FAMILY:C:20", "FOTO4:C:10", "PROPNUM:C:50", "TIME:D", "OUTTIME:D",
          "NAME:C:100", "NAME1:C:100", "ADRESS:C:200", "KUDA:C:254", "SERPAS:C:200",
          "PASSNUM:C:100", "NN:N:10:0", "FOTO1:C:100", "FOTO2:C:20", "FOTO3:C:20", "NOTE:M"]
# The counterparty changed by set is the key of one of them.
TAGS = [("NAME", "NAME"), ("FAMILY", "FAMILY"), ("DATA", "DTOS(DATA)")]
WORDS = ("приказ распоряжение письмо служебная записка договор акт счёт протокол "
         "согласование исполнение контроль отдел кадров бухгалтерия Иванов Петров Сидорова "
         "Кузнецов Ёлкин канцелярия поручение срочно архив дело входящий исходящий "
         "Министерство управление филиал Москва Новосибирск").split()


class Random:  # small deterministic generator, so every run writes the same records
    def __init__(self, seed):
        self.state = seed

    def below(self, n):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return self.state % n


def words(rng, limit):
    text = []
    while len(" ".join(text)) < limit // 2 + rng.below(limit // 2 + 1):
        text.append(WORDS[rng.below(len(WORDS))])
    return " ".join(text)[:limit]


def documents(first, count, rng):
    """JSON Lines of documents numbered from first, each with a memo of 50 to 800 characters."""
    lines = []
    for n in range(first, first + count):
        day = 1 + n % 28
        lines.append(json.dumps({
            "DATA": f"20{20 + n % 6}-{1 + n % 12:02d}-{day:02d}",
            "FAMILY": f"{n}/{n % 97:02d}",
            "FOTO4": "исходящий" if n % 3 == 0 else "входящий",
            "PROPNUM": ("Письмо", "Приказ", "Договор", "Акт")[n % 4],
            "TIME": f"2027-{1 + n % 12:02d}-{day:02d}" if n % 4 == 0 else None,
            "NAME": f"Контрагент {n % 5000}",
            "NAME1": f"Сотрудник {n % 40}",
            "ADRESS": words(rng, 120),
            "KUDA": words(rng, 200),
            "SERPAS": words(rng, 60),
            "NN": n,
            "NOTE": words(rng, 50 + rng.below(750)),
        }, ensure_ascii=False))
    return ("\n".join(lines) + "\n").encode("utf-8")


def run(*command, stdin=None):
    subprocess.run([xdbf, *command], input=stdin, stdout=subprocess.DEVNULL, check=True)


def make_seed():
    """The table of `records` documents, made once: created, filled, then indexed."""
    if all(os.path.exists(os.path.join(seed, name)) for name in FILES):
        print(f"reusing {seed}/register.dbf")
        return
    shutil.rmtree(seed, ignore_errors=True)
    os.makedirs(seed + ".partial", exist_ok=True)
    partial = os.path.join(seed + ".partial", "register.dbf")
    for name in FILES:
        if os.path.exists(os.path.join(seed + ".partial", name)):
            os.remove(os.path.join(seed + ".partial", name))
    started = time.perf_counter()
    run("create", "--level", "4", "--language-id", "201", partial, *FIELDS)
    rng = Random(12345)
    for first in range(1, records + 1, 20000):
        run("append", partial, stdin=documents(first, min(20000, records + 1 - first), rng))
    for tag, expression in TAGS:
        run("index", partial, tag, expression)
    os.rename(seed + ".partial", seed)
    print(f"generated {seed}/register.dbf in {time.perf_counter() - started:.1f} s")


def fresh_copy(name, base=folder):
    """A copy of the seed to change, written out to the disk before anything is timed, so that
    a sync of the timed command does not pay for the copy's pages."""
    target = os.path.join(base, name)
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    for file in FILES:
        shutil.copyfile(os.path.join(seed, file), os.path.join(target, file))
    os.sync()
    return os.path.join(target, "register.dbf")


def timed(command, stdin=None):
    """Wall and CPU (user + system) seconds of one command."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    subprocess.run(command, input=stdin, stdout=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)


def load():
    return os.getloadavg()[0]


SYNC_CALLS = ("fsync", "fdatasync", "sync_file_range", "msync", "syncfs", "sync")


def seccomp_filter():
    """["--seccomp-bpf"] when strace has it (5.3 and later), so that only the counted calls stop
    the program. Without it every system call stops it, which makes xdbf append run some ten
    times slower; its groups of records close after a set time, so they would hold fewer
    records and the count of syncs would be many times what it is untraced."""
    probe = subprocess.run(["strace", "-f", "--seccomp-bpf", "-e", "trace=fsync", "-o",
                            os.devnull, "true"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    return ["--seccomp-bpf"] if probe.returncode == 0 else []


def sync_calls(command, stdin=None):
    """The sync system calls of one command, by name, counted by strace; None without it."""
    if not shutil.which("strace"):
        return None
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as summary:
        subprocess.run(["strace", "-f", *seccomp_filter(), "-c", "-o", summary.name, "-e",
                        "trace=" + ",".join(SYNC_CALLS), *command],
                       input=stdin, stdout=subprocess.DEVNULL, check=True)
        counts = {}
        for line in summary.read().splitlines():
            fields = line.split()
            if len(fields) >= 5 and fields[-1] in SYNC_CALLS and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
        return counts


def describe(counts):
    if counts is None:
        return "not counted (no strace)"
    total = sum(counts.values())
    parts = ", ".join(f"{name} {n}" for name, n in sorted(counts.items()))
    return f"{total}" + (f" ({parts})" if parts else "")


def ms(seconds):
    return f"{seconds * 1000:8.1f}"


def change_runs(table, label):
    """SETS runs of set (the counterparty, an indexed field) and SETS of delete, each of its own
    record spread over the table: median and worst wall milliseconds."""
    rng = Random(777)
    picked = []
    while len(picked) < 2 * sets:
        recno = 1 + rng.below(records)
        if recno not in picked:
            picked.append(recno)
    rows = []
    for kind in ("set", "delete"):
        walls, cpus = [], []
        for i in range(sets):
            recno = str(picked[i] if kind == "set" else picked[sets + i])
            if kind == "set":
                command = [xdbf, "set", table, recno, f"NAME=Контрагент правка {i}"]
            else:
                command = [xdbf, "delete", table, recno]
            wall, cpu = timed(command)
            walls.append(wall)
            cpus.append(cpu)
        rows.append((f"{kind} ({label})", statistics.median(walls), max(walls),
                     statistics.median(cpus)))
    return rows


def raw_sync(directory, label):
    """What the file system asks for one sync: a 4 KiB write then fsync of a file, SETS times."""
    path = os.path.join(directory, "sync-probe")
    descriptor = os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
    walls = []
    try:
        for i in range(sets):
            started = time.perf_counter()
            os.pwrite(descriptor, b"x" * 4096, i % 16 * 4096)
            os.fsync(descriptor)
            walls.append(time.perf_counter() - started)
    finally:
        os.close(descriptor)
        os.remove(path)
    return (f"4 KiB write + fsync ({label})", statistics.median(walls), max(walls), None)


def window_save(label, bench_folder):
    """BM_SaveDocument of window_bench: median and worst milliseconds of its saves."""
    env = dict(os.environ, XDBF_BENCH_RECORDS=str(records),
               XDBF_BENCH_DIR=os.path.join(bench_folder, "window-register"))
    result = subprocess.run([window_bench, "--benchmark_filter=^BM_SaveDocument/",
                             "--benchmark_format=json"], env=env, stdout=subprocess.PIPE,
                            check=True, text=True)
    for entry in json.loads(result.stdout)["benchmarks"]:
        if entry.get("error_occurred"):
            sys.exit(f"BM_SaveDocument: {entry.get('error_message')}")
        return (f"window save ({label})", entry["median_ms"] / 1000, entry["worst_ms"] / 1000,
                entry["cpu_median_ms"] / 1000)
    sys.exit("BM_SaveDocument printed no figures")


print(f"xdbf {xdbf}, load average {load():.1f} at start")
make_seed()
seed_bytes = sum(os.path.getsize(os.path.join(seed, name)) for name in FILES)

# Bulk append: RUNS copies, each timed once.
batch = documents(records + 1, append_count, Random(4242))
appends = []
for i in range(runs):
    table = fresh_copy("append")
    appends.append(timed([xdbf, "append", table], stdin=batch))
    print(f"  append {i + 1}: {appends[-1][0]:.2f} s wall, {appends[-1][1]:.2f} s cpu", flush=True)

# The sync calls of one command of each kind.
table = fresh_copy("counted")
three = documents(records + 1, 3, Random(99))
counted = {
    "append of 3 records": sync_calls([xdbf, "append", table], stdin=three),
    f"append of {append_count} records": sync_calls([xdbf, "append", table], stdin=batch),
    "set of one field": sync_calls([xdbf, "set", table, "7", "NAME=Контрагент подсчёт"]),
    "delete of one record": sync_calls([xdbf, "delete", table, "8"]),
}

changes = [raw_sync(folder, "local disk")]
changes += change_runs(fresh_copy("changes"), "local disk")
if window_bench != "none":
    changes.append(window_save("local disk", folder))
if fuse_dir:
    fuse_folder = os.path.join(fuse_dir, f"durability-{records}")
    os.makedirs(fuse_folder, exist_ok=True)
    changes.append(raw_sync(fuse_folder, "FUSE bindfs"))
    changes += change_runs(fresh_copy("changes", fuse_folder), "FUSE bindfs")
    if window_bench != "none":
        # The register made on the local disk, copied: generating it through FUSE is slow.
        register = f"window-register-{records}"
        if not os.path.exists(os.path.join(fuse_folder, register)):
            shutil.copytree(os.path.join(folder, register), os.path.join(fuse_folder, register))
            os.sync()
        changes.append(window_save("FUSE bindfs", fuse_folder))

print()
print(f"{records} records ({seed_bytes / 1e6:.0f} MB: table, memo and index of {len(TAGS)} tags) "
      f"in {folder}, {os.cpu_count()} cores, load average {load():.1f} at the end")
walls = sorted(wall for wall, _ in appends)
print(f"xdbf append of {append_count} records with memos, {runs} runs:")
print(f"  best   {append_count / walls[0]:10.0f} records/s  ({walls[0]:.2f} s wall)")
print(f"  median {append_count / statistics.median(walls):10.0f} records/s  "
      f"({statistics.median(walls):.2f} s wall, "
      f"{statistics.median(cpu for _, cpu in appends):.2f} s cpu)")
print()
print(f"one change, {sets} runs each (window save: the runs of BM_SaveDocument):")
print(f"  {'':<32} {'median ms':>9} {'worst ms':>9} {'median cpu ms':>13}")
for name, median, worst, cpu in changes:
    print(f"  {name:<32} {ms(median):>9} {ms(worst):>9} "
          f"{ms(cpu) if cpu is not None else '':>13}")
print()
filtered = shutil.which("strace") and seccomp_filter()
print(f"sync calls of one command (strace -f -c{' --seccomp-bpf' if filtered else ''}):")
for name, counts in counted.items():
    print(f"  {name:<26} {describe(counts)}")
PYTHON

#!/usr/bin/env bash
# Uses the register as a person would, under a virtual X server with a window manager: on
# fresh tables it types a document with a control date, saves, sorts by a column title, adds a
# second document and saves it, then checks with `xdbf dump` that the tables hold exactly the
# typed values in the right records.
# Usage: scripts/gui_smoke.sh [BIN_FOLDER]   (holds reestr and xdbf; default build/test/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/test/bin}")
for program in reestr xdbf; do
  [ -x "$bin/$program" ] || { echo "gui_smoke: $bin/$program is missing" >&2; exit 1; }
done
for tool in Xvfb openbox xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "gui_smoke: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "gui_smoke: FAILED: $*" >&2
  [ -s "$work/reestr.log" ] && sed 's/^/  reestr: /' "$work/reestr.log" >&2
  # A message box left open explains most failures.
  if [ -n "${DISPLAY:-}" ]; then
    local shown
    for shown in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      echo "  window on screen: $(xdotool getwindowname "$shown" 2>/dev/null)" >&2
    done
  fi
  exit 1
}

# The whole run is bounded: a hung program or X server ends it with a message.
trap 'exit 1' TERM INT
(
  trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
  sleep 180 &
  sleeper=$!
  wait "$sleeper"
  echo "gui_smoke: FAILED: no result after 180 s" >&2
  kill -TERM $$
) &
pids+=($!)

# Xvfb picks a free display itself and writes its number, so that parallel runs never meet.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n 1 "$work/display")
for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
xwininfo -root >/dev/null 2>&1 || fail "no X server answers on $DISPLAY"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

# Fresh tables in a folder of their own, given to the program; its remembered folder goes to
# settings of this run only.
"$bin/reestr" --create-tables "$work" >/dev/null
(cd "$work" && XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb LANG=ru_RU.UTF-8 \
  exec "$bin/reestr" "$work" >reestr.log 2>&1) &
pids+=($!)

# By the program's window class: matching the Cyrillic title depends on the caller's locale.
window=$(timeout 30 xdotool search --sync --onlyvisible --classname reestr | head -n 1) || true
[ -n "$window" ] || fail "the register's window did not appear"
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
sleep 1

# The window is maximised; controls anchored to the right or the bottom move by the growth of
# the client area over the design size 1010 x 650.
eval "$(xdotool getwindowgeometry --shell "$window")"
dx=$((WIDTH - 1010))
dy=$((HEIGHT - 650))
[ "$dx" -ge 0 ] && [ "$dy" -ge 0 ] || fail "the window is smaller than its design: ${WIDTH}x$HEIGHT"
click() {  # x y, in window coordinates
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.4
}
type_text() {
  xdotool type --delay 60 --window "$window" "$1"
  sleep 0.4
}
# Centres of the design rectangles, moved by their anchors.
right_x() { echo $(($1 + dx)); }
edit_counterparty() { click "$(right_x 816)" 217; }
edit_control_date() { click "$(right_x 720)" 297; }
edit_subject() { click "$(right_x 816)" 337; }
save() { click "$(right_x 948)" 552; }
new_document() { click "$(right_x 817)" 52; }

# The date is typed last: typing it must not reach the subject, the field after it.
new_document
edit_counterparty
type_text "Smoke Ltd"
edit_subject
type_text "Paper supply"
edit_control_date
type_text "25.12.2026"
save

# Sort by the "Дата контроля" title (the grid's fifth column, right of the row indicator):
# the new document then is not the last row, and its save must still go into it.
titles_y=$((32 + 10))
click $((24 + 12 + 80 + 100 + 70 + 120 + 50)) "$titles_y"
new_document
edit_counterparty
type_text "Second Co"
save
sleep 1

dump=$("$bin/xdbf" dump --deleted "$work/reestr.shd") || fail "xdbf dump failed"
/usr/bin/python3 - "$dump" <<'CHECK' || fail "the tables do not hold what was typed"
import json, sys
records = [json.loads(line) for line in sys.argv[1].splitlines()]
expected = [
    {"FAMILY": "1", "NAME": "Smoke Ltd", "TIME": "2026-12-25", "ADRESS": "Paper supply",
     "OUTTIME": None, "NAME1": None, "KUDA": None, "SERPAS": None},
    {"FAMILY": "2", "NAME": "Second Co", "TIME": None, "ADRESS": None,
     "OUTTIME": None, "NAME1": None, "KUDA": None, "SERPAS": None},
]
ok = len(records) == len(expected)
for record, want in zip(records, expected):
    for field, value in want.items():
        if record.get(field) != value:
            ok = False
            print(f"  record {record['_recno']}: {field} is {record.get(field)!r}, "
                  f"typed {value!r}", file=sys.stderr)
    if record["_deleted"]:
        ok = False
        print(f"  record {record['_recno']} is deleted", file=sys.stderr)
if len(records) != len(expected):
    print(f"  {len(records)} records, expected {len(expected)}:", file=sys.stderr)
    for record in records:
        print("   ", json.dumps(record, ensure_ascii=False), file=sys.stderr)
sys.exit(0 if ok else 1)
CHECK
echo "gui_smoke: passed (display $DISPLAY)"

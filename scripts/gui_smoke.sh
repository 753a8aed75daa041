#!/usr/bin/env bash
# Uses the register as a person would, under a virtual X server with a window manager: on
# fresh tables it types a document with a control date, saves, sorts by a column title, adds a
# second document and saves it; then, as a hurried clerk, clicks away from an unsaved edit,
# types nonsense into a date cell of the grid, and sorts then deletes with the Delete key,
# checking that the highlighted row is the panel's document. `xdbf dump` then shows that the
# tables hold exactly what was typed and kept, in the right records.
# Usage: scripts/gui_smoke.sh [BIN_FOLDER]   (holds reestr and xdbf; default build/test/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/test/bin}")
for program in reestr xdbf; do
  [ -x "$bin/$program" ] || { echo "gui_smoke: $bin/$program is missing" >&2; exit 1; }
done
for tool in Xvfb openbox xdotool xwininfo xwd; do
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
reestr_pid=$!
pids+=($reestr_pid)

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
number_x=$((24 + 12 + 80 + 50))
type_x=$((24 + 12 + 80 + 100 + 85 + 60))
control_date_x=$((24 + 12 + 80 + 100 + 85 + 120 + 50))
row_y() { echo $((32 + 31 + 20 * $1)); }  # centre of a grid row, below the titles
click "$control_date_x" "$titles_y"
new_document
edit_counterparty
type_text "Second Co"
save
sleep 1

# Message boxes of the program are windows of its class beside the main one.
shown_windows() { xdotool search --onlyvisible --classname reestr 2>/dev/null | wc -l; }
wait_for_box() {
  for _ in $(seq 50); do [ "$(shown_windows)" -ge 2 ] && return 0; sleep 0.1; done
  fail "$1: no message box appeared"
}
wait_for_no_box() {
  for _ in $(seq 50); do [ "$(shown_windows)" -le 1 ] && { sleep 0.3; return 0; }; sleep 0.1; done
  fail "$1: the message box stayed"
}
# Whether the grid row is drawn highlighted: an empty cell of it, read off the window's image.
row_highlighted() {
  xwd -id "$window" -silent >"$work/shot.xwd" || fail "xwd could not read the window"
  /usr/bin/python3 - "$work/shot.xwd" "$type_x" "$(row_y "$1")" <<'PIXEL'
import struct, sys
data = open(sys.argv[1], "rb").read()
fields = struct.unpack(">25I", data[:100])
header_size, bits_per_pixel, bytes_per_line = fields[0], fields[11], fields[12]
byte_order, red_mask, green_mask, blue_mask, ncolors = fields[7], fields[14], fields[15], fields[16], fields[19]
x, y = int(sys.argv[2]), int(sys.argv[3])
at = header_size + 12 * ncolors + y * bytes_per_line + x * bits_per_pixel // 8
pixel = int.from_bytes(data[at:at + bits_per_pixel // 8], "little" if byte_order == 0 else "big")
channel = lambda mask: (pixel & mask) // (mask & -mask)
red, blue = channel(red_mask), channel(blue_mask)
sys.exit(0 if blue - red > 60 else 1)
PIXEL
}

# The second document is in the panel (the first row in this order). A subject typed into it,
# then a click on the other row: the program asks; Escape (Cancel) stays with the typed text,
# which the save then stores in the second document.
edit_subject
type_text "Reply due"
click "$number_x" "$(row_y 1)"
wait_for_box "a click away from an unsaved edit"
xdotool key Escape
wait_for_no_box "the unsaved-edit question"
save

# Nonsense in the second document's control-date cell: refused with a message, the program
# stays up and the cell keeps its empty value.
xdotool mousemove --window "$window" "$control_date_x" "$(row_y 0)" click --repeat 2 1
sleep 0.5
type_text "Q"
xdotool key Return
wait_for_box "a date cell holding Q"
xdotool key Return
wait_for_no_box "the refused date's message"
kill -0 "$reestr_pid" 2>/dev/null || fail "the register died after a refused cell edit"

# Sort by number, pick the first document, sort by control date: the first document moves to
# the second row, which must be the highlighted one; the Delete key deletes it once "Да" is
# chosen (the question's default is "Нет").
click "$number_x" "$titles_y"
click "$number_x" "$(row_y 0)"
click "$control_date_x" "$titles_y"
sleep 0.5
row_highlighted 1 || fail "after the sort the panel's document is not the highlighted row"
row_highlighted 0 && fail "after the sort another row is highlighted too"
xdotool key Delete
wait_for_box "the Delete key"
xdotool key Tab space
wait_for_no_box "the delete question"
kill -0 "$reestr_pid" 2>/dev/null || fail "the register died"

dump=$("$bin/xdbf" dump --deleted "$work/reestr.shd") || fail "xdbf dump failed"
/usr/bin/python3 - "$dump" <<'CHECK' || fail "the tables do not hold what was typed"
import json, sys
records = [json.loads(line) for line in sys.argv[1].splitlines()]
expected = [
    {"FAMILY": "1", "NAME": "Smoke Ltd", "TIME": "2026-12-25", "ADRESS": "Paper supply",
     "OUTTIME": None, "NAME1": None, "KUDA": None, "SERPAS": None, "_deleted": True},
    {"FAMILY": "2", "NAME": "Second Co", "TIME": None, "ADRESS": "Reply due",
     "OUTTIME": None, "NAME1": None, "KUDA": None, "SERPAS": None, "_deleted": False},
]
ok = len(records) == len(expected)
for record, want in zip(records, expected):
    for field, value in want.items():
        if record.get(field) != value:
            ok = False
            print(f"  record {record['_recno']}: {field} is {record.get(field)!r}, "
                  f"expected {value!r}", file=sys.stderr)
if len(records) != len(expected):
    print(f"  {len(records)} records, expected {len(expected)}:", file=sys.stderr)
    for record in records:
        print("   ", json.dumps(record, ensure_ascii=False), file=sys.stderr)
sys.exit(0 if ok else 1)
CHECK
echo "gui_smoke: passed (display $DISPLAY)"

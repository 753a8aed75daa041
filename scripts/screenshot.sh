#!/usr/bin/env bash
# Starts the register under a virtual X server on a small sample register and saves a picture
# of its window.
# Usage: scripts/screenshot.sh [OUTPUT.png]   (default docs/screenshot.png)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
xdbf_install_deps
XDBF_PACKAGES=(xvfb xauth x11-apps netpbm)
xdbf_install_deps

output=$(realpath -m "${1:-docs/screenshot.png}")
mkdir -p "$(dirname "$output")"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DXDBF_BUILD_TESTS=OFF \
  -DXDBF_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target reestr xdbf >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp build/release/bin/reestr "$work/"
"$work/reestr" --create-tables "$work" >/dev/null
build/release/bin/xdbf append "$work/reestr.shd" >/dev/null <<'RECORDS'
{"DATA":"2026-11-02","FAMILY":"1","FOTO4":"входящий","PROPNUM":"Письмо","TIME":"2026-11-20","NAME":"ООО «Северный ветер»","NAME1":"Иванова А. С.","ADRESS":"Поставка бумаги","KUDA":"Просим подтвердить поставку бумаги на декабрь.","SERPAS":"Подготовить ответ","NN":0}
{"DATA":"2026-11-05","FAMILY":"2","FOTO4":"исходящий","PROPNUM":"Ответ","OUTTIME":"2026-11-06","NAME":"ООО «Северный ветер»","NAME1":"Иванова А. С.","ADRESS":"Поставка бумаги","KUDA":"Поставку подтверждаем.","NN":1}
{"DATA":"2026-11-12","FAMILY":"3","FOTO4":"входящий","PROPNUM":"Договор","TIME":"2026-12-01","NAME":"ИП Петров В. Н.","NAME1":"Сидоров К. П.","ADRESS":"Аренда склада","KUDA":"Проект договора аренды на 2027 год.","SERPAS":"Юристу на согласование","NN":2}
{"DATA":"2026-11-19","FAMILY":"4","FOTO4":"входящий","PROPNUM":"Счёт","NAME":"АО «Энергосбыт»","NAME1":"Кузнецова Е. В.","ADRESS":"Электроэнергия за октябрь","KUDA":"Счёт на оплату.","SERPAS":"Оплатить","NN":3}
{"DATA":"2026-12-03","FAMILY":"5","FOTO4":"исходящий","PROPNUM":"Запрос","TIME":"2026-12-20","NAME":"Городская управа","NAME1":"Сидоров К. П.","ADRESS":"Разрешение на вывеску","KUDA":"Просим выдать разрешение.","NN":4}
RECORDS
printf '{"PN":5}\n' | build/release/bin/xdbf append "$work/lastnum.shd" >/dev/null
printf '{"PN":5}\n' | build/release/bin/xdbf append "$work/lastn.shd" >/dev/null

cat >"$work/shoot.sh" <<SHOOT
#!/usr/bin/env bash
XDG_CONFIG_HOME="$work/config" "$work/reestr" "$work" &
pid=\$!
sleep 3
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$output"
kill \$pid
SHOOT
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1010x650x24" bash "$work/shoot.sh"
echo "Saved $output"

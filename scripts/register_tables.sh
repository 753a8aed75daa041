#!/usr/bin/env bash
# Creates the register's four tables, empty, in a folder where they are missing; existing
# tables are never touched.
# Usage: scripts/register_tables.sh FOLDER XDBF
set -euo pipefail
folder=$1
xdbf=$2

create_missing() {
  local table="$folder/$1"
  shift
  [ -e "$table" ] && return 0
  "$xdbf" create --level 4 --language-id 201 "$table" "$@"
  echo "Created $table"
}

create_missing reestr.shd DATA:D FAMILY:C:20 FOTO4:C:10 PROPNUM:C:50 TIME:D OUTTIME:D \
  NAME:C:100 NAME1:C:100 ADRESS:C:200 KUDA:C:254 SERPAS:C:200 PASSNUM:C:100 NN:N:10:0 \
  FOTO1:C:100 FOTO2:C:20 FOTO3:C:20
create_missing lastn.shd PN:N:10:0
create_missing lastnum.shd PN:N:10:0
create_missing pered.shd POL1:C:100 POL2:C:50

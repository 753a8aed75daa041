"""Interoperability checks of xdbf against independent Debian programs.

Run with Debian's interpreter (/usr/bin/python3), which is the one that sees python3-dbfread and
python3-dbf. The only argument is the path of the xdbf program. Tables go both ways:
xdbf writes and dbfread (and python-dbf where it can) reads; python-dbf writes and xdbf reads.
Every value of every record, deleted ones included, is compared.
"""

import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

try:
    import dbf
    import dbfread
except ImportError as error:
    print(f"FAIL import oracles: {error} (run this file with /usr/bin/python3)")
    print("0 passed, 1 failed")
    sys.exit(1)

XDBF = None
PASSED = 0
FAILED = 0

CODEPAGES = {866: "cp866", 1251: "cp1251"}
# Language driver ids of these code pages in dBase's list and in FoxPro's (which has its own
# id for 866). dbfread's choice of code page from the id checks them independently.
DBASE_IDS = {866: 0x26, 1251: 0xC9}
FOXPRO_IDS = {866: 0x65, 1251: 0xC9}
# Level 3 tables carry no language driver: xdbf writes them in the locale's ANSI code page.
RUSSIAN_LOCALE = {"LANG": "ru_RU.UTF-8", "LC_ALL": "", "LC_CTYPE": ""}


def check(name, ok, detail=""):
    global PASSED, FAILED
    if ok:
        PASSED += 1
        print(f"PASS {name}")
    else:
        FAILED += 1
        print(f"FAIL {name}")
        for line in str(detail).splitlines():
            print(f"     {line}")


def skip(name, why):
    print(f"SKIP {name}: {why}")


def xdbf(*args, stdin=None, env=None):
    """Runs xdbf; returns (exit code, stdout, stderr) as text."""
    result = subprocess.run([XDBF, *args], input=stdin, capture_output=True, text=True,
                            encoding="utf-8", timeout=120, env={**os.environ, **(env or {})})
    return result.returncode, result.stdout, result.stderr


def xdbf_dump(path, deleted=True, env=None, extra=()):
    args = ["dump", "--format", "jsonl", *extra] + (["--deleted"] if deleted else []) + [path]
    code, out, err = xdbf(*args, env=env)
    if code != 0:
        raise RuntimeError(f"xdbf {' '.join(args)} exited {code}: {err.strip()}")
    return [json.loads(line) for line in out.splitlines() if line.strip()]


# ---------------------------------------------------------------------------------------------
# Raw file helpers (our own reading of the bytes, used to settle disagreements and to delete)


def read_header(path):
    """Returns (version, header length, record length, record count, fields) where fields is a
    list of (name, type, offset in record, length, decimals)."""
    with open(path, "rb") as file:
        data = file.read()
    version = data[0]
    count = int.from_bytes(data[4:8], "little")
    header_length = int.from_bytes(data[8:10], "little")
    record_length = int.from_bytes(data[10:12], "little")
    # dBase 7 has 48-byte descriptors after a 68-byte header; the others 32 after 32.
    level7 = (version & 0x07) == 4
    position, size = (68, 48) if level7 else (32, 32)
    name_length = 32 if level7 else 11
    fields = []
    offset = 1
    while position < header_length and data[position] != 0x0D:
        descriptor = data[position:position + size]
        name = descriptor[:name_length].split(b"\0")[0].decode("ascii")
        kind = chr(descriptor[name_length])
        length, decimals = (descriptor[33], descriptor[34]) if level7 else (descriptor[16],
                                                                              descriptor[17])
        fields.append((name, kind, offset, length, decimals))
        offset += length
        position += size
    return version, header_length, record_length, count, fields


def mark_deleted(path, recno):
    """Marks a record deleted the way any dBase program does: '*' in its first byte."""
    _, header_length, record_length, _, _ = read_header(path)
    with open(path, "r+b") as file:
        file.seek(header_length + (recno - 1) * record_length)
        file.write(b"*")


def raw_field(path, recno, field_name):
    _, header_length, record_length, _, fields = read_header(path)
    with open(path, "rb") as file:
        file.seek(header_length + (recno - 1) * record_length)
        record = file.read(record_length)
    for name, _, offset, length, _ in fields:
        if name == field_name:
            return record[offset:offset + length]
    raise KeyError(field_name)


def memo_pointer(raw):
    """Block number held in a memo field: 10 ASCII digits, or a 4-byte binary integer."""
    if len(raw) == 4:
        return int.from_bytes(raw, "little")
    text = raw.strip(b" \0")
    return int(text) if text else 0


def dbase4_memo_block(dbt_path, block):
    """(length field, bytes after the 8-byte block header) of a dBase IV memo, whose block
    starts FF FF 08 00 and then a length that counts those 8 header bytes too; None when the
    block does not have that layout."""
    with open(dbt_path, "rb") as file:
        head = file.read(512)
        block_size = int.from_bytes(head[20:22], "little") or 512
        file.seek(block * block_size)
        start = file.read(8)
        if start[:4] != b"\xff\xff\x08\x00":
            return None
        length = int.from_bytes(start[4:8], "little")
        return length, file.read(length)


# ---------------------------------------------------------------------------------------------
# Comparison


def same(expected, actual):
    if expected is None or actual is None:
        return expected is None and actual is None
    if isinstance(expected, bool) or isinstance(actual, bool):
        return type(expected) is type(actual) and expected == actual
    if isinstance(expected, (int, float)) and isinstance(actual, (int, float)):
        return round(float(expected), 6) == round(float(actual), 6)
    return expected == actual


def compare_rows(expected_rows, actual_rows, tolerate=None):
    """Lists the differences between two lists of records (dicts). `tolerate(index, key,
    expected, actual)` may accept one explained difference and return its note."""
    problems = []
    notes = []
    if len(expected_rows) != len(actual_rows):
        problems.append(f"{len(expected_rows)} records expected, {len(actual_rows)} read")
    for index, (expected, actual) in enumerate(zip(expected_rows, actual_rows)):
        if set(expected) != set(actual):
            problems.append(f"record {index + 1}: keys {sorted(actual)} instead of "
                            f"{sorted(expected)}")
        for key, value in expected.items():
            if key not in actual or same(value, actual[key]):
                continue
            note = tolerate(index, key, value, actual[key]) if tolerate else None
            if note:
                notes.append(note)
            else:
                problems.append(f"record {index + 1} {key}: expected {value!r}, read "
                                f"{actual[key]!r}")
    return problems[:12], notes


def plain(value):
    """An oracle's value in the vocabulary of xdbf's dump."""
    if isinstance(value, datetime.datetime):
        return value.isoformat()
    if isinstance(value, datetime.date):
        return value.isoformat()
    return value


# ---------------------------------------------------------------------------------------------
# Test data: a table of cases that hits blanks, signs, widths, leap days and memo block edges.

NAMES = [
    "Иванов Иван Иванович",
    "Пётр Ёлкин, ул. Щорса",
    "№ 15/2-к от 01.02.2024",
    None,
    "Съешь же ещё этих мягких булок",  # exactly 30 characters: fills the field
    "ABC mixed Кириллица 123",
    "  ведущие пробелы",
    "x",
    "ЁЖЗИЙ ёжзий ЪЫЬЭЮЯ ъыьэюя",
]
WHOLE = [0, -5, 123456789, None, 1, -999999999, 42]
AMOUNTS = [0.01, -1234.56, 999999999.99, None, 0.0, 17.5, -0.25, 100.0]
DATES = ["2024-02-29", "1900-01-01", "1999-12-31", None, "2038-01-19", "2000-02-29",
         "1582-10-15"]
FLAGS = [True, False, None]


def memo_text(index):
    """Memos of several sizes, including around the 512-byte block edges of both memo layouts
    (504 = 512 - 8-byte dBase IV block header, 510/511 around dBase III's 2-byte terminator)."""
    choice = index % 11
    if choice == 0:
        return None
    if choice == 1:
        return "Короткая заметка"
    if choice == 2:
        return "Первая строка\r\nВторая строка\r\nТретья: Ёё №7"
    if choice == 3:
        return ("Резолюция: исполнить в срок. " * 40)[:1500]
    if choice == 4:
        return "ж" * 504
    if choice == 5:
        return "щ" * 510
    if choice == 6:
        return "ы" * 511
    if choice == 7:
        return "э" * 512
    if choice == 8:
        return None
    if choice == 9:
        return "Latin and Кириллица " * 30
    return "Ю" * 1030


def xdbf_rows(count):
    rows = []
    for index in range(count):
        rows.append({
            "NAME": NAMES[index % len(NAMES)],
            "NN": WHOLE[index % len(WHOLE)],
            "SUMMA": AMOUNTS[index % len(AMOUNTS)],
            "DATA": DATES[index % len(DATES)],
            "FLAG": FLAGS[index % len(FLAGS)],
            "NOTE": memo_text(index),
        })
    return rows


XDBF_FIELDS = ["NAME:C:30", "NN:N:10:0", "SUMMA:N:12:2", "DATA:D", "FLAG:L", "NOTE:M"]
XDBF_DELETED = [2, 7, 30]  # 1-based; the last record too
XDBF_COUNT = 30


# ---------------------------------------------------------------------------------------------
# xdbf writes, dbfread (and python-dbf) read


def make_xdbf_table(folder, level, codepage):
    path = os.path.join(folder, f"x{level}_{codepage}.dbf")
    if level == 3:
        options, env = [], RUSSIAN_LOCALE  # ANSI code page 1251
    else:
        options, env = ["--codepage", str(codepage)], None
    code, _, err = xdbf("create", "--level", str(level), *options, path, *XDBF_FIELDS,
                        env=env)
    if code != 0:
        raise RuntimeError(f"xdbf create --level {level} exited {code}: {err.strip()}")
    rows = xdbf_rows(XDBF_COUNT)
    payload = "".join(json.dumps(row, ensure_ascii=False) + "\n" for row in rows)
    code, out, err = xdbf("append", path, stdin=payload, env=env)
    if code != 0:
        raise RuntimeError(f"xdbf append exited {code}: {err.strip()}")
    numbers = [int(word) for word in re.findall(r"\d+", out)]
    check(f"xdbf level {level} cp{codepage}: append prints the new record numbers",
          numbers == list(range(1, XDBF_COUNT + 1)), f"printed {out!r}")
    for recno in XDBF_DELETED:
        mark_deleted(path, recno)
    return path, rows, env


def expected_for_dbfread(rows):
    """dbfread strips trailing spaces and gives '' for a blank character field."""
    live, gone = [], []
    for recno, row in enumerate(rows, 1):
        shown = dict(row)
        shown["NAME"] = (row["NAME"] or "").rstrip(" ")
        (gone if recno in XDBF_DELETED else live).append(shown)
    return live, gone


def dbase4_memo_tolerance(path, codepage, recnos):
    """dbfread takes the length in a dBase IV memo block as the text length, although it
    counts the block's own 8-byte header, so it returns the text plus the 8 bytes after it
    (blank padding, or the start of the next memo when the text ends on a block edge).
    Accept exactly that, after checking in the raw .dbt bytes that xdbf stored the text's
    length + 8 as the layout requires, and that dbfread's value is those length bytes."""
    dbt = os.path.splitext(path)[0] + ".dbt"
    encoding = CODEPAGES[codepage]

    def tolerate(index, key, expected, actual):
        if key != "NOTE" or not isinstance(expected, str) or not isinstance(actual, str):
            return None
        recno = recnos[index]
        block = dbase4_memo_block(dbt, memo_pointer(raw_field(path, recno, "NOTE")))
        if block is None:
            return None
        length, data = block
        text = expected.encode(encoding)
        if length != len(text) + 8 or data[:len(text)] != text:
            return None
        if actual != data.decode(encoding, errors="replace"):
            return None
        return (f"record {recno}: dbfread read {len(actual) - len(expected)} characters past "
                f"the memo; the block stores length {length} = {len(text)} + 8")
    return tolerate


def check_language_driver(label, path, level, codepage):
    with open(path, "rb") as file:
        header = file.read(68)
    if level == 3:
        wanted, where = 0, "byte 29"  # level 3 has no language driver
    elif level == 7:
        # Level 7 names its driver at bytes 32-63: "DB" + code page digits ("WIN" for 1251).
        name = header[32:64].split(b"\0")[0].decode("ascii", errors="replace")
        prefixes = [f"DB{codepage}"] + (["DBWIN"] if codepage == 1251 else [])
        check(f"{label}: language driver name {name!r} names code page {codepage}",
              any(name.startswith(prefix) for prefix in prefixes) and header[29] == 0,
              f"byte 29 is {header[29]:#04x}")
        return
    else:
        wanted, where = (FOXPRO_IDS if level == 25 else DBASE_IDS)[codepage], "byte 29"
    check(f"{label}: language driver id in {where} is {wanted:#04x}", header[29] == wanted,
          f"{where} is {header[29]:#04x}")


def xdbf_to_dbfread(folder, level, codepage):
    label = f"xdbf level {level} cp{codepage}"
    if level == 3 and codepage != 1251:
        skip(label, "level 3 tables carry no language driver, so xdbf writes them only in "
             "the locale's ANSI code page (1251 for Russian)")
        return
    try:
        path, rows, env = make_xdbf_table(folder, level, codepage)
    except Exception as error:  # the failure itself is the finding
        check(f"{label}: create and append", False, error)
        return
    encoding = CODEPAGES[codepage]

    # xdbf reads its own table back with every value intact.
    dumped = xdbf_dump(path, env=env)
    expected_dump = [{"_recno": recno, "_deleted": recno in XDBF_DELETED, **row}
                     for recno, row in enumerate(rows, 1)]
    problems, _ = compare_rows(expected_dump, dumped)
    check(f"{label}: xdbf dump --deleted returns what was appended", not problems,
          "\n".join(problems))
    live_dump = xdbf_dump(path, deleted=False, env=env)
    check(f"{label}: xdbf dump without --deleted leaves deleted records out",
          [row["_recno"] for row in live_dump]
          == [r for r in range(1, XDBF_COUNT + 1) if r not in XDBF_DELETED],
          f"records {[row['_recno'] for row in live_dump]}")
    if level == 3:
        # Outside the Russian locale the code page must be named.
        problems, _ = compare_rows(expected_dump,
                                   xdbf_dump(path, extra=["--codepage", str(codepage)]))
        check(f"{label}: xdbf dump --codepage {codepage} in the C locale", not problems,
              "\n".join(problems))
    check_language_driver(label, path, level, codepage)

    version, _, _, count, fields = read_header(path)
    try:
        table = dbfread.DBF(path, encoding=encoding, char_decode_errors="strict", load=True,
                            ignore_missing_memofile=False)
    except Exception as error:
        if level == 7:
            skip(f"{label}: dbfread", f"dbfread {dbfread.__version__} cannot open dBase 7 "
                 f"tables ({type(error).__name__}: {error}); xdbf's own reading checked above")
            return
        check(f"{label}: dbfread opens the table", False, f"{type(error).__name__}: {error}")
        return
    check(f"{label}: dbfread sees the header record count and version byte",
          table.header.numrecords == XDBF_COUNT == count
          and table.header.dbversion == version,
          f"dbfread: {table.header.numrecords} records, version {table.header.dbversion:#04x}")

    shape = [(f.name, f.type, f.length, f.decimal_count) for f in table.fields]
    memo_length = 4 if level == 25 else 10  # FoxPro keeps a binary block number
    wanted = [("NAME", "C", 30, 0), ("NN", "N", 10, 0), ("SUMMA", "N", 12, 2), ("DATA", "D", 8, 0),
              ("FLAG", "L", 1, 0), ("NOTE", "M", memo_length, 0)]
    check(f"{label}: dbfread sees the field definitions", shape == wanted, f"dbfread: {shape}")

    live, gone = expected_for_dbfread(rows)
    read_live = [{k: plain(v) for k, v in r.items()} for r in table.records]
    read_gone = [{k: plain(v) for k, v in r.items()} for r in table.deleted]
    tolerate_live = tolerate_gone = None
    if level == 4:
        tolerate_live = dbase4_memo_tolerance(
            path, codepage, [r for r in range(1, XDBF_COUNT + 1) if r not in XDBF_DELETED])
        tolerate_gone = dbase4_memo_tolerance(path, codepage, XDBF_DELETED)
    problems, notes = compare_rows(live, read_live, tolerate_live)
    problems_gone, notes_gone = compare_rows(gone, read_gone, tolerate_gone)
    if notes or notes_gone:
        print(f"NOTE {label}: tolerated dbfread's dBase IV memo over-read on "
              f"{len(notes + notes_gone)} records, checked against the .dbt bytes, e.g. "
              f"{(notes + notes_gone)[0]}")
    check(f"{label}: dbfread reads every value of the live records", not problems,
          "\n".join(problems))
    check(f"{label}: dbfread reads the deleted records and their values", not problems_gone,
          "\n".join(problems_gone))

    if level != 3:
        # The language id alone must let a reader pick the right code page.
        try:
            guessed = dbfread.DBF(path, char_decode_errors="strict", load=True)
            names = [r["NAME"] for r in guessed.records]
            check(f"{label}: dbfread picks {encoding} from the language id",
                  guessed.encoding == encoding and names == [r["NAME"] for r in live],
                  f"dbfread chose {guessed.encoding}")
        except Exception as error:
            check(f"{label}: dbfread picks {encoding} from the language id", False,
                  f"{type(error).__name__}: {error}")
    else:
        xdbf_to_python_dbf(path, label, rows, encoding)


def xdbf_to_python_dbf(path, label, rows, encoding):
    """A second reader for dBase III tables: python-dbf keeps leading spaces and reads the
    deleted flag itself."""
    try:
        table = dbf.Table(path, codepage=encoding)
        table.open(dbf.READ_ONLY)
    except Exception as error:
        check(f"{label}: python-dbf opens the table", False, f"{type(error).__name__}: {error}")
        return
    try:
        read = []
        for record in table:
            values = {name: plain(record[name]) for name in table.field_names}
            values = {k.upper(): v for k, v in values.items()}
            values["NAME"] = values["NAME"].rstrip(" ") or None
            values["NOTE"] = values["NOTE"] if values["NOTE"] != "" else None
            values["_deleted"] = dbf.is_deleted(record)
            read.append(values)
    finally:
        table.close()
    expected = [{"_deleted": recno in XDBF_DELETED, **row} for recno, row in enumerate(rows, 1)]
    problems, _ = compare_rows(expected, read)
    check(f"{label}: python-dbf reads every value and deleted flag", not problems,
          "\n".join(problems))


# ---------------------------------------------------------------------------------------------
# python-dbf writes, xdbf reads

PY_FIELDS = "NAME C(30); NN N(10,0); SUMMA N(12,2); DATA D; FLAG L; NOTE M"
PY_COUNT = 25
PY_DELETED = [1, 10, 25]


def python_dbf_values(index):
    date = DATES[index % len(DATES)]
    values = {
        "name": NAMES[index % len(NAMES)],
        "nn": WHOLE[index % len(WHOLE)],
        "summa": AMOUNTS[index % len(AMOUNTS)],
        "data": datetime.date.fromisoformat(date) if date else None,
        "flag": FLAGS[index % len(FLAGS)],
    }
    memo = memo_text(index)
    if index % 13 == 5:
        values["note"] = ""  # python-dbf writes a zero-length memo block for this
    elif memo is not None:
        values["note"] = memo
    return {k: v for k, v in values.items() if v is not None}


def python_dbf_to_xdbf(folder, kind, codepage):
    label = f"python-dbf {kind} cp{codepage}"
    encoding = CODEPAGES[codepage]
    path = os.path.join(folder, f"p_{kind}_{codepage}.dbf")
    try:
        table = dbf.Table(path, PY_FIELDS, dbf_type=kind, codepage=encoding)
        table.open(dbf.READ_WRITE)
        for index in range(PY_COUNT):
            table.append(python_dbf_values(index))
        for recno in PY_DELETED:
            dbf.delete(table[recno - 1])
        table.close()
    except Exception as error:
        skip(label, f"python-dbf {'.'.join(map(str, dbf.version))} cannot write this table "
             f"type ({type(error).__name__}: {error})")
        return

    # The oracle's own reading of its file is the expectation.
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    expected = []
    for recno, record in enumerate(table, 1):
        row = {"_recno": recno, "_deleted": dbf.is_deleted(record)}
        for name in table.field_names:
            row[name.upper()] = plain(record[name])
        row["NAME"] = row["NAME"].rstrip(" ") or None
        if row["NOTE"] == "":
            # python-dbf shows '' for no memo and for a zero-length one alike; both are blank,
            # and dump shows blank values as null (a zero-length memo is no memo).
            row["NOTE"] = None
        expected.append(row)
    table.close()
    check(f"{label}: python-dbf marked the chosen records deleted",
          [r["_recno"] for r in expected if r["_deleted"]] == PY_DELETED)

    try:
        dumped = xdbf_dump(path)
    except Exception as error:
        check(f"{label}: xdbf dump --deleted", False, error)
        return
    problems, _ = compare_rows(expected, dumped)
    check(f"{label}: xdbf dump --deleted reads every value of every record", not problems,
          "\n".join(problems))
    integer_types = {type(r["NN"]).__name__ for r in dumped if r.get("NN") is not None}
    check(f"{label}: numbers without decimals are JSON integers", integer_types == {"int"},
          f"NN types {integer_types}")

    live = xdbf_dump(path, deleted=False)
    problems, _ = compare_rows([r for r in expected if not r["_deleted"]], live)
    check(f"{label}: xdbf dump leaves out the deleted records", not problems,
          "\n".join(problems))

    code, out, err = xdbf("info", path)
    try:
        info = json.loads(out)
    except ValueError:
        info = None
    ok = (code == 0 and isinstance(info, dict) and info.get("codepage") == codepage
          and info.get("record_count") == PY_COUNT
          and info.get("language_id") == open(path, "rb").read(30)[29])
    check(f"{label}: xdbf info reports code page {codepage} and {PY_COUNT} records", ok,
          f"exit {code}: {out.strip()[:400]} {err.strip()}")


def main():
    global XDBF
    if len(sys.argv) != 2:
        print("usage: run_interop.py PATH-OF-XDBF", file=sys.stderr)
        return 2
    XDBF = os.path.abspath(sys.argv[1])
    print(f"oracles: dbfread {dbfread.__version__}, python-dbf "
          f"{'.'.join(map(str, dbf.version))}")
    with tempfile.TemporaryDirectory(prefix="xdbf-interop-") as folder:
        for level in (3, 4, 7, 25):
            for codepage in (866, 1251):
                try:
                    xdbf_to_dbfread(folder, level, codepage)
                except Exception as error:
                    check(f"xdbf level {level} cp{codepage}", False,
                          f"{type(error).__name__}: {error}")
        for kind in ("db3", "clp", "fp", "vfp"):
            for codepage in (866, 1251):
                try:
                    python_dbf_to_xdbf(folder, kind, codepage)
                except Exception as error:
                    check(f"python-dbf {kind} cp{codepage}", False,
                          f"{type(error).__name__}: {error}")
    print(f"{PASSED} passed, {FAILED} failed")
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())

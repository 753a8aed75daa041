"""Interoperability of xdbf's .mdx files with an independent dBase IV program (cb_tool).

Arguments: the xdbf program and the cb_tool program. Exits with 77 (skipped) when cb_tool is
not there. Both directions: tables and tags made by one program are checked, walked and
changed by the other, then checked by both. When both walk the same file, the record orders
must be the same; each program's own check must pass.
"""

import json
import os
import struct
import subprocess
import sys
import tempfile

XDBF = None
CB = None
PASSED = 0
FAILED = 0
CB_CHECK = ["--allow-leaked-blocks"]  # xdbf never reuses blocks of re-created tags


def check(name, ok, detail=""):
    global PASSED, FAILED
    if ok:
        PASSED += 1
        print(f"ok   {name}")
    else:
        FAILED += 1
        print(f"FAIL {name}: {detail}")


def run(args, stdin=""):
    result = subprocess.run(args, input=stdin.encode(), capture_output=True,
                            env=dict(os.environ, LC_ALL="C.UTF-8"))
    return result.returncode, result.stdout.decode("utf-8", "replace"), \
        result.stderr.decode("utf-8", "replace")


def xdbf(*args, stdin=""):
    return run([XDBF, *args], stdin)


def cb(*args, stdin=""):
    return run([CB, *args], stdin)


def jsonl(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def our_walk(table, tag):
    code, out, err = xdbf("dump", "--deleted", "--index", tag, table)
    if code != 0:
        return None, err
    return [r["_recno"] for r in jsonl(out)], ""


def their_walk(table, tag):
    code, out, err = cb("walk", table, tag)
    if code != 0:
        return None, err + out
    return [r["recno"] for r in jsonl(out)], ""


def both_agree(label, table, tags):
    code, out, err = xdbf("check", table)
    check(f"{label}: xdbf check", code == 0, out + err)
    code, out, err = cb("check", table, *CB_CHECK)
    check(f"{label}: cb_tool check", code == 0, out + err)
    for tag in tags:
        ours, e1 = our_walk(table, tag)
        theirs, e2 = their_walk(table, tag)
        check(f"{label}: walk {tag} in the same order", ours is not None and ours == theirs,
              f"xdbf {ours} {e1} / cb_tool {theirs} {e2}")


NAMES = ["иванов", "Петров", "сидорова", "ёлкин", "Abc", "яковлев", "Жуков", "zed"]


def record(i):
    """The i-th test record: Cyrillic names, numbers with decimals and zero, some empty dates."""
    name = f"{NAMES[i % len(NAMES)]} {i % 37:02d}"
    number = [46214.85, 0, -1.5, 12.34, 0.07, 99999.99, -0.01][i % 7] + (i // 7)
    if i % 11 == 0:
        number = 0
    date = None if i % 9 == 0 else f"20{10 + i % 15:02d}{1 + i % 12:02d}{1 + i % 28:02d}"
    # DTOS keys of empty dates differ on purpose (see the README), so that tag has a date
    # field that is never empty.
    d2 = f"19{50 + i % 40:02d}{1 + i % 12:02d}{1 + (i * 7) % 28:02d}"
    long = f"L{(i * 7919) % 1000:04d}"
    return {"NAME": name, "NN": round(number, 2), "D": date, "D2": d2, "LONG": long}


def tree_depth(mdx, tag):
    """Levels of a tag's tree, read from the file's bytes (a node is a branch when the number
    after its last key is not zero)."""
    folder, name = os.path.split(mdx)
    found = [f for f in os.listdir(folder) if f.upper() == name.upper()]
    data = open(os.path.join(folder, found[0]), "rb").read()
    count = struct.unpack_from("<H", data, 28)[0]
    for t in range(count):
        descriptor = 544 + 32 * t
        if data[descriptor + 4:descriptor + 15].rstrip(b"\0").decode() != tag:
            continue
        header = struct.unpack_from("<I", data, descriptor)[0] * 512
        page = struct.unpack_from("<I", data, header)[0]
        entry_length = struct.unpack_from("<H", data, header + 18)[0]
        depth = 1
        while depth < 40:
            n = struct.unpack_from("<I", data, page * 512)[0]
            after = page * 512 + 8 + n * entry_length
            child = struct.unpack_from("<I", data, after)[0] if after + 4 <= page * 512 + 1024 else 0
            if child == 0:
                return depth
            page = struct.unpack_from("<I", data, page * 512 + 8)[0]
            depth += 1
    return 0


def their_records(records):
    out = []
    for r in records:
        out.append(json.dumps(r, ensure_ascii=False))
    return "\n".join(out) + "\n"


def our_records(records):
    out = []
    for r in records:
        iso = {k: None if r[k] is None else f"{r[k][:4]}-{r[k][4:6]}-{r[k][6:]}"
               for k in ("D", "D2")}
        out.append(json.dumps(dict(r, **iso), ensure_ascii=False))
    return "\n".join(out) + "\n"


def their_table(folder):
    """A table and tags made by cb_tool: every kind of key it writes."""
    table = os.path.join(folder, "THEIRS.DBF")
    tags = ["NAMEU", "NN", "DS", "DD", "UNAME", "DATE", "POS", "LONG"]
    code, out, err = cb("create", table, "NAME:C:30", "NN:N:10:2", "D:D", "D2:D", "LONG:C:90",
                        "--tag", "NAMEU:UPPER(NAME)", "--tag", "NN:NN", "--tag", "DS:DTOS(D2)",
                        "--tag", "DD:NN:descending", "--tag", "UNAME:NAME:unique",
                        "--tag", "DATE:D", "--tag", "POS:NN:for=NN>0", "--tag", "LONG:LONG",
                        "--ldid", "201")
    check("cb_tool creates the table", code == 0, out + err)
    code, out, err = cb("--cp1251", "append", table,
                        stdin=their_records([record(i) for i in range(240)]))
    check("cb_tool appends 240 records", code == 0, err)
    return table, tags


def our_table(folder):
    """A table and tags made by xdbf."""
    table = os.path.join(folder, "ours.dbf")
    tags = ["NAMEU", "NN", "DS", "DD", "UNAME", "LONG"]
    code, out, err = xdbf("create", "--codepage", "1251", table, "NAME:C:30", "NN:N:10:2",
                          "D:D", "D2:D", "LONG:C:90")
    check("xdbf creates the table", code == 0, err)
    code, out, err = xdbf("append", table, stdin=our_records([record(i) for i in range(240)]))
    check("xdbf appends 240 records", code == 0, err)
    for args in (["NAMEU", "upper(name)"], ["NN", "nn"], ["DS", "dtos(d2)"],
                 ["DD", "nn", "--descending"], ["UNAME", "name", "--unique"], ["LONG", "long"]):
        code, out, err = xdbf("index", table, *args)
        check(f"xdbf makes tag {args[0]}", code == 0, err)
    return table, tags


# Records 9-38 share their names with records cb_tool appends (600-629), which a unique tag
# does not index; both programs leave such a name without an entry when its holder changes it
# (as dBase does), which cb_tool's check reports, so those names are not edited here.
def change_with_xdbf(label, table, tags):
    code, out, err = xdbf("append", table, stdin=our_records(
        [record(i) for i in range(500, 530)] +
        [{"NAME": "ЯНА", "NN": 0, "D": None, "D2": "19991231", "LONG": "L0000"}]))
    check(f"{label}: xdbf appends", code == 0, err)
    edits = [("3", ["NN=-7.25", "NAME=Щукин"]), ("10", ["D=2031-05-06", "NN=0"]),
             ("20", ["NN=5.5", "D="]), ("50", ["NAME=", "LONG=L9999"])]
    for recno, values in edits:
        code, out, err = xdbf("set", table, recno, *values)
        check(f"{label}: xdbf edits record {recno}", code == 0, err)
    for recno in ("5", "77"):
        code, out, err = xdbf("delete", table, recno)
        check(f"{label}: xdbf deletes record {recno}", code == 0, err)
    both_agree(f"{label} after xdbf's changes", table, tags)


def change_with_cb(label, table, tags):
    code, out, err = cb("--cp1251", "append", table,
                        stdin=their_records([record(i) for i in range(600, 630)]))
    check(f"{label}: cb_tool appends", code == 0, err)
    edits = [("4", ["NN=-3.5", "NAME=Шаров"]), ("11", ["D=20320101", "NN=0"]),
             ("21", ["NN=1.25", "D="]), ("40", ["NAME=", "LONG=L0001"])]
    for recno, values in edits:
        code, out, err = cb("--cp1251", "set", table, recno, *values)
        check(f"{label}: cb_tool edits record {recno}", code == 0, out + err)
    for recno in ("6", "78"):
        code, out, err = cb("delete", table, recno)
        check(f"{label}: cb_tool deletes record {recno}", code == 0, out + err)
    both_agree(f"{label} after cb_tool's changes", table, tags)


def seeks(label, table):
    """Seeks by value find what the other program keyed."""
    for tag, value in (("NN", "46215.85"), ("NN", "0"), ("DS", "19500101")):
        code, out, err = cb("seek", table, tag, value)
        answer = jsonl(out)[-1] if out.strip() else {}
        check(f"{label}: cb_tool finds {tag} {value}", answer.get("result") == "found", out + err)


def main():
    global XDBF, CB
    XDBF = os.path.abspath(sys.argv[1])
    CB = os.path.abspath(sys.argv[2])
    if not os.path.exists(CB):
        print(f"skipped: {CB} is not there (the independent dBase IV program)")
        return 77
    with tempfile.TemporaryDirectory() as folder:
        table, tags = their_table(folder)
        both_agree("cb_tool's table", table, tags)
        code, out, err = xdbf("info", table)
        info = json.loads(out) if code == 0 else {}
        by_name = {t["name"]: t for t in info.get("tags", [])}
        check("xdbf shows the date key and the FOR condition",
              by_name.get("DATE", {}).get("key_type") == "D" and
              by_name.get("POS", {}).get("filter") == "NN>0", out + err)
        depth = tree_depth(os.path.join(folder, "THEIRS.MDX"), "LONG")
        check("cb_tool's LONG tag has three levels", depth >= 3, str(depth))
        seeks("cb_tool's table", table)
        change_with_xdbf("cb_tool's table", table, tags)
        change_with_cb("cb_tool's table", table, tags)
        change_with_xdbf("cb_tool's table again", table, tags)

        table, tags = our_table(folder)
        both_agree("xdbf's table", table, tags)
        seeks("xdbf's table", table)
        change_with_cb("xdbf's table", table, tags)
        change_with_xdbf("xdbf's table", table, tags)

        depth = tree_depth(os.path.join(folder, "ours.mdx"), "LONG")
        check("xdbf's LONG tag has three levels", depth >= 3, str(depth))
    print(f"{PASSED} passed, {FAILED} failed")
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())

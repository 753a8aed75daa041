#!/usr/bin/env python3
"""Prints an .xlsx workbook's first sheet as JSON, read by openpyxl, for the window's tests.

{"sheet": name, "freeze": "A2", "rows": [[cell, ...], ...], "widths": {"A": 12.0, ...}}
A cell is null when empty, else {"value": text, "type": "date"|"number"|"text",
"format": number format, "bold": true|false}; dates are written yyyy-mm-dd.
"""
import datetime
import json
import sys

import openpyxl


def cell_json(cell):
    if cell.value is None:
        return None
    if isinstance(cell.value, (datetime.datetime, datetime.date)):
        kind, value = "date", cell.value.strftime("%Y-%m-%d")
        if isinstance(cell.value, datetime.datetime) and cell.value.time() != datetime.time():
            kind = "datetime"
    elif isinstance(cell.value, (int, float)):
        kind, value = "number", repr(cell.value)
    else:
        kind, value = "text", str(cell.value)
    return {"value": value, "type": kind, "format": cell.number_format,
            "bold": bool(cell.font and cell.font.b)}


def main():
    book = openpyxl.load_workbook(sys.argv[1])
    sheet = book.worksheets[0]
    rows = [[cell_json(cell) for cell in row] for row in sheet.iter_rows()]
    widths = {letter: dim.width for letter, dim in sheet.column_dimensions.items()
              if dim.customWidth}
    json.dump({"sheet": sheet.title, "freeze": sheet.freeze_panes, "rows": rows,
               "widths": widths}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()

/*
 * The help texts of xdbf as raw string literals, one per command plus a main text and a text on
 * expressions, so they print byte for byte as written. Run in cli.cc prints a whole text for
 * --help, -h or help, and on a wrong command line prints only the text's opening lines up to the
 * first blank line, followed by a pointer to --help. Each command text therefore opens with its
 * Usage lines and then an empty line; the statuses and message prefixes the texts promise are
 * those Run produces.
 */
#include "tools/xdbf/command_help.h"

namespace xdbf::tool::help {

// Printed whole for a bare --help, -h or help, or for help with an unknown topic; its first line
// alone is the synopsis when no command or an unknown one is given. The statuses match Run: 1 from
// its failure path with the "xdbf: " prefix, 2 from usage failures, 3 as kDamagedRead.
const std::string_view kMain =
    R"(Usage: xdbf COMMAND [OPTIONS] TABLE ...

Inspects and maintains dBase tables (levels 3, 4, 7 and FoxPro).

Commands:
  info     describe a table: level, code page, sizes, fields, memo file
  dump     print the records as JSON Lines, CSV or a readable table
  count    count the records, or those a filter keeps
  eval     evaluate an expression on records
  create   make a new, empty table
  append   add records given as JSON Lines on standard input
  set      change fields of one record
  delete   mark one record deleted
  index    create or re-create a tag of the production index
  check    verify the production index against the records
  pack     remove deleted records, unused memo blocks, and rebuild every tag
  reindex  rebuild every tag of the production index

Run "xdbf COMMAND --help" for the options of a command.
Exit status: 0 done; 1 failed (the message on standard error starts with "xdbf: ");
2 the command line was wrong; 3 dump or count found the files damaged, warned on standard
error ("xdbf: warning: FILE: ...") and printed only what reads soundly.
)";

// The synopsis is this single usage line. Level 25 is the number the tool uses for FoxPro, the
// same value create's --level takes, so both texts must name it alike.
const std::string_view kInfo =
    R"(Usage: xdbf info [--format json|text] [--codepage N] TABLE

Describes TABLE; the file is only read.

  --format json   (default) one JSON object: level (3, 4, 7 or 25), version_byte,
                  language_id, codepage (the code page text is read in), record_count,
                  header_length, record_length, production_index, fields (name, type,
                  length, decimals) and memo (file, block_length, exists; null when the
                  table has no memo fields)
  --format text   the same, for people
  --codepage N    read text in code page N instead of the table's own
)";

// Has no Usage line: it explains the expression syntax and the --case-insensitive and --no-partial
// options, which the usage lines of dump, count and eval list but do not describe themselves. The
// Cyrillic example shows that literals are UTF-8, compared with field text also seen as UTF-8.
const std::string_view kExpression =
    R"(Expressions are dBase expressions over the fields of TABLE, named in any case, for
example  name='Иванов' and dtos(data)>="20190701". Text fields are seen as UTF-8
without trailing spaces. Text comparisons are case-sensitive, and the right-hand text
of '=' may start and/or end with '*' as a wildcard ('Ив*' keeps texts starting with
"Ив"), unless told otherwise:
  --case-insensitive  text comparisons ignore letter case
  --no-partial        '*' is an ordinary character
)";

// The synopsis spans two usage lines, the second indented under the first; both print on a usage
// error, since the first blank line follows them. The closing paragraph promises status 3 for
// damaged files, which Run gives when the output buffer reports damage.
const std::string_view kDump =
    R"(Usage: xdbf dump [--format jsonl|csv|table] [--deleted] [--filter EXPR] [--index TAG]
                 [--codepage N] [--case-insensitive] [--no-partial] TABLE

Prints the records of TABLE in file order, or in the key order of a tag; the file is only
read.

  --format jsonl  (default) one JSON object per record: "_recno" (counted from 1),
                  "_deleted", then every field by its name. Text loses trailing spaces;
                  numbers are JSON numbers; dates "YYYY-MM-DD"; date-times
                  "YYYY-MM-DDThh:mm:ss"; logicals true/false; memo fields their text;
                  binary memos (G, and B outside FoxPro) base64; currency a number with
                  four decimals. Blank, unreadable and invalid values are null.
  --format csv    RFC 4180: a header row of field names, then one row per record, rows
                  ending in CR LF, values as in jsonl without JSON quoting, null as an
                  empty field. With --deleted the columns _recno and _deleted come first.
  --format table  aligned columns for people; long values are cut to 40 columns.
  --deleted       include deleted records (left out otherwise)
  --filter EXPR   only the records for which EXPR, a condition, is true
  --index TAG     in the key order of TAG, a tag of the production index; records the
                  tag leaves out (distinct tags keep one record per key) are left out.
                  A name with an extension (FILE.ndx) is a single-index file instead.
  --codepage N    read text in code page N instead of the table's own

Damaged files are named on standard error and the exit status is 3: a table whose header
or record length does not fit its fields prints no record; one cut inside a record prints
the whole records before the cut; a memo past the end of the memo file, or in one whose
block length dBase never writes, prints as null; a damaged tag prints the records in file
order instead.
)";

// Two usage lines again, the second indented under the options. As with dump, a damaged table
// gives status 3 rather than 1, and a count of the whole records before a cut is still printed.
const std::string_view kCount =
    R"(Usage: xdbf count [--filter EXPR] [--deleted] [--codepage N] [--case-insensitive]
                  [--no-partial] TABLE

Prints the number of records of TABLE on a line of its own; the file is only read.

  --filter EXPR   only the records for which EXPR, a condition, is true
  --deleted       count deleted records too (left out otherwise)
  --codepage N    read text in code page N instead of the table's own

A table whose header or record length does not fit its fields prints no count, one cut
inside a record counts the whole records before the cut; either is named on standard error
and the exit status is 3.
)";

// One long usage line forms the whole synopsis. The text fixes the JSON shape of each output line
// and the kind names, and states that --record N reaches a deleted record, which the default walk
// over live records skips.
const std::string_view kEval =
    R"(Usage: xdbf eval [--record N] [--codepage N] [--case-insensitive] [--no-partial] TABLE EXPR

Evaluates EXPR on every live record of TABLE in file order, or on record N alone (counted
from 1; a deleted record N is evaluated too), and prints one JSON object per record:
  {"_recno":N,"kind":KIND,"value":VALUE}
KIND is xtString, xtInteger, xtLargeInt, xtFloat, xtDateTime or xtBoolean. Text is given
as it is (not trimmed), numbers as JSON numbers (null when not finite), booleans as
true/false, date-times as "YYYY-MM-DD", or "YYYY-MM-DDThh:mm:ss" when the time is not
midnight (null outside the years 1 to 9999); a blank date field is day 0 of expressions,
1899-12-30. The file is only read.

  --record N      only physical record N
  --codepage N    read text in code page N instead of the table's own

)";

// Spells out the FIELD grammar NAME:TYPE[:LENGTH[:DECIMALS]] with examples; the type letters
// differ by level, so a field type added to a level belongs in this list. --codepage and
// --language-id appear as alternatives in the synopsis.
const std::string_view kCreate =
    R"(Usage: xdbf create [--level 3|4|7|25] [--codepage N | --language-id N] TABLE FIELD...

Makes a new, empty table. An existing file is never replaced.

  FIELD            NAME:TYPE[:LENGTH[:DECIMALS]], for example NAME:C:30 NN:N:10:2
                   DATA:D NOTE:M. Names are up to 10 letters, digits or '_' (31 at
                   level 7). Types: C text, N and F numbers, D date, L logical, M memo,
                   B and G binary memos (FoxPro B: double); level 7 adds I integer,
                   + auto-increment, O double, @ date-time; FoxPro adds I, Y currency,
                   T date-time. C, N and F need a length; the others have fixed lengths.
  --level L        3, 4 (default), 7 or 25 (FoxPro)
  --codepage N     the language driver of code page N (the one for your locale where
                   there are several)
  --language-id N  the language driver with id N
Without either, the table gets the default language driver for your locale.
)";

// Input lines take the forms dump prints in jsonl, so its output can be fed back. A refused line
// ends with status 1 while records of earlier lines stay, matching append committing its open
// group before rethrowing.
const std::string_view kAppend =
    R"(Usage: xdbf append [--drop-missing-index] TABLE < LINES

Appends one record per line of standard input and prints each new record number on a
line of its own. A line is a JSON object of field values in the forms dump prints; keys
are field names in any case; "_recno" is ignored and "_deleted": true appends a deleted
record. Fields left out stay blank (or take the table's defaults); null blanks a field.
Numbers are rounded to the field's decimals. Values of the wrong kind, text longer than
its field, numbers with too many digits and unknown fields are refused: the line is then
not written and the command stops with status 1 (records of earlier lines stay).
Other processes may read and append at the same time; the table's index files are kept
up to date.

  --drop-missing-index  write even when the production index the table announces is
                        missing; the table then no longer announces it (without this
                        option such a table is not written)
)";

// Values follow '=' as plain text, not JSON, so their forms are listed per field kind; an empty
// value blanks the field. "Record locked." is quoted as the message a record being edited
// elsewhere fails with.
const std::string_view kSet =
    R"(Usage: xdbf set [--drop-missing-index] TABLE RECNO FIELD=VALUE...

Changes fields of record RECNO (counted from 1, deleted or not) as the register's save does:
the record is locked (when another program is editing it the command fails at once with
"Record locked."), read anew, changed and written, and the table's index files are kept up
to date. Field names are in any case. A VALUE is text for character, memo and date fields
(dates as YYYY-MM-DD, date-times as YYYY-MM-DDThh:mm:ss), true or false for logical fields
and a number otherwise; FIELD= with nothing after it blanks the field. Values that do not
fit are refused and nothing is written, and so are characters the table's code page has no
byte for.

  --drop-missing-index  as for append
)";

// --unique and --distinct are alternatives in the synopsis; the text states that the first record
// keeps a repeated key and that distinct tags give deleted records no key, which dump's --index
// text also relies on.
const std::string_view kIndex =
    R"(Usage: xdbf index [--unique|--distinct] [--descending] TABLE TAG EXPR

Creates tag TAG of the production index of TABLE (TABLE.mdx, made with the first tag) with
the key EXPR, a field name or a dBase expression such as dtos(data) or upper(name), and
fills it from every record; an existing tag TAG is re-created. The table must not be open
elsewhere. On a terminal, progress is shown on standard error.

  --unique      a key that is already there is not added again (the first record keeps it)
  --distinct    as --unique; deleted records have no key
  --descending  keys from the greatest down
)";

// Its option follows the description with no blank line before it; the synopsis still ends at the
// first blank line, after the usage line. The text fixes the per-tag output forms and the cap of
// 20 problems.
const std::string_view kCheck =
    R"(Usage: xdbf check [--index FILE.ndx] TABLE

Verifies the production index of TABLE against its records: every tag's tree, key order and
one entry per record with the key the record gives (in a tag with a FOR condition, the records
the condition accepts). Prints "TAG ok N keys" or "TAG BROKEN: problem; problem" per tag
(at most 20 problems, then "... and N more"), and fails (status 1) when anything is wrong,
including an index file the table announces but that is missing, a record count in the
table's header that differs from the records the file holds, and a pack or reindex cut short
while its new files were replacing the old ones (the next pack or reindex finishes it). A table
without a production index is fine. Other programs may write meanwhile: a problem is reported only when it is still
there when looked at again.
  --index FILE    verify the single-index file FILE instead
)";

// Deleting changes only the deletion mark: the record keeps its number and bytes, and deleting it
// again leaves it as it is.
const std::string_view kDelete =
    R"(Usage: xdbf delete [--drop-missing-index] TABLE RECNO

Marks record RECNO (counted from 1) deleted, under its record lock, as the register does;
the record keeps its number and its bytes. A record already deleted stays as it is.

  --drop-missing-index  as for append
)";

// Describes the replace-when-complete scheme: new files beside the old, swapped in only when
// whole, and a cut-short run finished or undone by the next pack or reindex, which check reports
// as a failure until then.
const std::string_view kPack =
    R"(Usage: xdbf pack TABLE

Removes the deleted records of TABLE for good, rewrites its memo file with only the memos of
the records kept (unused blocks go), and rebuilds every tag of its production index with the
tag's name, key, options and FOR condition. Prints how many records were kept and removed.
The table must not be open elsewhere. The new files are written beside the old ones and take
their places only when complete, so a crash or kill at any moment leaves the table usable; a
run cut short is finished or undone by the next pack or reindex. On a terminal, progress is
shown on standard error. A table whose sizes do not fit together (header, record or memo
block length, a file cut inside a record, a memo file no field uses) or a memo that cannot be
read whole is refused with a message naming the file and the fault, and nothing is changed.
)";

// Points to pack's text for the replace-when-complete rule and for refusing tables whose sizes do
// not fit, instead of repeating them, so a change to either rule touches both texts.
const std::string_view kReindex =
    R"(Usage: xdbf reindex TABLE

Rebuilds every tag of the production index of TABLE from its records, keeping each tag's name,
key, options and FOR condition; this repairs damaged tags. The table must not be open
elsewhere. The new index file takes the old one's place only when complete, as for pack. On a
terminal, progress is shown on standard error. A table whose sizes do not fit together is
refused as by pack.
)";

}  // namespace xdbf::tool::help

/*
 * Compiles one expression against a table opened for reading and prints its value as one JSON line
 * per record: {"_recno":n,"kind":...,"value":...}. Without a record number it visits every live
 * record in file order. With one, it reads only that record, after a bounds check. WriteValue
 * turns the engine's raw result bytes into JSON by the expression's compiled type, and each line
 * is handed to the buffer's MaybeFlush before a final Flush.
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/date_time.h"
#include "tools/xdbf/commands.h"
#include "tools/xdbf/filter.h"

namespace xdbf::tool {
namespace {

using expr::TExprType;

template <typename T>
T Load(const char* value) {
  T result;
  std::memcpy(&result, value, sizeof result);  // the result buffer need not be aligned
  return result;
}

// Fills exactly `width` digits from the right, padding with zeros, so 7 with width 2 gives "07".
// Returns the end pointer so that calls chain.
char* PutDigits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
  return out + width;
}

void WriteNumber(OutputBuffer& out, double value) {
  // JSON has no infinity or NaN, so they print as null.
  if (!std::isfinite(value)) {
    out.Append("null");
    return;
  }
  if (value == 0) value = 0;  // no "-0"
  char* p = out.Reserve(32);
  // to_chars with no format gives the shortest text that reads back as the same double, such as
  // "0.1". That fits well within 32 bytes, and Advance keeps only the bytes written.
  out.Advance(static_cast<size_t>(std::to_chars(p, p + 32, value).ptr - p));
}

// "YYYY-MM-DD", with "Thh:mm:ss" unless the time is midnight; null outside years 1..9999.
void WriteDateTime(OutputBuffer& out, double value) {
  // Year starts at 0 so that a non-finite value, which is never decoded, takes the null branch.
  int year = 0, month = 0, day = 0;
  if (std::isfinite(value)) platform::DecodeDate(value, year, month, day);
  if (year == 0) {
    out.Append("null");
    return;
  }
  int hour, minute, second, millisecond;
  platform::DecodeTime(value, hour, minute, second, millisecond);
  // The longest form is a quote, 10 date characters, 9 time characters and a quote: 21 bytes.
  // Milliseconds are dropped.
  char text[24];
  char* p = text;
  *p++ = '"';
  p = PutDigits(p, year, 4);
  *p++ = '-';
  p = PutDigits(p, month, 2);
  *p++ = '-';
  p = PutDigits(p, day, 2);
  if (hour != 0 || minute != 0 || second != 0) {
    *p++ = 'T';
    p = PutDigits(p, hour, 2);
    *p++ = ':';
    p = PutDigits(p, minute, 2);
    *p++ = ':';
    p = PutDigits(p, second, 2);
  }
  *p++ = '"';
  out.Append({text, static_cast<size_t>(p - text)});
}

void WriteValue(OutputBuffer& out, TExprType type, int length, const char* value) {
  switch (type) {
    case TExprType::xtInteger:
      out.AppendInt(Load<int32_t>(value));
      return;
    case TExprType::xtLargeInt:
      out.AppendInt(Load<int64_t>(value));
      return;
    case TExprType::xtFloat:
      WriteNumber(out, Load<double>(value));
      return;
    case TExprType::xtDateTime:
      WriteDateTime(out, Load<double>(value));
      return;
    case TExprType::xtBoolean:
      out.Append(value[0] != 0 ? "true" : "false");
      return;
    case TExprType::xtString:
      // A negative result length means the string ends at its NUL, so strlen measures it.
      WriteJsonString(out, {value, length >= 0 ? static_cast<size_t>(length) : std::strlen(value)});
      return;
    // Brackets, commas and unknown kinds have no value to show.
    default:
      out.Append("null");
      return;
  }
}

}  // namespace

void RunEval(const EvalOptions& options, OutputBuffer& out) {
  std::unique_ptr<dbf::TDbfFile> table = OpenForReading(options.table, options.code_page, true);
  std::unique_ptr<expr::TDbfParser> parser =
      CompileExpression(*table, options.expression_text, options.expression, "expression");
  const TExprType type = parser->ResultType();
  const int length = parser->ResultLength();
  // The kind is fixed when the text is compiled, so this middle part is built once per run.
  const std::string middle = ",\"kind\":\"" + std::string(ExprTypeName(type)) + "\",\"value\":";
  auto print = [&](int64_t recno, const uint8_t* record) {
    // Set before evaluating, so RECNO() in the expression answers this record.
    parser->SetRecordNumber(recno);
    const char* value = parser->EvaluateRecord(record);
    out.Append("{\"_recno\":");
    out.AppendInt(recno);
    out.Append(middle);
    WriteValue(out, type, length, value);
    out.Append("}\n");
    out.MaybeFlush();
  };

  if (!options.record) {
    // Deleted records are skipped and no filter is applied.
    WalkRecords(*table, false, nullptr,
                [&](int64_t recno, bool, const uint8_t* record) { print(recno, record); });
  } else {
    const int64_t recno = *options.record;
    const int64_t count = table->RecordCount();
    if (recno < 1 || recno > count) {
      throw std::runtime_error("record " + std::to_string(recno) +
                               " does not exist: the table has " + std::to_string(count) +
                               (count == 1 ? " record" : " records"));
    }
    std::vector<uint8_t> record(table->RecordSize());
    // A short read would leave stale bytes from the zeroed buffer in the evaluated image.
    if (table->ReadRecord(recno, record.data()) < static_cast<int>(record.size()))
      throw std::runtime_error("record " + std::to_string(recno) + " cannot be read whole");
    print(recno, record.data());
  }
  out.Flush();
}

}  // namespace xdbf::tool

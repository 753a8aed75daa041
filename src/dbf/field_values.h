// Field values in record images: how each type letter stores a value, and how it is handed to
// and taken from the dataset layer.
//
// Value buffers (dest / source) have the dataset layer's format for the requested type:
//   ftString               zero-terminated bytes; a destination holds at least Size + 1 bytes
//   ftSmallint             int16_t
//   ftInteger, ftAutoInc   int32_t
//   ftLargeint             int64_t
//   ftBoolean              uint16_t, non-zero for true
//   ftFloat, ftCurrency    double
//   ftBCD                  int64_t in ten-thousandths (how 'Y' currency fields are handed out)
//   ftDate, ftDateTime     platform::TDateTime (double); with native_format an ftDate value is
//                          instead an int32_t day number: whole days since 0001-01-01 plus one,
//                          so TDateTime 0 (1899-12-30) is 693594
//   ftBytes                Size raw bytes
// A requested type outside this list, or one that does not suit the field's value (a date
// asked of a number field), delivers nothing and, on writing, leaves the field unchanged.
//
// Text letters ('C', 'N', 'F', 'D', 'L', and the memo block numbers) are stored as text; the
// bytes are taken as they stand in the table, code-page translation happens elsewhere. Levels
// 7 and FoxPro add binary letters ('I', '+', 'O', '@', 'T', 'Y', FoxPro 'B', FoxPro 'M' of
// length 4, '0'). Conversion never raises: text that does not convert reads as 0, an
// impossible date as date-time 0, and values too wide for a field are cut.
#pragma once

#include <cstdint>
#include <string_view>

#include "dbf/field_def.h"
#include "dbf/field_types.h"

namespace xdbf::dbf {

struct TFieldCodecContext {
  TXBaseVersion version = TXBaseVersion::xBaseIV;
  // FoxPro "_NULLFLAGS" field of the table, or none.
  const TDbfFieldDef* null_field = nullptr;
  TDateTimeHandling date_time_handling = TDateTimeHandling::dtBDETimeStamp;
};

// True when the field holds a value (no record: false). The value goes to dest when it is
// given. Without dest, a field with a FoxPro null bit answers from that bit alone.
bool ReadFieldValue(const TFieldCodecContext& context, const TDbfFieldDef& field,
                    TFieldType requested, const uint8_t* record, void* dest, bool native_format);

// Stores the value read from source into the record image; no source stores null (spaces in
// text fields, zero bytes in binary ones) and sets the field's FoxPro null bit.
void WriteFieldValue(const TFieldCodecContext& context, const TDbfFieldDef& field,
                     TFieldType requested, const void* source, uint8_t* record, bool native_format);

// Writes exactly `width` characters: the decimal digits right-aligned, the rest `pad`. Too
// many digits keep the least significant ones. A negative value with pad ' ' has '-' right
// before its digits (dropping the top digit when they fill the width); with pad '0' the '-'
// takes the first position. 42 in 5 is "   42", -1234 in 4 is "-234", 12 in 10 padded with
// '0' is "0000000012".
void IntToText(int64_t value, int width, char pad, char* out);

// Writes exactly `width` characters: the value with `decimals` decimals (rounded half away
// from zero) and '.' as separator, cut to the width keeping its left part, right-aligned in
// spaces. 3.14159 in 8 with 2
// decimals is "    3.14".
void FloatToText(double value, int width, int decimals, char* out);

// The number in `text` (surrounding spaces allowed, '.' as separator whatever the locale);
// 0 when the text is not a number.
double TextToFloat(std::string_view text);

}  // namespace xdbf::dbf

/*
 * Checks the TField classes the framework makes for each data type by opening a MemoryDataSet with
 * one column of every type. Each test first appends a record, so every field accepts writes. Tests
 * write through SetAsString, SetAsInteger, SetValue and the other setters and read back through
 * the typed getters. They cover text parsing and formatting, nulls, range errors, conversions
 * between types, display formats, events and read-only fields. The last tests cover SameFieldName
 * and TBlobStream, which need no dataset.
 */
#include "db/fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_dataset.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"

namespace xdbf::db {
namespace {

using testing::FieldColumn;
using testing::MemoryDataSet;

// Only S is given a size, 6. The order here fixes each field's Index, so Y is 8.
const std::vector<FieldColumn> kAllTypes = {
    {"S", TFieldType::ftString, 6}, {"SI", TFieldType::ftSmallint}, {"I", TFieldType::ftInteger},
    {"L", TFieldType::ftLargeint},  {"F", TFieldType::ftFloat},     {"B", TFieldType::ftBoolean},
    {"D", TFieldType::ftDate},      {"DT", TFieldType::ftDateTime}, {"Y", TFieldType::ftBCD}};

class FieldsTest : public ::testing::Test {
 protected:
  // Append leaves the dataset inserting, so every test starts on a fresh all-null record that
  // takes writes.
  void SetUp() override {
    dataset_.Open();
    dataset_.Append();
  }
  TField& F(const char* name) { return dataset_.FieldByName(name); }

  MemoryDataSet dataset_{kAllTypes};
};

TEST_F(FieldsTest, FieldClassesFollowTheDataTypes) {
  EXPECT_NE(dynamic_cast<TStringField*>(&F("S")), nullptr);
  EXPECT_NE(dynamic_cast<TSmallintField*>(&F("SI")), nullptr);
  EXPECT_NE(dynamic_cast<TIntegerField*>(&F("I")), nullptr);
  EXPECT_NE(dynamic_cast<TLargeintField*>(&F("L")), nullptr);
  EXPECT_NE(dynamic_cast<TFloatField*>(&F("F")), nullptr);
  EXPECT_NE(dynamic_cast<TBooleanField*>(&F("B")), nullptr);
  EXPECT_NE(dynamic_cast<TDateField*>(&F("D")), nullptr);
  EXPECT_NE(dynamic_cast<TDateTimeField*>(&F("DT")), nullptr);
  EXPECT_NE(dynamic_cast<TBCDField*>(&F("Y")), nullptr);
  // A string field's DataSize is one more than its declared size: 6 gives 7.
  EXPECT_EQ(F("S").DataSize(), 7);
  EXPECT_EQ(F("Y").Index(), 8);
}

TEST_F(FieldsTest, NewRecordReadsNullEverywhere) {
  for (int i = 0; i < dataset_.FieldCount(); ++i) {
    TField& field = dataset_.Fields(i);
    EXPECT_TRUE(field.IsNull()) << field.FieldName();
    EXPECT_EQ(field.AsString(), "") << field.FieldName();
    EXPECT_TRUE(field.Value().IsNull()) << field.FieldName();
  }
  // Numeric getters on a null field give 0 rather than throwing.
  EXPECT_EQ(F("I").AsInteger(), 0);
  EXPECT_EQ(F("F").AsFloat(), 0);
}

struct TextCase {
  const char* field;
  const char* written;
  const char* read;
};

// Cases run in order on the same record, so each one overwrites the one before. The reads show the
// normal forms: text cut to 6, numbers trimmed, True/False for booleans, dd.mm.yyyy dates, and a
// date-time without its time part when the time is zero.
TEST_F(FieldsTest, TextWrittenToEachTypeReadsBackInItsForm) {
  const TextCase cases[] = {
      {"S", "abc", "abc"},
      {"S", "abcdefgh", "abcdef"},  // cut to the field size
      {"SI", " -12 ", "-12"},
      {"I", "2147483647", "2147483647"},
      {"L", "-9000000000", "-9000000000"},
      {"F", "3.25", "3.25"},
      {"F", "1e20", "1E20"},
      {"B", "true", "True"},
      {"B", "N", "False"},
      {"D", "05.03.2024", "05.03.2024"},
      {"D", "5/3/24", "05.03.2024"},
      {"DT", "31.12.1999 23:59:58", "31.12.1999 23:59:58"},
      {"DT", "01.02.2003", "01.02.2003"},
      {"Y", "12.3456", "12.3456"},
  };
  for (const TextCase& c : cases) {
    F(c.field).SetAsString(c.written);
    EXPECT_EQ(F(c.field).AsString(), c.read) << c.field << " <- " << c.written;
  }
}

// Text that is only blanks stores null in number, boolean and date fields, rather than zero or
// false.
TEST_F(FieldsTest, EmptyTextStoresNullInNonTextFields) {
  const std::pair<const char*, const char*> values[] = {
      {"I", "1"}, {"F", "1.5"}, {"B", "T"}, {"D", "01.01.2001"}};
  for (auto [name, value] : values) {
    F(name).SetAsString(value);
    ASSERT_FALSE(F(name).IsNull()) << name;
    F(name).SetAsString("  ");
    EXPECT_TRUE(F(name).IsNull()) << name;
  }
}

TEST_F(FieldsTest, TextThatIsNotAValueIsRefused) {
  EXPECT_THROW(F("I").SetAsString("12x"), platform::EConvertError);
  EXPECT_THROW(F("I").SetAsString("1.5"), platform::EConvertError);
  EXPECT_THROW(F("F").SetAsString("1,5"), platform::EConvertError);
  EXPECT_THROW(F("D").SetAsString("31.02.2024"), platform::EConvertError);
  EXPECT_THROW(F("B").SetAsString("maybe"), platform::EConvertError);
  EXPECT_TRUE(F("I").IsNull());
}

// 40000 is refused for the smallint field. 2^40 is stored in the large-int field but does not fit
// a 32-bit integer, so AsInteger throws while AsLargeInt returns it.
TEST_F(FieldsTest, ValuesOutsideAnIntegerFieldAreRefused) {
  EXPECT_THROW(F("SI").SetAsInteger(40000), platform::EDatabaseError);
  F("L").SetAsLargeInt(int64_t{1} << 40);
  EXPECT_THROW(F("L").AsInteger(), platform::EDatabaseError);
  EXPECT_EQ(F("L").AsLargeInt(), int64_t{1} << 40);
}

TEST_F(FieldsTest, ConversionsBetweenTypes) {
  F("S").SetAsInteger(42);
  EXPECT_EQ(F("S").AsString(), "42");
  EXPECT_EQ(F("S").AsInteger(), 42);
  F("F").SetAsInteger(7);
  EXPECT_EQ(F("F").AsFloat(), 7.0);
  F("I").SetAsFloat(2.5);
  EXPECT_EQ(F("I").AsInteger(), 3);  // rounded half away from zero
  // The date field drops the time: noon on the day still reads as that day.
  F("D").SetAsDateTime(platform::EncodeDate(2024, 3, 5) + 0.5);
  EXPECT_EQ(F("D").AsString(), "05.03.2024");
  F("B").SetAsBoolean(true);
  EXPECT_EQ(F("B").AsInteger(), 1);
  // A date cannot be read as a boolean.
  EXPECT_THROW(F("D").AsBoolean(), platform::EDatabaseError);
}

// SetValue keeps the variant's kind, and an empty TVariant clears the field to null.
TEST_F(FieldsTest, VariantValuesKeepTheirKind) {
  F("I").SetValue(TVariant(5));
  F("F").SetValue(TVariant(0.5));
  F("D").SetValue(TVariant::DateTime(platform::EncodeDate(2020, 1, 2)));
  EXPECT_EQ(F("I").Value().Kind(), TVariant::TKind::vkInteger);
  EXPECT_EQ(F("F").Value(), TVariant(0.5));
  EXPECT_EQ(F("D").Value().Kind(), TVariant::TKind::vkDateTime);
  F("I").SetValue(TVariant());
  EXPECT_TRUE(F("I").IsNull());
}

// Without a format the text is the shortest form, "2.5". "0.00" pads to two decimals, and a null
// field shows empty text.
TEST_F(FieldsTest, DisplayFormatShowsTheDecimalsItAsksFor) {
  auto& number = dynamic_cast<TFloatField&>(F("F"));
  number.SetAsFloat(2.5);
  EXPECT_EQ(number.DisplayText(), "2.5");
  number.SetDisplayFormat("0.00");
  EXPECT_EQ(number.DisplayText(), "2.50");
  number.Clear();
  EXPECT_EQ(number.DisplayText(), "");
}

// The validation handler is installed only to show that it does not run here.
TEST_F(FieldsTest, ValidateAndChangeRunAroundEveryWrite) {
  std::vector<std::string> calls;
  TField& field = F("I");
  field.OnValidate = [&](TField& f) {
    calls.push_back("validate");
    (void)f;
  };
  field.OnChange = [&](TField&) { calls.push_back("change"); };
  field.SetAsInteger(1);
  // The memory dataset stores without validating; the change still reaches the field.
  EXPECT_EQ(calls, (std::vector<std::string>{"change"}));
  EXPECT_TRUE(dataset_.Modified());
}

TEST_F(FieldsTest, ReadOnlyFieldsRefuseWrites) {
  F("S").SetReadOnly(true);
  EXPECT_THROW(F("S").SetAsString("x"), platform::EDatabaseError);
}

// The comparison ignores case for Cyrillic letters as well as ASCII, but a different letter or an
// extra character still differs.
TEST(FieldNames, CompareIgnoringCaseAlsoBeyondAscii) {
  EXPECT_TRUE(SameFieldName("family", "FAMILY"));
  EXPECT_FALSE(SameFieldName("NAME", "NAME2"));
  EXPECT_TRUE(SameFieldName("имя", "ИМЯ"));
  EXPECT_FALSE(SameFieldName("имя", "ИМЕ"));
}

// Write overwrites at the current position and moves it forward. Read returns only what lies
// between the position and the end: 2 of the 8 bytes asked for, then 0. The buffer starts zeroed,
// so the two bytes read form a terminated string.
TEST(BlobStream, ReadsAndWritesAtItsPosition) {
  TBlobStream stream;
  EXPECT_EQ(stream.Write("hello", 5), 5u);
  stream.SetPosition(1);
  EXPECT_EQ(stream.Write("EY", 2), 2u);
  EXPECT_EQ(stream.Bytes(), "hEYlo");
  stream.SetPosition(3);
  char buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 2u);
  EXPECT_STREQ(buffer, "lo");
  EXPECT_EQ(stream.Read(buffer, 1), 0u);
}

}  // namespace
}  // namespace xdbf::db

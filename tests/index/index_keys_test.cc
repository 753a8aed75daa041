// Key encoding and comparison.

#include "index/index_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "dbf/language_drivers.h"
#include "index/index_parser.h"
#include "index_fixture.h"

namespace xdbf::index {
namespace {

using Key = std::array<uint8_t, kDecimalKeyLength>;

// Encodes a value through the double path into a zeroed key, so bytes the encoder leaves alone
// compare as zero.
Key Decimal(double value) {
  Key key{};
  EncodeDecimalDouble(value, key.data());
  return key;
}

// The same through the integer path. The tests compare it byte for byte with the double path.
Key DecimalInt(int64_t value) {
  Key key{};
  EncodeDecimalInteger(value, key.data());
  return key;
}

TEST(DecimalKeys, StoredBytesOfTheDocumentedExamples) {
  struct Case {
    double value;
    std::array<uint8_t, 5> bytes;
  };
  // Each case gives the first five stored bytes. The loop below also requires every later byte to
  // be zero.
  const Case cases[] = {
      {0, {0x34, 0x01, 0x00, 0x00, 0x00}},     {5, {0x35, 0x09, 0x50, 0x00, 0x00}},
      {-5, {0x35, 0x89, 0x50, 0x00, 0x00}},    {100, {0x37, 0x09, 0x10, 0x00, 0x00}},
      {12345, {0x39, 0x19, 0x12, 0x34, 0x50}}, {-12345, {0x39, 0x99, 0x12, 0x34, 0x50}},
      {1.5, {0x35, 0x09, 0x15, 0x00, 0x00}},   {0.25, {0x34, 0x09, 0x25, 0x00, 0x00}},
      {0.05, {0x33, 0x09, 0x50, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    Key key = Decimal(c.value);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(key[i], c.bytes[i]) << c.value << " byte " << i;
    for (size_t i = 5; i < key.size(); ++i) EXPECT_EQ(key[i], 0) << c.value << " byte " << i;
    // This test skips 1.5, 0.25 and 0.05. The six whole values must also come out identical from
    // EncodeDecimalInteger.
    if (c.value == static_cast<int64_t>(c.value)) {
      EXPECT_EQ(DecimalInt(static_cast<int64_t>(c.value)), key) << c.value;
    }
  }
}

TEST(DecimalKeys, LongNumbersKeepSixteenDigits) {
  // 1234567890123456789 has 19 digits: the first 16 are kept, the exponent says 19.
  Key key = DecimalInt(1234567890123456789);
  EXPECT_EQ(key[0], 0x34 + 19);
  EXPECT_EQ(key[1], 8 * 8 + 1);
  const uint8_t digits[] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(key[2 + i], digits[i]);
  EXPECT_EQ(key[10], 0);
  EXPECT_EQ(key[11], 0);
  // Dropped, not rounded: ...4569 and ...4561 give the same key.
  EXPECT_EQ(DecimalInt(1234567890123456999), key);
  // The most negative number has no positive twin to overflow into.
  Key lowest = DecimalInt(INT64_MIN);
  EXPECT_EQ(lowest[1] & 0x80, 0x80);
  EXPECT_EQ(lowest[0], 0x34 + 19);
  // A double is rounded to 15 places first: 0.1 + 0.2 is 0.3.
  EXPECT_EQ(Decimal(0.1 + 0.2), Decimal(0.3));
  // Rounding that carries into a new digit raises the exponent.
  EXPECT_EQ(Decimal(0.9999999999999999), DecimalInt(1));
  // 1e-20 rounds to zero at 15 places, and negative zero keys the same as zero.
  EXPECT_EQ(Decimal(1e-20), Decimal(0));
  EXPECT_EQ(Decimal(-0.0), Decimal(0));
}

TEST(DecimalKeys, DecimalValuesNotBinaryFractions) {
  // Values whose binary fraction lies just below the decimal one key as their decimal text.
  struct Case {
    double value;
    std::array<uint8_t, 6> bytes;
  };
  const Case cases[] = {
      {46214.85, {0x39, 0x21, 0x46, 0x21, 0x48, 0x50}},
      {-46214.85, {0x39, 0xA1, 0x46, 0x21, 0x48, 0x50}},
      {0.07, {0x33, 0x09, 0x70, 0x00, 0x00, 0x00}},
      {1234567.89, {0x3B, 0x29, 0x12, 0x34, 0x56, 0x78}},
      {99999999.99, {0x3C, 0x29, 0x99, 0x99, 0x99, 0x99}},
  };
  for (const Case& c : cases) {
    // Each key is also decoded back, and the result must equal the original double. The kept
    // digits are therefore exactly the decimal text.
    const Key key = Decimal(c.value);
    for (size_t i = 0; i < c.bytes.size(); ++i)
      EXPECT_EQ(key[i], c.bytes[i]) << c.value << " byte " << i;
    EXPECT_DOUBLE_EQ(DecodeDecimalKey(key.data()), c.value);
  }
  // Huge and tiny values stay within the exponent byte and keep their order.
  EXPECT_LT(CompareDecimalKeys(Decimal(1e15).data(), Decimal(1e300).data()), 0);
  EXPECT_LT(CompareDecimalKeys(Decimal(-1e300).data(), Decimal(-1e15).data()), 0);
}

TEST(DecimalKeys, EveryKeyWithoutDigitsIsZero) {
  // Zero as this program writes it and as other programs write it for a field with two
  // decimals (exponent byte 0x32), also with the sign bit set.
  const Key ours = Decimal(0);
  // A hand-made zero with exponent byte 0x32 instead of the 0x34 this program writes. The copy
  // below also sets the sign bit 0x80 in byte 1; neither key carries digits.
  Key theirs{};
  theirs[0] = 0x32;
  theirs[1] = 0x01;
  Key negative = theirs;
  negative[1] = 0x81;
  // Each form is compared with zero in both argument orders, and against 0.01 and -0.01 both ways.
  // Equality and order must hold whichever side the unusual form is on.
  for (const Key* zero : std::initializer_list<const Key*>{&ours, &theirs, &negative}) {
    EXPECT_EQ(CompareDecimalKeys(zero->data(), ours.data()), 0);
    EXPECT_EQ(CompareDecimalKeys(ours.data(), zero->data()), 0);
    EXPECT_LT(CompareDecimalKeys(zero->data(), Decimal(0.01).data()), 0);
    EXPECT_GT(CompareDecimalKeys(Decimal(0.01).data(), zero->data()), 0);
    EXPECT_GT(CompareDecimalKeys(zero->data(), Decimal(-0.01).data()), 0);
    EXPECT_LT(CompareDecimalKeys(Decimal(-0.01).data(), zero->data()), 0);
    EXPECT_EQ(DecodeDecimalKey(zero->data()), 0);
  }
}

TEST(DateKeys, JulianDayNumbersAndTheEmptyDateLast) {
  uint8_t key[kDateKeyLength];
  // 2024-01-31 is Julian day 2460341, stored as a little-endian double.
  EncodeDateKey(platform::EncodeDate(2024, 1, 31), key);
  const uint8_t expected[] = {0x00, 0x00, 0x00, 0x80, 0x5A, 0xC5, 0x42, 0x41};
  for (int i = 0; i < kDateKeyLength; ++i) EXPECT_EQ(key[i], expected[i]) << i;
  // The empty date (0) has its own stored pattern. The comparisons below require it to sort after
  // real dates, while 0001-01-01 sorts before 2024-01-31.
  uint8_t blank[kDateKeyLength];
  EncodeDateKey(0, blank);
  const uint8_t blank_bytes[] = {0x7D, 0xC3, 0x94, 0x25, 0xAD, 0x49, 0xB2, 0x54};
  for (int i = 0; i < kDateKeyLength; ++i) EXPECT_EQ(blank[i], blank_bytes[i]) << i;
  uint8_t early[kDateKeyLength];
  EncodeDateKey(platform::EncodeDate(1, 1, 1), early);
  EXPECT_LT(CompareDoubleKeys(early, key), 0);
  EXPECT_LT(CompareDoubleKeys(key, blank), 0);
}

TEST(DecimalKeys, OrderFollowsTheNumbers) {
  // Every ordered pair is compared, including a value with itself, so one table checks less, equal
  // and greater.
  const double ordered[] = {-50, -5, -0.5, 0, 0.05, 0.25, 1.5, 5, 100, 12345, 1e15};
  const size_t n = std::size(ordered);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      Key a = Decimal(ordered[i]), b = Decimal(ordered[j]);
      int c = CompareDecimalKeys(a.data(), b.data());
      EXPECT_EQ(c < 0, i < j) << ordered[i] << " vs " << ordered[j];
      EXPECT_EQ(c == 0, i == j) << ordered[i] << " vs " << ordered[j];
      // A descending order over the same decimal keys must give the opposite sign for every pair
      // that differs. When i equals j, both checks below require zero.
      TKeyOrder descending{TKeyOrder::Kind::kDecimal, true, kDecimalKeyLength, {}};
      int d = descending.Compare(a.data(), b.data());
      EXPECT_EQ(d > 0, i < j);
      EXPECT_EQ(d<0, i> j);
    }
  }
}

TEST(DoubleKeys, OrderAndStoredForm) {
  uint8_t a[8], b[8];
  // EncodeDouble stores the plain little-endian double. CompareDoubleKeys orders by value, so a
  // negative sorts before a positive.
  EncodeDouble(-2.5, a);
  EncodeDouble(1.0, b);
  EXPECT_LT(CompareDoubleKeys(a, b), 0);
  EXPECT_GT(CompareDoubleKeys(b, a), 0);
  EncodeDouble(1.0, a);
  EXPECT_EQ(CompareDoubleKeys(a, b), 0);
  // Little-endian IEEE: 1.0 is 00 00 00 00 00 00 F0 3F.
  EXPECT_EQ(b[7], 0x3F);
  EXPECT_EQ(b[6], 0xF0);
  EXPECT_EQ(b[0], 0x00);
}

TEST(CompareText, ByteOrderAndLengths) {
  // A default TCollation compares raw bytes. CompareText answers 1 when the first text sorts
  // first, 2 when both are equal and 3 when it sorts last. A prefix sorts first: "abc" against
  // "abcx" gives 1.
  const dbf::TCollation bytes{};
  const uint8_t abc[] = {'a', 'b', 'c', 'd'};
  const uint8_t abx[] = {'a', 'b', 'c', 'x'};
  EXPECT_EQ(CompareText(bytes, abc, 3, abx, 4), 1);
  EXPECT_EQ(CompareText(bytes, abx, 4, abc, 3), 3);
  EXPECT_EQ(CompareText(bytes, abc, 4, abc, 4), 2);
  EXPECT_EQ(CompareText(bytes, abc, 4, abx, 4), 1);
  // In raw bytes 0x41 sorts before 0x61, and both sort before 0x80.
  const uint8_t upper[] = {0x41}, lower[] = {0x61}, cyrillic[] = {0x80};
  EXPECT_EQ(CompareText(bytes, upper, 1, lower, 1), 1);
  EXPECT_EQ(CompareText(bytes, lower, 1, cyrillic, 1), 1);
  EXPECT_EQ(CompareText(bytes, cyrillic, 1, upper, 1), 3);
}

TEST(CompareText, WeightTableOfTheWesternDriver) {
  // The weight table of the driver named DBWINWE0 reverses two raw-byte orders: lower case 'a'
  // sorts before 'A', and a space before byte 0x01.
  const int id = dbf::LanguageIdFromName("DBWINWE0");
  ASSERT_NE(id, 0);
  std::optional<dbf::TCollation> collation = dbf::CollationOf(id);
  ASSERT_TRUE(collation.has_value());
  ASSERT_NE(collation->weights, nullptr);
  const uint8_t lower[] = {0x61}, upper[] = {0x41}, space[] = {0x20}, one[] = {0x01};
  EXPECT_EQ(CompareText(*collation, lower, 1, upper, 1), 1);
  EXPECT_EQ(CompareText(*collation, space, 1, one, 1), 1);
}

TEST(KeyParser, ResultLengthsOfKeyExpressions) {
  using testing::CreateTable;
  using testing::OpenTable;
  xdbf::testing::TempDir dir;
  const std::string path = dir.File("t.dbf");
  CreateTable(path, {{"ADRESS", 'C', 40}, {"DATA", 'D', 8}, {"NAME", 'C', 60}, {"NUM", 'N', 10}});
  auto table = OpenTable(path);
  struct Case {
    const char* expression;
    int length;
  };
  // SUBSTR takes its length argument, DTOS gives 8, a plain field gives its width and UPPER keeps
  // its argument's width.
  for (Case c : {Case{"SUBSTR ( ADRESS ,1 ,20)", 20}, Case{"DTOS(DATA)", 8}, Case{"ADRESS", 40},
                 Case{"UPPER(NAME)", 60}}) {
    TDbfIndexParser parser(*table);
    parser.Prepare(c.expression);
    EXPECT_EQ(parser.KeyResultLength(), c.length) << c.expression;
  }
  TDbfIndexParser parser(*table);
  // Two 60-character NAME fields add up to 120, over the 100-character limit. Prepare must throw
  // with exactly this message.
  try {
    parser.Prepare("NAME+NAME");
    ADD_FAILURE() << "a 120-character key was accepted";
  } catch (const dbf::EDbfError& error) {
    EXPECT_STREQ(error.what(), "Index result for \"NAME+NAME\" too long, >100 characters (120).");
  }
  // Case-changing words make text fields enter converted; plain fields stay raw.
  TDbfIndexParser upper(*table);
  upper.Prepare("UPPER(NAME)");
  EXPECT_EQ(upper.GetTextFieldMode(), expr::TextFieldMode::tfConverted);
  TDbfIndexParser plain(*table);
  plain.Prepare("SUBSTR(NAME,1,5)");
  EXPECT_EQ(plain.GetTextFieldMode(), expr::TextFieldMode::tfRaw);
}

}  // namespace
}  // namespace xdbf::index

/*
 * Checks how a field definition keeps its native letter, its field type, its size and its
 * precision consistent. Setting either the letter or the type derives the other, then clamps size
 * and precision by rules that depend on the table version. Definitions are made through
 * TDbfFieldDefs::Add, so they take the collection's version, or constructed alone with a version
 * of their own. Table-driven suites cover the letter and type mappings. Single tests cover refused
 * types and their error text, the collection's storage and bounds, blob letters, and both copy
 * operations.
 */
#include "dbf/field_def.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "dbf/dbf_errors.h"

namespace xdbf::dbf {
namespace {

using enum TFieldType;
using enum TXBaseVersion;

// One row of the letter table: the version and letter to set, the size and precision already on
// the definition, and the letter, type, size and precision expected afterwards.
struct LetterCase {
  TXBaseVersion version;
  uint8_t letter;
  int size, precision;  // set before the letter
  uint8_t want_letter;
  TFieldType want_type;
  int want_size, want_precision;
};

// Version decides several rows below. 'C' stops at 255 under xBaseIV but at 65535 under xFoxPro.
// 'M' is 10 bytes, except that xFoxPro keeps 4 or 10 and turns 7 into 4. 'B' is a 10-byte ftBlob
// under xBaseIV but an xFoxPro ftFloat that keeps its size and precision. 'T' is 14 bytes under
// xBaseIV but 8 under xFoxPro. '+' gives ftAutoInc under xBaseVII but ftUnknown under xBaseIV and
// xFoxPro.
class FieldLetterRules : public testing::TestWithParam<LetterCase> {};

// Size and precision go in first, so the expectations see the letter's clamping of values already
// present; the xBaseIV 'C' row with 300 and 2 ends at 255 and 0.
TEST_P(FieldLetterRules, LetterDerivesTypeThenClampsLengthAndPrecision) {
  const LetterCase& c = GetParam();
  TDbfFieldDefs defs(c.version);
  TDbfFieldDef& def = defs.Add();
  def.SetSize(c.size);
  def.SetPrecision(c.precision);
  def.SetNativeFieldType(c.letter);
  EXPECT_EQ(def.NativeFieldType(), c.want_letter);
  EXPECT_EQ(def.FieldType(), c.want_type);
  EXPECT_EQ(def.Size(), c.want_size);
  EXPECT_EQ(def.Precision(), c.want_precision);
}

INSTANTIATE_TEST_SUITE_P(Table, FieldLetterRules,
                         testing::Values(LetterCase{xBaseIV, 'C', 300, 2, 'C', ftString, 255, 0},
                                         LetterCase{xFoxPro, 'C', 300, 0, 'C', ftString, 300, 0},
                                         LetterCase{xFoxPro, 'C', 70000, 0, 'C', ftString, 65535,
                                                    0},
                                         LetterCase{xBaseIV, 'C', -5, 0, 'C', ftString, 0, 0},
                                         LetterCase{xBaseIV, 'c', 10, 0, 'C', ftString, 10, 0},
                                         LetterCase{xBaseIV, 0x91, 300, 3, 0x91, ftString, 300, 3},
                                         LetterCase{xBaseIV, 'N', 25, 30, 'N', ftFloat, 20, 18},
                                         LetterCase{xBaseIV, 'N', 0, 0, 'N', ftSmallint, 1, 0},
                                         LetterCase{xBaseIV, 'N', 4, 0, 'N', ftSmallint, 4, 0},
                                         LetterCase{xBaseIV, 'N', 5, 0, 'N', ftInteger, 5, 0},
                                         LetterCase{xBaseIV, 'N', 9, 0, 'N', ftInteger, 9, 0},
                                         LetterCase{xBaseIV, 'N', 10, 0, 'N', ftLargeint, 10, 0},
                                         LetterCase{xBaseIV, 'N', 2, 1, 'N', ftFloat, 2, 0},
                                         LetterCase{xBaseIV, 'F', 8, -3, 'F', ftInteger, 8, 0},
                                         LetterCase{xBaseIV, 'f', 8, 2, 'F', ftFloat, 8, 2},
                                         LetterCase{xBaseIV, 'D', 3, 2, 'D', ftDate, 8, 0},
                                         LetterCase{xBaseIV, 'L', 5, 0, 'L', ftBoolean, 1, 0},
                                         LetterCase{xBaseIV, 'M', 4, 0, 'M', ftMemo, 10, 0},
                                         LetterCase{xFoxPro, 'M', 4, 0, 'M', ftMemo, 4, 0},
                                         LetterCase{xFoxPro, 'M', 10, 0, 'M', ftMemo, 10, 0},
                                         LetterCase{xFoxPro, 'M', 7, 0, 'M', ftMemo, 4, 0},
                                         LetterCase{xBaseVII, 'G', 0, 0, 'G', ftDBaseOle, 10, 0},
                                         LetterCase{xBaseIV, 'B', 8, 0, 'B', ftBlob, 10, 0},
                                         LetterCase{xFoxPro, 'B', 8, 3, 'B', ftFloat, 8, 3},
                                         LetterCase{xBaseVII, 'I', 10, 2, 'I', ftInteger, 4, 0},
                                         LetterCase{xBaseVII, '+', 10, 0, '+', ftAutoInc, 4, 0},
                                         LetterCase{xBaseIV, '+', 4, 0, '+', ftUnknown, 4, 0},
                                         LetterCase{xFoxPro, '+', 4, 0, '+', ftUnknown, 4, 0},
                                         LetterCase{xBaseVII, 'O', 3, 1, 'O', ftFloat, 8, 0},
                                         LetterCase{xBaseVII, '@', 3, 0, '@', ftDateTime, 8, 0},
                                         LetterCase{xFoxPro, 'T', 14, 0, 'T', ftDateTime, 8, 0},
                                         LetterCase{xBaseIV, 'T', 8, 0, 'T', ftDateTime, 14, 0},
                                         LetterCase{xFoxPro, 'Y', 10, 0, 'Y', ftBCD, 8, 4},
                                         LetterCase{xFoxPro, '0', 2, 0, '0', ftBytes, 2, 0},
                                         LetterCase{xBaseIV, 'X', 7, 3, 0, ftUnknown, 7, 3},
                                         LetterCase{xBaseIV, 0, 7, 0, 0, ftUnknown, 7, 0}));

// Later calls to SetSize or SetPrecision clamp by the letter already set: 'N' caps size at 20 and
// precision at 18, and shrinking size to 5 pulls a precision of 18 down to 3, size minus two.
// Switching to 'L' then forces size 1 and precision 0.
TEST(FieldDef, SizeAndPrecisionClampByTheCurrentLetter) {
  TDbfFieldDefs defs(xBaseIV);
  TDbfFieldDef& def = defs.Add();
  def.SetNativeFieldType('N');
  def.SetSize(30);
  EXPECT_EQ(def.Size(), 20);
  def.SetPrecision(25);
  EXPECT_EQ(def.Precision(), 18);
  def.SetSize(5);
  EXPECT_EQ(def.Precision(), 3);

  def.SetNativeFieldType('L');
  def.SetSize(40);
  EXPECT_EQ(def.Size(), 1);
  EXPECT_EQ(def.Precision(), 0);
}

// Built without a collection, the definition has no letter, so nothing clamps even a size of
// 100000.
TEST(FieldDef, ANewDefinitionHasNoLetterAndKeepsAnySize) {
  TDbfFieldDef def;
  EXPECT_EQ(def.NativeFieldType(), 0);
  EXPECT_EQ(def.FieldType(), ftUnknown);
  EXPECT_EQ(def.Precision(), 0);
  EXPECT_EQ(def.NullPosition(), -1);
  EXPECT_FALSE(def.HasDefault() || def.HasMin() || def.HasMax());
  EXPECT_TRUE(def.DefaultValue().empty());
  def.SetSize(100000);
  EXPECT_EQ(def.Size(), 100000);
}

// One row of the type table: the version, the type to set, and the letter, size and precision it
// should produce.
struct TypeCase {
  TXBaseVersion version;
  TFieldType type;
  uint8_t want_letter;
  int want_size, want_precision;
};

class FieldTypeRules : public testing::TestWithParam<TypeCase> {};

// Precision 3 is set first to show that a type replaces it. In the table only ftFloat (8) and the
// ftCurrency and ftBCD rows (4) end with a non-zero precision.
TEST_P(FieldTypeRules, TypeDerivesLetterAndDefaultLength) {
  const TypeCase& c = GetParam();
  TDbfFieldDefs defs(c.version);
  TDbfFieldDef& def = defs.Add();
  def.SetPrecision(3);
  def.SetFieldType(c.type);
  EXPECT_EQ(def.FieldType(), c.type);
  EXPECT_EQ(def.NativeFieldType(), c.want_letter);
  EXPECT_EQ(def.Size(), c.want_size);
  EXPECT_EQ(def.Precision(), c.want_precision);
}

// Version decides the letter for ftInteger ('I' of 4 under xBaseVII, 'N' of 9 otherwise) and for
// ftDateTime ('D' under xBaseIV, '@' under xBaseVII, 'T' under xFoxPro). ftMemo is 10 bytes except
// 4 under xFoxPro, and the three string types share 'C' with a default length of 30.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldTypeRules,
    testing::Values(
        TypeCase{xBaseIV, ftInteger, 'N', 9, 0}, TypeCase{xBaseVII, ftInteger, 'I', 4, 0},
        TypeCase{xFoxPro, ftInteger, 'N', 9, 0}, TypeCase{xBaseVII, ftAutoInc, '+', 4, 0},
        TypeCase{xBaseIV, ftString, 'C', 30, 0}, TypeCase{xBaseIV, ftFixedChar, 'C', 30, 0},
        TypeCase{xBaseIV, ftWideString, 'C', 30, 0}, TypeCase{xBaseIV, ftSmallint, 'N', 4, 0},
        TypeCase{xBaseIV, ftWord, 'N', 4, 0}, TypeCase{xBaseIV, ftLargeint, 'N', 18, 0},
        TypeCase{xBaseIV, ftFloat, 'N', 18, 8}, TypeCase{xBaseIV, ftBoolean, 'L', 1, 0},
        TypeCase{xBaseIV, ftDate, 'D', 8, 0}, TypeCase{xBaseIV, ftDateTime, 'D', 8, 0},
        TypeCase{xBaseVII, ftDateTime, '@', 8, 0}, TypeCase{xFoxPro, ftDateTime, 'T', 8, 0},
        TypeCase{xBaseIV, ftMemo, 'M', 10, 0}, TypeCase{xFoxPro, ftMemo, 'M', 4, 0},
        TypeCase{xBaseIV, ftBlob, 'B', 10, 0}, TypeCase{xBaseIV, ftDBaseOle, 'G', 10, 0},
        TypeCase{xFoxPro, ftCurrency, 'Y', 8, 4}, TypeCase{xFoxPro, ftBCD, 'Y', 8, 4}));

// Tries a type on a 12-byte 'C' field named SUMMA and returns the error text. If nothing is thrown
// it returns a sentinel string, so the comparison fails with a readable value.
std::string RaisedMessage(TXBaseVersion version, TFieldType type) {
  TDbfFieldDefs defs(version);
  TDbfFieldDef& def = defs.Add();
  def.SetFieldName("SUMMA");
  def.SetNativeFieldType('C');
  def.SetSize(12);
  try {
    def.SetFieldType(type);
  } catch (const EDbfError& e) {
    // A refused type leaves the definition as it was.
    EXPECT_EQ(def.NativeFieldType(), 'C');
    EXPECT_EQ(def.FieldType(), ftString);
    EXPECT_EQ(def.Size(), 12);
    return e.what();
  }
  return "nothing raised";
}

// None of these types has a letter at its level. The ordinal is printed in hexadecimal, so ftTime
// appears as A and ftGraphic as 11.
TEST(FieldDef, TypeWithoutLetterAtTheLevelRaisesWithNameAndHexOrdinal) {
  EXPECT_EQ(RaisedMessage(xBaseIV, ftCurrency),
            "Cannot create field \"SUMMA\", VCL field type 7 not supported by DBF.");
  EXPECT_EQ(RaisedMessage(xBaseVII, ftBCD),
            "Cannot create field \"SUMMA\", VCL field type 8 not supported by DBF.");
  EXPECT_EQ(RaisedMessage(xFoxPro, ftTime),
            "Cannot create field \"SUMMA\", VCL field type A not supported by DBF.");
  EXPECT_EQ(RaisedMessage(xBaseIV, ftGraphic),
            "Cannot create field \"SUMMA\", VCL field type 11 not supported by DBF.");
}

// A definition in a collection uses the collection's version in force when SetFieldType runs, so
// raising it to xBaseVII after Add still yields 'I'. A standalone definition uses its own version:
// 1000 bytes of 'C' fit under xFoxPro, and after SetVersion(xBaseIII) the size is set again so the
// 255 limit applies.
TEST(FieldDef, RulesFollowTheCollectionVersionOrTheStandaloneOne) {
  TDbfFieldDefs defs(xBaseIV);
  TDbfFieldDef& def = defs.Add();
  EXPECT_EQ(def.Collection(), &defs);
  defs.SetVersion(xBaseVII);
  def.SetFieldType(ftInteger);
  EXPECT_EQ(def.NativeFieldType(), 'I');

  TDbfFieldDef standalone(xFoxPro);
  EXPECT_EQ(standalone.Collection(), nullptr);
  standalone.SetNativeFieldType('C');
  standalone.SetSize(1000);
  EXPECT_EQ(standalone.Size(), 1000);
  standalone.SetVersion(xBaseIII);
  standalone.SetSize(1000);
  EXPECT_EQ(standalone.Size(), 255);
}

// Adding 99 more definitions must not move the first, so the reference taken before them still
// equals Items(0). Items checks both bounds and throws std::out_of_range below 0 and at Count().
TEST(FieldDefs, DefinitionsKeepTheirAddressesAndOrder) {
  TDbfFieldDefs defs;
  TDbfFieldDef& first = defs.Add();
  first.SetFieldName("F0");
  for (int i = 1; i < 100; ++i) defs.Add().SetFieldName("F" + std::to_string(i));
  EXPECT_EQ(defs.Count(), 100);
  EXPECT_EQ(&defs.Items(0), &first);
  EXPECT_EQ(first.FieldName(), "F0");
  EXPECT_EQ(defs.Items(57).FieldName(), "F57");
  EXPECT_THROW(defs.Items(100), std::out_of_range);
  EXPECT_THROW(defs.Items(-1), std::out_of_range);
  defs.Clear();
  EXPECT_EQ(defs.Count(), 0);
}

// One standalone definition is reused and only its letter changes between checks, so IsBlob
// follows the letter currently set.
TEST(FieldDef, BlobLettersAreMemoOleAndBinary) {
  TDbfFieldDef def;
  for (uint8_t letter : {'M', 'G', 'B'}) {
    def.SetNativeFieldType(letter);
    EXPECT_TRUE(def.IsBlob()) << letter;
  }
  for (uint8_t letter : {'C', 'N', 'D', 'L', 'I'}) {
    def.SetNativeFieldType(letter);
    EXPECT_FALSE(def.IsBlob()) << letter;
  }
}

// The source lives under xBaseVII and the copy in an xBaseIV collection. The copy still receives
// 'N' 6.2 as ftFloat and keeps its own collection pointer. It also gets separate value buffers:
// writing 'x' into the source default after copying leaves the copy's '1'.
TEST(FieldDef, CopyFromTakesEveryMemberAndItsOwnValueBuffers) {
  TDbfFieldDef source(xBaseVII);
  source.SetFieldName("KOD");
  source.SetSize(6);
  source.SetPrecision(2);
  source.SetNativeFieldType('N');
  source.SetOffset(17);
  source.SetAutoInc(41);
  source.SetRequired(true);
  source.SetNullPosition(3);
  // The default, minimum and maximum buffers are sized to the field's 6 bytes, which the copy must
  // reproduce.
  source.AllocValueBuffers();
  ASSERT_EQ(source.DefaultValue().size(), 6u);
  source.DefaultValue()[0] = '1';
  source.MinValue()[5] = '2';
  source.MaxValue()[0] = '9';
  source.SetHasDefault(true);
  source.SetHasMax(true);

  TDbfFieldDefs defs(xBaseIV);
  TDbfFieldDef& copy = defs.Add();
  copy.CopyFrom(source);
  source.DefaultValue()[0] = 'x';

  EXPECT_EQ(copy.FieldName(), "KOD");
  EXPECT_EQ(copy.DisplayName(), "KOD");
  EXPECT_EQ(copy.NativeFieldType(), 'N');
  EXPECT_EQ(copy.FieldType(), ftFloat);
  EXPECT_EQ(copy.Size(), 6);
  EXPECT_EQ(copy.Precision(), 2);
  EXPECT_EQ(copy.Offset(), 17);
  EXPECT_EQ(copy.AutoInc(), 41u);
  EXPECT_TRUE(copy.Required());
  EXPECT_EQ(copy.NullPosition(), 3);
  EXPECT_TRUE(copy.HasDefault());
  EXPECT_FALSE(copy.HasMin());
  EXPECT_TRUE(copy.HasMax());
  ASSERT_EQ(copy.MinValue().size(), 6u);
  EXPECT_EQ(copy.DefaultValue()[0], '1');
  EXPECT_EQ(copy.MinValue()[5], '2');
  EXPECT_EQ(copy.MaxValue()[0], '9');
  EXPECT_EQ(copy.Collection(), &defs);
}

// CopyFromFieldDef rebuilds the definition from a name, type, size, precision and required flag.
// Offset, auto-increment, null position, the Has flags and the value buffers all go back to their
// fresh state.
TEST(FieldDef, CopyFromFieldDefUsesDefaultLengthOnlyForSizeZero) {
  TDbfFieldDefs defs(xBaseIV);
  TDbfFieldDef& def = defs.Add();
  def.SetOffset(9);
  def.SetAutoInc(5);
  def.SetNullPosition(2);
  def.AllocValueBuffers();
  def.SetHasDefault(true);

  // Size 0 takes the type's default of 18 and 8 for ftFloat, and the given precision 2 is replaced
  // along with it.
  def.CopyFromFieldDef("SUMMA", ftFloat, 0, 2, true);
  EXPECT_EQ(def.FieldName(), "SUMMA");
  EXPECT_EQ(def.NativeFieldType(), 'N');
  EXPECT_EQ(def.Size(), 18);
  EXPECT_EQ(def.Precision(), 8);
  EXPECT_TRUE(def.Required());
  EXPECT_EQ(def.Offset(), 0);
  EXPECT_EQ(def.AutoInc(), 0u);
  EXPECT_EQ(def.NullPosition(), -1);
  EXPECT_FALSE(def.HasDefault());
  EXPECT_TRUE(def.DefaultValue().empty());

  // A given size is kept but clamped, 300 becoming 255 for 'C' under xBaseIV, and a string drops
  // the precision 4.
  def.CopyFromFieldDef("NAME", ftString, 300, 4, false);
  EXPECT_EQ(def.NativeFieldType(), 'C');
  EXPECT_EQ(def.Size(), 255);
  EXPECT_EQ(def.Precision(), 0);
  EXPECT_FALSE(def.Required());

  // With a non-zero size, both size 12 and precision 2 survive.
  def.CopyFromFieldDef("SUMMA", ftFloat, 12, 2, false);
  EXPECT_EQ(def.Size(), 12);
  EXPECT_EQ(def.Precision(), 2);

  def.CopyFromFieldDef("DATA", ftDate, 0, 0, false);
  EXPECT_EQ(def.Size(), 8);

  // ftCurrency has no letter under xBaseIV, so the call raises, naming the new field CENA in the
  // message.
  try {
    def.CopyFromFieldDef("CENA", ftCurrency, 8, 4, false);
    ADD_FAILURE() << "nothing raised";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Cannot create field \"CENA\", VCL field type 7 not supported by DBF.");
  }
}

}  // namespace
}  // namespace xdbf::dbf

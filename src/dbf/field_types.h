// Dataset field types and table versions: the vocabulary shared by the table engine and the
// dataset framework above it.
#pragma once

namespace xdbf::dbf {

// Ordinals are those of the data-access framework the tables were first written with; error
// messages show them ("VCL field type %x").
enum class TFieldType {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
};

// The dBase dialect of a table file.
enum class TXBaseVersion {
  xBaseIII,  // level 3
  xBaseIV,   // level 4, the register's tables
  xBaseVII,  // level 7
  xFoxPro,   // table level 25
};

// The level number a version is known by in options, messages and reports.
constexpr int TableLevelOf(TXBaseVersion version) {
  switch (version) {
    case TXBaseVersion::xBaseIII:
      return 3;
    case TXBaseVersion::xBaseIV:
      return 4;
    case TXBaseVersion::xBaseVII:
      return 7;
    case TXBaseVersion::xFoxPro:
      return 25;
  }
  return 0;
}

// The version of a level number; any other number is level 4, the default of new tables.
constexpr TXBaseVersion VersionOfTableLevel(int level) {
  switch (level) {
    case 3:
      return TXBaseVersion::xBaseIII;
    case 7:
      return TXBaseVersion::xBaseVII;
    case 25:
      return TXBaseVersion::xFoxPro;
    default:
      return TXBaseVersion::xBaseIV;
  }
}

// How '@' time stamps are stored: as milliseconds, or as the date-time number itself.
enum class TDateTimeHandling { dtDateTime, dtBDETimeStamp };

}  // namespace xdbf::dbf

/*
 * Checks the texts the DBF error raiser builds from a message id and its arguments. It also checks
 * the exception kinds: a write error is caught as an engine error, an engine error as a database
 * error, and both carry their text as the platform message.
 */
#include "dbf/dbf_errors.h"

#include <gtest/gtest.h>

namespace xdbf::dbf {
namespace {

TEST(DbfErrors, KeyViolationNamesTagRecordAndKeyOnSeparateLines) {
  try {
    // The arguments fill the message in order: tag name, record number and key, with the tag and
    // record parts each starting after a CRLF.
    RaiseDbfError(kMsgKeyViolation, {"FAMILY", 17, "42"});
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(),
                 "Key violation. (Key already present in file).\r\nIndex: FAMILY\r\n"
                 "Record=17 Key='42'.");
    return;
  }
  // Reached only when the call returns without raising.
  FAIL() << "nothing raised";
}

TEST(DbfErrors, UnsupportedFieldTypeShowsItsOrdinalInHexadecimal) {
  try {
    // The type ordinal 0x1E is printed as upper-case hexadecimal with no prefix.
    RaiseDbfError(kMsgInvalidFieldType, {"SUMMA", 0x1E});
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot create field \"SUMMA\", VCL field type 1E not supported by DBF.");
    return;
  }
  FAIL() << "nothing raised";
}

TEST(DbfErrors, WriteErrorsAreEngineErrorsAndEngineErrorsAreDatabaseErrors) {
  EXPECT_THROW(RaiseDbfError<EDbfWriteError>(kMsgWriteError), EDbfError);
  EXPECT_THROW(RaiseDbfError(kMsgRecordLocked), platform::EDatabaseError);
  try {
    RaiseDbfError<EDbfWriteError>(kMsgWriteIndexError);
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(),
              "Error while writing occurred; indexes probably corrupted. (Disk full?)");
    // The caught base reference still has the write-error kind that was raised.
    EXPECT_NE(dynamic_cast<const EDbfWriteError*>(&e), nullptr);
  }
}

}  // namespace
}  // namespace xdbf::dbf

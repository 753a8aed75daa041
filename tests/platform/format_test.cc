/*
 * Checks Format, which fills printf-like placeholders from a braced list of values and throws
 * EConvertError when a placeholder and its value disagree.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"

namespace xdbf::platform {
namespace {

TEST(Format, FillsPlaceholdersInOrder) {
  EXPECT_EQ(Format("Record=%d Key='%s'.", {42, "ab"}), "Record=42 Key='ab'.");
  EXPECT_EQ(Format("type %x", {0x25}), "type 25");
  // %x prints upper-case hex with no prefix. Precision zero-pads numbers and cuts strings, and a
  // minus sign left-justifies.
  EXPECT_EQ(Format("%x", {255}), "FF");
  EXPECT_EQ(Format("%d", {-7}), "-7");
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_EQ(Format("[%5d|%-4s|%.3d|%.2s]", {42, "ab", 7, "xyz"}), "[   42|ab  |007|xy]");
  EXPECT_EQ(Format("line\r\nnext %s", {std::string("\"q\"")}), "line\r\nnext \"q\"");
}

TEST(Format, MismatchedArgumentsRaiseConvertError) {
  EXPECT_THROW(Format("%d", {"text"}), EConvertError);
  EXPECT_THROW(Format("%s", {5}), EConvertError);
  EXPECT_THROW(Format("%s %s", {"one"}), EConvertError);
  EXPECT_THROW(Format("%q", {1}), EConvertError);
  EXPECT_THROW(Format("trailing %"), EConvertError);
}

}  // namespace
}  // namespace xdbf::platform

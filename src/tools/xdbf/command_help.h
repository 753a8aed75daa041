// What "xdbf --help" and "xdbf COMMAND --help" print. A command's text opens with its usage
// lines and a blank line; a wrong command line shows those lines alone.
#pragma once

#include <string_view>

namespace xdbf::tool::help {

extern const std::string_view kMain;
// How expressions see the table; it ends the help of dump, count and eval.
extern const std::string_view kExpression;
extern const std::string_view kInfo;
extern const std::string_view kDump;
extern const std::string_view kCount;
extern const std::string_view kEval;
extern const std::string_view kCreate;
extern const std::string_view kAppend;
extern const std::string_view kSet;
extern const std::string_view kIndex;
extern const std::string_view kCheck;
extern const std::string_view kDelete;
extern const std::string_view kPack;
extern const std::string_view kReindex;

}  // namespace xdbf::tool::help

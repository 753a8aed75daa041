// The xdbf command line: parses the arguments, runs the subcommand and turns failures into
// messages and exit statuses (0 done, 1 failed, 2 the command line was wrong).
#pragma once

#include <cstdio>
#include <istream>

namespace xdbf::tool {

int Run(int argc, const char* const* argv, std::istream& in, FILE* out, FILE* err);

}  // namespace xdbf::tool

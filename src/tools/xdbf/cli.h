// The xdbf command line: parses the arguments, runs the subcommand and turns failures into
// messages and exit statuses (0 done, 1 failed, 2 the command line was wrong, 3 the files are
// damaged and only what reads soundly was printed).
#pragma once

#include <cstdio>
#include <istream>

namespace xdbf::tool {

inline constexpr int kDamagedRead = 3;

int Run(int argc, const char* const* argv, std::istream& in, FILE* out, FILE* err);

}  // namespace xdbf::tool

#include <cstdio>
#include <iostream>

#include "tools/xdbf/cli.h"

int main(int argc, char** argv) {
  // Standard input is read line by line through iostreams; the C streams are not mixed in.
  std::ios::sync_with_stdio(false);
  return xdbf::tool::Run(argc, argv, std::cin, stdout, stderr);
}

#include <cstdio>
#include <iostream>

#include "index/index_engine.h"
#include "tools/xdbf/cli.h"

int main(int argc, char** argv) {
  // Standard input is read line by line through iostreams; the C streams are not mixed in.
  std::ios::sync_with_stdio(false);
  // Tables then open with their production index, and every change the tool makes keeps it.
  xdbf::index::RegisterIndexEngine();
  return xdbf::tool::Run(argc, argv, std::cin, stdout, stderr);
}

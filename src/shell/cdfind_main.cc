// cdfind: finds which disk holds a file (see shell/cdfind.h).
#include <iostream>

#include "shell/cdfind.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  int status = cdindex::RunCdfind(argc, argv, std::cout, std::cerr);
  std::cout.flush();
  return status;
}

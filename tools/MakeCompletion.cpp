// Prints the bash completion of vazezav-probe, made at build time from the
// probe's table of options.
#include <iostream>

#include "Options.h"

int main() {
  std::cout << VazezavProbe::BashCompletion();
  std::cout.flush();
  return std::cout.good() ? 0 : 1;
}

// The host finds the plug-in by one name; anything else it exports can clash
// with the host's own symbols or another plug-in's under RTLD_GLOBAL loaders.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Subprocess.h"

namespace {

struct Symbol {
  std::string name;
  char type;
};

// nm's POSIX format: "name type value size", one defined dynamic symbol a line.
std::vector<Symbol> DefinedDynamicSymbols(const std::string& library) {
  const VazezavTest::Completed nm = VazezavTest::Run({"nm", "-D", "--defined-only", "--format=posix", library});
  EXPECT_EQ(nm.exitCode, 0) << nm.err;
  std::vector<Symbol> symbols;
  std::istringstream lines(nm.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Symbol symbol;
    std::string type;
    if (fields >> symbol.name >> type && type.size() == 1) {
      symbol.type = type[0];
      symbols.push_back(symbol);
    }
  }
  return symbols;
}

TEST(PluginExports, RegistratorIsTheOnlyFunction) {
  const std::vector<Symbol> symbols = DefinedDynamicSymbols(VAZEZAV_PLUGIN_PATH);
  std::set<std::string> functions;
  std::string all;
  for (const Symbol& s : symbols) {
    all += "  " + std::string(1, s.type) + " " + s.name + "\n";
    // Text (T), weak (W: inline and template code is exported this way) and
    // indirect (i) symbols are all callable from outside.
    if (s.type == 'T' || s.type == 'W' || s.type == 'i') functions.insert(s.name);
  }
  EXPECT_EQ(functions, std::set<std::string>{"Registrator"}) << "defined dynamic symbols:\n" << all;
}

}  // namespace

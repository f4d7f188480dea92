// Which test media may be missing. The fixture scripts make every file and disc
// the tests open, except a few that need a tool this machine may lack; a missing
// fixture of any other name means a fixture script is broken, so the test that
// needs it fails instead of being skipped.
#pragma once

#include <string>

namespace vztest {

// True for the fixtures the scripts make only when an encoder or tool is there.
bool FixtureIsOptional(const std::string& name);

}  // namespace vztest

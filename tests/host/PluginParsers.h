// Parsers opened the way the host opens them: the plug-in loaded with dlopen,
// its registered parser implementation handed a file input.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <string>

#include "Proc/Parser.h"

namespace hosttest {

// Null when the plug-in or the file cannot be opened; a file the plug-in refuses
// is a test failure unless `mayFail`.
boost::intrusive_ptr<Talvek::Proc::IParser> OpenWithPlugin(const std::string& path, bool mayFail = false);

// The path of a fixture made by scripts/make-fixtures.
std::string Fixture(const std::string& name);

}  // namespace hosttest

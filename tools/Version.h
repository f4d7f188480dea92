// What --version prints: this program's version and those of the libraries
// it and the plug-in use.
#pragma once

#include <string>

namespace VazezavProbe {

std::string VersionText();

}  // namespace VazezavProbe

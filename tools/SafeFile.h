// Files the probe writes into places the user names (preview pictures, the
// HTML page). A name there may already be a symbolic link, put there by anyone
// who can write to the directory: writing through it would overwrite whatever
// it points at. So the bytes go to a new temporary file in the same directory,
// created with O_CREAT | O_EXCL | O_NOFOLLOW, which is then renamed over the
// name: the link itself is replaced, never followed.
#pragma once

#include <string>

namespace VazezavProbe {

// Empty on success, else what went wrong ("cannot write PATH: REASON");
// no temporary file is left behind either way.
std::string ReplaceFile(const std::string& path, const std::string& bytes);

}  // namespace VazezavProbe

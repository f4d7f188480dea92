// Standard input ("-") as a file the plug-in can open by name. A pipe cannot
// seek, and most containers need to, so the bytes are copied into an unlinked
// temporary file first; the plug-in opens it through /proc/self/fd, and nothing
// is left behind however the probe ends.
#pragma once

#include <string>

namespace VazezavProbe {

class StandardInputFile {
 public:
  StandardInputFile() = default;
  ~StandardInputFile();
  StandardInputFile(const StandardInputFile&) = delete;
  StandardInputFile& operator=(const StandardInputFile&) = delete;

  // The path to open; throws std::runtime_error when standard input cannot be read or kept.
  std::string Open();

 private:
  int fd_ = -1;
};

}  // namespace VazezavProbe

#include "file/TextCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Core/Files.h"
#include "Errors.h"
#include "FormatContext.h"

namespace Talvek::Proc {

namespace {

// True when `byDescriptor` opens the very file behind `descriptor`.
bool SameFile(int descriptor, const std::string& byDescriptor) {
  struct stat held {
  }, named{};
  // Inode numbers are unique only within one device, so both must match.
  return ::fstat(descriptor, &held) == 0 && ::stat(byDescriptor.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

TextCopy::TextCopy(const std::string& original) {
  const std::string name = Core::GenerateTempFileName();
  named = ioPath(name);
  path = named;
  descriptor = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  // The file was just made, so only a limit (descriptors, memory) refuses it;
  // going on by name would leave the copy to outlive a killed process.
  if (descriptor < 0) {
    const int error = errno;
    Core::RemoveFile(named);
    ThrowCantOpen(VZ_HERE, AVERROR(error), original);
  }
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(descriptor);
  if (SameFile(descriptor, byDescriptor) && Core::RemoveFile(named)) {
    named = ioPath();
    path = ioPath(byDescriptor);
  }
}

TextCopy::~TextCopy() {
  // Closing an unlinked copy's last descriptor frees its storage.
  if (descriptor >= 0) ::close(descriptor);
  if (!named.empty() && Core::FileExists(named)) Core::RemoveFile(named);
}

}  // namespace Talvek::Proc

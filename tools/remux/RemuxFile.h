// The file a remux writes: made beside its final name under a name of its
// own, and given the final name only once it is complete.
//
// While a PartialFile lives, its name is listed for the probe's signal
// handler (TempCleanup.h): any signal that ends the probe removes it first, so
// an interrupted remux leaves nothing behind even when it is stuck in a read;
// any other way out (a failure, an exception) removes it in the destructor.
#pragma once

#include <stdexcept>
#include <string>

#include "TempCleanup.h"

namespace VazezavProbe {

// A remux that cannot go on; what() says why, for the user.
struct RemuxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PartialFile {
 public:
  // Refuses (RemuxError) when `finalPath` exists and `replace` is false, or
  // when no new file can be made in its folder.
  PartialFile(const std::string& finalPath, bool replace);
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }

  // Flushes the data to the disk, closes the file and gives it the final name
  // (atomically; without `replace` a file that appeared there meanwhile is
  // kept and the commit fails). Throws RemuxError; the partial file is gone then.
  void Commit();

 private:
  void Remove();

  std::string finalPath_, path_;
  bool replace_;
  int fd_ = -1;
  ListedTempFile listed_;
};

// Throws RemuxError when `path` exists (as anything, even a dangling link).
void RefuseExisting(const std::string& path);

}  // namespace VazezavProbe

// The UTF-8 copy of a UTF-16 text input, for as long as libavformat reads it.
//
// The copy is a temporary file of the host's (Core::GenerateTempFileName).
// Where a process can reopen its own descriptors by path (/proc/self/fd/N), the
// copy is unlinked the moment it exists and reached through its descriptor
// from then on: it lives exactly as long as this owner, so not even a killed
// process leaves it behind. Elsewhere it keeps its name until the owner goes.
#pragma once

#include <string>

#include "Core/ioPath.h"

namespace Talvek::Proc {

class TextCopy {
 public:
  // An empty temporary file for a copy of `original` (the user's file, which
  // errors name); throws the host's IOException when none can be made,
  // ParserException (code 28) when it cannot be opened.
  explicit TextCopy(const std::string& original);
  ~TextCopy();
  TextCopy(const TextCopy&) = delete;
  TextCopy& operator=(const TextCopy&) = delete;

  // Where the copy is written and read: /proc/self/fd/N, or the file's name.
  const ioPath& Path() const { return path; }
  // False when the copy still has a name in the temporary directory.
  bool Unlinked() const { return named.empty(); }

 private:
  int descriptor = -1;
  ioPath named;  // the temporary name, while the file still has one
  ioPath path;
};

}  // namespace Talvek::Proc

// The host's character-set services for text files (CharsetRecode).
#pragma once

#include <string>

#include "Core/ioPath.h"

namespace Talvek::CharsetEncoding {

extern const std::string UTF8;
extern const std::string UTF16_BE;
extern const std::string UTF16_LE;

// The Unicode encoding of a text file, from its byte-order mark or, without
// one, from the pattern of zero bytes in its first bytes; empty when none.
std::string CheckForUnicode(const ioPath& path);

// Writes the UTF-8 form of the UTF-16 file `source` (either byte order, mark
// dropped) to `target`. Throws Core::IOException when a file cannot be used.
void Utf8FromUtf16(const ioPath& source, const ioPath& target);

// The charset that uchardet detects for a text file ("UTF-8", "WINDOWS-1251",
// ...); "ASCII" for plain ASCII, empty when nothing can be told.
std::string DetectCharsetEncoding(const ioPath& path);

}  // namespace Talvek::CharsetEncoding

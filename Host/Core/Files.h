// File services of the host (Talvek.io and CoreInt).
#pragma once

#include <string>

#include "Core/ioPath.h"

namespace Talvek::Core {

bool FileExists(const ioPath& path);
bool RemoveFile(const ioPath& path);

// Creates a new, empty file with an unguessable name in $TMPDIR (or /tmp) and
// returns its path; the caller owns the file. Throws IOException when it cannot.
// The name stays listed for RemoveTempFilesNow until RemoveFile removes it.
std::string GenerateTempFileName();

// Unlinks every temporary file GenerateTempFileName made that RemoveFile has not
// removed yet. Only async-signal-safe calls: a host program calls it from its
// SIGINT/SIGTERM handler so that an interrupted run leaves no copies behind.
void RemoveTempFilesNow() noexcept;

// The file's creation time (modification time where the file system keeps no
// birth time) as "YYYY-MM-DD hh:mm:ss" in UTC; empty when the file cannot be read.
std::string GetFileCreationDateString(const ioPath& path);

std::string Utf8FromWstring(const std::wstring& text);

}  // namespace Talvek::Core

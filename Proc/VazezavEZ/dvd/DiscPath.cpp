/*
 * Splits a disc path into the path as given, minus trailing separators, and the root above a
 * closing video_ts folder; without such a folder both are equal.
 */
#include "dvd/DiscPath.h"

#include <cstring>

#include "FFWrapper/FFWrapper.h"
#include "dvd/DVDContext.h"

namespace {

constexpr char kVideoFolder[] = "video_ts";
constexpr size_t kVideoFolderLength = sizeof kVideoFolder - 1;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void TrimSeparators(std::string& path) {
  while (!path.empty() && IsSeparator(path.back())) path.pop_back();
}

}  // namespace

DiscPaths dvd_disc_paths(const char* path) {
  DiscPaths paths;
  // A null path leaves both results empty.
  if (path) paths.given.assign(path, strnlen(path, kDvdPathLength));
  TrimSeparators(paths.given);

  const char* text = paths.given.c_str();
  const char* last = nullptr;
  // Keeps the last match, since only that one can close the path.
  for (const char* hit = Talvek::stristr(text, kVideoFolder); hit; hit = Talvek::stristr(hit + 1, kVideoFolder))
    last = hit;

  paths.root = paths.given;
  if (last) {
    const size_t at = static_cast<size_t>(last - text);
    // Only a whole last component names the folder: "MOVIE/MYVIDEO_TS" is a disc of its own.
    const bool closesPath = at + kVideoFolderLength == paths.given.size();
    const bool wholeComponent = at == 0 || IsSeparator(text[at - 1]);
    // For "/mnt/video_ts", at is 5 and 5 + 8 equals the size 13, so the root becomes "/mnt".
    if (closesPath && wholeComponent) paths.root.resize(at == 0 ? 0 : at - 1);
  }
  TrimSeparators(paths.root);
  return paths;
}

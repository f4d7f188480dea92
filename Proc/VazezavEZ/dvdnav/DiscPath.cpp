#include "dvdnav/DiscPath.h"

#include <strings.h>

#include <cstring>

#include "dvdnav/NavigationTypes.h"

namespace {

constexpr char kVideoFolder[] = "video_ts";
constexpr size_t kVideoFolderLength = sizeof kVideoFolder - 1;

// The next place at or after `from` where the folder's name starts, in any letter case.
const char* FindVideoFolder(const char* text, const char* from) {
  for (const char* at = from; *at; ++at)
    if (strncasecmp(at, kVideoFolder, kVideoFolderLength) == 0) return at;
  return nullptr;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void TrimSeparators(std::string& path) {
  while (!path.empty() && IsSeparator(path.back())) path.pop_back();
}

}  // namespace

DiscPaths dvd_disc_paths(const char* path) {
  DiscPaths paths;
  if (path) paths.given.assign(path, strnlen(path, kDvdPathLength));
  TrimSeparators(paths.given);

  const char* text = paths.given.c_str();
  const char* last = nullptr;
  for (const char* hit = FindVideoFolder(text, text); hit; hit = FindVideoFolder(text, hit + 1))
    last = hit;

  paths.root = paths.given;
  if (last) {
    const size_t at = static_cast<size_t>(last - text);
    // Only a whole last component names the folder: "MOVIE/MYVIDEO_TS" is a disc of its own.
    const bool closesPath = at + kVideoFolderLength == paths.given.size();
    const bool wholeComponent = at == 0 || IsSeparator(text[at - 1]);
    if (closesPath && wholeComponent) paths.root.resize(at == 0 ? 0 : at - 1);
  }
  TrimSeparators(paths.root);
  return paths;
}

#include "navproto/DiscPath.h"

#include <boost/algorithm/string/predicate.hpp>
#include <cstring>

#include "navproto/NavigationTypes.h"

namespace {

constexpr char kVideoFolder[] = "VIDEO_TS";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void TrimSeparators(std::string& path) {
  while (!path.empty() && IsSeparator(path.back())) path.pop_back();
}

}  // namespace

DiscPaths dvd_disc_paths(const char* path) {
  DiscPaths paths;
  if (path) paths.given.assign(path, strnlen(path, kDvdPathLength));
  TrimSeparators(paths.given);

  paths.root = paths.given;
  // Only a whole last component names the folder: "MOVIE/MYVIDEO_TS" is a disc of its own.
  // Both separators count, as a path may come from either kind of system.
  const size_t separator = paths.given.find_last_of("\\/");
  const size_t start = separator == std::string::npos ? 0 : separator + 1;
  if (boost::iequals(paths.given.substr(start), kVideoFolder)) paths.root.resize(start == 0 ? 0 : start - 1);
  TrimSeparators(paths.root);
  return paths;
}

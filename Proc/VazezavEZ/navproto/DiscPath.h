// The two spellings of a disc that the navigation context tries: the path as
// given and the disc root it names.
#pragma once

#include <string>

struct DiscPaths {
  std::string given;  // the path cut to kDvdPathLength characters, trailing separators removed
  std::string root;   // `given` without a closing VIDEO_TS folder (any letter case)
};

// A null path reads as empty.
DiscPaths dvd_disc_paths(const char* path);

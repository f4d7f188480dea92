// vazezav-probe --dvd DISC --remux-all DIR: every title of a disc (or those
// --describe names) copied into DIR as title-NN.mkv, and each further angle of a
// title with angle blocks as title-NN-angle-K.mkv, one after the other, each as
// --remux copies a title (Remux.h): its chapters, languages, default and forced
// flags and subtitle colours. One that fails does not stop the rest.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Console.h"
#include "Proc/Registry.h"

namespace VazezavProbe {

struct RemuxAllRequest {
  std::string disc, dir;
  std::vector<unsigned> titles;  // empty: every title of the disc
  bool replace = false;          // --force
  bool json = false;
};

// The file a title's angle goes to in `dir`: title-NN.mkv for its first angle,
// title-NN-angle-K.mkv for angle K, NN the title's number with at least two digits.
std::string TitleFileName(const std::string& dir, unsigned title, unsigned angle = 1);

// Remuxes the titles; prints each one's record as --remux does (with --json one
// object: "disc", "dir", "ok", "error" when the disc cannot be listed, "remuxes":
// the records), and returns 0 when every title was written, 1 otherwise.
int RunRemuxAll(Talvek::Proc::DVDReaderFactory readers, Talvek::Proc::ParserFactory parsers,
                const RemuxAllRequest& request, Console& console);

}  // namespace VazezavProbe

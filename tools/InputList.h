// The inputs of a run over files, in the order their answers are printed: the
// command line's names, then those of the --files-from list, each folder among
// them walked in its place with -r.
//
// Inputs are found as they are asked for, never all at once: a list read from
// standard input ends only when the program feeding it closes it, and it
// writes the next name only once it has read the answer to the last one, so
// the probe must describe each name as soon as its line is complete. A walk
// is lazy for the same reason (its first answers come before the whole tree
// is read) and so that a large tree costs no more memory than its deepest
// path of folders.
//
// A walk goes through each folder's entries sorted by their bytes, into each
// folder where it meets it (depth first), so the order never depends on the
// file system. It describes regular files only: a FIFO would block, and a
// device is nothing to find by walking. A symbolic link met in a folder is
// left alone unless links are followed, as `grep -r` does; the names the user
// gave are always followed. A folder reached twice (through links) is walked
// once, which also ends a loop of links. A folder named VIDEO_TS is a disc's:
// its files are parts of the titles, so it stands for the titles of the disc
// (the folder holding it, or itself when the walk starts there), each as the
// DVD title path dvd://DISC:title=N.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Options.h"
#include "Proc/Registry.h"

namespace VazezavProbe {

struct Input {
  std::string name;            // as the answer names it
  bool standardInput = false;  // "-" on the command line; in a list, "-" is a file of that name
  // Already answered, without the plug-in: a folder the walk could not read,
  // a disc whose titles could not be counted.
  std::optional<nlohmann::ordered_json> failure;
};

class InputList {
 public:
  // Opens the --files-from list; throws std::runtime_error when it cannot be
  // read. `dvdReader` counts a walked disc's titles (may be null).
  InputList(const Options& options, Talvek::Proc::DVDReaderFactory dvdReader);
  ~InputList();
  InputList(const InputList&) = delete;
  InputList& operator=(const InputList&) = delete;

  // Thread-safe: the next input, which is the index-th; false when there are
  // no more. May block while the list's next name is awaited.
  bool Next(size_t& index, Input& input);

  // How many inputs there are, when the command line alone tells.
  std::optional<size_t> Count() const;

  // Empty unless reading the list failed part way ("cannot read ...: REASON").
  std::string ListError() const;

 private:
  struct Folder {
    std::string path;
    std::vector<std::string> entries;  // sorted
    size_t next = 0;
  };

  std::optional<std::string> NextName();
  void Take(const std::string& name, bool standardInput);
  void Enter(const std::string& path);
  void Step();
  void AddDisc(const std::string& disc);
  void AddFailure(const std::string& name, const std::string& description);

  const Options& options_;
  const Talvek::Proc::DVDReaderFactory dvdReader_;
  mutable std::mutex mutex_;
  size_t given_ = 0;  // the command line's names taken
  FILE* list_ = nullptr;
  bool listOwned_ = false;  // opened here, closed here
  std::string listError_;
  std::vector<Folder> walk_;  // the folders being walked, outermost first
  std::set<std::pair<dev_t, ino_t>> walked_;
  std::deque<Input> ready_;  // found, not handed out yet
  size_t handedOut_ = 0;
};

}  // namespace VazezavProbe
